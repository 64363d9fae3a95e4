// libFuzzer target over the media reader and the trim plan. An input is a
// title's stream split into pieces, small ones so that packets and tags
// cross many piece boundaries:
//
//   byte 0     bits 0-2: a piece holds 64 << value bytes
//   byte 1     pieces present (0: as many as the stream fills); fewer than
//              the stream fills is a gap after them
//   the rest   the stream; its last piece may be short
//
// It aborts when a piece outside the chain is asked for, when the save
// would hold more bytes than are present, or when a patch falls outside the
// save; AddressSanitizer watches every read of the pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/media_reader.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "media fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t size) {
  if (size < 2) return 0;
  const std::size_t pieceBytes = std::size_t{64} << (input[0] & 7);
  const std::uint8_t* stream = input + 2;
  const std::size_t streamSize = size - 2;
  const std::size_t filled = (streamSize + pieceBytes - 1) / pieceBytes;

  zorva::media::MediaPieces title;
  title.headPiece = 65530;
  title.pieceBytes = pieceBytes;
  title.count = input[1] != 0 ? std::min<std::size_t>(input[1], filled) : filled;
  title.bytes = std::min<std::uint64_t>(streamSize, title.count * pieceBytes);
  title.read = [&](std::size_t index, unsigned char* buffer) -> std::size_t {
    Check(index < title.count, "read a piece outside the chain");
    const std::size_t from = index * pieceBytes;
    const std::size_t length = std::min(pieceBytes, streamSize - from);
    // Exactly the piece's bytes, in a block of their own: ASan sees any
    // read past them.
    std::memcpy(buffer, stream + from, length);
    return length;
  };

  const zorva::media::MediaInfo info = zorva::media::ReadMedia(title);
  Check(info.savedBytes <= title.bytes, "save longer than the bytes present");
  Check(info.trim.length == info.savedBytes, "trim length is not the save");
  if (info.state == zorva::media::MediaState::kComplete) {
    Check(info.totalBytes && *info.totalBytes == info.savedBytes,
          "complete title not saved to its end");
  }
  if (info.firstMissingPiece) {
    Check(*info.firstMissingPiece >= title.headPiece + title.count - 1,
          "missing piece among those present");
  }
  for (const zorva::media::HeaderPatch& patch : info.trim.patches) {
    Check(patch.offset <= info.savedBytes &&
              patch.bytes.size() <= info.savedBytes - patch.offset,
          "patch outside the save");
  }
  std::vector<unsigned char> saved(stream, stream + info.savedBytes);
  zorva::media::ApplyTrimPatches(info.trim, 0, saved.data(), saved.size());
  return 0;
}
