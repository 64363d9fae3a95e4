// libFuzzer target over the media reader and the trim plan. An input is a
// title's stream spread over 2 MiB pieces:
//
//   byte 0     bits 0-1: pieces present - 1; bit 2: the last piece is short
//   bytes 1-2  split point s (little-endian, taken modulo the data's size + 1)
//   the rest   data: data[0, s) starts piece 0; data[s, end) straddles the
//              boundary between pieces 0 and 1, half on each side
//
// Zeros fill everything else. It aborts when a piece outside the chain is
// asked for, when the save would hold more bytes than are present, or when
// a patch falls outside the save; AddressSanitizer watches every read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/media_reader.h"

namespace {

using zorva::media::kPieceBytes;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "media fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t size) {
  if (size < 3) return 0;
  const std::size_t pieces = (input[0] & 3) + 1;
  const bool shortLast = (input[0] & 4) != 0;
  const std::uint8_t* data = input + 3;
  const std::size_t dataSize = size - 3;
  const std::size_t split = (input[1] | std::size_t{input[2]} << 8) % (dataSize + 1);
  const std::size_t tail = dataSize - split;
  const std::size_t tailAt = kPieceBytes - tail / 2;

  zorva::media::MediaPieces title;
  title.headPiece = 65530;
  title.count = pieces;
  // A short last piece ends a few bytes into it (or past the straddling data).
  const std::size_t lastSize =
      shortLast ? (pieces == 1 ? std::min(kPieceBytes, tailAt + tail) : 1 + tail / 2)
                : kPieceBytes;
  title.bytes = (pieces - 1) * kPieceBytes + lastSize;
  title.read = [&](std::size_t index, unsigned char* buffer) -> std::size_t {
    Check(index < pieces, "read a piece outside the chain");
    const std::uint64_t from = std::uint64_t{index} * kPieceBytes;
    const std::size_t length = index + 1 == pieces ? lastSize : kPieceBytes;
    std::memset(buffer, 0, length);
    // Copies the parts of [0, split) and [tailAt, tailAt + tail) that fall
    // in this piece.
    auto place = [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t count) {
      const std::uint64_t begin = std::max<std::uint64_t>(at, from);
      const std::uint64_t end = std::min<std::uint64_t>(at + count, from + length);
      if (begin < end) {
        std::memcpy(buffer + (begin - from), bytes + (begin - at), end - begin);
      }
    };
    place(0, data, std::min(split, tailAt));
    place(tailAt, data + split, tail);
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
    Check(*info.firstMissingPiece >= title.headPiece + pieces - 1,
          "missing piece among those present");
  }
  std::vector<unsigned char> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(info.savedBytes, 1 << 16)));
  for (const zorva::media::HeaderPatch& patch : info.trim.patches) {
    Check(patch.offset <= info.savedBytes &&
              patch.bytes.size() <= info.savedBytes - patch.offset,
          "patch outside the save");
  }
  zorva::media::ApplyTrimPatches(info.trim, 0, head.data(), head.size());
  return 0;
}
