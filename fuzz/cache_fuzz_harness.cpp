/*
 * Turns fuzzer bytes into a cache file with optional read faults, runs the scanner and the save
 * code on it, and aborts when a result breaks a promise. CheckCacheInput drives one input:
 * DecodeInput builds the case, CheckScan compares the scan with one worked out independently, and
 * CheckExtraction saves titles and compares them with their plans. Two views of the same file run
 * through the checks: the faulty source that the scanner reads, and the plain content that tells
 * what the bytes really are. The read failure is set before the scan and the shrinking after it.
 */
#include "fuzz/cache_fuzz_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cache/byte_source.h"
#include "cache/cache_format.h"
#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"
#include "extract/output_file.h"
#include "tests/support/patched_zeros.h"

namespace zorva::fuzzing {

namespace {

// A broken promise is a crash for the fuzzer and a failure for a test.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "cache fuzz check failed: %s\n", what);
  std::abort();
}

constexpr std::uint32_t kBlockPositionCount = 513;
// Index slots are counted backwards from here, so position 0 in a patch means the slot that ends
// at the container's end.
constexpr std::uint64_t kLastSlotEnd = std::uint64_t{kContainerSize};

class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  // Assembles a number with its lowest byte first: 0x34, 0x12 gives 0x1234. Past the end of the
  // input the missing bytes count as zero, so a record cut short still decodes. `bytes` must not
  // exceed 8, the width of the result.
  std::uint64_t Little(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      std::uint64_t byte = at_ < size_ ? data_[at_] : 0;
      if (at_ < size_) ++at_;
      value |= byte << (8 * i);
    }
    return value;
  }
  std::vector<unsigned char> Take(std::size_t count) {
    // A count larger than what is left takes just the rest, so callers may ask for more than there
    // is.
    std::size_t length = std::min(count, size_ - std::min(at_, size_));
    std::vector<unsigned char> bytes(data_ + at_, data_ + at_ + length);
    at_ += length;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The file as the tool sees it: the content as opened, possibly cut short
// later and with a range that cannot be read. Every read is checked to stay
// inside the file as opened.
class FaultySource : public ByteSource {
 public:
  explicit FaultySource(std::shared_ptr<ByteSource> content)
      : content_(std::move(content)),
        openSize_(content_->Size()),
        visibleSize_(openSize_) {}

  void ShrinkTo(std::uint64_t size) { visibleSize_ = std::min(size, openSize_); }
  void FailRange(std::uint64_t begin, std::uint64_t end) {
    failBegin_ = begin;
    failEnd_ = end;
  }

  // Two limits apply. A request outside the size at opening is the caller's mistake and aborts,
  // while bytes beyond the visible size or in the failing range merely make the read short, as a
  // file changed after opening would.
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    Require(offset <= openSize_ && count <= openSize_ - offset,
            "read outside the cache file");
    if (offset >= visibleSize_) return 0;
    std::uint64_t end = offset + std::min<std::uint64_t>(count, visibleSize_ - offset);
    // The range is half open, and an empty one, the default, disables the failure. With 120 to 130
    // failing, a read of 50 bytes at 100 delivers 20, and a read starting at 125 delivers none.
    if (failBegin_ < failEnd_ && failBegin_ < end && offset < failEnd_) {
      end = std::max(offset, failBegin_);
    }
    if (end == offset) return 0;
    std::size_t wanted = static_cast<std::size_t>(end - offset);
    std::size_t got = content_->ReadAt(offset, buffer, wanted);
    Require(got == wanted, "content shorter than its size");
    return got;
  }
  // Still reports the opening size after ShrinkTo, so callers learn of the loss from short reads
  // alone.
  std::uint64_t Size() const override { return openSize_; }

 private:
  // Must stay declared before the sizes: members are initialized in declaration order, and
  // openSize_ is taken from content_, visibleSize_ from openSize_.
  std::shared_ptr<ByteSource> content_;
  std::uint64_t openSize_;
  std::uint64_t visibleSize_;
  std::uint64_t failBegin_ = 0;
  std::uint64_t failEnd_ = 0;
};

struct FuzzCase {
  std::shared_ptr<ByteSource> content;  // the bytes as written to disk
  bool shrink = false;
  std::uint64_t sizeAfterScan = 0;
  bool failRange = false;
  std::uint64_t failBegin = 0;
  std::uint64_t failEnd = 0;
  unsigned codePage = 936;
};

// The first byte holds the flags: bit 0 takes the rest as the file itself, bit 1 shrinks the file
// after the scan, bit 2 adds a failing range, and bits 3 and 4 choose the code page. For example,
// 0x0A asks for shrinking and picks index 1, 65001. Index 0 and 3 both give 936.
FuzzCase DecodeInput(const std::uint8_t* data, std::size_t size) {
  static const unsigned kCodePages[] = {936, 65001, 1252, 936};
  InputReader input(data, size);
  FuzzCase fuzzCase;
  unsigned flags = static_cast<unsigned>(input.Little(1));
  fuzzCase.codePage = kCodePages[(flags >> 3) & 3];
  // Raw content returns early, so the shrink and failure bits have no effect here.
  if (flags & 1) {
    std::vector<unsigned char> bytes = input.Take(size);
    fuzzCase.content = std::make_shared<MemoryByteSource>(std::move(bytes));
    return fuzzCase;
  }
  std::uint64_t fileSize = kContainerSize - input.Little(3);
  if (flags & 2) {
    fuzzCase.shrink = true;
    // The extra 1 lets the result reach fileSize itself, the case where nothing is cut off; 0 cuts
    // off everything.
    fuzzCase.sizeAfterScan = input.Little(4) % (fileSize + 1);
  }
  if (flags & 4) {
    fuzzCase.failRange = true;
    fuzzCase.failBegin = input.Little(4);
    fuzzCase.failEnd = fuzzCase.failBegin + input.Little(2);
  }
  auto zeros = std::make_shared<zorva::test_support::PatchedZeros>(fileSize);
  // Each patch is a six-byte head (region, position, offset, length) followed by up to 255 data
  // bytes. The loop ends because an input that is not empty loses at least its region byte per
  // round.
  while (!input.empty()) {
    unsigned region = static_cast<unsigned>(input.Little(1)) % 5;
    std::uint64_t position = input.Little(2);
    std::uint64_t offset = input.Little(2);
    std::size_t length = static_cast<std::size_t>(input.Little(1));
    std::vector<unsigned char> bytes = input.Take(length);
    // The remainder keeps the block among the positions counted by kBlockPositionCount: position
    // 513 falls back to block 0.
    std::uint64_t block =
        kFirstBlockOffset + (position % kBlockPositionCount) * kBlockStride;
    std::uint64_t slot = kLastSlotEnd - (position + 1) * kIndexSlotSize;
    std::uint64_t at = 0;
    // Aiming at slots, their URL fields, block headers and payloads makes small inputs reach the
    // structures the scanner looks at. The default case treats position and offset as one 32-bit
    // file offset: 1 and 2 give 65538.
    switch (region) {
      case 0: at = slot + offset % kIndexSlotSize; break;
      case 1: at = slot + kUrlFieldOffset + offset % kUrlFieldSize; break;
      case 2: at = block + offset % kBlockHeaderSize; break;
      case 3: at = block + kBlockHeaderSize + offset; break;
      default: at = (position << 16) | offset; break;
    }
    zeros->Add(at, std::move(bytes));
  }
  fuzzCase.content = zeros;
  return fuzzCase;
}

// What a read through `source` delivers into `bytes`: the bytes it could
// read, the rest zero. Clamped to the file like the scanner's reads.
bool Seen(ByteSource& source, std::uint64_t offset, unsigned char* bytes,
          std::size_t count) {
  std::memset(bytes, 0, count);
  std::size_t got = 0;
  // The clamp keeps the request within what FaultySource accepts. Because the result is compared
  // with the full count, a range that crosses the end of the file returns false even if all its
  // existing bytes were read.
  if (offset < source.Size()) {
    std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, source.Size() - offset));
    got = source.ReadAt(offset, bytes, wanted);
  }
  return got == count;
}

// The text ends at the first zero byte or, when there is none, at the full width of the field.
std::string Text(const unsigned char* field, std::size_t width) {
  std::size_t length = 0;
  while (length < width && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

// `start` must hold at least eight bytes, the longest signature compared.
media::MediaFormat KindOf(const unsigned char* start) {
  static const unsigned char kAsf[] = {0x30, 0x26, 0xB2, 0x75,
                                       0x8E, 0x66, 0xCF, 0x11};
  if (std::memcmp(start, ".RMF", 4) == 0) return media::MediaFormat::kRealMedia;
  if (std::memcmp(start, kAsf, 8) == 0) return media::MediaFormat::kAsf;
  if (std::memcmp(start, "FLV", 3) == 0) return media::MediaFormat::kFlv;
  return media::MediaFormat::kNone;
}

// The scan worked out again, slot by slot and block by block, from the bytes
// the file shows.
void CheckScan(ZorvaCacheParser& scanner, ByteSource& seen) {
  std::vector<std::pair<std::string, std::string>> expectedEntries;
  std::uint64_t url = kFirstUrlOffset;
  // Walks the index downwards and stops at the first slot that cannot be read in full or lacks its
  // mark. The loop condition keeps the subtraction of kUrlFieldOffset from going below zero.
  for (; url >= kUrlFieldOffset; url -= kIndexSlotSize) {
    unsigned char head[kSlotHeadReadSize];
    if (!Seen(seen, url - kUrlFieldOffset, head, sizeof head) ||
        std::memcmp(head, "IDIX", 4) != 0) {
      break;
    }
    std::string id = Text(head + kSlotIdOffset, kIdSize);
    unsigned char field[kUrlReadSize];
    // The result is ignored on purpose: unreadable bytes are zero, so the name may come out
    // shorter or empty, but the slot still counts as an entry.
    Seen(seen, url, field, sizeof field);
    std::string name;
    std::size_t slash = kNameSearchStart;
    while (slash < kUrlReadSize && field[slash] != '/') ++slash;
    // The name runs from the first slash at or after kNameSearchStart to a question mark, a zero
    // or the end of the field. Later slashes belong to it: "host/a/b.rm?x=1" gives "a/b.rm".
    // Without a slash the loop does not run and the name is empty.
    for (std::size_t i = slash + 1;
         i < kUrlReadSize && field[i] != '?' && field[i] != 0; ++i) {
      name += static_cast<char>(field[i]);
    }
    std::pair<std::string, std::string> entry(name, id);
    // Only a repeat of both name and id is dropped; one id under two names stays as two entries.
    if (std::find(expectedEntries.begin(), expectedEntries.end(), entry) ==
        expectedEntries.end()) {
      expectedEntries.push_back(entry);
    }
  }
  // `url` still holds the value at which the walk stopped, so the limit is derived from the first
  // slot not accepted. It is checked before the block walk below, which uses it as its bound.
  Require(scanner.dataLimit() == url - (kIndexSlotSize - kUrlFieldOffset),
          "dataLimit is where the index ends");
  const std::vector<CacheEntry>& entries = scanner.entries();
  Require(entries.size() == expectedEntries.size(), "one entry per title");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Require(entries[i].name == expectedEntries[i].first, "entry name");
    Require(entries[i].id == expectedEntries[i].second, "entry id");
  }

  std::vector<HeadBlock> expectedHeads;
  for (std::uint64_t block = kFirstBlockOffset; block < scanner.dataLimit();
       block += kBlockStride) {
    unsigned char start[media::kSignatureSize];
    // A block counts as a head when both its signature and its header can be read in full; failing
    // either, it is left out of the expected list.
    if (!Seen(seen, block + kBlockHeaderSize, start, sizeof start) ||
        KindOf(start) == media::MediaFormat::kNone) {
      continue;
    }
    unsigned char header[kBlockHeaderReadSize];
    if (!Seen(seen, block, header, sizeof header)) continue;
    HeadBlock head;
    head.id = Text(header + kBlockIdOffset, kIdSize);
    head.piece = ReadLittleEndian16(header + kPieceNumberOffset);
    head.offset = static_cast<std::uint32_t>(block);
    head.kind = KindOf(start);
    expectedHeads.push_back(head);
  }
  const std::vector<HeadBlock>& heads = scanner.headBlocks();
  Require(heads.size() == expectedHeads.size(), "one head block per signature");
  for (std::size_t i = 0; i < heads.size(); ++i) {
    Require(heads[i].id == expectedHeads[i].id &&
                heads[i].piece == expectedHeads[i].piece &&
                heads[i].offset == expectedHeads[i].offset &&
                heads[i].kind == expectedHeads[i].kind,
            "head block as in the file");
  }

  // An entry is complete if its id has a head block and no earlier entry has the same id. For ids
  // A, B, A with one head block, of A, the first entry gets head 0 and the other two get -1.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::int32_t firstHead = -1;
    for (std::size_t h = 0; h < heads.size() && firstHead < 0; ++h) {
      if (heads[h].id == entries[i].id) firstHead = static_cast<std::int32_t>(h);
    }
    bool first = true;
    for (std::size_t j = 0; j < i; ++j) {
      if (entries[j].id == entries[i].id) first = false;
    }
    bool complete = first && firstHead >= 0;
    Require(entries[i].complete == complete, "complete flag");
    Require(entries[i].headBlock == (complete ? firstHead : -1),
            "entry's head block");
  }
}

// The plan's blocks carry the id and the following piece numbers, each
// block once, all inside the block area.
void CheckPlan(const ChainPlan& plan, const std::string& id,
               ZorvaCacheParser& scanner, ByteSource& content,
               ByteSource& seen) {
  // The plan must have a head block, which the caller has checked.
  Require(!plan.blocks.empty() || plan.bytes == 0, "empty plan, no bytes");
  std::set<std::uint32_t> seenBlocks;
  for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
    std::uint32_t block = plan.blocks[i];
    Require(block >= kFirstBlockOffset && block <= scanner.dataLimit() &&
                (block - kFirstBlockOffset) % kBlockStride == 0,
            "planned block inside the block area");
    Require(seenBlocks.insert(block).second, "a block planned twice");
    unsigned char header[kBlockHeaderReadSize];
    // Headers are read from the plain content, so a read fault cannot hide a block planned under
    // the wrong id.
    Seen(content, block, header, sizeof header);
    Require(Text(header + kBlockIdOffset, kIdSize) == id, "planned block's id");
    // The sum is wider than the 16-bit number in the header, so a chain that wraps from 65535 to 0
    // does not pass.
    Require(ReadLittleEndian16(header + kPieceNumberOffset) ==
                plan.headBlock->piece + i,
            "planned pieces follow each other");
  }
  // A head block whose header can no longer be read (the file shrank) is
  // passed over like any unreadable position; another block with the same id
  // and piece number may then start the chain.
  unsigned char header[kBlockHeaderReadSize];
  if (Seen(seen, plan.headBlock->offset, header, sizeof header)) {
    Require(!plan.blocks.empty() && plan.blocks[0] == plan.headBlock->offset,
            "chain starts at its head block");
  }
  if (!plan.blocks.empty()) {
    // A chain that meets the end of the file must still take at least one byte from its last
    // block: three blocks give more than two payloads and at most three. Any other chain has full
    // payloads throughout.
    std::uint64_t whole = std::uint64_t{kPayloadSize} * plan.blocks.size();
    Require(plan.endsAtEndOfFile ? plan.bytes <= whole &&
                                       plan.bytes > whole - kPayloadSize
                                 : plan.bytes == whole,
            "planned byte count");
  }
}

// The file holds exactly the planned payloads as the cache holds them.
void CheckWrittenFile(const ExtractResult& result, const ChainPlan& plan,
                      ByteSource& content) {
  std::error_code error;
  Require(std::filesystem::is_regular_file(result.file, error),
          "written title is a file");
  // With the size settled here, comparing plan.bytes bytes below covers the whole file, with
  // nothing left over behind them.
  Require(std::filesystem::file_size(result.file, error) == result.bytes,
          "file size is the bytes reported");
  Require(result.bytes == plan.bytes, "bytes written are the planned ones");
  Require(result.pieces == plan.blocks.size(), "pieces written");
  std::ifstream file(result.file, std::ios::binary);
  constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> written(kChunk);
  std::vector<unsigned char> expected(kChunk);
  std::uint64_t left = plan.bytes;
  for (std::uint32_t block : plan.blocks) {
    std::uint64_t payload = std::uint64_t{block} + kBlockHeaderSize;
    for (std::uint64_t done = 0; done < kPayloadSize && left > 0;) {
      // A step is the smallest of the buffer, the rest of the title and the rest of this payload.
      // `left` runs on across blocks, so a short last piece ends the comparison inside its
      // payload.
      std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left));
      step = static_cast<std::size_t>(
          std::min<std::uint64_t>(step, kPayloadSize - done));
      Require(content.ReadAt(payload + done, expected.data(), step) == step,
              "written bytes exist in the cache");
      file.read(written.data(), static_cast<std::streamsize>(step));
      Require(static_cast<std::size_t>(file.gcount()) == step &&
                  std::memcmp(written.data(), expected.data(), step) == 0,
              "written bytes are the cache's");
      done += step;
      left -= step;
    }
  }
}

// A hash of the cache's size and of samples of every planned block (its
// header and both ends of its payload), where a save that wrote into the
// cache would show: a save must leave them as they were. Hashed by the
// library, whose code is not instrumented; whole payloads would cost as
// much as the save itself.
std::size_t PlannedBytesHash(ZorvaCacheParser& scanner, ByteSource& content,
                             const std::vector<std::string>& ids) {
  constexpr std::size_t kSample = 4096;
  std::vector<char> bytes(kSample);
  std::size_t hash = static_cast<std::size_t>(content.Size());
  auto add = [&](std::uint64_t offset, std::size_t count) {
    std::size_t got = content.ReadAt(offset, bytes.data(), count);
    // Just the bytes delivered are hashed, so remains of an earlier sample in the shared buffer do
    // not count. Multiplying by 31 makes the order of the samples matter.
    hash = hash * 31 +
           std::hash<std::string_view>()(std::string_view(bytes.data(), got));
  };
  for (const std::string& id : ids) {
    ChainPlan plan = PlanChain(scanner, id);
    for (std::uint32_t block : plan.blocks) {
      std::uint64_t payload = std::uint64_t{block} + kBlockHeaderSize;
      add(block, kBlockHeaderReadSize);
      add(payload, kSample);
      add(payload + kPayloadSize - kSample, kSample);
    }
  }
  return hash;
}

void CheckExtraction(ZorvaCacheParser& scanner, ByteSource& content,
                     ByteSource& seen, const std::filesystem::path& saveDir,
                     bool saveDirExists, unsigned codePage) {
  // Ids in index order, each once, and one that no entry has.
  std::vector<std::string> ids;
  for (const CacheEntry& entry : scanner.entries()) {
    if (std::find(ids.begin(), ids.end(), entry.id) == ids.end()) {
      ids.push_back(entry.id);
    }
  }
  // Limits the cost of an input with many titles. The unknown id is added afterwards so that the
  // cut cannot remove it.
  if (ids.size() > 12) ids.resize(12);
  ids.push_back("\x01no such id");

  const std::size_t cacheBefore =
      saveDirExists ? PlannedBytesHash(scanner, content, ids) : 0;
  // One session serves all the ids, since the checks for repeated ids and for two titles sharing a
  // file concern what it remembers between calls.
  SaveSession session(scanner, saveDir, codePage);
  std::set<std::filesystem::path> written;
  for (const std::string& id : ids) {
    ChainPlan plan = PlanChain(scanner, id);
    if (plan.headBlock != nullptr && plan.entry != nullptr) {
      CheckPlan(plan, id, scanner, content, seen);
    }
    std::uint64_t lastDone = 0;
    bool started = false;
    ExtractResult result = session.ExtractEntry(
        id, [&](std::uint64_t done, std::uint64_t total) {
          Require(total == plan.bytes, "progress total");
          // The first report must be 0 and later ones must rise without passing the total: 0, 5, 9
          // of 9 passes, 0, 5, 5 does not.
          Require(started ? done > lastDone && done <= total : done == 0,
                  "progress grows piece by piece");
          started = true;
          lastDone = done;
          return true;
        });

    // Asking again must give the same answer for failed titles too. A second copy under another
    // name would show up in the folder comparison at the end.
    ExtractResult again = session.ExtractEntry(id);
    Require(again.status == result.status && again.file == result.file &&
                again.bytes == result.bytes,
            "an id is written once per save");

    // The order matters: a missing entry is judged before a missing head block. When both exist
    // and so does the folder, no status is demanded, because a read fault may still fail the save.
    if (plan.entry == nullptr) {
      Require(result.status == ExtractStatus::kNoEntry, "no entry, no file");
    } else if (plan.headBlock == nullptr) {
      Require(result.status == ExtractStatus::kNotComplete,
              "no head block, no file");
    } else if (!saveDirExists) {
      // A name too long for any folder is refused before the folder is
      // tried.
      Require(result.status == ExtractStatus::kCannotCreate ||
                  result.status == ExtractStatus::kNameTooLong ||
                  result.status == ExtractStatus::kInvalidName,
              "no save folder, no file");
    }
    if (result.ok()) {
      Require(result.file.parent_path() == saveDir,
              "file lands in the save folder");
      Require(written.insert(result.file.filename()).second,
              "two titles share a file");
      CheckWrittenFile(result, plan, content);
    } else {
      Require(!result.error.empty(), "a failure says why");
      Require(result.pieces == 0 && result.bytes == 0,
              "a failed title reports nothing written");
      std::error_code error;
      // symlink_status does not follow links, so even a link to nothing counts as something left
      // behind. The error argument keeps a path that cannot be queried from throwing.
      Require(result.file.empty() ||
                  !std::filesystem::exists(
                      std::filesystem::symlink_status(result.file, error)),
              "a failed title leaves no file");
    }
  }

  if (!saveDirExists) return;
  Require(PlannedBytesHash(scanner, content, ids) == cacheBefore,
          "the cache's bytes are unchanged");
  std::set<std::filesystem::path> present;
  for (const auto& item : std::filesystem::directory_iterator(saveDir)) {
    Require(!IsUnfinishedFileName(item.path().filename().u8string()),
            "no unfinished file left");
    // is_regular_file follows links, so a link to a file needs the second test to be caught.
    Require(item.is_regular_file() && !item.is_symlink(),
            "only files in the save folder");
    present.insert(item.path().filename());
  }
  // Comparing the sets finds both a reported file that is missing and a file nobody reported.
  Require(present == written, "the save folder holds the written titles");
}

// FNV-1a: picks the inputs whose titles are really written.
std::uint32_t HashOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

}  // namespace

// `jail` must exist and be empty on entry, because anything in it besides the save folder fails
// the last check.
void CheckCacheInput(const std::uint8_t* data, std::size_t size,
                     const std::filesystem::path& jail, SaveMode saveMode) {
  FuzzCase fuzzCase = DecodeInput(data, size);
  auto owned = std::make_unique<FaultySource>(fuzzCase.content);
  // Moving the unique_ptr leaves the source where it is, so this reference can still change its
  // faults while the scanner reads from it.
  FaultySource& seen = *owned;
  if (fuzzCase.failRange) seen.FailRange(fuzzCase.failBegin, fuzzCase.failEnd);

  ZorvaCacheParser scanner(std::move(owned));
  Require(scanner.Parse(), "an opened source scans");
  CheckScan(scanner, seen);
  // Shrinking waits until CheckScan is done, which must see the same bytes as Parse did; from here
  // on the plans and saves meet a file shorter than the one scanned.
  if (fuzzCase.shrink) seen.ShrinkTo(fuzzCase.sizeAfterScan);

  // Writing a title costs far more than scanning, so one input in eight is
  // saved for real; the others save into a folder that is not there, which
  // still names every title and takes the path of a failed save.
  bool saveForReal =
      saveMode == SaveMode::kAlways || HashOf(data, size) % 8 == 0;
  std::filesystem::path saveDir = jail / "save";
  if (saveForReal) std::filesystem::create_directory(saveDir);
  CheckExtraction(scanner, *fuzzCase.content, seen, saveDir, saveForReal,
                  fuzzCase.codePage);

  // When the save folder was never created, the jail must hold nothing at all.
  for (const auto& item : std::filesystem::directory_iterator(jail)) {
    Require(saveForReal && item.path().filename() == "save",
            "nothing beside the save folder");
  }
  // Empties the jail for the next input; a folder that does not exist is no error here.
  std::filesystem::remove_all(saveDir);
}

}  // namespace zorva::fuzzing
