// zorva-cache on caches whose index lost titles or holds pieces of no title.
#include <gtest/gtest.h>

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
using test_support::kAsfStart;
using test_support::kFlvStart;
using test_support::kRealMediaStart;
using test_support::Arg;
using test_support::Quoted;
using test_support::ReadWholeFile;
using test_support::RunCli;
using test_support::TempFolder;
using test_support::ToolRun;


// Every test here drives the command line tool on a cache file built by CacheFixture, then checks
// the exit code, the printed text and the files saved. SetUp writes the shared cache; tests that
// need another layout fill a local fixture and write it under another name in folder_.
class UnindexedCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Slot 1 was the complete title "lost" until "newer" overwrote it; the
    // blocks of "lost" are all still there.
    fixture_.Slot(0, "keep", "mms://h.example/keep.rm")
        .Slot(1, "newer", "mms://h.example/newer.flv")
        .Block(0, "keep", 0, kRealMediaStart)
        .Block(9, "lost", 0, kFlvStart)
        .Block(4, "lost", 1)
        .Block(12, "lost", 2)
        .Block(20, "orph", 6)
        .Block(21, "orph", 3)
        .Block(22, "newer", 1);
    cache_ = folder_ / "cache.pgf";
    fixture_.WriteTo(cache_);
  }

  // Runs the tool with args as one command line string, so callers pass each path through Quoted.
  ToolRun Run(const std::string& args) { return RunCli(scratch_.path(), args); }

  // Kept after SetUp has written the file, because the extract test takes its expected bytes from
  // it with Chain.
  CacheFixture fixture_;
  TempFolder folder_;
  TempFolder scratch_;
  std::filesystem::path cache_;
};

TEST_F(UnindexedCliTest, ListShowsTheLostTitleAfterTheIndexedOnes) {
  ToolRun run = Run("list " + Quoted(cache_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The column padding is part of the searched text, so a change to the list's layout fails here
  // too.
  std::size_t unindexed =
      run.out.find("unindexed   lost                  flv");
  // Must be checked as well as the order below: npos is the largest size_t, so a missing "lost"
  // row would pass the EXPECT_LT.
  EXPECT_NE(unindexed, std::string::npos) << run.out;
  EXPECT_LT(run.out.find("incomplete  newer"), unindexed) << run.out;
  EXPECT_EQ(run.out.find("orph"), std::string::npos) << run.out;
}

TEST_F(UnindexedCliTest, ListJsonMarksIndexingAndGivesPiecesAndOrphans) {
  ToolRun run = Run("list --json " + Quoted(cache_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A piece counts 2097152 bytes, so the three of "lost" make 6291456 and the two of "orph"
  // 4194304. "newer" holds only piece 1, so its usable pieces and bytes are 0 while piecesPresent
  // still lists it. The orphan's pieces come sorted, although block 20 holds 6 and block 21 holds
  // 3. Each title's text stops before the value of "media", which is not compared.
  const char* expected[] = {
      R"({"id": "keep", "name": "keep.rm", "complete": true, "kind": "rm", "pieces": 1, "bytes": 2097152, "indexed": true, "piecesPresent": [0], "media": )",
      R"({"id": "newer", "name": "newer.flv", "complete": false, "kind": null, "pieces": 0, "bytes": 0, "indexed": true, "piecesPresent": [1], "media": )",
      R"({"id": "lost", "name": null, "complete": true, "kind": "flv", "pieces": 3, "bytes": 6291456, "indexed": false, "piecesPresent": [0, 1, 2], "media": )",
      R"({"id": "orph", "pieces": [3, 6], "bytes": 4194304})",
  };
  for (const char* text : expected) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  // The "name" key is in the searched text so that only title objects match; orphan entries have
  // "pieces" after the id.
  EXPECT_LT(run.out.find("\"newer\", \"name\""),
            run.out.find("\"lost\", \"name\""));
  EXPECT_LT(run.out.find("\"orphanPieces\": ["), run.out.find("\"orph\""));
}

TEST_F(UnindexedCliTest, ExtractByIdSavesTheLostTitleAsItsChain) {
  TempFolder out;
  ToolRun run =
      Run("extract --id lost " + Quoted(cache_) + " " + Quoted(out.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The index has no name for this title, so the file is called after its id, with the extension
  // of its kind.
  EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"lost.flv"});
  // The chain follows piece numbers, not file positions: pieces 0, 1 and 2 lie in blocks 9, 4 and
  // 12.
  EXPECT_EQ(ReadWholeFile(out / "lost.flv"), fixture_.Chain({9, 4, 12}));
  EXPECT_NE(run.out.find("written"), std::string::npos) << run.out;
}

TEST_F(UnindexedCliTest, OnlyAllAddsUnindexedTitlesToTheSave) {
  // Without options the incomplete "newer" is passed over and the exit code stays 0. A repeated
  // --id saves one file, and --all together with --id is refused with 2.
  struct Case {
    std::string options;
    int exitCode;
    std::vector<std::string> files;
  } cases[] = {
      {"", 0, {"keep.rm"}},
      {"--all", 0, {"keep.rm", "lost.flv"}},
      {"--id orph", 1, {}},  // pieces without a head block cannot be saved
      {"--id lost --id keep --id lost", 0, {"keep.rm", "lost.flv"}},
      {"--all --id keep", 2, {}},
  };
  for (const Case& c : cases) {
    // A new folder for each case, or files from an earlier case would show up in FilesIn.
    TempFolder out;
    ToolRun run = Run("extract " + c.options + " " + Quoted(cache_) + " " +
                      Quoted(out.path()));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.options << "\n" << run.err;
    EXPECT_EQ(FilesIn(out.path()), c.files) << c.options;
  }
  EXPECT_EQ(Run("list --all " + Quoted(cache_)).exitCode, 2);
}

TEST_F(UnindexedCliTest, AnUnindexedNameTakenByAnIndexedTitleIsNumbered) {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/lost.flv")
      .Block(0, "a", 0, kFlvStart)
      .Block(1, "lost", 0, kFlvStart);
  std::filesystem::path cache = folder_ / "clash.pgf";
  fixture.WriteTo(cache);
  TempFolder out;
  ToolRun run = Run("extract --all " + Quoted(cache) + " " + Quoted(out.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Both titles want lost.flv: the indexed one from its address, the other from its id. The
  // indexed title keeps the plain name.
  EXPECT_EQ(ReadWholeFile(out / "lost.flv"), fixture.Payload(0));
  EXPECT_EQ(ReadWholeFile(out / "lost (2).flv"), fixture.Payload(1));
}

TEST_F(UnindexedCliTest, PiecesPresentFollowEveryBlockOfTheId) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> blocks;  // k, piece
    const char* present;
  } cases[] = {
      {"a gap", {{0, 0}, {1, 1}, {3, 3}}, "[0, 1, 3]"},
      {"out of order", {{5, 2}, {1, 0}, {3, 1}}, "[0, 1, 2]"},
      {"twice", {{0, 0}, {1, 1}, {2, 1}}, "[0, 1]"},
      {"head not first", {{4, 7}, {1, 9}, {2, 3}}, "[3, 7, 9]"},
      {"highest number", {{0, 0}, {1, 65535}}, "[0, 65535]"},
  };
  for (const Case& c : cases) {
    CacheFixture fixture;
    fixture.Slot(0, "t", "mms://h.example/t.flv");
    bool first = true;
    for (const auto& block : c.blocks) {
      // The first block listed gets the FLV start whatever its piece number, so in "head not
      // first" it goes into piece 7 and the id has no piece 0.
      fixture.Block(block.first, "t", block.second,
                    first ? kFlvStart : Bytes{});
      first = false;
    }
    std::filesystem::path cache = folder_ / "pieces.pgf";
    fixture.WriteTo(cache);
    ToolRun run = Run("list --json " + Quoted(cache));
    EXPECT_NE(run.out.find(std::string("\"piecesPresent\": ") + c.present +
                           ", \"media\""),
              std::string::npos)
        << c.what << "\n" << run.out;
  }
}

TEST_F(UnindexedCliTest, HostileHeadBlocksAndIdsStayOrderly) {
  CacheFixture fixture;
  fixture.Slot(0, "idx", "mms://h.example/i.flv").Block(0, "idx", 0, kFlvStart);
  // Forty head blocks of one lost id: one title, from the first of them.
  for (std::uint32_t k = 10; k < 50; ++k) {
    fixture.Block(k, "dup", 0, kAsfStart);
  }
  fixture.Block(50, "dup", 1)
      .Block(60, "a\\b", 0, kFlvStart)     // a backslash in the id
      .Block(61, "b\xFF", 0, kRealMediaStart)  // not a character in 936
      .Block(62, "o\x01", 2);                 // orphan with a control byte
  std::filesystem::path cache = folder_ / "hostile.pgf";
  fixture.WriteTo(cache);

  // In 936, where 0xFF is no character.
  ToolRun json = Run("list --codepage 936 --json " + Quoted(cache));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // These are raw strings, so they show the JSON text itself. The tool writes a backslash in an id
  // as two and the byte 0xFF as \xFF; JSON then doubles each backslash, giving four in the first
  // id and two in the second.
  const char* expected[] = {
      R"({"id": "dup", "name": null, "complete": true, "kind": "asf", "pieces": 2, "bytes": 4194304, "indexed": false, "piecesPresent": [0, 1], "media": )",
      R"({"id": "a\\\\b", "name": null)",
      R"({"id": "b\\xFF", "name": null)",
      R"({"id": "o\\x01", "pieces": [2], "bytes": 2097152})",
  };
  for (const char* text : expected) {
    EXPECT_NE(json.out.find(text), std::string::npos) << text << "\n"
                                                      << json.out;
  }
  ToolRun list = Run("list " + Quoted(cache));
  std::size_t rows = 0;
  for (std::size_t at = list.out.find("unindexed"); at != std::string::npos;
       at = list.out.find("unindexed", at + 1)) {
    ++rows;
  }
  // The rows of "dup", "a\b" and the id ending in 0xFF; the orphan gets none.
  EXPECT_EQ(rows, 3u) << list.out;

  // The ids are given in the tool's escaped form, as the JSON reads once decoded. In file names
  // the backslash and the 0xFF byte each become one underscore. Block 10 is the first of the forty
  // heads of "dup".
  struct Case {
    const char* id;
    const char* file;
    std::uint32_t block;
  } cases[] = {{"dup", "dup.asf", 10}, {"a\\\\b", "a_b.flv", 60},
               {"b\\xFF", "b_.rm", 61}};
  for (const Case& c : cases) {
    TempFolder out;
    ToolRun run = Run("extract --codepage 936 --id " + Arg(c.id) + " " +
                      Quoted(cache) + " " + Quoted(out.path()));
    EXPECT_EQ(run.exitCode, 0) << c.id << "\n" << run.err;
    ASSERT_EQ(FilesIn(out.path()), std::vector<std::string>{c.file}) << c.id;
    Bytes head = fixture.Payload(c.block);
    Bytes saved = ReadWholeFile(out / c.file);
    // std::equal below gets no end for saved, so a shorter file would be read past its end. Only
    // the head is compared, as "dup" goes on with a second piece.
    ASSERT_GE(saved.size(), head.size()) << c.id;
    EXPECT_TRUE(std::equal(head.begin(), head.end(), saved.begin())) << c.id;
  }
}

}  // namespace
}  // namespace zorva
