#include "cache/carve.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "cache/cache_format.h"

namespace zorva {

namespace {

// Each read; large, so the disk streams and the system reads ahead.
constexpr std::size_t kReadSize = 8 * 1024 * 1024;
// What a position needs after it: a slot up to the end of the URL bytes
// read, a header up to its payload's signature.
constexpr std::size_t kHeaderNeed = kBlockHeaderSize + media::kSignatureSize;
constexpr std::size_t kSlotNeed = kUrlFieldOffset + kUrlReadSize;
constexpr std::size_t kKeep = std::max(kHeaderNeed, kSlotNeed);
// Headers of ids nothing names yet, kept until the image is read.
constexpr std::size_t kMaxUnnamed = 1 << 18;
constexpr char kSlotMagic[] = {'I', 'D', 'I', 'X'};

bool IdByte(unsigned char c) { return c > 0x20 && c < 0x7F; }

// The id of a header or slot field: 1 to 20 printable bytes up to the
// first NUL or the field's end. Empty when the field is no such text.
std::string IdAt(const unsigned char* field) {
  if (!IdByte(field[0])) return std::string();
  std::size_t length = 1;
  while (length < kIdSize && field[length] != 0) {
    if (!IdByte(field[length])) return std::string();
    ++length;
  }
  return std::string(reinterpret_cast<const char*>(field), length);
}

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
  const unsigned char* from = data;
  const unsigned char* end = data + limit;
  while (from < end) {
    const void* hit = memchr(from, kSlotMagic[0], static_cast<std::size_t>(end - from));
    if (hit == nullptr) break;
    const unsigned char* slot = static_cast<const unsigned char*>(hit);
    from = slot + 1;
    const std::size_t position = static_cast<std::size_t>(slot - data);
    if (size - position < kSlotIdOffset + kIdSize ||
        std::memcmp(slot, kSlotMagic, sizeof kSlotMagic) != 0) {
      continue;
    }
    FoundSlot found;
    found.offset = at + position;
    found.id = IdAt(slot + kSlotIdOffset);
    if (found.id.empty()) continue;
    found.url.assign(kUrlReadSize, 0);
    // At the image's end a slot's URL field may be cut off: what is there.
    const std::size_t urlAt = position + kUrlFieldOffset;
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
  for (; position < limit; position += kHeaderAlign) {
    const unsigned char* header = data + position;
    // Most positions fail on the id's first byte.
    if (!IdByte(header[kBlockIdOffset])) continue;
    if (size - position < kBlockHeaderReadSize) break;
    std::string id = IdAt(header + kBlockIdOffset);
    if (id.empty()) continue;
    FoundBlock block;
    block.source = source_;
    block.offset = at + position;
    block.id = std::move(id);
    block.piece = ReadLittleEndian16(header + kPieceNumberOffset);
    const std::uint64_t payload = block.offset + kBlockHeaderSize;
    const std::uint64_t imageSize = image_.Size();
    block.payloadBytes = static_cast<std::uint32_t>(
        payload >= imageSize ? 0 : std::min<std::uint64_t>(kPayloadSize, imageSize - payload));
    if (block.payloadBytes == 0) continue;
    if (size - position >= kHeaderNeed) {
      block.head = media::DetectFormat(header + kBlockHeaderSize);
    }
    Keep(std::move(block));
  }
}

void Finder::Look(const unsigned char* data, std::uint64_t at,
                  std::size_t size, std::size_t limit) {
  LookForSlots(data, at, size, limit);
  LookForHeaders(data, at, size, limit);
}

CarveFinds Finder::Run() {
  const std::uint64_t total = image_.Size();
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kKeep + kReadSize]);
  std::size_t held = 0;      // bytes in the buffer
  std::uint64_t heldAt = 0;  // image offset of the buffer's first byte
  std::uint64_t next = 0;    // image offset of the next read
  std::uint64_t lastTold = 0;
  while (next < total) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kReadSize, total - next));
    const std::size_t got = image_.ReadAt(next, buffer.get() + held, want);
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
      Look(buffer.get(), heldAt, held, limit);
      std::memmove(buffer.get(), buffer.get() + limit, kKeep);
      heldAt += limit;
      held = kKeep;
    }
    if (progress_ && next - lastTold >= 64 * kReadSize) {
      progress_(next, total, named_.size());
      lastTold = next;
    }
  }
  // The last bytes: every position, each with what the image holds after it.
  Look(buffer.get(), heldAt, held, held);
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
