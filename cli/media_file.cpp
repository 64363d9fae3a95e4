/*
 * Opens a media file for reading by offset and words byte counts for people; the reader borrows
 * the source that the caller's OpenedMediaFile owns.
 */
#include "cli/media_file.h"

#include "cache/cache_format.h"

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
  // Captures the address of the source itself, not of `opened`, so moving the OpenedMediaFile
  // leaves the reader valid.
  opened->file.read = [source](std::uint64_t offset, unsigned char* buffer,
                               std::size_t count) {
    return source->ReadAt(offset, buffer, count);
  };
  return true;
}

// The unit is chosen before rounding: 1536 bytes give "2 KiB", and 1048575, one short of a MiB,
// gives "1024 KiB".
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
