// The on-disk layout of a ".pgf" cache container, as this tool reads it.
//
//   0           1836                                                  1 GiB
//   +-----------+---------+---------+- ... -+-----------+-----+--------+---------+
//   |file header| block 0 | block 1 |       | block 510 | gap | slot k | slots   |
//   |(not read) |         |         |       |           |     | no IDIX| k-1 .. 0|
//   +-----------+---------+---------+- ... -+-----------+-----+----^---+---------+
//               |<------------------- block area ----------------->|
//                                                               dataLimit
//
// A block is a 1616-byte header followed by a 2 MiB payload that holds one
// piece of one title's media stream. The header carries the title id (bytes
// 40..59, NUL-terminated ANSI text) and the piece number (bytes 60..61,
// little-endian). The first piece of a title is recognised by the media
// signature at the start of its payload (media::DetectFormat).
//
// The index sits at the end of the file and grows towards its start: slot k
// occupies the 9500 bytes that end k * 9500 bytes before the end of a complete
// container. A slot starts with the magic "IDIX" and the title id, and ends
// with a 1024-byte URL field from which the title's name is cut. Valid slots
// are contiguous from slot 0; the first slot without the magic ends the index.
//
// dataLimit, the upper end of the block area, is found by the index scan: it
// lies inside the first slot without the magic, 1024 bytes before that slot's
// URL field (see DataLimitAt). Block positions below it are examined, so with
// a short index position 511, past the last whole block, is examined too and
// its header and payload start are read from the gap or the index.
#ifndef ZORVA_CACHE_CACHE_FORMAT_H_
#define ZORVA_CACHE_CACHE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/media_format.h"

namespace zorva {

constexpr std::uint32_t kContainerSize = 0x40000000;
constexpr std::uint32_t kFirstBlockOffset = 1836;
constexpr std::uint32_t kBlockHeaderSize = 1616;
constexpr std::uint32_t kPayloadSize = 0x200000;
constexpr std::uint32_t kBlockStride = kBlockHeaderSize + kPayloadSize;
constexpr std::uint32_t kIndexSlotSize = 9500;
constexpr std::uint32_t kUrlFieldSize = 1024;
constexpr std::uint32_t kUrlFieldOffset = kIndexSlotSize - kUrlFieldSize;
constexpr std::uint32_t kFirstUrlOffset = kContainerSize - kUrlFieldSize;

static_assert(kBlockStride == 2098768, "block stride");
static_assert(kUrlFieldOffset == 8476, "URL field offset inside a slot");
static_assert(kFirstUrlOffset == 0x3FFFFC00, "URL field of slot 0");

// Where the block area ends when the index scan stops at the slot whose URL
// field lies at `urlOffset` (the first slot without the magic, or the first
// that would start before the file): 1024 bytes before that URL field, inside
// the slot. The lowest such field lies 3300 bytes into the file, so the
// subtraction never wraps.
constexpr std::uint32_t DataLimitAt(std::uint32_t urlOffset) {
  return urlOffset + kUrlFieldOffset - kIndexSlotSize;
}
static_assert(kFirstUrlOffset % kIndexSlotSize >=
                  kIndexSlotSize - kUrlFieldOffset,
              "dataLimit cannot wrap below the first URL field");

// Block position k and the number of positions in a block area that ends at
// `dataLimit`: the scan and the chain search both walk exactly these.
constexpr std::uint32_t BlockOffsetAt(std::uint32_t k) {
  return kFirstBlockOffset + k * kBlockStride;
}
constexpr std::uint32_t BlockPositionCount(std::uint32_t dataLimit) {
  return dataLimit <= kFirstBlockOffset
             ? 0
             : (dataLimit - kFirstBlockOffset - 1) / kBlockStride + 1;
}
constexpr std::uint32_t kMaxBlockPositions = BlockPositionCount(kContainerSize);
static_assert(kMaxBlockPositions == 512, "blocks 0 to 511");

// No block position can equal a dataLimit, so "below dataLimit" (the scan)
// and "up to dataLimit, included" (the chain search) name the same positions.
constexpr bool NoBlockPositionIsADataLimit() {
  for (std::uint32_t k = 0; k < kMaxBlockPositions; ++k) {
    std::uint32_t highest = DataLimitAt(kFirstUrlOffset);
    if (BlockOffsetAt(k) <= highest &&
        (highest - BlockOffsetAt(k)) % kIndexSlotSize == 0) {
      return false;
    }
  }
  return true;
}
static_assert(NoBlockPositionIsADataLimit(), "one bound for both walks");

// Fields of a block header; only its first 62 bytes are read.
constexpr std::size_t kBlockIdOffset = 40;
constexpr std::size_t kIdSize = 20;
constexpr std::size_t kPieceNumberOffset = kBlockIdOffset + kIdSize;
constexpr std::size_t kBlockHeaderReadSize = kPieceNumberOffset + 2;
static_assert(kBlockHeaderReadSize == 62, "block header bytes read");

// Fields of an index slot: magic, id and one byte that always ends the id.
constexpr std::size_t kSlotIdOffset = 4;
constexpr std::size_t kSlotHeadReadSize = kSlotIdOffset + kIdSize + 1;
static_assert(kSlotHeadReadSize == 25, "slot bytes read with the id");
constexpr std::size_t kUrlReadSize = 256;
// The search for the '/' before the name skips the scheme-like start.
constexpr std::size_t kNameSearchStart = 6;

inline std::uint16_t ReadLittleEndian16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The text of a fixed field: its bytes up to the first NUL or to its end.
inline std::string TextUpToNul(const unsigned char* field, std::size_t width) {
  std::size_t length = 0;
  while (length < width && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

// Cuts the title name out of the first kUrlReadSize bytes of a URL field:
// after the first '/' at or past byte 6, up to the next '?' or NUL. A field
// without such a '/' gives an empty name; a name that runs to the end of the
// bytes read ends there.
std::string CutTitleName(const unsigned char* urlField);

}  // namespace zorva

#endif  // ZORVA_CACHE_CACHE_FORMAT_H_
