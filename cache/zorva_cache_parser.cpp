#include "cache/zorva_cache_parser.h"

#include <cstring>
#include <set>
#include <utility>

namespace zorva {

ZorvaCacheParser::ZorvaCacheParser(const std::filesystem::path& cachePath)
    : input_(OpenCacheFile(cachePath, &openError_)) {}

ZorvaCacheParser::ZorvaCacheParser(std::unique_ptr<ByteSource> source)
    : input_(std::move(source)) {
  if (!input_) openError_ = "no input";
}

ZorvaCacheParser::~ZorvaCacheParser() = default;

std::uint64_t ZorvaCacheParser::FileSize() const {
  return input_ ? input_->Size() : 0;
}

std::optional<FileIdentity> ZorvaCacheParser::CacheIdentity() const {
  if (!input_) return std::nullopt;
  return input_->Identity();
}

std::size_t ZorvaCacheParser::ReadChecked(std::uint64_t offset,
                                          unsigned char* buffer,
                                          std::size_t count) {
  std::memset(buffer, 0, count);
  if (!input_) return 0;
  std::uint64_t size = input_->Size();
  // Offsets are at most 32-bit and counts at most 2 MiB, so the sum cannot
  // overflow; the clamp keeps every read inside the file as opened.
  if (offset >= size) return 0;
  std::uint64_t available = size - offset;
  std::size_t wanted =
      available < count ? static_cast<std::size_t>(available) : count;
  return input_->ReadAt(offset, buffer, wanted);
}

bool ZorvaCacheParser::Parse() {
  entries_.clear();
  headBlocks_.clear();
  blockPositions_.clear();
  blockPositionsRead_ = false;
  dataLimit_ = kContainerSize;
  if (!input_) return false;
  ScanIndex();
  ScanBlocks();
  return true;
}

void ZorvaCacheParser::ScanIndex() {
  // A hostile file can fill all of its 1 GiB with slots (over 100000): the
  // duplicate check must not walk the entries once per slot.
  std::set<std::pair<std::string, std::string>> seen;  // name, id
  std::uint32_t urlOffset = kFirstUrlOffset;
  for (;;) {
    unsigned char slot[kSlotHeadReadSize];
    // A slot that would start before the file does ends the index as well.
    bool readable =
        urlOffset >= kUrlFieldOffset &&
        ReadChecked(urlOffset - kUrlFieldOffset, slot, sizeof slot) ==
            sizeof slot;
    if (!readable || std::memcmp(slot, "IDIX", 4) != 0) {
      dataLimit_ = urlOffset + kUrlFieldOffset - kIndexSlotSize;
      return;
    }
    std::string id = TextUpToNul(slot + kSlotIdOffset, kIdSize);

    unsigned char url[kUrlReadSize];
    ReadChecked(urlOffset, url, sizeof url);
    std::string name = CutTitleName(url);

    if (seen.insert({name, id}).second) {
      entries_.push_back(CacheEntry{name, id, false, -1});
    }

    urlOffset -= kIndexSlotSize;
    if (urlOffset == 0) return;
  }
}

// dataLimit never exceeds kContainerSize, so the block offset cannot wrap.
void ZorvaCacheParser::ScanBlocks() {
  for (std::uint32_t block = kFirstBlockOffset; block < dataLimit_;
       block += kBlockStride) {
    unsigned char start[kSignatureSize];
    if (ReadChecked(std::uint64_t{block} + kBlockHeaderSize, start,
                    sizeof start) != sizeof start) {
      continue;
    }
    MediaKind kind = DetectMediaKind(start);
    if (kind == MediaKind::kNone) continue;

    unsigned char header[kBlockHeaderReadSize];
    if (ReadChecked(block, header, sizeof header) != sizeof header) continue;
    HeadBlock head;
    head.piece = ReadLittleEndian16(header + kPieceNumberOffset);
    head.id = TextUpToNul(header + kBlockIdOffset, kIdSize);
    head.offset = block;
    head.kind = kind;
    headBlocks_.push_back(head);
    MarkEntryComplete(head.id);
  }
}

void ZorvaCacheParser::MarkEntryComplete(const std::string& id) {
  for (CacheEntry& entry : entries_) {
    if (entry.id == id) {
      entry.complete = true;
      entry.headBlock = static_cast<std::int32_t>(headBlocks_.size()) - 1;
      return;
    }
  }
}

const std::vector<BlockPosition>& ZorvaCacheParser::BlockPositions() {
  if (blockPositionsRead_) return blockPositions_;
  blockPositionsRead_ = true;
  for (std::uint64_t block = kFirstBlockOffset; block <= dataLimit_;
       block += kBlockStride) {
    unsigned char header[kBlockHeaderReadSize];
    BlockPosition position;
    position.offset = static_cast<std::uint32_t>(block);
    position.readable =
        ReadChecked(block, header, sizeof header) == sizeof header;
    if (position.readable) {
      position.piece = ReadLittleEndian16(header + kPieceNumberOffset);
      position.id = TextUpToNul(header + kBlockIdOffset, kIdSize);
    }
    blockPositions_.push_back(position);
  }
  return blockPositions_;
}

std::size_t ZorvaCacheParser::ReadPayload(std::uint32_t blockOffset,
                                          unsigned char* buffer) {
  return ReadChecked(std::uint64_t{blockOffset} + kBlockHeaderSize, buffer,
                     kPayloadSize);
}

PayloadBytes ZorvaCacheParser::Payload(std::uint32_t blockOffset,
                                       std::size_t count,
                                       unsigned char* buffer) {
  PayloadBytes bytes;
  bytes.data = buffer;
  bytes.size = ReadChecked(std::uint64_t{blockOffset} + kBlockHeaderSize,
                           buffer, count < kPayloadSize ? count : kPayloadSize);
  return bytes;
}

}  // namespace zorva
