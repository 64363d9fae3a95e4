#include "cache/carve.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "cache/cache_format.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zorva {

namespace {

// Each read: large enough that the calls cost little (the system reads
// ahead of them), small enough that the buffer stays in the processor's
// cache while the system fills it and the search reads it (8 MiB reads
// took twice as long here, 512 KiB a third longer).
constexpr std::size_t kReadSize = 128 * 1024;
// What a position needs after it: a slot up to the end of the URL bytes
// read, a header up to its payload's signature.
constexpr std::size_t kHeaderNeed = kBlockHeaderSize + media::kSignatureSize;
constexpr std::size_t kSlotNeed = kUrlFieldOffset + kUrlReadSize;
// Rounded up to whole pages: the system copies into page-aligned room
// faster (the buffer itself is page-aligned).
constexpr std::size_t kPage = 4096;
constexpr std::size_t kKeep = (std::max(kHeaderNeed, kSlotNeed) + kPage - 1) / kPage * kPage;
// Headers of ids nothing names yet, kept until the image is read.
constexpr std::size_t kMaxUnnamed = 1 << 18;
constexpr char kSlotMagic[] = {'I', 'D', 'I', 'X'};

bool IdByte(unsigned char c) { return c > 0x20 && c < 0x7F; }

// For the quick test of the first id bytes: 1 for an id byte, 2 for NUL.
struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0x21; c < 0x7F; ++c) of[c] = 1;
    of[0] = 2;
  }
};
constexpr ByteClasses kClasses;

// Whether the id field at `field` may hold an id, by its first four
// bytes: an id byte, then up to three more each an id byte, ended by NUL
// or going on. Computed without jumps and tested with one branch that is
// rarely taken on media bytes (about one position in fifty), so the
// processor seldom mispredicts it.
inline bool MayBeId(const unsigned char* field) {
  const unsigned a = kClasses.of[field[0]];
  const unsigned b = kClasses.of[field[1]];
  const unsigned c = kClasses.of[field[2]];
  const unsigned d = kClasses.of[field[3]];
  const unsigned third = (c >> 1) | ((c & 1) & (d != 0));
  const unsigned second = (b >> 1) | ((b & 1) & third);
  return ((a & 1) & second) != 0;
}

// The length of the id in a header or slot field: 1 to 20 printable
// bytes up to the first NUL or the field's end; 0 when the field holds no
// such text.
std::size_t IdLength(const unsigned char* field) {
  std::size_t length = 0;
  while (length < kIdSize && field[length] != 0) {
    if (!IdByte(field[length])) return 0;
    ++length;
  }
  return length;
}

std::string IdAt(const unsigned char* field) {
  return std::string(reinterpret_cast<const char*>(field), IdLength(field));
}

#ifdef __SSE2__
// MayBeId for the id fields at `field`, `field` + 16, + 32 and + 48, at
// once: bit i set when the field at `field` + 16 * i may hold an id. Each
// field's four bytes lie in one 16-byte line (lanes 0 to 3 of a line read
// from it).
inline unsigned MayBeIds(const unsigned char* field) {
  const __m128i low = _mm_set1_epi8(static_cast<char>(0x80 + 0x21));
  const __m128i span = _mm_set1_epi8(static_cast<char>(0x7F - 0x21 - 0x80));
  const __m128i zero = _mm_setzero_si128();
  unsigned mask = 0;
  for (int line = 0; line < 4; ++line) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + 16 * line));
    // 0x21..0x7E, moved to the bottom of the signed range.
    const __m128i id = _mm_cmplt_epi8(_mm_sub_epi8(bytes, low), span);
    const __m128i nul = _mm_cmpeq_epi8(bytes, zero);
    const __m128i id1 = _mm_srli_si128(id, 1), nul1 = _mm_srli_si128(nul, 1);
    const __m128i id2 = _mm_srli_si128(id, 2), nul2 = _mm_srli_si128(nul, 2);
    const __m128i id3 = _mm_srli_si128(id, 3), nul3 = _mm_srli_si128(nul, 3);
    const __m128i third = _mm_or_si128(nul2, _mm_and_si128(id2, _mm_or_si128(id3, nul3)));
    const __m128i second = _mm_or_si128(nul1, _mm_and_si128(id1, third));
    // Lane 0 of the line is the field's first byte.
    mask |= static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(id, second)) & 1) << line;
  }
  return mask;
}
#endif

class Finder {
 public:
  Finder(ByteSource& image, std::size_t source, const CarveProgress& progress)
      : image_(image), source_(source), progress_(progress) {}

  CarveFinds Run();

 private:
  // Looks at the bytes of `data` (image offset `at`, `size` bytes, of
  // which those from `limit` on are only context for earlier positions).
  void Look(const unsigned char* data, std::uint64_t at, std::size_t size,
            std::size_t limit);
  void LookForSlots(const unsigned char* data, std::uint64_t at,
                    std::size_t size, std::size_t limit);
  void LookForHeaders(const unsigned char* data, std::uint64_t at,
                      std::size_t size, std::size_t limit);
  // The position of `data` at `position`: a block header if its fields
  // say so.
  void LookAtHeader(const unsigned char* data, std::uint64_t at,
                    std::size_t size, std::size_t position);
  void Keep(FoundBlock block);

  ByteSource& image_;
  std::size_t source_;
  const CarveProgress& progress_;
  CarveFinds finds_;
  std::set<std::string> named_;  // ids of slots and first pieces
  std::vector<FoundBlock> unnamed_;
};

void Finder::Keep(FoundBlock block) {
  if (block.head != media::MediaFormat::kNone) named_.insert(block.id);
  if (named_.count(block.id) != 0) {
    finds_.blocks.push_back(std::move(block));
  } else if (unnamed_.size() < kMaxUnnamed) {
    unnamed_.push_back(std::move(block));
  } else {
    ++finds_.candidatesDropped;
  }
}

void Finder::LookForSlots(const unsigned char* data, std::uint64_t at,
                          std::size_t size, std::size_t limit) {
  // Slots start 4-byte aligned in the cache file (the slot size and the
  // container's size are multiples of 4), so in the image too. Eight
  // positions are tested at a time with one branch that is rarely taken.
  std::uint32_t magic;
  std::memcpy(&magic, kSlotMagic, sizeof magic);
  std::size_t position = static_cast<std::size_t>((4 - at % 4) % 4);
  while (position < limit && size - position >= sizeof magic) {
#ifdef __SSE2__
    const __m128i magics = _mm_set1_epi32(static_cast<int>(magic));
    while (size - position >= 64 && limit - position >= 64) {
      const __m128i* at4 = reinterpret_cast<const __m128i*>(data + position);
      const __m128i hits = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(at4), magics),
                       _mm_cmpeq_epi32(_mm_loadu_si128(at4 + 1), magics)),
          _mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(at4 + 2), magics),
                       _mm_cmpeq_epi32(_mm_loadu_si128(at4 + 3), magics)));
      if (_mm_movemask_epi8(hits) != 0) break;
      position += 64;
    }
#endif
    if (size - position >= 32 && limit - position >= 32) {
      std::uint32_t words[8];
      std::memcpy(words, data + position, sizeof words);
      bool any = false;
      for (std::uint32_t word : words) any |= word == magic;
      if (!any) {
        position += 32;
        continue;
      }
    }
    std::uint32_t word;
    std::memcpy(&word, data + position, sizeof word);
    const unsigned char* slot = data + position;
    position += 4;
    if (word != magic) continue;
    if (size - (position - 4) < kSlotIdOffset + kIdSize) continue;
    const std::size_t slotAt = position - 4;
    FoundSlot found;
    found.offset = at + slotAt;
    found.id = IdAt(slot + kSlotIdOffset);
    if (found.id.empty()) continue;
    found.url.assign(kUrlReadSize, 0);
    // At the image's end a slot's URL field may be cut off: what is there.
    const std::size_t urlAt = slotAt + kUrlFieldOffset;
    if (urlAt < size) {
      std::memcpy(found.url.data(), data + urlAt,
                  std::min<std::size_t>(kUrlReadSize, size - urlAt));
    }
    found.name = CutTitleName(found.url.data());
    named_.insert(found.id);
    finds_.slots.push_back(std::move(found));
  }
}

void Finder::LookForHeaders(const unsigned char* data, std::uint64_t at,
                            std::size_t size, std::size_t limit) {
  std::size_t position = static_cast<std::size_t>(
      (kHeaderPhase + kHeaderAlign - at % kHeaderAlign) % kHeaderAlign);
  // Positions whose id and piece fields the bytes hold.
  const std::size_t end =
      std::min(limit, size >= kBlockHeaderReadSize ? size - kBlockHeaderReadSize + 1 : 0);
#ifdef __SSE2__
  // Four positions at a time while their id fields' bytes are all in.
  for (; position < end && end - position > 4 * kHeaderAlign; position += 4 * kHeaderAlign) {
    for (unsigned mask = MayBeIds(data + position + kBlockIdOffset); mask != 0;
         mask &= mask - 1) {
      unsigned line = 0;
      while ((mask >> line & 1) == 0) ++line;
      LookAtHeader(data, at, size, position + line * kHeaderAlign);
    }
  }
#endif
  for (; position < end; position += kHeaderAlign) {
    if (MayBeId(data + position + kBlockIdOffset)) LookAtHeader(data, at, size, position);
  }
}

void Finder::LookAtHeader(const unsigned char* data, std::uint64_t at,
                          std::size_t size, std::size_t position) {
  const unsigned char* header = data + position;
  const std::size_t idLength = IdLength(header + kBlockIdOffset);
  if (idLength == 0) return;
  // Every fourth index slot's id lies where a block header's would: such
  // a slot is no block.
  const std::size_t slotAt = kBlockIdOffset - kSlotIdOffset;
  if (std::memcmp(header + slotAt, kSlotMagic, sizeof kSlotMagic) == 0) return;
  FoundBlock block;
  block.source = source_;
  block.offset = at + position;
  block.id.assign(reinterpret_cast<const char*>(header + kBlockIdOffset), idLength);
  block.piece = ReadLittleEndian16(header + kPieceNumberOffset);
  const std::uint64_t payload = block.offset + kBlockHeaderSize;
  const std::uint64_t imageSize = image_.Size();
  block.payloadBytes = static_cast<std::uint32_t>(
      payload >= imageSize ? 0 : std::min<std::uint64_t>(kPayloadSize, imageSize - payload));
  if (block.payloadBytes == 0) return;
  if (size - position >= kHeaderNeed) {
    block.head = media::DetectFormat(header + kBlockHeaderSize);
  }
  Keep(std::move(block));
}

void Finder::Look(const unsigned char* data, std::uint64_t at,
                  std::size_t size, std::size_t limit) {
  LookForSlots(data, at, size, limit);
  LookForHeaders(data, at, size, limit);
}

CarveFinds Finder::Run() {
  const std::uint64_t total = image_.Size();
  std::vector<unsigned char> room(kKeep + kReadSize + kPage);
  unsigned char* const aligned = room.data() + (kPage - reinterpret_cast<std::uintptr_t>(room.data()) % kPage) % kPage;
  std::size_t held = 0;      // bytes in the buffer
  std::uint64_t heldAt = 0;  // image offset of the buffer's first byte
  std::uint64_t next = 0;    // image offset of the next read
  std::uint64_t lastTold = 0;
  while (next < total) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kReadSize, total - next));
    const std::size_t got = image_.ReadAt(next, aligned + held, want);
    held += got;
    next += got;
    finds_.bytesScanned = next;
    if (got < want) {
      finds_.readFailed = true;
      finds_.systemError = image_.LastReadError();
      break;
    }
    if (next == total) break;
    // Positions whose bytes are all in are looked at; the rest wait.
    if (held > kKeep) {
      const std::size_t limit = held - kKeep;
      Look(aligned, heldAt, held, limit);
      std::memmove(aligned, aligned + limit, kKeep);
      heldAt += limit;
      held = kKeep;
    }
    if (progress_ && next - lastTold >= 64 * kReadSize) {
      progress_(next, total, named_.size());
      lastTold = next;
    }
  }
  // The last bytes: every position, each with what the image holds after it.
  Look(aligned, heldAt, held, held);
  for (FoundBlock& block : unnamed_) {
    if (named_.count(block.id) != 0) finds_.blocks.push_back(std::move(block));
  }
  std::sort(finds_.blocks.begin(), finds_.blocks.end(),
            [](const FoundBlock& a, const FoundBlock& b) { return a.offset < b.offset; });
  if (progress_) progress_(finds_.bytesScanned, total, named_.size());
  return std::move(finds_);
}

}  // namespace

CarveFinds FindCachePieces(ByteSource& image, std::size_t source,
                           const CarveProgress& progress) {
  Finder finder(image, source, progress);
  return finder.Run();
}

bool BlocksWhereLayoutSays(ByteSource& cache) {
  // The index ends the file: in a copy of another size that still ends
  // with slot 0, the blocks moved by as much as the size differs.
  const std::uint64_t fileSize = cache.Size();
  if (fileSize != kContainerSize && fileSize >= kIndexSlotSize) {
    unsigned char magic[sizeof kSlotMagic] = {};
    if (cache.ReadAt(fileSize - kIndexSlotSize, magic, sizeof magic) == sizeof magic &&
        std::memcmp(magic, kSlotMagic, sizeof magic) == 0) {
      return false;
    }
  }
  // The first blocks of the layout, and the bytes around them.
  constexpr std::size_t kLook = 4 * kBlockStride + kHeaderNeed;
  const std::size_t size = static_cast<std::size_t>(
      std::min<std::uint64_t>(kLook, cache.Size()));
  std::vector<unsigned char> bytes(size);
  if (cache.ReadAt(0, bytes.data(), size) < size) return true;
  // Only first pieces count: an id alone may be any payload's bytes.
  bool elsewhere = false;
  for (std::size_t at = 0; at + kHeaderNeed <= size; ++at) {
    if (media::DetectFormat(bytes.data() + at + kBlockHeaderSize) ==
            media::MediaFormat::kNone ||
        IdAt(bytes.data() + at + kBlockIdOffset).empty()) {
      continue;
    }
    if (at >= kFirstBlockOffset && (at - kFirstBlockOffset) % kBlockStride == 0) {
      return true;
    }
    elsewhere = true;
  }
  return !elsewhere;
}

}  // namespace zorva
