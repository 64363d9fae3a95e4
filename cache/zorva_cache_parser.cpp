#include "cache/zorva_cache_parser.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace zorva {

ZorvaCacheParser::ZorvaCacheParser(const std::filesystem::path& cachePath)
    : input_(OpenCacheFile(cachePath, &openError_,
                           &systemError_)) {}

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

std::size_t ZorvaCacheParser::InsideFile(std::uint64_t offset,
                                         std::size_t count) const {
  // Offsets are at most 32-bit and counts at most 2 MiB, so the sum cannot
  // overflow; the clamp keeps every read inside the file as opened.
  std::uint64_t size = FileSize();
  if (offset >= size) return 0;
  std::uint64_t available = size - offset;
  return available < count ? static_cast<std::size_t>(available) : count;
}

std::size_t ZorvaCacheParser::ReadChecked(std::uint64_t offset,
                                          unsigned char* buffer,
                                          std::size_t count) {
  std::memset(buffer, 0, count);
  std::size_t wanted = InsideFile(offset, count);
  if (wanted == 0) return 0;
  return input_->ReadAt(offset, buffer, wanted);
}

bool ZorvaCacheParser::Parse(const std::function<bool()>& beforeEachRead) {
  stopped_ = false;
  entries_.clear();
  headBlocks_.clear();
  blockPositions_.clear();
  dataLimit_ = kContainerSize;
  problem_ = CacheProblem::kNone;
  if (!input_) {
    problem_ = CacheProblem::kCannotOpen;
    return false;
  }
  systemError_ = 0;
  ScanIndex(beforeEachRead);
  if (!stopped_) ScanBlocks(beforeEachRead);
  if (stopped_) return false;
  if (problem_ == CacheProblem::kNone && entries_.empty() &&
      headBlocks_.empty()) {
    const std::uint64_t size = FileSize();
    problem_ = size == 0                ? CacheProblem::kEmpty
               : size < kContainerSize ? CacheProblem::kTooSmall
                                       : CacheProblem::kNoTitles;
  }
  return true;
}

std::string ZorvaCacheParser::ProblemText() const {
  switch (problem_) {
    case CacheProblem::kNone: return std::string();
    case CacheProblem::kCannotOpen: return "cannot open the file: " + openError_;
    case CacheProblem::kEmpty: return "the file is empty: it is not a cache";
    case CacheProblem::kTooSmall:
      return "the file holds only " + std::to_string(FileSize()) +
             " bytes: too small to be a cache (a cache is 1 GiB)";
    case CacheProblem::kIndexUnreadable:
      return "the cache's index cannot be read: " +
             (systemError_ ? DescribeSystemError(systemError_)
                           : std::string("read error"));
    case CacheProblem::kNoTitles: return "the cache's index names no titles";
  }
  return std::string();
}

bool ZorvaCacheParser::GoesOn(const std::function<bool()>& beforeEachRead) {
  if (beforeEachRead && !beforeEachRead()) stopped_ = true;
  return !stopped_;
}

void ZorvaCacheParser::ScanIndex(const std::function<bool()>& beforeEachRead) {
  // A hostile file can fill all of its 1 GiB with slots (over 100000): the
  // duplicate check must not walk the entries once per slot.
  std::set<std::pair<std::string, std::string>> seen;  // name, id
  // A slot that would start before the file ends the index as well: the URL
  // offsets step down to 3300 at the lowest, whose slot would, so the loop
  // always ends there at the latest and the offset never wraps.
  for (std::uint32_t urlOffset = kFirstUrlOffset;; urlOffset -= kIndexSlotSize) {
    if (!GoesOn(beforeEachRead)) return;
    unsigned char slot[kSlotHeadReadSize];
    bool readable =
        urlOffset >= kUrlFieldOffset &&
        ReadChecked(urlOffset - kUrlFieldOffset, slot, sizeof slot) ==
            sizeof slot;
    // A slot inside the file that cannot be read is a read failure (a lock,
    // a bad disk), not the index's end: titles may be lost to it.
    if (!readable && urlOffset >= kUrlFieldOffset &&
        InsideFile(urlOffset - kUrlFieldOffset, sizeof slot) == sizeof slot) {
      problem_ = CacheProblem::kIndexUnreadable;
      systemError_ = input_->LastReadError();
    }
    if (!readable || std::memcmp(slot, "IDIX", 4) != 0) {
      dataLimit_ = DataLimitAt(urlOffset);
      return;
    }
    std::string id = TextUpToNul(slot + kSlotIdOffset, kIdSize);

    unsigned char url[kUrlReadSize];
    ReadChecked(urlOffset, url, sizeof url);
    std::string name = CutTitleName(url);

    if (seen.insert({name, id}).second) {
      entries_.push_back(CacheEntry{name, id, false, -1});
    }
  }
}

void ZorvaCacheParser::ScanBlocks(
    const std::function<bool()>& beforeEachRead) {
  const std::uint32_t count = BlockPositionCount(dataLimit_);
  blockPositions_.reserve(count);
  // The headers are 2 MiB apart and readahead is off: asked for all at
  // once, a cold disk fetches them together instead of one seek at a time.
  for (std::uint32_t k = 0; k < count; ++k) {
    input_->Prefetch(BlockOffsetAt(k), kBlockHeaderSize + media::kSignatureSize);
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!GoesOn(beforeEachRead)) return;
    const std::uint32_t block = BlockOffsetAt(k);
    // Header and payload start in one read: on a disk, one seek per block.
    unsigned char bytes[kBlockHeaderSize + media::kSignatureSize];
    unsigned char* start = bytes + kBlockHeaderSize;
    std::size_t got = ReadChecked(block, bytes, sizeof bytes);
    bool headerRead = got >= kBlockHeaderReadSize;
    bool startRead = got == sizeof bytes;
    if (!startRead && got > 0) {
      // The read stopped early, perhaps at a bad spot between the two
      // fields: read each on its own, so that a failure spoils only itself.
      headerRead = ReadChecked(block, bytes, kBlockHeaderReadSize) ==
                   kBlockHeaderReadSize;
      startRead = ReadChecked(std::uint64_t{block} + kBlockHeaderSize, start,
                              media::kSignatureSize) == media::kSignatureSize;
    }

    BlockPosition position;
    position.offset = block;
    position.readable = headerRead;
    if (headerRead) {
      position.piece = ReadLittleEndian16(bytes + kPieceNumberOffset);
      position.id = TextUpToNul(bytes + kBlockIdOffset, kIdSize);
    }
    blockPositions_.push_back(position);

    const media::MediaFormat kind =
        startRead ? media::DetectFormat(start) : media::MediaFormat::kNone;
    if (!headerRead || kind == media::MediaFormat::kNone) continue;
    HeadBlock head;
    head.id = position.id;
    head.piece = position.piece;
    head.offset = block;
    head.kind = kind;
    headBlocks_.push_back(head);
    MarkEntryComplete(head.id);
  }
}

void ZorvaCacheParser::MarkEntryComplete(const std::string& id) {
  for (CacheEntry& entry : entries_) {
    if (entry.id == id) {
      if (!entry.complete) {
        entry.complete = true;
        entry.headBlock = static_cast<std::int32_t>(headBlocks_.size()) - 1;
      }
      return;
    }
  }
}

BlockPosition ZorvaCacheParser::RereadBlockHeader(std::uint32_t blockOffset) {
  unsigned char bytes[kBlockHeaderReadSize];
  BlockPosition position;
  position.offset = blockOffset;
  position.readable =
      ReadChecked(blockOffset, bytes, sizeof bytes) == sizeof bytes;
  if (position.readable) {
    position.piece = ReadLittleEndian16(bytes + kPieceNumberOffset);
    position.id = TextUpToNul(bytes + kBlockIdOffset, kIdSize);
  }
  return position;
}

std::size_t ZorvaCacheParser::PayloadBytesInFile(
    std::uint32_t blockOffset) const {
  return InsideFile(std::uint64_t{blockOffset} + kBlockHeaderSize,
                    kPayloadSize);
}

int ZorvaCacheParser::CacheDescriptor() const {
  return input_ ? input_->Descriptor() : -1;
}

void ZorvaCacheParser::PrefetchPayload(std::uint32_t blockOffset) {
  std::size_t count = PayloadBytesInFile(blockOffset);
  if (count > 0) {
    input_->Prefetch(std::uint64_t{blockOffset} + kBlockHeaderSize, count);
  }
}

std::size_t ZorvaCacheParser::ReadPayload(std::uint32_t blockOffset,
                                          std::size_t count,
                                          unsigned char* buffer) {
  return ReadPayloadPart(blockOffset, 0, count, buffer);
}

std::size_t ZorvaCacheParser::ReadPayloadPart(std::uint32_t blockOffset,
                                              std::size_t within,
                                              std::size_t count,
                                              unsigned char* buffer) {
  // Not cleared first, unlike the scan's fields: the bytes past the count
  // returned are never used, and clearing 2 MiB per piece costs time.
  if (within >= kPayloadSize) return 0;
  const std::uint64_t from =
      std::uint64_t{blockOffset} + kBlockHeaderSize + within;
  const std::size_t inside =
      InsideFile(from, std::min<std::size_t>(count, kPayloadSize - within));
  return inside > 0 ? input_->ReadAt(from, buffer, inside) : 0;
}

}  // namespace zorva
