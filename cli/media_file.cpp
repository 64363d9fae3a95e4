#include "cli/media_file.h"
#include "cli/reports.h"

#include "cache/cache_format.h"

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
  opened->file.pieceBytes = kPayloadSize;
  opened->file.read = [source](std::uint64_t offset, unsigned char* buffer,
                               std::size_t count) {
    return source->ReadAt(offset, buffer, count);
  };
  return true;
}


std::string JsonText(const std::string& text) { return JsonString(text); }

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
