// list and extract of several caches, and extract --merge: one title's
// pieces gathered from copies of a cache that each lost different pieces.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cache/cache_format.h"
#include "tests/cache_fixture.h"
#include "tests/support/test_support.h"

namespace zorva {
namespace {

using test_support::Bytes;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::KeyframeFlv;
using test_support::PieceOf;
using test_support::Quoted;
using test_support::ReadWholeFile;
using test_support::RunCli;
using test_support::TempFolder;
using test_support::ToolRun;

// A stream of four pieces (the last one short) and one of three.
const Bytes& LongClip() {
  // The clip is built on the first call and then shared by reference, so a test that wants other
  // bytes changes a copy. The piece lists in the tests count on its size giving pieces 0 to 3.
  static const Bytes clip = KeyframeFlv(350);
  return clip;
}
const Bytes& ShortClip() {
  static const Bytes clip = KeyframeFlv(250);
  return clip;
}

std::size_t PiecesIn(const Bytes& stream) {
  // Rounds up, so a short last piece counts as one: a stream one byte longer than two payloads
  // gives 3, a stream of exactly two payloads gives 2, and an empty one gives 0.
  return (stream.size() + kPayloadSize - 1) / kPayloadSize;
}

// Piece `piece` of `stream` as a whole payload: the bytes after the
// stream's end are zeros, as in both copies of a cache.
Bytes WholePiece(const Bytes& stream, std::size_t piece) {
  Bytes bytes = PieceOf(stream, piece);
  // A full piece keeps its length; only a clip's short last piece grows. Because of these zeros,
  // the tests that compare a saved file with a whole clip pass --trim.
  bytes.resize(kPayloadSize, 0);
  return bytes;
}

// Puts the pieces of `stream` named in `pieces` into blocks from `firstBlock`
// on, one after the other.
void PutPieces(CacheFixture& cache, std::uint32_t firstBlock, const std::string& id,
               const Bytes& stream, const std::vector<std::uint16_t>& pieces) {
  std::uint32_t block = firstBlock;
  for (std::uint16_t piece : pieces) {
    // Block numbers follow the order of the list, not the piece numbers: {2, 0} from block 3 on
    // puts piece 2 in block 3 and piece 0 in block 4. Two titles in one cache need starting blocks
    // far enough apart for their lists.
    cache.Block(block++, id, piece, WholePiece(stream, piece));
  }
}

// googletest builds a new fixture object for each test, so caches with the same name in two tests
// never meet. Write puts a cache on disk, Out makes the target folder, and Run starts the tool in
// the fixture's folder and returns its exit code with both texts ready for comparing.
class MergeTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const CacheFixture& cache, const std::string& name) {
    // The name may hold a subfolder, as in "old/cache.pgf". This helper does not create it, so the
    // test does that first.
    const std::filesystem::path path = folder_ / name;
    cache.WriteTo(path);
    return path;
  }
  std::filesystem::path Out() {
    const std::filesystem::path out = folder_ / "out";
    // create_directories accepts a folder that is already there, so a test may call Out more than
    // once.
    std::filesystem::create_directories(out);
    return out;
  }
  // The text as written, without the carriage returns Windows adds to
  // each line of standard output.
  ToolRun Run(const std::string& args) {
    ToolRun run = RunCli(folder_.path(), args);
    for (std::string* text : {&run.out, &run.err}) {
      // std::remove only moves the kept characters forward and returns their new end; erase then
      // cuts off the rest. Checks that include a line feed, such as the cache headings and the end
      // of the JSON, depend on this.
      text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    }
    return run;
  }

  TempFolder folder_;
};

// The two titles sit in opposite slots in the two caches, so pairing them by slot number would mix
// them up. Piece 0 of the long clip is in both caches with the same bytes: it is reported from
// a.pgf, and no line may say that it differs.
TEST_F(MergeTest, EachMissingPieceIsTakenFromTheCacheThatHoldsIt) {
  CacheFixture a;
  a.Slot(0, "long", "mms://h/long.flv?k=1").Slot(1, "short", "mms://h/short.flv");
  PutPieces(a, 0, "long", LongClip(), {0, 1, 3});
  PutPieces(a, 10, "short", ShortClip(), {0, 2});
  CacheFixture b;
  b.Slot(0, "short", "mms://h/short.flv").Slot(1, "long", "mms://h/long.flv?k=1");
  PutPieces(b, 3, "long", LongClip(), {2, 0});
  PutPieces(b, 20, "short", ShortClip(), {1});
  const auto pathA = Write(a, "a.pgf");
  const auto pathB = Write(b, "b.pgf");
  const auto out = Out();
  // Asserted because the piece lists above and the expected lines below are written for exactly 4
  // and 3 pieces.
  ASSERT_EQ(PiecesIn(LongClip()), 4u);
  ASSERT_EQ(PiecesIn(ShortClip()), 3u);

  ToolRun run = Run("extract --merge --trim " + Quoted(pathA) + " " + Quoted(pathB) + " " +
                    Quoted(out));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"long.flv", "short.flv"}));
  EXPECT_EQ(ReadWholeFile(out / "long.flv"), LongClip());
  EXPECT_EQ(ReadWholeFile(out / "short.flv"), ShortClip());
  // Neighbouring pieces from one cache are told as a range, so 0 and 1 become 0-1. Piece 3 is
  // named on its own because piece 2 between them came from b.pgf.
  EXPECT_NE(run.out.find("pieces 0-1 from a.pgf, 2 from b.pgf, 3 from a.pgf"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("pieces 0 from a.pgf, 1 from b.pgf, 2 from a.pgf"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("differs"), std::string::npos) << run.out;
}

TEST_F(MergeTest, OfTwoDifferentCopiesThePieceThatCarriesTheStreamIsTaken) {
  // Piece 1 is overwritten in one cache; the other cache lacks piece 2 or
  // piece 3, so both are needed.
  struct Case {
    bool damagedInA;
    const char* line;
  };
  // Both directions are run, since a merge that simply preferred the first cache, or the last,
  // would still pass one of them.
  for (const Case& c : {Case{true, "piece 1 differs in a.pgf and b.pgf: taken from b.pgf"},
                        Case{false, "piece 1 differs in a.pgf and b.pgf: taken from a.pgf"}}) {
    // Each case gets a folder of its own, so a file saved by the first cannot satisfy the second.
    // RunCli is called directly and may leave carriage returns in the text, which does not matter
    // here because the expected text lies within one line.
    TempFolder here;
    CacheFixture a;
    CacheFixture b;
    a.Slot(0, "long", "mms://h/long.flv");
    b.Slot(0, "long", "mms://h/long.flv");
    PutPieces(a, 0, "long", LongClip(), {0, 1, 2});
    PutPieces(b, 0, "long", LongClip(), {0, 1, 3});
    (c.damagedInA ? a : b).Block(1, "long", 1, Bytes(300000, 0x5A));
    a.WriteTo(here / "a.pgf");
    b.WriteTo(here / "b.pgf");
    std::filesystem::create_directories(here / "out");
    ToolRun run = RunCli(here.path(), "extract --merge --trim --report " +
                                          Quoted(here / "r.json") + " " + Quoted(here / "a.pgf") +
                                          " " + Quoted(here / "b.pgf") + " " + Quoted(here / "out"));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ReadWholeFile(here / "out" / "long.flv"), LongClip()) << c.line;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    // The report has to carry the same sentence as the console. It holds no quote or backslash, so
    // it can be searched for in the JSON as it stands.
    const Bytes report = ReadWholeFile(here / "r.json");
    EXPECT_NE(std::string(report.begin(), report.end()).find(c.line), std::string::npos);
  }
}

TEST_F(MergeTest, CopiesTheMediaCannotTellApartAreNamedAsSuch) {
  // Bytes changed inside one frame of piece 1 in b.pgf: every tag stays
  // whole, so both copies carry the stream on.
  const Bytes& clip = LongClip();
  // The first tag starts at byte 13, behind the 9-byte FLV header and the 4-byte size field that
  // follows it.
  std::size_t tag = 13;
  while (tag + 11 < clip.size() && tag < kPayloadSize + 1000) {
    // A tag is an 11-byte header, a body whose length stands big-endian in header bytes 1 to 3,
    // and 4 bytes of PreviousTagSize, so a body of 100 bytes moves the walk on by 115. It stops at
    // the first tag that starts at least 1000 bytes into piece 1.
    tag += 11 + (std::size_t{clip[tag + 1]} << 16 | clip[tag + 2] << 8 | clip[tag + 3]) + 4;
  }
  // Subtracting kPayloadSize turns the position in the stream into one in piece 1. The 64 bytes
  // changed from here are bytes 5000 to 5063 of the tag's body, so the body must be longer than
  // that and reach this far within piece 1.
  const std::size_t frameMiddle = tag + 11 + 5000 - kPayloadSize;  // in piece 1
  Bytes changed = WholePiece(clip, 1);
  for (std::size_t i = 0; i < 64; ++i) changed[frameMiddle + i] ^= 0xFF;
  CacheFixture a;
  CacheFixture b;
  a.Slot(0, "long", "mms://h/long.flv");
  b.Slot(0, "long", "mms://h/long.flv");
  PutPieces(a, 0, "long", clip, {0, 1, 2});
  PutPieces(b, 0, "long", clip, {0, 3});
  b.Block(1, "long", 1, changed);
  const auto pathA = Write(a, "a.pgf");
  const auto pathB = Write(b, "b.pgf");
  ToolRun run = Run("extract --merge " + Quoted(pathA) + " " + Quoted(pathB) + " " +
                    Quoted(Out()));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The expected text stops before a cache name, so the test leaves open which of the two copies
  // is taken.
  EXPECT_NE(run.out.find("piece 1 differs in a.pgf and b.pgf: each carries the stream on, so "
                         "the media cannot tell which is right; taken from "),
            std::string::npos)
      << run.out;
}

TEST_F(MergeTest, APieceNoCacheHoldsLeavesTheTitlePartialAndIsNamed) {
  CacheFixture a;
  CacheFixture b;
  a.Slot(0, "long", "mms://h/long.flv");
  b.Slot(0, "long", "mms://h/long.flv");
  PutPieces(a, 0, "long", LongClip(), {0, 1});
  PutPieces(b, 0, "long", LongClip(), {0, 3});
  // Two copies of one file name: each named by its path.
  std::filesystem::create_directories(folder_ / "old");
  std::filesystem::create_directories(folder_ / "new");
  const auto pathA = Write(a, "old/cache.pgf");
  const auto pathB = Write(b, "new/cache.pgf");
  const auto out = Out();
  const auto report = folder_ / "r.csv";
  ToolRun run = Run("extract --merge --report " + Quoted(report) + " " + Quoted(pathA) + " " +
                    Quoted(pathB) + " " + Quoted(out));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("missing in every cache: 2"), std::string::npos) << run.out;
  // Piece 3 is named as found although the saved file ends before it, at the gap left by piece 2.
  EXPECT_NE(run.out.find("pieces 0-1 from " + pathA.u8string() + ", 3 from " + pathB.u8string()),
            std::string::npos)
      << run.out;
  // Saved up to the gap, as a partial title of one cache is.
  const Bytes saved = ReadWholeFile(out / "long.flv");
  // Asserted before the comparison, because std::equal reads as many bytes of the clip as the
  // saved file holds. Both pieces are full ones, so no padding takes part.
  ASSERT_EQ(saved.size(), 2 * std::size_t{kPayloadSize});
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), LongClip().begin()));
  const Bytes csv = ReadWholeFile(report);
  const std::string text(csv.begin(), csv.end());
  EXPECT_NE(text.find(",cache,sources\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("missing in every cache: 2"), std::string::npos) << text;
}

TEST_F(MergeTest, TheSameIdForAnotherStreamIsNotMerged) {
  CacheFixture a;
  CacheFixture b;
  a.Slot(0, "t", "mms://h/t.flv");
  b.Slot(0, "t", "mms://h/t.flv");
  PutPieces(a, 0, "t", LongClip(), {0, 1, 2, 3});
  // The id and the address are the same in both caches, so only the streams themselves can keep
  // the two titles apart.
  PutPieces(b, 5, "t", ShortClip(), {0, 1, 2});
  const auto pathA = Write(a, "a.pgf");
  const auto pathB = Write(b, "b.pgf");
  const auto out = Out();
  ToolRun run = Run("extract --merge --trim " + Quoted(pathA) + " " + Quoted(pathB) + " " +
                    Quoted(out));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // In byte order a space (0x20) comes before a dot (0x2E), hence this order of names. The cache
  // given first gets the plain name.
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"t (2).flv", "t.flv"}));
  EXPECT_EQ(ReadWholeFile(out / "t.flv"), LongClip());
  EXPECT_EQ(ReadWholeFile(out / "t (2).flv"), ShortClip());
  EXPECT_EQ(run.out.find("merged from"), std::string::npos) << run.out;
}

TEST_F(MergeTest, FirstPiecesThatDifferButTellOneStreamAreMerged) {
  // b.pgf's first piece has bytes changed near its end: other bytes, the
  // same header (format, length, duration), so the same stream.
  Bytes changed = WholePiece(LongClip(), 0);
  for (std::size_t i = 0; i < 16; ++i) changed[kPayloadSize - 3000 + i] ^= 0xFF;
  CacheFixture a;
  CacheFixture b;
  a.Slot(0, "long", "mms://h/long.flv");
  b.Slot(0, "long", "mms://h/long.flv");
  PutPieces(a, 0, "long", LongClip(), {0, 1});
  b.Block(0, "long", 0, changed);
  // These go to blocks 1 and 2, since block 0 holds the changed first piece. Pieces 2 and 3 are in
  // b.pgf only and piece 1 in a.pgf only, so the whole title needs both.
  PutPieces(b, 1, "long", LongClip(), {2, 3});
  const auto pathA = Write(a, "a.pgf");
  const auto pathB = Write(b, "b.pgf");
  const auto out = Out();
  ToolRun run = Run("extract --merge " + Quoted(pathA) + " " + Quoted(pathB) + " " +
                    Quoted(out));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"long.flv"});
  EXPECT_NE(run.out.find("pieces 0-1 from a.pgf, 2-3 from b.pgf; piece 0 differs in a.pgf and "
                         "b.pgf"),
            std::string::npos)
      << run.out;
}

TEST_F(MergeTest, AFirstPieceWhoseHeaderIsDamagedGivesWayToTheOtherCopy) {
  // a.pgf's first piece keeps its signature, but its header is overwritten;
  // a.pgf alone holds piece 2.
  Bytes damaged = WholePiece(LongClip(), 0);
  // The fill starts at byte 3, right behind the letters FLV, so a check of the signature alone
  // would still accept this piece.
  std::fill(damaged.begin() + 3, damaged.begin() + 4000, 0xEE);
  CacheFixture a;
  CacheFixture b;
  a.Slot(0, "long", "mms://h/long.flv");
  b.Slot(0, "long", "mms://h/long.flv");
  a.Block(0, "long", 0, damaged);
  PutPieces(a, 1, "long", LongClip(), {2});
  // Pieces 1 and 3 are only here. The whole clip can come out only if b.pgf's first piece leads
  // and a.pgf's piece 2 is still used, although a.pgf's own first piece is damaged.
  PutPieces(b, 0, "long", LongClip(), {0, 1, 3});
  const auto pathA = Write(a, "a.pgf");
  const auto pathB = Write(b, "b.pgf");
  const auto out = Out();
  ToolRun run = Run("extract --merge --trim " + Quoted(pathA) + " " + Quoted(pathB) + " " +
                    Quoted(out));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"long.flv"});
  EXPECT_EQ(ReadWholeFile(out / "long.flv"), LongClip());
  EXPECT_NE(run.out.find("piece 0 differs in a.pgf and b.pgf: taken from b.pgf"),
            std::string::npos)
      << run.out;
}

TEST_F(MergeTest, AStreamTheMediaCannotFollowIsSavedFromOneCacheAsBefore) {
  // A signature and then bytes that are no FLV: the media cannot judge the
  // pieces, so nothing is mixed.
  CacheFixture a;
  CacheFixture b;
  a.Slot(0, "t", "mms://h/t.flv").Block(0, "t", 0, test_support::kFlvStart).Block(1, "t", 1);
  b.Slot(0, "t", "mms://h/t.flv").Block(0, "t", 0, test_support::kFlvStart).Block(2, "t", 2);
  const auto pathA = Write(a, "a.pgf");
  const auto pathB = Write(b, "b.pgf");
  const auto out = Out();
  ToolRun run = Run("extract --merge " + Quoted(pathA) + " " + Quoted(pathB) + " " +
                    Quoted(out));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("no first piece starts a stream the media can follow; saved from "
                         "a.pgf alone"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"t.flv"});
  // b.pgf holds piece 2, the very one that would come next, and the saved file must still end
  // after a.pgf's piece 1.
  EXPECT_EQ(ReadWholeFile(out / "t.flv"), a.Chain({0, 1}));
}

TEST_F(MergeTest, SeveralCachesWithoutMergeAreListedAndSavedEachInTurn) {
  CacheFixture a;
  CacheFixture b;
  a.Slot(0, "t", "mms://h/t.flv");
  b.Slot(0, "t", "mms://h/t.flv").Slot(1, "u", "mms://h/u.flv");
  PutPieces(a, 0, "t", ShortClip(), {0, 1, 2});
  PutPieces(b, 0, "t", ShortClip(), {0});
  PutPieces(b, 4, "u", ShortClip(), {0, 1, 2});
  const auto pathA = Write(a, "a.pgf");
  const auto pathB = Write(b, "b.pgf");
  const auto empty = folder_ / "empty.pgf";
  { std::ofstream touch(empty); }
  const auto out = Out();

  ToolRun list = Run("list " + Quoted(pathA) + " " + Quoted(pathB));
  EXPECT_EQ(list.exitCode, 0) << list.err;
  const std::size_t headingA = list.out.find("cache " + pathA.u8string() + "\n");
  const std::size_t headingB = list.out.find("cache " + pathB.u8string() + "\n");
  // Both positions are asserted because the heading of b.pgf serves as the starting point of the
  // searches below.
  ASSERT_NE(headingA, std::string::npos) << list.out;
  ASSERT_NE(headingB, std::string::npos) << list.out;
  EXPECT_LT(headingA, headingB);
  EXPECT_NE(list.out.find("u.flv", headingB), std::string::npos);
  // The first "u.flv" in the whole text is the one found behind b.pgf's heading, which proves that
  // a.pgf's part does not list it.
  EXPECT_EQ(list.out.find("u.flv"), list.out.find("u.flv", headingB));

  ToolRun json = Run("list --json " + Quoted(pathA) + " " + Quoted(pathB));
  EXPECT_EQ(json.exitCode, 0);
  // rfind with position 0 can match only at the very start, so this tests how the text begins
  // without searching all of it.
  EXPECT_EQ(json.out.rfind("{\"caches\": [\n{\"cache\": ", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\"entries\": "), std::string::npos);
  EXPECT_EQ(json.out.substr(json.out.size() - 4), "\n]}\n");

  // The empty file is no cache: told, the others saved, exit 1.
  ToolRun run = Run("extract " + Quoted(pathA) + " " + Quoted(empty) + " " + Quoted(pathB) +
                    " " + Quoted(out));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"t (2).flv", "t.flv", "u.flv"}));
  EXPECT_LT(run.out.find("cache " + pathA.u8string()), run.out.find("cache " + pathB.u8string()));
  // Each cache's title as it holds it: b.pgf's t has its first piece only.
  EXPECT_EQ(ReadWholeFile(out / "t (2).flv"), WholePiece(ShortClip(), 0));

  // With --replace, a later cache's title never replaces an earlier one's.
  const auto again = folder_ / "again";
  std::filesystem::create_directories(again);
  ToolRun replaced = Run("extract --replace " + Quoted(pathA) + " " + Quoted(pathB) + " " +
                         Quoted(again));
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(FilesIn(again), (std::vector<std::string>{"t (2).flv", "t.flv", "u.flv"}));
}

TEST_F(MergeTest, MergeAsksForTwoCaches) {
  CacheFixture a;
  a.Slot(0, "t", "mms://h/t.flv");
  const auto pathA = Write(a, "a.pgf");
  // The last path is the output folder, which leaves a single cache to merge. Exit code 2 sets a
  // wrong command line apart from the 1 given above for a cache that could not be read.
  EXPECT_EQ(Run("extract --merge " + Quoted(pathA) + " " + Quoted(Out())).exitCode, 2);
  EXPECT_EQ(Run("list --merge " + Quoted(pathA)).exitCode, 2);
}

}  // namespace
}  // namespace zorva
