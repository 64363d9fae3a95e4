#include "cache/zorva_cache_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <map>

#include "extract/save_session.h"
#include "tests/cache_fixture.h"

namespace zorva {
namespace {

using test_support::BadRangeSource;
using test_support::Bytes;
using test_support::CacheFixture;
using test_support::kAsfStart;
using test_support::kFlvStart;
using test_support::kRealMediaStart;
using test_support::TempFolder;

// Scans the fixture as a sparse file on disk, through the real file layer.
class ScannerTest : public ::testing::Test {
 protected:
  ZorvaCacheParser& Scan(const CacheFixture& fixture) {
    std::filesystem::path path = folder_ / "cache.pgf";
    fixture.WriteTo(path);
    scanner_ = std::make_unique<ZorvaCacheParser>(path);
    EXPECT_TRUE(scanner_->Parse());
    return *scanner_;
  }

  TempFolder folder_;
  std::unique_ptr<ZorvaCacheParser> scanner_;
};

TEST_F(ScannerTest, EntriesInSlotOrderAndHeadBlocksInBlockOrder) {
  CacheFixture fixture;
  fixture.Slot(0, "id-a", "mms://a.example/first.rm?x")
      .Slot(1, "id-b", "mms://b.example/second.asf")
      .Slot(2, "id-c", "mms://c.example/third.flv")
      .Block(7, "id-c", 0, kFlvStart)
      .Block(3, "id-a", 0, kRealMediaStart)
      .Block(5, "id-b", 0, kAsfStart)
      .Block(4, "id-a", 1);
  ZorvaCacheParser& scanner = Scan(fixture);

  ASSERT_EQ(scanner.entries().size(), 3u);
  EXPECT_EQ(scanner.entries()[0].name, "first.rm");
  EXPECT_EQ(scanner.entries()[1].name, "second.asf");
  EXPECT_EQ(scanner.entries()[2].name, "third.flv");
  EXPECT_EQ(scanner.entries()[2].id, "id-c");

  ASSERT_EQ(scanner.headBlocks().size(), 3u);
  const media::MediaFormat kinds[] = {media::MediaFormat::kRealMedia,
                                    media::MediaFormat::kAsf,
                                    media::MediaFormat::kFlv};
  const std::uint32_t blocks[] = {3, 5, 7};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scanner.headBlocks()[i].kind, kinds[i]);
    EXPECT_EQ(scanner.headBlocks()[i].offset, test_support::BlockOffset(blocks[i]));
    EXPECT_TRUE(scanner.entries()[i].complete);
  }
  EXPECT_EQ(scanner.entries()[0].headBlock, 0);
  EXPECT_EQ(scanner.entries()[2].headBlock, 2);
  EXPECT_EQ(scanner.dataLimit(), kFirstUrlOffset - 3 * kIndexSlotSize - 1024);
}

TEST_F(ScannerTest, EmptyIndexStillScansEveryBlockPosition) {
  CacheFixture fixture;
  fixture.Block(0, "zero", 0, kFlvStart).Block(510, "last", 0, kFlvStart);
  // Position 511 lies past the last whole block; its payload start is in the
  // gap before the index and is examined all the same.
  fixture.Put(test_support::BlockOffset(511), Bytes(62, 0))
      .Put(test_support::BlockOffset(511) + kBlockHeaderSize, kFlvStart);
  ZorvaCacheParser& scanner = Scan(fixture);
  EXPECT_TRUE(scanner.entries().empty());
  EXPECT_EQ(scanner.dataLimit(), kFirstUrlOffset - 1024);
  ASSERT_EQ(scanner.headBlocks().size(), 3u);
  EXPECT_EQ(scanner.headBlocks()[2].offset, test_support::BlockOffset(511));
}

TEST_F(ScannerTest, DuplicateSlotsAndSharedIds) {
  CacheFixture fixture;
  fixture.Slot(0, "same", "mms://h.example/one.flv")
      .Slot(1, "same", "mms://h.example/one.flv")     // same name and id
      .Slot(2, "same", "mms://h.example/other.flv")   // same id, new name
      .Block(2, "same", 0, kFlvStart)
      .Block(9, "same", 0, kFlvStart)                  // second head block
      .Block(4, "nobody", 0, kAsfStart);               // no entry has it
  ZorvaCacheParser& scanner = Scan(fixture);

  ASSERT_EQ(scanner.entries().size(), 2u);
  EXPECT_EQ(scanner.entries()[1].name, "other.flv");
  EXPECT_TRUE(scanner.entries()[0].complete);
  EXPECT_FALSE(scanner.entries()[1].complete);  // only the first is marked
  ASSERT_EQ(scanner.headBlocks().size(), 3u);
  EXPECT_EQ(scanner.headBlocks()[1].id, "nobody");
  EXPECT_EQ(scanner.entries()[0].headBlock, 0);  // the first head block
}

TEST_F(ScannerTest, AnEntryTakesTheFirstHeadBlockOfItsId) {
  CacheFixture fixture;
  fixture.Slot(0, "two", "mms://h.example/two.asf")
      .Block(0, "two", 0, kAsfStart)
      .Block(5, "two", 0, kFlvStart);
  ZorvaCacheParser& scanner = Scan(fixture);
  ASSERT_EQ(scanner.headBlocks().size(), 2u);
  ASSERT_EQ(scanner.entries()[0].headBlock, 0);
  EXPECT_EQ(scanner.headBlocks()[0].kind, media::MediaFormat::kAsf);
  EXPECT_EQ(PlanChain(scanner, "two").headBlock, &scanner.headBlocks()[0]);
}

TEST_F(ScannerTest, TwentyByteIdsAndPieceNumbers) {
  const std::string longId = "ABCDEFGHIJKLMNOPQRST";  // exactly 20 bytes
  CacheFixture fixture;
  fixture.Slot(0, longId, "mms://h.example/long.flv")
      .Block(1, longId, 513, kFlvStart);
  // Bytes after the id fields are not part of the id.
  fixture.Put(test_support::SlotOffset(0) + 24, {'X'});
  ZorvaCacheParser& scanner = Scan(fixture);
  ASSERT_EQ(scanner.entries().size(), 1u);
  EXPECT_EQ(scanner.entries()[0].id, longId);
  ASSERT_EQ(scanner.headBlocks().size(), 1u);
  EXPECT_EQ(scanner.headBlocks()[0].id, longId);  // byte 60 is the piece
  EXPECT_EQ(scanner.headBlocks()[0].piece, 513u);
  EXPECT_TRUE(scanner.entries()[0].complete);
}

TEST_F(ScannerTest, FullIndexLowersDataLimitBelowTheLastPosition) {
  CacheFixture fixture;
  for (std::uint32_t k = 0; k < 133; ++k) {
    fixture.Slot(k, "id" + std::to_string(k),
                 "mms://h.example/t" + std::to_string(k) + ".flv");
  }
  ZorvaCacheParser& scanner = Scan(fixture);
  EXPECT_EQ(scanner.entries().size(), 133u);
  EXPECT_EQ(scanner.dataLimit(), kFirstUrlOffset - 133 * kIndexSlotSize - 1024);
  EXPECT_GT(scanner.dataLimit(), test_support::BlockOffset(511));
}

TEST_F(ScannerTest, SlotWithoutMagicEndsTheIndex) {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/a.flv")
      .Slot(2, "c", "mms://h.example/c.flv");  // after the gap: not read
  ZorvaCacheParser& scanner = Scan(fixture);
  ASSERT_EQ(scanner.entries().size(), 1u);
  EXPECT_EQ(scanner.dataLimit(), kFirstUrlOffset - kIndexSlotSize - 1024);
}

// Counts the reads that start at each offset.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(std::unique_ptr<ByteSource> inner)
      : inner_(std::move(inner)) {}
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    ++readsAt[offset];
    return inner_->ReadAt(offset, buffer, count);
  }
  std::uint64_t Size() const override { return inner_->Size(); }

  std::map<std::uint64_t, int> readsAt;

 private:
  std::unique_ptr<ByteSource> inner_;
};

// Opening a cache reads each block position once, header and payload start
// together, and the chain search runs on the positions the scan kept; the
// save reads the header of each block it copied once more, after the
// payload, and no other.
TEST(ScannerReadsTest, EachBlockHeaderIsReadOnceByTheScanAndOnceAfterItsCopy) {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/a.flv")
      .Slot(1, "b", "mms://h.example/b.asf")
      .Block(6, "a", 0, kFlvStart)
      .Block(2, "a", 1)
      .Block(9, "b", 0, kAsfStart)
      .Block(10, "b", 1);
  auto counting = std::make_unique<CountingSource>(fixture.ToSource());
  CountingSource& counter = *counting;
  ZorvaCacheParser scanner(std::move(counting));
  ASSERT_TRUE(scanner.Parse());
  ASSERT_EQ(scanner.BlockPositions().size(),
            BlockPositionCount(scanner.dataLimit()));
  EXPECT_EQ(scanner.BlockPositions().size(), kMaxBlockPositions);
  EXPECT_EQ(scanner.BlockPositions()[2].id, "a");
  EXPECT_EQ(scanner.BlockPositions()[2].piece, 1u);

  test_support::TempFolder out;
  SaveSession session(scanner, out.path(), 936);
  EXPECT_TRUE(session.ExtractEntry("a").ok());
  EXPECT_TRUE(session.ExtractEntry("b").ok());
  for (std::uint32_t k = 0; k < kMaxBlockPositions; ++k) {
    SCOPED_TRACE(k);
    const bool copied = k == 2 || k == 6 || k == 9 || k == 10;
    EXPECT_EQ(counter.readsAt[BlockOffsetAt(k)], copied ? 2 : 1);
  }
  // The payload starts were read with the headers, not on their own.
  EXPECT_EQ(counter.readsAt.count(BlockOffsetAt(6) + kBlockHeaderSize), 1u);
  EXPECT_EQ(counter.readsAt.count(BlockOffsetAt(7) + kBlockHeaderSize), 0u);
}

// A window asks before each read whether the scan goes on: it is asked
// once per index slot and block position, and a "no" stops the reads at
// once, the scan saying so.
TEST(ScannerReadsTest, AScanAsksBeforeEachReadAndStopsWhenTold) {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/a.flv")
      .Slot(1, "b", "mms://h.example/b.asf")
      .Block(6, "a", 0, kFlvStart)
      .Block(9, "b", 0, kAsfStart);
  // The two slots and the slot without magic that ends the index.
  constexpr int kIndexReads = 3;
  {
    ZorvaCacheParser scanner(fixture.ToSource());
    int asked = 0;
    EXPECT_TRUE(scanner.Parse([&asked] {
      ++asked;
      return true;
    }));
    EXPECT_FALSE(scanner.Stopped());
    EXPECT_EQ(asked, kIndexReads + static_cast<int>(BlockPositionCount(
                                       scanner.dataLimit())));
    EXPECT_EQ(scanner.headBlocks().size(), 2u);
  }
  for (int allowed : {0, 1, kIndexReads + 7}) {
    SCOPED_TRACE(allowed);
    auto counting = std::make_unique<CountingSource>(fixture.ToSource());
    CountingSource& counter = *counting;
    ZorvaCacheParser scanner(std::move(counting));
    int asked = 0;
    EXPECT_FALSE(scanner.Parse([&] { return asked++ < allowed; }));
    EXPECT_TRUE(scanner.Stopped());
    EXPECT_EQ(asked, allowed + 1);
    int reads = 0;
    for (const auto& [offset, count] : counter.readsAt) reads += count;
    // A slot costs two reads (head and name), a block position one.
    EXPECT_LE(reads, 2 * allowed);
    if (allowed > kIndexReads) {
      EXPECT_EQ(counter.readsAt.count(BlockOffsetAt(6)), 1u);
      EXPECT_EQ(counter.readsAt.count(BlockOffsetAt(7)), 0u);
    }
  }
  // A scan after a stopped one starts afresh.
  ZorvaCacheParser scanner(fixture.ToSource());
  EXPECT_FALSE(scanner.Parse([] { return false; }));
  EXPECT_TRUE(scanner.Parse());
  EXPECT_FALSE(scanner.Stopped());
  EXPECT_EQ(scanner.entries().size(), 2u);
}

// A read of header and payload start together that stops early does not
// cost the field that can still be read on its own.
TEST(ScannerReadsTest, ShortReadOfABlockSpoilsOnlyTheFieldItHits) {
  const std::uint64_t block = test_support::BlockOffset(3);
  const struct {
    const char* label;
    std::uint64_t failBegin;
    std::uint64_t failEnd;
    bool headBlock;
    bool readable;
  } cases[] = {
      {"inside the header's unread bytes", block + 100, block + 200, true, true},
      {"inside the id", block + kBlockIdOffset + 2, block + kBlockIdOffset + 3,
       false, false},
      {"inside the payload start", block + kBlockHeaderSize + 7,
       block + kBlockHeaderSize + 8, false, true},
      {"just past the payload start", block + kBlockHeaderSize + 8,
       block + kBlockHeaderSize + 9, true, true},
  };
  CacheFixture fixture;
  fixture.Slot(0, "t", "mms://h.example/t.flv").Block(3, "t", 4, kFlvStart);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZorvaCacheParser scanner(std::make_unique<BadRangeSource>(
        fixture.ToSource(), c.failBegin, c.failEnd));
    ASSERT_TRUE(scanner.Parse());
    EXPECT_EQ(scanner.headBlocks().size(), c.headBlock ? 1u : 0u);
    EXPECT_EQ(scanner.entries()[0].complete, c.headBlock);
    const BlockPosition& position = scanner.BlockPositions()[3];
    EXPECT_EQ(position.readable, c.readable);
    EXPECT_EQ(position.piece, c.readable ? 4u : 0u);
    EXPECT_TRUE(scanner.BlockPositions()[4].readable);
  }
}

TEST(ScannerFilesTest, MissingEmptyAndShortFiles) {
  TempFolder folder;
  ZorvaCacheParser missing(folder / "absent.pgf");
  EXPECT_FALSE(missing.Parse());
  EXPECT_FALSE(missing.OpenError().empty());
  EXPECT_TRUE(missing.entries().empty());

  ZorvaCacheParser isFolder(folder.path());
  EXPECT_FALSE(isFolder.Parse());

  { std::ofstream(folder / "empty.pgf"); }
  ZorvaCacheParser empty(folder / "empty.pgf");
  EXPECT_TRUE(empty.Parse());
  EXPECT_TRUE(empty.entries().empty());
  EXPECT_TRUE(empty.headBlocks().empty());

  // Ends 10 bytes into slot 0: no index, whatever the blocks hold. The
  // blocks that are there are still found: a failed read spoils only itself.
  CacheFixture shortFile(test_support::SlotOffset(0) + 10);
  shortFile.Slot(0, "cut", "mms://h.example/cut.flv")
      .Block(0, "cut", 0, kFlvStart);
  shortFile.WriteTo(folder / "short.pgf");
  ZorvaCacheParser scanner(folder / "short.pgf");
  EXPECT_TRUE(scanner.Parse());
  EXPECT_TRUE(scanner.entries().empty());
  EXPECT_EQ(scanner.dataLimit(), kFirstUrlOffset - 1024);
  EXPECT_EQ(scanner.headBlocks().size(), 1u);
}

// The scan tells why it could not read a cache, so that no front end
// reads the file again to find out.
TEST(ScanProblemTest, TellsWhyACacheCouldNotBeRead) {
  struct Case {
    const char* label;
    std::function<std::unique_ptr<ByteSource>()> source;
    CacheProblem problem;
  };
  const Case cases[] = {
      {"no file", [] { return std::unique_ptr<ByteSource>(); },
       CacheProblem::kCannotOpen},
      {"empty", [] { return std::make_unique<MemoryByteSource>(Bytes()); },
       CacheProblem::kEmpty},
      {"a text",
       [] { return std::make_unique<MemoryByteSource>(Bytes(20, 'x')); },
       CacheProblem::kTooSmall},
      {"an index that cannot be read",
       [] {
         CacheFixture fixture;
         fixture.Slot(0, "A", "mms://h/a.flv").Block(0, "A", 0, kFlvStart);
         return std::make_unique<BadRangeSource>(
             fixture.ToSource(), test_support::SlotOffset(0),
             test_support::SlotOffset(0) + 4);
       },
       CacheProblem::kIndexUnreadable},
      {"a cache with no titles",
       [] { return CacheFixture().Block(0, "A", 1).ToSource(); },
       CacheProblem::kNoTitles},
      {"a cache", [] {
         return CacheFixture().Block(0, "A", 0, kFlvStart).ToSource();
       },
       CacheProblem::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZorvaCacheParser scanner(c.source());
    EXPECT_EQ(scanner.Parse(), c.problem != CacheProblem::kCannotOpen);
    EXPECT_EQ(scanner.Problem(), c.problem);
    EXPECT_EQ(scanner.ProblemText().empty(), c.problem == CacheProblem::kNone);
  }
}

}  // namespace
}  // namespace zorva
