#include "extract/file_name.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "extract/case_folding_table.h"

namespace zorva {

std::string SanitizeFileName(const std::string& name) {
  std::string sanitized = name;
  for (char& byte : sanitized) {
    if (byte != 0 && std::strchr("\\/:*?\"<>|", byte) != nullptr) byte = '_';
  }
  return sanitized;
}

namespace {

std::uint32_t FoldCase(std::uint32_t code) {
  // The last run that starts at or before `code`.
  const CaseFoldingRun* run = std::upper_bound(
      std::begin(kCaseFoldingRuns), std::end(kCaseFoldingRuns), code,
      [](std::uint32_t value, const CaseFoldingRun& r) {
        return value < r.first;
      });
  if (run == std::begin(kCaseFoldingRuns)) return code;
  --run;
  if (code > run->last || (code - run->first) % run->stride != 0) return code;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(code) +
                                    run->delta);
}

// Length of the UTF-8 sequence starting at `at` and its code point, or 0
// when the bytes there are not one.
std::size_t DecodeUtf8(const std::string& text, std::size_t at,
                       std::uint32_t* code) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3
                                                         : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char trail = static_cast<unsigned char>(text[at + i]);
    if ((trail & 0xC0) != 0x80) return 0;
    value = (value << 6) | (trail & 0x3F);
  }
  *code = value;
  return length;
}

void AppendUtf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string FileNameKey(const std::string& utf8Name) {
  std::string key;
  key.reserve(utf8Name.size());
  for (std::size_t at = 0; at < utf8Name.size();) {
    std::uint32_t code = 0;
    std::size_t length = DecodeUtf8(utf8Name, at, &code);
    if (length == 0) {
      // Not UTF-8: the byte stands for itself.
      key += utf8Name[at++];
      continue;
    }
    std::uint32_t folded = FoldCase(code);
    if (folded == code) {
      key.append(utf8Name, at, length);
    } else {
      AppendUtf8(folded, &key);
    }
    at += length;
  }
  return key;
}

std::string NumberedFileName(const std::string& utf8Name, unsigned number) {
  std::string suffix = " (" + std::to_string(number) + ")";
  std::string::size_type dot = utf8Name.rfind('.');
  if (dot == std::string::npos || dot == 0) return utf8Name + suffix;
  return utf8Name.substr(0, dot) + suffix + utf8Name.substr(dot);
}

}  // namespace zorva
