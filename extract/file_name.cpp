/*
 * Turns the raw bytes of names into UTF-8 and shapes them into file names. DecodeCodePage splits a
 * text into characters and marks the bytes that do not decode; the conversion and replacement
 * functions rebuild a string from that list. FileNameKey gives the case-folded form used to
 * compare names, and NumberedFileName makes variants when two collide. Nothing here keeps state
 * between calls.
 */
#include "extract/file_name.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "extract/case_folding_table.h"

namespace zorva {

namespace {

// Length and code point of the strict UTF-8 character at the start of
// `bytes`, or 0 when the first byte does not start one.
std::size_t DecodeUtf8Character(const unsigned char* bytes, std::size_t size,
                                std::uint32_t* codePoint) {
  // At least one byte must be readable here, whatever `size` says. An empty std::string meets this
  // through its terminating zero.
  unsigned char first = bytes[0];
  std::size_t length;
  std::uint32_t value;
  std::uint32_t smallest;
  if (first < 0x80) {
    *codePoint = first;
    return 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    // `smallest` is the lowest code point that needs this length. It exposes over-long forms: E0
    // 80 80 yields 0, below 0x800, and is refused.
    length = 2, value = first & 0x1F, smallest = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, value = first & 0x0F, smallest = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, value = first & 0x07, smallest = 0x10000;
  } else {
    return 0;  // a trail byte, an over-long lead, or a 5- or 6-byte form
  }
  if (size < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    // Each trail byte adds six bits: E4 B8 AD starts as 0x4, becomes 0x138 and ends as 0x4E2D.
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  // The lead byte alone cannot rule out values past Unicode's end: F4 90 80 80 gives 0x110000.
  // Surrogates are refused because they are not characters by themselves.
  if (value < smallest || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *codePoint = value;
  return length;
}

}  // namespace

// The reverse of DecodeUtf8Character: 0xE9 becomes C3 A9. The value is not checked, so callers
// must pass a real code point.
std::string CodePointToUtf8(std::uint32_t codePoint) {
  std::string utf8;
  if (codePoint < 0x80) {
    utf8 += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    utf8 += static_cast<char>(0xC0 | (codePoint >> 6));
    utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (codePoint >> 12));
    utf8 += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (codePoint >> 18));
    utf8 += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return utf8;
}

std::uint32_t CodePointOfUtf8(const std::string& utf8Character) {
  std::uint32_t code = 0;
  DecodeUtf8Character(
      reinterpret_cast<const unsigned char*>(utf8Character.data()),
      utf8Character.size(), &code);
  // Malformed input leaves the initial 0, which a caller cannot tell from a NUL character.
  return code;
}

bool IsControlOrFormatCharacter(const std::string& utf8Character) {
  if (utf8Character.empty()) return false;
  std::uint32_t code = 0;
  // The character must fill the whole string; two characters together, or a damaged one, give
  // false.
  if (DecodeUtf8Character(
          reinterpret_cast<const unsigned char*>(utf8Character.data()),
          utf8Character.size(), &code) != utf8Character.size()) {
    return false;
  }
  const auto in = [code](std::uint32_t first, std::uint32_t last) {
    return code >= first && code <= last;
  };
  // Besides control codes, these ranges cover invisible characters, among them zero-width ones and
  // marks that change the text direction.
  return code < 0x20 || in(0x7F, 0x9F) || code == 0x061C || code == 0x180E ||
         in(0x200B, 0x200F) || in(0x202A, 0x202E) || in(0x2060, 0x2064) ||
         in(0x2066, 0x206F) || code == 0xFEFF || in(0xFFF9, 0xFFFB);
}

std::string ReplaceControlAndFormatCharacters(const std::string& utf8,
                                              const std::string& replacement) {
  std::string out;
  // Undecodable bytes come out of the decoder one at a time, so each of them gets its own
  // replacement.
  for (const DecodedCharacter& character : DecodeCodePage(utf8, 65001)) {
    out += character.valid && !IsControlOrFormatCharacter(character.utf8)
               ? character.utf8
               : replacement;
  }
  return out;
}

bool IsSupportedCodePage(unsigned codePage) {
  return codePage == 874 || codePage == 932 || codePage == 936 ||
         codePage == 949 || codePage == 950 ||
         (codePage >= 1250 && codePage <= 1258) || codePage == 65001;
}

// Joining the `bytes` of the results gives the input back, as every byte lands in exactly one
// character, valid or not.
std::vector<DecodedCharacter> DecodeCodePage(const std::string& bytes,
                                             unsigned codePage) {
  std::vector<DecodedCharacter> characters;
  // With an unsupported code page only bytes below 0x80 decode; the others come out invalid.
  const bool supported = IsSupportedCodePage(codePage);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const char* start = bytes.data() + at;
    std::size_t left = bytes.size() - at;
    DecodedCharacter character;
    std::size_t length = 0;
    // This test sees only the first byte of a character. A double-byte trail below 0x80 is not
    // mistaken for ASCII, because `at` has moved past it with its lead.
    if (static_cast<unsigned char>(*start) < 0x80) {
      character.utf8 = std::string(1, *start);
      length = 1;
    } else if (codePage == 65001) {
      std::uint32_t codePoint = 0;
      length = DecodeUtf8Character(
          reinterpret_cast<const unsigned char*>(start), left, &codePoint);
      if (length) character.utf8 = std::string(start, length);
    } else if (supported) {
      length = DecodeAnsiCharacter(start, left, codePage, &character.utf8);
    }
    character.valid = length > 0;
    if (!character.valid) {
      // Stepping over a single byte keeps the loop moving and lets decoding recover: in UTF-8, 41
      // E4 42 gives "A", one invalid byte and "B".
      length = 1;
      character.utf8.clear();
    }
    character.bytes.assign(start, length);
    characters.push_back(std::move(character));
    at += length;
  }
  return characters;
}

std::string CodePageToUtf8(const std::string& bytes, unsigned codePage,
                           const std::string& replacement) {
  std::string utf8;
  for (const DecodedCharacter& character : DecodeCodePage(bytes, codePage)) {
    utf8 += character.valid ? character.utf8 : replacement;
  }
  return utf8;
}

std::string SanitizeFileName(const std::string& name) {
  std::string sanitized = name;
  for (char& byte : sanitized) {
    // strchr also matches the terminating zero of its list, so without the first test a NUL byte
    // would turn into an underscore.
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
  // No run starts at or before the code, so stepping back would leave the table. The search
  // depends on runs sorted by `first`.
  if (run == std::begin(kCaseFoldingRuns)) return code;
  --run;
  // A stride covers alphabets that alternate upper and lower case. In a run from 0x100 with stride
  // 2, 0x102 is shifted by the delta while 0x101, at an odd distance, stays as it is.
  if (code > run->last || (code - run->first) % run->stride != 0) return code;
  // The sum is signed because a delta may be negative.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(code) +
                                    run->delta);
}

}  // namespace

// The key serves comparison only; files keep the name as written. Names that differ only in letter
// case covered by the folding table share a key, so they count as the same file.
std::string FileNameKey(const std::string& utf8Name) {
  std::string key;
  key.reserve(utf8Name.size());
  for (std::size_t at = 0; at < utf8Name.size();) {
    std::uint32_t code = 0;
    const std::size_t length = DecodeUtf8Character(
        reinterpret_cast<const unsigned char*>(utf8Name.data()) + at,
        utf8Name.size() - at, &code);
    if (length == 0) {
      // Not UTF-8: the byte stands for itself.
      key += utf8Name[at++];
      continue;
    }
    std::uint32_t folded = FoldCase(code);
    if (folded == code) {
      key.append(utf8Name, at, length);
    } else {
      key += CodePointToUtf8(folded);
    }
    at += length;
  }
  return key;
}

std::string NumberedFileName(const std::string& utf8Name, unsigned number) {
  std::string suffix = " (" + std::to_string(number) + ")";
  std::string::size_type dot = utf8Name.rfind('.');
  // The number goes before the last dot: "a.b.mp3" becomes "a.b (2).mp3". A name without a dot, or
  // whose only dot comes first, gets it at the end, as in ".mp3 (2)".
  if (dot == std::string::npos || dot == 0) return utf8Name + suffix;
  return utf8Name.substr(0, dot) + suffix + utf8Name.substr(dot);
}

}  // namespace zorva
