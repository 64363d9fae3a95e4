#include "cli/media_file.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace zorva {

bool OpenMediaFile(const std::string& utf8Path, OpenedMediaFile* opened,
                   std::string* error) {
  const std::filesystem::path path = std::filesystem::u8path(utf8Path);
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *error = "is a folder, not a media file";
    return false;
  }
  opened->source = OpenCacheFile(path, error);
  if (!opened->source) return false;
  ByteSource* source = opened->source.get();
  opened->file.size = source->Size();
  opened->file.read = [source](std::uint64_t offset, unsigned char* buffer,
                               std::size_t count) {
    return source->ReadAt(offset, buffer, count);
  };
  return true;
}

namespace {

// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not one.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) length = 2, lowest = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) length = 3, lowest = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) length = 4, lowest = 0x10000;
  else return 0;
  if (text.size() - i < length) return 0;
  std::uint32_t code = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonSeconds(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", *seconds);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

std::string TerminalText(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next =
        i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string SizeText(std::uint64_t bytes) {
  char text[64];
  if (bytes >= 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.0f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%llu %s",
                  static_cast<unsigned long long>(bytes),
                  bytes == 1 ? "byte" : "bytes");
  }
  return text;
}

}  // namespace zorva
