// Faults around a save: a cache that is not a file, a cache that shrinks
// between the scan and the save, a block the video client reuses for
// another piece during the save, reads that fail in the middle of a title,
// and save folders that cannot take the file. None of them may leave a
// file that passes for a title, nor spoil the next title of the same save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extract/save_session.h"
#include "tests/cache_fixture.h"
#include "tests/hardening/hardening_support.h"

namespace zorva {
namespace {

using test_support::BadRangeSource;
using test_support::BlockOffset;
using test_support::Bytes;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::kAsfStart;
using test_support::kFlvStart;
using test_support::ReadWholeFile;
using test_support::TempFolder;
using test_support::WatchedSave;

const std::vector<std::string> kNoFiles;

// "b" at blocks 0-1, "a" at blocks 2-4: a fault in a's later pieces leaves
// b untouched.
CacheFixture TwoTitles() {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/a.flv?k=1")
      .Slot(1, "b", "mms://h.example/b.asf?k=1")
      .Block(0, "b", 0, kAsfStart)
      .Block(1, "b", 1)
      .Block(2, "a", 0, kFlvStart)
      .Block(3, "a", 1)
      .Block(4, "a", 2);
  return fixture;
}

std::uint64_t PayloadOffset(std::uint32_t k) {
  return BlockOffset(k) + kBlockHeaderSize;
}

TEST(FaultTest, CacheThatIsAFolderOrMissingIsAClearError) {
  TempFolder folder;
  const struct {
    const char* label;
    std::filesystem::path path;
    const char* error;
  } cases[] = {
      {"folder", folder.path(), "is a folder, not a cache file"},
      {"missing", folder / "missing.pgf", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZorvaCacheParser scanner(c.path);
    EXPECT_FALSE(scanner.Parse());
    EXPECT_EQ(scanner.OpenError(), c.error);
    WatchedSave save;
    ExtractResult result = SaveSession(scanner, save.dir(), 936).ExtractEntry("a");
    EXPECT_EQ(result.status, ExtractStatus::kNoEntry);
    EXPECT_EQ(FilesIn(save.dir()), kNoFiles);
  }
}

// The file loses its tail after the scan: the title whose pieces are gone
// fails and leaves no file, the title before the cut is written whole, and
// a new scan finds no index (it sits at the end of the file).
TEST(FaultTest, CacheShrinkingBetweenScanAndSave) {
  const struct {
    const char* label;
    bool planBeforeTheCut;  // the block headers were read before the cut
    std::uint64_t cutAt;
  } cases[] = {
      {"cut inside a's second payload", false, PayloadOffset(3) + 4096},
      {"same, headers read before", true, PayloadOffset(3) + 4096},
      {"cut inside a's third header", false, BlockOffset(4) + 30},
      {"cut right after b", true, BlockOffset(2)},
  };
  const CacheFixture fixture = TwoTitles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder cacheFolder;
    std::filesystem::path cache = cacheFolder / "cache.pgf";
    fixture.WriteTo(cache);
    ZorvaCacheParser scanner(cache);
    ASSERT_TRUE(scanner.Parse());
    ASSERT_EQ(scanner.entries().size(), 2u);
    if (c.planBeforeTheCut) PlanChain(scanner, "a");
    std::filesystem::resize_file(cache, c.cutAt);

    WatchedSave save;
    SaveSession session(scanner, save.dir(), 936);
    ExtractResult a = session.ExtractEntry("a");
    ExtractResult b = session.ExtractEntry("b");

    // The scan read every header before the cut, so a's chain still names
    // blocks 2 to 4 and their lost payloads fail the title.
    EXPECT_EQ(a.status, ExtractStatus::kReadFailed);
    EXPECT_EQ(a.error, "the cache file could not be read");
    EXPECT_FALSE(std::filesystem::exists(save.dir() / "a.flv"));
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(ReadWholeFile(b.file), fixture.Chain({0, 1}));
    EXPECT_EQ(save.StrayItems(), kNoFiles);

    ZorvaCacheParser rescan(cache);
    ASSERT_TRUE(rescan.Parse());
    EXPECT_TRUE(rescan.entries().empty());
    WatchedSave again;
    EXPECT_EQ(SaveSession(rescan, again.dir(), 936).ExtractEntry("a").status,
              ExtractStatus::kNoEntry);
    EXPECT_EQ(FilesIn(again.dir()), kNoFiles);
  }
}

// Reads through `inner`; once the header of the block at `block` has been
// read `readsBefore` times, it reads as `id` and `piece` from then on: the
// video client reused the block while the save ran. Counts the reads that
// start at each offset.
class ReusedBlockSource : public ByteSource {
 public:
  ReusedBlockSource(std::unique_ptr<ByteSource> inner, std::uint64_t block,
                    int readsBefore, std::string id, std::uint16_t piece)
      : inner_(std::move(inner)),
        block_(block),
        readsBefore_(readsBefore),
        id_(std::move(id)),
        piece_(piece) {}
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    const bool reused = headerReads_ >= readsBefore_;
    if (offset == block_) ++headerReads_;
    ++readsAt[offset];
    std::size_t got = inner_->ReadAt(offset, buffer, count);
    if (!reused || offset > block_ + kPieceNumberOffset + 1 ||
        offset + got <= block_ + kBlockIdOffset) {
      return got;
    }
    unsigned char header[kBlockHeaderReadSize] = {};
    std::memcpy(header + kBlockIdOffset, id_.data(), id_.size());
    header[kPieceNumberOffset] = static_cast<unsigned char>(piece_ & 0xFF);
    header[kPieceNumberOffset + 1] = static_cast<unsigned char>(piece_ >> 8);
    for (std::uint64_t at = std::max(offset, block_ + kBlockIdOffset);
         at < offset + got && at < block_ + kBlockHeaderReadSize; ++at) {
      static_cast<unsigned char*>(buffer)[at - offset] = header[at - block_];
    }
    return got;
  }
  std::uint64_t Size() const override { return inner_->Size(); }

  std::map<std::uint64_t, int> readsAt;

 private:
  std::unique_ptr<ByteSource> inner_;
  std::uint64_t block_;
  int readsBefore_;
  std::string id_;
  std::uint16_t piece_;
  int headerReads_ = 0;
};

// The client reuses block 3 (a's second piece) after the scan read its
// header: a fails as a changed cache and leaves no file, b is written whole.
// Reused only after the save read the header again, the bytes copied were
// a's own and a is written. Either way no header is read more than twice.
TEST(FaultTest, BlockReusedDuringTheSaveFailsItsTitle) {
  const struct {
    const char* label;
    int readsBefore;  // reads of block 3's header before it changes
    std::string id;
    std::uint16_t piece;
    bool aWritten;
  } cases[] = {
      {"reused for another title", 1, "c", 0, false},
      {"reused for another piece of the same title", 1, "a", 7, false},
      {"same id and piece written again", 1, "a", 1, true},
      {"reused once the save had read it again", 2, "c", 0, true},
  };
  const CacheFixture fixture = TwoTitles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto source = std::make_unique<ReusedBlockSource>(
        fixture.ToSource(), BlockOffset(3), c.readsBefore, c.id, c.piece);
    ReusedBlockSource* reads = source.get();
    ZorvaCacheParser scanner(std::move(source));
    ASSERT_TRUE(scanner.Parse());

    WatchedSave save;
    SaveSession session(scanner, save.dir(), 936);
    ExtractResult a = session.ExtractEntry("a");
    ExtractResult b = session.ExtractEntry("b");

    if (c.aWritten) {
      ASSERT_TRUE(a.ok()) << a.error;
      EXPECT_EQ(ReadWholeFile(a.file), fixture.Chain({2, 3, 4}));
    } else {
      EXPECT_EQ(a.status, ExtractStatus::kCacheChanged);
      EXPECT_EQ(a.error, "the cache changed during the save");
      EXPECT_FALSE(std::filesystem::exists(save.dir() / "a.flv"));
    }
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(ReadWholeFile(b.file), fixture.Chain({0, 1}));
    EXPECT_EQ(save.StrayItems(), kNoFiles);
    for (std::uint32_t k = 0; k < 5; ++k) {
      EXPECT_LE(reads->readsAt[BlockOffset(k)], 2) << "block " << k;
    }
  }
}


// A bad range in the middle of one title: that title fails without a file
// (or ends early when the lost bytes are a header, which the chain cannot
// know about), and the titles saved after it are written whole.
TEST(FaultTest, FailedReadSpoilsOnlyItsOwnTitle) {
  const struct {
    const char* label;
    std::uint64_t failBegin;
    std::uint64_t failEnd;
    bool aWritten;
    std::vector<std::uint32_t> aBlocks;
  } cases[] = {
      {"inside a's second payload", PayloadOffset(3) + 100000,
       PayloadOffset(3) + 100512, false, {}},
      {"last byte of a's last payload", PayloadOffset(4) + kPayloadSize - 1,
       PayloadOffset(4) + kPayloadSize, false, {}},
      {"a's third header", BlockOffset(4) + 40, BlockOffset(4) + 41, true,
       {2, 3}},
  };
  const CacheFixture fixture = TwoTitles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZorvaCacheParser scanner(std::make_unique<BadRangeSource>(
        fixture.ToSource(), c.failBegin, c.failEnd));
    ASSERT_TRUE(scanner.Parse());
    WatchedSave save;
    SaveSession session(scanner, save.dir(), 936);
    ExtractResult a = session.ExtractEntry("a");
    ExtractResult b = session.ExtractEntry("b");
    if (c.aWritten) {
      ASSERT_TRUE(a.ok()) << a.error;
      EXPECT_EQ(ReadWholeFile(a.file), fixture.Chain(c.aBlocks));
    } else {
      EXPECT_EQ(a.status, ExtractStatus::kReadFailed);
      EXPECT_EQ(a.pieces, 0u);
      EXPECT_EQ(a.bytes, 0u);
    }
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(ReadWholeFile(b.file), fixture.Chain({0, 1}));
    std::vector<std::string> expected = {"b.asf"};
    if (c.aWritten) expected.insert(expected.begin(), "a.flv");
    EXPECT_EQ(FilesIn(save.dir()), expected);
    EXPECT_EQ(save.StrayItems(), kNoFiles);
  }
}

TEST(FaultTest, SaveFolderThatCannotTakeTheFile) {
  const CacheFixture fixture = TwoTitles();
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());

  WatchedSave missingParent;
  std::filesystem::path missing = missingParent.dir() / "not-there";
  ExtractResult result = SaveSession(scanner, missing, 936).ExtractEntry("b");
  EXPECT_EQ(result.status, ExtractStatus::kCannotCreate);
  EXPECT_FALSE(result.error.empty());
  EXPECT_FALSE(std::filesystem::exists(missing));

  // A folder already named like the title is left alone.
  WatchedSave save;
  std::filesystem::create_directory(save.dir() / "b.asf");
  result = SaveSession(scanner, save.dir(), 936).ExtractEntry("b");
  EXPECT_EQ(result.status, ExtractStatus::kCannotCreate);
  EXPECT_TRUE(std::filesystem::is_directory(save.dir() / "b.asf"));
  EXPECT_TRUE(std::filesystem::is_empty(save.dir() / "b.asf"));
}

}  // namespace
}  // namespace zorva
