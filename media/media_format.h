// The media formats a title can be, as the cache's scan, the readers and
// the front ends name them, and the signatures that announce each at the
// start of a stream. Standard library only: the cache includes it too.
#ifndef ZORVA_MEDIA_MEDIA_FORMAT_H_
#define ZORVA_MEDIA_MEDIA_FORMAT_H_

#include <cstddef>
#include <cstring>

namespace zorva {
namespace media {

enum class MediaFormat { kNone, kRealMedia, kAsf, kFlv };

// "rm", "asf", "flv" (also the file extensions), or nullptr for kNone.
inline const char* FormatName(MediaFormat format) {
  switch (format) {
    case MediaFormat::kRealMedia: return "rm";
    case MediaFormat::kAsf: return "asf";
    case MediaFormat::kFlv: return "flv";
    case MediaFormat::kNone: break;
  }
  return nullptr;
}

// Bytes at a stream's start that DetectFormat examines.
constexpr std::size_t kSignatureSize = 8;

// The format whose signature starts `start` (kSignatureSize bytes), or
// kNone: ".RMF", the first 8 bytes of the ASF header object's GUID, "FLV".
inline MediaFormat DetectFormat(const unsigned char* start) {
  static const struct {
    MediaFormat format;
    unsigned char bytes[kSignatureSize];
    std::size_t length;
  } kSignatures[] = {
      {MediaFormat::kRealMedia, {0x2E, 0x52, 0x4D, 0x46}, 4},
      {MediaFormat::kAsf, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}, 8},
      {MediaFormat::kFlv, {0x46, 0x4C, 0x56}, 3},
  };
  for (const auto& signature : kSignatures) {
    if (std::memcmp(start, signature.bytes, signature.length) == 0) {
      return signature.format;
    }
  }
  return MediaFormat::kNone;
}

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_MEDIA_FORMAT_H_
