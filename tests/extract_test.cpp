#include "extract/save_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "extract/file_name.h"
#include "tests/cache_fixture.h"
#include "tests/support/flv_builder.h"

namespace zorva {
namespace {

using test_support::Bytes;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::kAsfStart;
using test_support::kFlvStart;
using test_support::kRealMediaStart;
using test_support::ReadWholeFile;
using test_support::TempFolder;

class ExtractTest : public ::testing::Test {
 protected:
  ZorvaCacheParser& Scan(const CacheFixture& fixture) {
    std::filesystem::path path = cacheFolder_ / "cache.pgf";
    fixture.WriteTo(path);
    scanner_ = std::make_unique<ZorvaCacheParser>(path);
    EXPECT_TRUE(scanner_->Parse());
    session_ = std::make_unique<SaveSession>(*scanner_, out_.path(), 936);
    return *scanner_;
  }
  ExtractResult Extract(const std::string& id) {
    return session_->ExtractEntry(id);
  }
  Bytes Output(const std::string& name) { return ReadWholeFile(out_ / name); }

  TempFolder cacheFolder_;
  TempFolder out_;
  std::unique_ptr<ZorvaCacheParser> scanner_;
  std::unique_ptr<SaveSession> session_;
};

// Each case: where the title's pieces sit (block position per piece, in
// piece order from the head block) and which of them the file must hold.
struct ChainCase {
  const char* label;
  std::vector<std::uint32_t> blockOfPiece;
  std::vector<std::uint32_t> expectedBlocks;
};

TEST_F(ExtractTest, TurningSearchChainsPiecesInPieceOrder) {
  const ChainCase cases[] = {
      {"forward chain", {2, 5, 9, 200}, {2, 5, 9, 200}},
      {"next piece below: found after the turn", {10, 4, 6, 1}, {10, 4, 6, 1}},
      {"head block only", {3}, {3}},
      {"head at block 0, next absent", {0}, {0}},
      {"turn right after the last whole block", {510, 0, 1}, {510, 0, 1}},
      {"zigzag", {100, 50, 300, 20, 400}, {100, 50, 300, 20, 400}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.label);
    CacheFixture fixture;
    fixture.Slot(0, "t", "mms://h.example/title.flv");
    for (std::size_t piece = 0; piece < c.blockOfPiece.size(); ++piece) {
      fixture.Block(c.blockOfPiece[piece], "t",
                    static_cast<std::uint16_t>(7 + piece),
                    piece == 0 ? kFlvStart : Bytes{});
    }
    Scan(fixture);
    ExtractResult result = Extract("t");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.pieces, c.expectedBlocks.size());
    EXPECT_EQ(Output("title.flv"), fixture.Chain(c.expectedBlocks));
  }
}

TEST_F(ExtractTest, GapEndsTheFileAndOtherIdsAreIgnored) {
  CacheFixture fixture;
  fixture.Slot(0, "t", "mms://h.example/title.rm")
      .Block(1, "t", 0, kRealMediaStart)
      .Block(2, "t", 1)
      .Block(3, "other", 2)   // right piece number, wrong id
      .Block(4, "t", 3);      // after the gap: never reached
  Scan(fixture);
  ExtractResult result = Extract("t");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(Output("title.rm"), fixture.Chain({1, 2}));
  EXPECT_EQ(result.bytes, 2u * kPayloadSize);
}

// Each case: (block, piece) of the title's blocks, the head block first,
// and the runs expected as (first piece, blocks).
struct RunsCase {
  const char* label;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> blocks;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> runs;
};

std::vector<std::uint32_t> Offsets(const std::vector<std::uint32_t>& blocks) {
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t k : blocks) {
    offsets.push_back(static_cast<std::uint32_t>(test_support::BlockOffset(k)));
  }
  return offsets;
}

TEST_F(ExtractTest, ResumedSearchGivesTheRunsAfterEachGap) {
  const RunsCase cases[] = {
      {"no gap", {{2, 0}, {5, 1}}, {{0, {2, 5}}}},
      {"one gap", {{2, 0}, {5, 1}, {9, 3}, {200, 4}}, {{0, {2, 5}}, {3, {9, 200}}}},
      {"two gaps, turning",
       {{100, 0}, {50, 1}, {300, 3}, {20, 4}, {400, 7}, {10, 8}},
       {{0, {100, 50}}, {3, {300, 20}}, {7, {400, 10}}}},
      {"turn at the last block, then at the first",
       {{510, 0}, {0, 2}, {1, 3}}, {{0, {510}}, {2, {0, 1}}}},
      {"several pieces missing in a row", {{7, 4}, {3, 9}}, {{4, {7}}, {9, {3}}}},
  };
  for (const RunsCase& c : cases) {
    SCOPED_TRACE(c.label);
    CacheFixture fixture;
    fixture.Slot(0, "t", "mms://h.example/title.flv");
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      fixture.Block(c.blocks[i].first, "t", c.blocks[i].second,
                    i == 0 ? kFlvStart : Bytes{});
    }
    // Blocks of another id and a piece below the head are never taken.
    fixture.Block(300 + 1, "other", 2).Block(302, "other", 5);
    Scan(fixture);
    ChainPlan plan = PlanChain(*scanner_, "t");
    bool endsAtEndOfFile = true;
    std::vector<ChainRun> runs = PlanChainRuns(*scanner_, plan, &endsAtEndOfFile);
    EXPECT_FALSE(endsAtEndOfFile);
    ASSERT_EQ(runs.size(), c.runs.size());
    EXPECT_EQ(runs[0].blocks, plan.blocks);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].firstPiece, c.runs[i].first);
      EXPECT_EQ(runs[i].blocks, Offsets(c.runs[i].second));
      EXPECT_EQ(runs[i].bytes, runs[i].blocks.size() * std::uint64_t{kPayloadSize});
    }
  }
}

TEST_F(ExtractTest, ResumedSearchEndsAtAPieceRunningPastTheEndOfFile) {
  CacheFixture fixture;
  fixture.Slot(0, "t", "mms://h.example/t.flv")
      .Block(5, "t", 0, kFlvStart)
      .Block(511, "t", 2)   // payload runs past the end of the container
      .Block(2, "t", 3);    // after it: never taken
  Scan(fixture);
  bool endsAtEndOfFile = false;
  std::vector<ChainRun> runs =
      PlanChainRuns(*scanner_, PlanChain(*scanner_, "t"), &endsAtEndOfFile);
  EXPECT_TRUE(endsAtEndOfFile);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].firstPiece, 2u);
  EXPECT_EQ(runs[1].blocks, Offsets({511}));
  EXPECT_EQ(runs[1].bytes, fixture.Chain({511}).size());
  EXPECT_LT(runs[1].bytes, std::uint64_t{kPayloadSize});

  // Without a head block there is nothing to resume.
  EXPECT_TRUE(PlanChainRuns(*scanner_, PlanChain(*scanner_, "none")).empty());
}

TEST_F(ExtractTest, RefusesIdsWithoutEntryOrHeadBlock) {
  CacheFixture fixture;
  fixture.Slot(0, "noHead", "mms://h.example/a.flv")
      .Block(0, "noHead", 1)               // a piece, but not the first
      .Block(1, "noEntry", 0, kFlvStart);
  Scan(fixture);
  EXPECT_EQ(Extract("noHead").status, ExtractStatus::kNotComplete);
  EXPECT_EQ(Extract("noEntry").status, ExtractStatus::kNoEntry);
  EXPECT_EQ(Extract("absent").status, ExtractStatus::kNoEntry);
  EXPECT_TRUE(FilesIn(out_.path()).empty());
}

TEST_F(ExtractTest, NamesAreSanitisedAndEntriesSharingAnIdUseTheFirstName) {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/a:b?c")  // name "a:b"
      .Slot(1, "b", "mms://h.example/x*y<z>|\"w\\v.flv")
      .Slot(2, "a", "mms://h.example/second-name.flv")
      .Block(0, "a", 0, kFlvStart)
      .Block(1, "b", 0, kFlvStart);
  Scan(fixture);
  EXPECT_TRUE(Extract("a").ok());
  EXPECT_TRUE(Extract("b").ok());
  EXPECT_EQ(FilesIn(out_.path()),
            (std::vector<std::string>{"a_b.flv", "x_y_z___w_v.flv"}));
}

TEST_F(ExtractTest, EachIdOnceAndClashingNamesNumbered) {
  CacheFixture fixture;
  fixture.Slot(0, "one", "mms://h.example/clip.flv")
      .Slot(1, "two", "mms://h.example/clip.flv")
      .Slot(2, "three", "mms://h.example/clip.flv")
      .Slot(3, "dot", "mms://h.example/.hidden")
      .Slot(4, "dot2", "mms://h.example/.hidden")
      .Block(0, "one", 0, kFlvStart)
      .Block(1, "two", 0, kFlvStart)
      .Block(2, "three", 0, kFlvStart)
      .Block(3, "dot", 0, kFlvStart)
      .Block(4, "dot2", 0, kFlvStart);
  Scan(fixture);
  // A file that was in the folder before is overwritten, not numbered.
  { std::ofstream(out_ / "clip.flv") << "old"; }
  for (const char* id : {"one", "two", "one", "three", "dot", "dot2"}) {
    EXPECT_TRUE(Extract(id).ok()) << id;
  }
  EXPECT_EQ(FilesIn(out_.path()),
            (std::vector<std::string>{"_hidden (2).flv", "_hidden.flv",
                                      "clip (2).flv", "clip (3).flv",
                                      "clip.flv"}));
  EXPECT_EQ(Output("clip.flv"), fixture.Payload(0));
  EXPECT_EQ(Output("clip (3).flv"), fixture.Payload(2));
}

TEST_F(ExtractTest, NamesThatCannotNameAFileFallBackToTheId) {
  CacheFixture fixture;
  fixture.Slot(0, "e1", "mms://h.example/?empty")
      .Slot(1, "d1", "mms://h.example/.")
      .Slot(2, "d2", "mms://h.example/..")
      .Block(0, "e1", 0, kRealMediaStart)
      .Block(1, "d1", 0, kAsfStart)
      .Block(2, "d2", 0, kFlvStart);
  Scan(fixture);
  for (const char* id : {"e1", "d1", "d2"}) EXPECT_TRUE(Extract(id).ok()) << id;
  EXPECT_EQ(FilesIn(out_.path()),
            (std::vector<std::string>{"d1.asf", "d2.flv", "e1.rm"}));
}

TEST_F(ExtractTest, ChineseNamesAreConvertedFromTheCodePage) {
  CacheFixture fixture;
  // "中文" in code page 936, then a byte pair that is not valid there.
  fixture.Slot(0, "zh", "mms://h.example/\xD6\xD0\xCE\xC4.flv")
      .Slot(1, "bad", "mms://h.example/\xFF\xFF.flv")
      .Block(0, "zh", 0, kFlvStart)
      .Block(1, "bad", 0, kFlvStart);
  Scan(fixture);
  EXPECT_TRUE(Extract("zh").ok());
  EXPECT_TRUE(Extract("bad").ok());
  EXPECT_EQ(FilesIn(out_.path()),
            (std::vector<std::string>{"__.flv", "\xE4\xB8\xAD\xE6\x96\x87.flv"}));
}

TEST_F(ExtractTest, PieceRunningPastTheEndOfFileIsWrittenShortAndEndsTheTitle) {
  // The file ends 1000 bytes into the payload of block 6.
  CacheFixture fixture(test_support::BlockOffset(6) + kBlockHeaderSize + 1000);
  fixture.Block(5, "t", 0, kFlvStart).Block(6, "t", 1).Block(2, "t", 2);
  Scan(fixture);
  // A short file has no index; the chain itself is what is checked.
  ChainPlan plan = PlanChain(*scanner_, "t");
  EXPECT_EQ(plan.entry, nullptr);

  CacheFixture indexed;
  indexed.Slot(0, "t", "mms://h.example/t.flv")
      .Block(5, "t", 0, kFlvStart)
      .Block(511, "t", 1)   // payload runs past the end of the container
      .Block(2, "t", 2);
  Scan(indexed);
  ExtractResult result = Extract("t");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.endsAtEndOfFile);
  Bytes expected = indexed.Chain({5, 511});
  EXPECT_LT(expected.size(), 2u * kPayloadSize);
  EXPECT_EQ(Output("t.flv"), expected);
  EXPECT_EQ(result.bytes, expected.size());
}

TEST(ExtractFaultTest, FailedReadSpoilsOnlyItsOwnTitle) {
  CacheFixture fixture;
  fixture.Slot(0, "bad", "mms://h.example/bad.flv")
      .Slot(1, "good", "mms://h.example/good.flv")
      .Block(0, "bad", 0, kFlvStart)
      .Block(1, "bad", 1)
      .Block(2, "good", 0, kFlvStart)
      .Block(3, "good", 1);
  // The payload of block 1 cannot be read.
  std::uint64_t payload = test_support::BlockOffset(1) + kBlockHeaderSize + 4096;
  ZorvaCacheParser scanner(std::make_unique<test_support::BadRangeSource>(
      fixture.ToSource(), payload, payload + 1));
  ASSERT_TRUE(scanner.Parse());
  TempFolder out;
  SaveSession session(scanner, out.path(), 936);
  ExtractResult bad = session.ExtractEntry("bad");
  EXPECT_EQ(bad.status, ExtractStatus::kReadFailed);
  ExtractResult good = session.ExtractEntry("good");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"good.flv"});
  EXPECT_EQ(ReadWholeFile(out / "good.flv"), fixture.Chain({2, 3}));
}

TEST(ExtractFaultTest, OutputThatCannotBeCreatedFailsAndTheNextTitleIsWritten) {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/taken.flv")
      .Slot(1, "b", "mms://h.example/fine.flv")
      .Block(0, "a", 0, kFlvStart)
      .Block(1, "b", 0, kFlvStart);
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  TempFolder out;
  std::filesystem::create_directory(out / "taken.flv");  // a folder of that name
  SaveSession session(scanner, out.path(), 936);
  EXPECT_EQ(session.ExtractEntry("a").status, ExtractStatus::kCannotCreate);
  EXPECT_TRUE(session.ExtractEntry("b").ok());
  EXPECT_EQ(ReadWholeFile(out / "fine.flv"), fixture.Payload(1));
}

// Cancelling before the first piece or after one leaves no file, finished
// or not, and the next title of the same save is written.
TEST(ExtractFaultTest, CancelFromTheProgressLeavesNoFile) {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/a.flv")
      .Slot(1, "b", "mms://h.example/b.flv")
      .Slot(2, "c", "mms://h.example/c.flv")
      .Block(0, "a", 0, kFlvStart)
      .Block(1, "a", 1)
      .Block(2, "b", 0, kFlvStart)
      .Block(3, "b", 1)
      .Block(4, "c", 0, kFlvStart);
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  TempFolder out;
  SaveSession session(scanner, out.path(), 936);
  const struct {
    const char* id;
    std::uint64_t cancelAt;  // bytes done when the callback says stop
  } cases[] = {{"a", 0}, {"b", kPayloadSize}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ExtractResult result = session.ExtractEntry(
        c.id, [&](std::uint64_t done, std::uint64_t) {
          return done != c.cancelAt;
        });
    EXPECT_EQ(result.status, ExtractStatus::kCancelled);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_EQ(result.bytes, 0u);
    EXPECT_TRUE(FilesIn(out.path()).empty());
  }
  ExtractResult c = session.ExtractEntry("c");
  ASSERT_TRUE(c.ok()) << c.error;
  EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"c.flv"});
}

// "Trimmed" tells what was cut: a stream that fills its pieces to the end
// is written as it is and is not called trimmed.
TEST(TrimmedSaveTest, AStreamThatFillsItsPiecesIsNotCalledTrimmed) {
  // Header, one tag of exactly the rest of the piece, and a shorter one.
  const std::size_t fill = kPayloadSize - 13 - 11 - 4;
  const Bytes whole = test_support::Flv().Tag(media::flv::kVideoTag, 0, Bytes(fill, 0x22)).bytes();
  ASSERT_EQ(whole.size(), kPayloadSize);
  const Bytes shorter = test_support::Flv().Tag(media::flv::kVideoTag, 0, Bytes(1000, 0x22)).bytes();
  const struct {
    const char* label;
    const Bytes* stream;
    bool trimmed;
  } cases[] = {{"fills the piece", &whole, false}, {"ends inside it", &shorter, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CacheFixture fixture;
    fixture.Slot(0, "t", "mms://h.example/t.flv").Block(0, "t", 0, *c.stream);
    ZorvaCacheParser scanner(fixture.ToSource());
    ASSERT_TRUE(scanner.Parse());
    TempFolder out;
    SaveOptions options;
    options.trim = true;
    const ExtractResult result = SaveSession(scanner, out.path(), 936, options).ExtractEntry("t");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.trimmed, c.trimmed);
    EXPECT_EQ(ReadWholeFile(out / "t.flv"), *c.stream);
  }
}

// A trimmed save reads the title's pieces for its facts before writing (all
// of them for a partial title): the handler runs before each of those reads
// (a window handles its messages there), and a handler that says stop
// cancels the title without a file.
TEST(TrimmedSaveTest, AsksBetweenThePiecesItReadsForFacts) {
  const test_support::FlvClip clip = test_support::MakeFlvClip();
  const std::size_t pieces = (clip.bytes.size() + kPayloadSize - 1) / kPayloadSize;
  ASSERT_GE(pieces, 3u);
  CacheFixture fixture;
  fixture.Slot(0, "t", "mms://h.example/t.flv");
  // The last piece is missing: the title is partial.
  for (std::size_t piece = 0; piece + 1 < pieces; ++piece) {
    fixture.Block(static_cast<std::uint32_t>(piece), "t",
                  static_cast<std::uint16_t>(piece),
                  test_support::PieceOf(clip.bytes, piece));
  }
  const struct {
    const char* label;
    int stopAtCall;  // 0: never
  } cases[] = {{"goes on", 0}, {"stops at the second read", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZorvaCacheParser scanner(fixture.ToSource());
    ASSERT_TRUE(scanner.Parse());
    TempFolder out;
    SaveOptions options;
    options.trim = true;
    SaveSession session(scanner, out.path(), 936, options);
    int calls = 0;
    session.SetBetweenPieceReads([&] { return ++calls != c.stopAtCall; });
    ExtractResult result = session.ExtractEntry("t");
    if (c.stopAtCall == 0) {
      ASSERT_TRUE(result.ok()) << result.error;
      EXPECT_TRUE(result.trimmed);
      EXPECT_TRUE(result.partial());
      EXPECT_GE(calls, static_cast<int>(pieces - 1));
    } else {
      EXPECT_EQ(result.status, ExtractStatus::kCancelled);
      EXPECT_EQ(calls, c.stopAtCall);
      EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>());
    }
  }
}

}  // namespace
}  // namespace zorva
