// A media file on disk opened for check and repair, and the size text
// both commands print.
#ifndef ZORVA_CLI_MEDIA_FILE_H_
#define ZORVA_CLI_MEDIA_FILE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cache/byte_source.h"
#include "media/media_check.h"

namespace zorva {

// A regular file opened read-only, shared with other readers and writers;
// `file` reads it through `source`, which it must not outlive.
struct OpenedMediaFile {
  std::unique_ptr<ByteSource> source;
  media::MediaFile file;
};

// Opens `utf8Path`; false with a one-line `error` for a missing file, a
// folder or anything but a regular file.
bool OpenMediaFile(const std::string& utf8Path, OpenedMediaFile* opened,
                   std::string* error);

// "1.2 MiB", "850 KiB" or "312 bytes".
std::string SizeText(std::uint64_t bytes);

}  // namespace zorva

#endif  // ZORVA_CLI_MEDIA_FILE_H_
