#include "cache/cache_format.h"

#include <cstring>

namespace zorva {

namespace {

struct Signature {
  MediaKind kind;
  unsigned char bytes[kSignatureSize];
  std::size_t length;
};

const Signature kSignatures[] = {
    {MediaKind::kRealMedia, {0x2E, 0x52, 0x4D, 0x46}, 4},
    {MediaKind::kAsf, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}, 8},
    {MediaKind::kFlv, {0x46, 0x4C, 0x56}, 3},
};

}  // namespace

MediaKind DetectMediaKind(const unsigned char* payloadStart) {
  for (const Signature& signature : kSignatures) {
    if (std::memcmp(payloadStart, signature.bytes, signature.length) == 0) {
      return signature.kind;
    }
  }
  return MediaKind::kNone;
}

const char* MediaKindExtension(MediaKind kind) {
  switch (kind) {
    case MediaKind::kRealMedia: return "rm";
    case MediaKind::kAsf: return "asf";
    case MediaKind::kFlv: return "flv";
    case MediaKind::kNone: break;
  }
  return "";
}

std::string CutTitleName(const unsigned char* urlField) {
  std::size_t slash = kNameSearchStart;
  while (slash < kUrlReadSize && urlField[slash] != '/') ++slash;
  if (slash == kUrlReadSize) return std::string();
  std::size_t begin = slash + 1;
  std::size_t end = begin;
  while (end < kUrlReadSize && urlField[end] != '?' && urlField[end] != 0) {
    ++end;
  }
  return std::string(reinterpret_cast<const char*>(urlField) + begin,
                     end - begin);
}

}  // namespace zorva
