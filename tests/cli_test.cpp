// Runs the real zorva-cache executable on fixture caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cache/cache_format.h"
#include "tests/cache_fixture.h"
#include "tests/support/test_support.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zorva {
namespace {

using test_support::Bytes;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::KeyframeFlv;
using test_support::kAsfStart;
using test_support::kFlvStart;
using test_support::kRealMediaStart;
using test_support::PieceOf;
using test_support::Arg;
using test_support::Quoted;
using test_support::ReadText;
using test_support::ReadWholeFile;
using test_support::RunCli;
using test_support::TempFolder;
using test_support::ToolRun;


// Quoted takes a path, so the text is first read as UTF-8, whatever the system's own narrow
// encoding is.
std::string Quote(const std::string& path) { return Quoted(std::filesystem::u8path(path)); }

// Gives each test its own folder with one cache of four titles: three that can be saved and
// "nohead", which lacks a first piece. Tests that need other contents write a further cache into
// folder_ and pass its path to Run.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pieces of rm1 lie in blocks 4, 2 and 9, so a save in block order would come out wrong.
    // flv1 begins at piece 3: a chain starts where the payload has a format's signature, not
    // necessarily at piece 0. Its name is in GBK bytes.
    fixture_.Slot(0, "rm1", "mms://h.example/movie.rm?k=1")
        .Slot(1, "nohead", "mms://h.example/lost.flv")
        .Slot(2, "flv1", "mms://h.example/\xD6\xD0\xCE\xC4.flv")
        .Slot(3, "asf1", "mms://h.example/talk.asf")
        .Block(4, "rm1", 0, kRealMediaStart)
        .Block(2, "rm1", 1)
        .Block(9, "rm1", 2)
        .Block(0, "flv1", 3, kFlvStart)
        .Block(1, "flv1", 4)
        .Block(7, "asf1", 0, kAsfStart)
        .Block(8, "nohead", 1);
    cache_ = (folder_ / "cache.pgf").string();
    fixture_.WriteTo(cache_);
    // The tool does not create its destination; a missing folder is an error with exit 2.
    std::filesystem::create_directory(folder_ / "out");
    outDir_ = (folder_ / "out").string();
  }

  // RunCli gets a folder apart from folder_, so whatever it leaves there stays out of the listings
  // that tests compare.
  ToolRun Run(const std::string& args) { return RunCli(scratch_.path(), args); }

  // Kept after the cache is written, since Chain and Payload give the bytes a save should hold.
  CacheFixture fixture_;
  TempFolder folder_;
  TempFolder scratch_;
  std::string cache_;
  std::string outDir_;
};

TEST_F(CliTest, ListJsonDescribesEntriesAndHeadBlocks) {
  ToolRun run = Run("list --json " + Quote(cache_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Fragments rather than the whole output. Sizes follow from 2097152-byte pieces: three make
  // rm1's 6291456. nohead has piece 1 present but counts 0 pieces and 0 bytes, as there is no
  // start to chain from. Block 0 holds flv1's head, hence offset 1836.
  const char* expected[] = {
      R"({"id": "rm1", "name": "movie.rm", "complete": true, "kind": "rm", "pieces": 3, "bytes": 6291456, "indexed": true, "piecesPresent": [0, 1, 2], "media": {"format": "rm", "totalBytes": null, "durationSeconds": null, "live": false, "headerOutOfDate": false, "piecesNeeded": null, "firstMissingPiece": null, "savedBytes": 6291456, "savedSeconds": null, "state": "unknown"}})",
      R"({"id": "nohead", "name": "lost.flv", "complete": false, "kind": null, "pieces": 0, "bytes": 0, "indexed": true, "piecesPresent": [1], "media": null})",
      "{\"id\": \"flv1\", \"name\": \"\xE4\xB8\xAD\xE6\x96\x87.flv\", \"complete\": true, \"kind\": \"flv\", \"pieces\": 2, \"bytes\": 4194304, \"indexed\": true, \"piecesPresent\": [3, 4], \"media\": {\"format\": \"flv\", ",
      R"({"id": "asf1", "name": "talk.asf", "complete": true, "kind": "asf", "pieces": 1, "bytes": 2097152, "indexed": true, "piecesPresent": [0], "media": {"format": null, )",
      R"("orphanPieces": [],)",
      // 中文 decodes in GBK: the code page was found from the names.
      R"("codePage": 936,)",
      R"("codePageFound": true})",
      R"({"id": "flv1", "piece": 3, "offset": 1836, "kind": "flv"})",
  };
  for (const char* line : expected) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  // Index order: rm1 has slot 0 and asf1 slot 3, while sorting by id would turn them round.
  EXPECT_LT(run.out.find("\"rm1\", \"name\""), run.out.find("\"asf1\", \"name\""));
}

TEST_F(CliTest, ListTableShowsStatusAndSize) {
  ToolRun run = Run("list " + Quote(cache_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The 6.0 is in MiB: 6291456 / 1048576. The dash stands where a duration would be, as the filler
  // after the signature tells none.
  EXPECT_NE(run.out.find("complete    rm1                   rm            6.0         -  unknown                 movie.rm"),
            std::string::npos) << run.out;
  EXPECT_NE(run.out.find("incomplete  nohead"), std::string::npos);
}

TEST_F(CliTest, ExtractEveryCompleteTitle) {
  // With no --id the incomplete nohead is passed over and the exit is still 0; asking for it by id
  // is what makes it a failure.
  ToolRun run = Run("extract " + Quote(cache_) + " " + Quote(outDir_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FilesIn(outDir_),
            (std::vector<std::string>{"movie.rm", "talk.asf",
                                      "\xE4\xB8\xAD\xE6\x96\x87.flv"}));
  EXPECT_EQ(ReadWholeFile(std::filesystem::path(outDir_) / "movie.rm"),
            fixture_.Chain({4, 2, 9}));
  EXPECT_NE(run.out.find("written"), std::string::npos);
}

// One id with two head blocks: the listing tells the first, the one a
// save chains from, and the save writes that chain.
TEST(CliHeadBlockTest, ListingAndSavingTakeTheFirstHeadBlockOfAnId) {
  TempFolder folder;
  TempFolder scratch;
  CacheFixture fixture;
  // Two whole chains share the id: blocks 0 and 1 as ASF, blocks 5 and 6 as FLV. Their piece
  // numbers are the same, so a save that mixed them would differ from Chain({0, 1}).
  fixture.Slot(0, "two", "mms://h.example/two.asf")
      .Block(0, "two", 0, kAsfStart)
      .Block(1, "two", 1)
      .Block(5, "two", 0, kFlvStart)
      .Block(6, "two", 1);
  const std::string cache = (folder.path() / "cache.pgf").string();
  fixture.WriteTo(cache);

  ToolRun list = RunCli(scratch.path(), "list --json " + Quote(cache));
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Cut before the list of head blocks, which may name the second head's format and would defeat
  // the search for "flv" below.
  const std::string entry =
      list.out.substr(0, list.out.find("\"headBlocks\""));
  EXPECT_NE(entry.find("\"kind\": \"asf\""), std::string::npos) << entry;
  EXPECT_EQ(entry.find("\"flv\""), std::string::npos) << entry;

  std::filesystem::create_directory(folder.path() / "out");
  ToolRun run = RunCli(scratch.path(), "extract " + Quote(cache) + " " +
                                           Quote((folder.path() / "out").string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FilesIn(folder.path() / "out"), (std::vector<std::string>{"two.asf"}));
  EXPECT_EQ(ReadWholeFile(folder.path() / "out" / "two.asf"), fixture.Chain({0, 1}));
}

TEST_F(CliTest, ExtractReportsFailedIdsWithExitOne) {
  // One id that can be saved, one without a first piece and one not in the index: a failure does
  // not stop the others, yet it decides the exit status.
  ToolRun run = Run("extract --id asf1 --id nohead --id nosuch " +
                                 Quote(cache_) + " " + Quote(outDir_));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(FilesIn(outDir_), std::vector<std::string>{"talk.asf"});
  EXPECT_NE(run.err.find("nohead: incomplete"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("nosuch"), std::string::npos) << run.err;
}

TEST_F(CliTest, ControlCharactersFromTheCacheNeverReachTheTerminal) {
  CacheFixture fixture;
  // An escape sequence that would retitle a terminal window, in a name.
  fixture.Slot(0, "esc", "mms://h.example/a\x1B]0;owned\x07" "b\xC2\x9B.flv")
      .Block(0, "esc", 0, kFlvStart);
  std::string cache = (folder_ / "escape.pgf").string();
  fixture.WriteTo(cache);
  // Read as UTF-8, the pair C2 9B is one character, U+009B, a control character outside ASCII; a
  // filter for bytes below 0x20 would let it through.
  ToolRun list = Run("list --codepage 65001 " + Quote(cache));
  ToolRun extract = Run("extract --codepage 65001 " + Quote(cache) +
                                        " " + Quote(outDir_));
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Windows refuses control characters in file names, so there the title
  // fails; either way its line must be clean.
  EXPECT_FALSE(extract.out.empty() && extract.err.empty());
  // Both streams count: whichever one names the title must show it without these characters.
  for (const std::string& text : {list.out, extract.out, extract.err}) {
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << text;
  }
  // Three control characters, three '?': the two bytes of U+009B become one.
  EXPECT_NE(list.out.find("a?]0;owned?b?.flv"), std::string::npos) << list.out;
  // The saved file's name holds none of them either.
  EXPECT_EQ(FilesIn(outDir_), std::vector<std::string>{"a_]0;owned_b_.flv"});
  // JSON keeps the name exactly, escaped.
  ToolRun json = Run("list --json --codepage 65001 " + Quote(cache));
  EXPECT_NE(json.out.find("a\\u001b]0;owned\\u0007b"), std::string::npos)
      << json.out;
}

// The same titles written by a simplified Chinese, a traditional Chinese
// and a UTF-8 Windows: each cache is read in its own code page with no
// option, on any system; a given code page still wins.
TEST_F(CliTest, TheCodePageIsFoundFromTheNames) {
  struct Case {
    unsigned codePage;
    const char* name;  // 新闻 天气.flv, or its traditional form
    const char* shown;
  } cases[] = {
      {936, "\xD0\xC2\xCE\xC5 \xCC\xEC\xC6\xF8.flv",
       "\xE6\x96\xB0\xE9\x97\xBB \xE5\xA4\xA9\xE6\xB0\x94.flv"},
      {950, "\xB7s\xBB" "D \xA4\xD1\xAE\xF0.flv",
       "\xE6\x96\xB0\xE8\x81\x9E \xE5\xA4\xA9\xE6\xB0\xA3.flv"},
      {65001, "\xE6\x96\xB0\xE9\x97\xBB \xE5\xA4\xA9\xE6\xB0\x94.flv",
       "\xE6\x96\xB0\xE9\x97\xBB \xE5\xA4\xA9\xE6\xB0\x94.flv"},
  };
  // Each cache holds a single title, so a handful of characters must be enough to settle the code
  // page.
  for (const Case& c : cases) {
    CacheFixture fixture;
    fixture.Slot(0, "n1", std::string("mms://h.example/") + c.name)
        .Block(0, "n1", 0, kFlvStart);
    const std::string cache =
        (folder_ / ("names" + std::to_string(c.codePage) + ".pgf")).string();
    fixture.WriteTo(cache);
    ToolRun list = Run("list " + Quote(cache));
    EXPECT_NE(list.out.find(c.shown), std::string::npos) << c.codePage << "\n" << list.out;
    EXPECT_NE(list.out.find("code page " + std::to_string(c.codePage) + ", found"),
              std::string::npos) << list.out;
    ToolRun json = Run("list --json " + Quote(cache));
    // Lines end in CR LF on Windows.
    json.out.erase(std::remove(json.out.begin(), json.out.end(), '\r'), json.out.end());
    EXPECT_NE(json.out.find("\"codePage\": " + std::to_string(c.codePage) +
                            ",\n \"codePageFound\": true}"),
              std::string::npos) << json.out;
    // A folder per round: the 936 and 65001 names come out the same, and in a shared folder the
    // second would be numbered.
    TempFolder out;
    ToolRun extract = Run("extract " + Quote(cache) + " " + Quoted(out.path()));
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{c.shown}) << c.codePage;
    // 936 is left out because there the given page equals the found one and the name would rightly
    // appear. For the others, the bytes read as 936 give different text, and codePageFound is
    // false since the page was given.
    if (c.codePage != 936) {
      ToolRun given = Run("list --json --codepage 936 " + Quote(cache));
      given.out.erase(std::remove(given.out.begin(), given.out.end(), '\r'), given.out.end());
      EXPECT_EQ(given.out.find(c.shown), std::string::npos) << given.out;
      EXPECT_NE(given.out.find("\"codePage\": 936,\n \"codePageFound\": false}"),
                std::string::npos) << given.out;
    }
  }
}

// A name that would show reversed ("clip<RLO>gpj.bat" as a picture ending
// in .jpg) shows its override as '?' and is saved under a plain name.
TEST_F(CliTest, TextReorderingCharactersNeverReachTheTerminalNorAFileName) {
  CacheFixture fixture;
  // The bytes E2 80 AE are U+202E in UTF-8. The name ends in .bat while the payload starts as FLV.
  fixture.Slot(0, "rlo", "mms://h.example/clip\xE2\x80\xAEgpj.bat")
      .Block(0, "rlo", 0, kFlvStart);
  const std::string cache = (folder_ / "rlo.pgf").string();
  fixture.WriteTo(cache);
  ToolRun list = Run("list " + Quote(cache));
  ToolRun json = Run("list --json " + Quote(cache));
  ToolRun extract = Run("extract " + Quote(cache) + " " + Quote(outDir_));
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  // The JSON output passes as well, since it writes the character as an escape and not as raw
  // bytes.
  for (const std::string& text : {list.out, extract.out, extract.err, json.out}) {
    EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos) << text;
  }
  EXPECT_NE(list.out.find("clip?gpj.bat"), std::string::npos) << list.out;
  EXPECT_NE(json.out.find("clip\\u202egpj.bat"), std::string::npos) << json.out;
  // The override becomes '_', and the payload's format adds .flv after the misleading .bat.
  EXPECT_EQ(FilesIn(outDir_), std::vector<std::string>{"clip_gpj.bat.flv"});
}

TEST_F(CliTest, UsageErrorsAndUnreadableCachesExitTwo) {
  // In turn: no command, an unknown one, no cache, a refused code page, no destination, a cache
  // that is absent and a destination that is absent.
  const std::string cases[] = {
      "",
      "frobnicate",
      "list",
      "list --codepage 1 " + Quote(cache_),
      "extract " + Quote(cache_),
      "list " + Quote((folder_ / "absent.pgf").string()),
      "extract " + Quote(cache_) + " " + Quote((folder_ / "no-dir").string()),
  };
  for (const std::string& args : cases) {
    ToolRun run = Run(args);
    // 2 keeps these apart from 1, the status for titles that failed and for files that hold no
    // cache.
    EXPECT_EQ(run.exitCode, 2) << args;
    EXPECT_FALSE(run.err.empty()) << args;
  }
  EXPECT_EQ(Run("--help").exitCode, 0);
}

// Files that hold no cache (no index, no first piece) are not an empty
// cache: list and extract say why and exit 1.
TEST_F(CliTest, AFileThatIsNoCacheIsToldAsSuch) {
  struct Case {
    const char* file;
    std::string content;
    const char* reason;
  };
  const Case cases[] = {
      {"empty.pgf", "", "the file is empty: it is not a cache"},
      {"notes.txt", "these are my notes\r\n",
       "the file holds only 20 bytes: too small to be a cache (a cache is "
       "1 GiB)"},
  };
  for (const Case& c : cases) {
    std::filesystem::path file = folder_.path() / c.file;
    // Binary mode keeps CR LF as written, so the notes are 18 + 2 = 20 bytes on any system, the
    // number the message gives.
    std::ofstream(file, std::ios::binary) << c.content;
    for (const std::string& command :
         {"list " + Quoted(file), "list --json " + Quoted(file),
          "extract " + Quoted(file) + " " + Quote(outDir_)}) {
      SCOPED_TRACE(command);
      ToolRun run = Run(command);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      // Standard output stays empty even with --json, so a caller cannot take the failure for an
      // empty listing.
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_TRUE(FilesIn(outDir_).empty());
}

TEST_F(CliTest, ExtractWritesInIndexOrderAndEachIdOnce) {
  CacheFixture fixture;
  // Index and block order are opposed here, and the command below names "second" first and twice,
  // so the plain name goes to "first" only if the index decides.
  fixture.Slot(0, "first", "mms://h.example/clip.flv")
      .Slot(1, "second", "mms://h.example/clip.flv")
      .Block(0, "second", 0, kFlvStart)
      .Block(1, "first", 0, kFlvStart);
  std::string cache = (folder_ / "clash.pgf").string();
  fixture.WriteTo(cache);
  ToolRun run = Run("extract --id second --id first --id second " +
                    Quote(cache) + " " + Quote(outDir_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The title first in the index gets the name; the other one is numbered.
  EXPECT_EQ(ReadWholeFile(std::filesystem::path(outDir_) / "clip.flv"),
            fixture.Payload(1));
  EXPECT_EQ(ReadWholeFile(std::filesystem::path(outDir_) / "clip (2).flv"),
            fixture.Payload(0));
  std::size_t first = run.out.find("clip.flv");
  std::size_t second = run.out.find("clip (2).flv");
  EXPECT_LT(first, second) << run.out;
  // One line per saved title: the repeated id adds none.
  std::size_t lines = std::count(run.out.begin(), run.out.end(), '\n');
  EXPECT_EQ(lines, 2u) << run.out;
}

TEST_F(CliTest, EscapedIdsShowEveryIdDistinctlyAndSelectIt) {
  CacheFixture fixture;
  // The third id is the plain text a, backslash, x01, which is also how the first id's control
  // byte is shown. A real backslash is therefore shown doubled, and the two stay apart.
  fixture.Slot(0, "a\x01", "mms://h.example/one.flv")
      .Slot(1, "a\x02", "mms://h.example/two.flv")
      .Slot(2, "a\\x01", "mms://h.example/three.flv")
      .Slot(3, "b\xFF", "mms://h.example/four.flv")
      .Block(0, "a\x01", 0, kFlvStart)
      .Block(1, "a\x02", 0, kFlvStart)
      .Block(2, "a\\x01", 0, kFlvStart)
      .Block(3, "b\xFF", 0, kFlvStart);
  std::string cache = (folder_ / "ids.pgf").string();
  fixture.WriteTo(cache);
  // In 936, where 0xFF is no character.
  ToolRun list = Run("list --codepage 936 " + Quote(cache));
  ToolRun json = Run("list --codepage 936 --json " + Quote(cache));
  // The blanks around the id match a whole table cell, so an id cannot be found inside a longer
  // one.
  for (const char* shown : {"a\\x01", "a\\x02", "a\\\\x01", "b\\xFF"}) {
    EXPECT_NE(list.out.find(std::string("  ") + shown + " "), std::string::npos)
        << shown << "\n" << list.out;
  }
  // JSON escapes the backslash once more, so the shown a\x02 appears with two.
  EXPECT_NE(json.out.find(R"({"id": "a\\x02", "name": "two.flv")"),
            std::string::npos) << json.out;
  // What the listing shows is given back as --id and must pick exactly that title.
  struct Case {
    const char* id;
    const char* file;
  } cases[] = {{"a\\x02", "two.flv"}, {"a\\\\x01", "three.flv"},
               {"b\\xFF", "four.flv"}};
  for (const Case& c : cases) {
    TempFolder out;
    ToolRun run = Run("extract --codepage 936 --id " + Arg(c.id) + " " +
                      Quote(cache) + " " + Quoted(out.path()));
    EXPECT_EQ(run.exitCode, 0) << c.id << "\n" << run.err;
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{c.file}) << c.id;
  }
}

TEST_F(CliTest, IdsThatWouldShowAlikeAreShownByteForByte) {
  // 950 has two codes, 0xA2CC and 0xA451, for one character.
  CacheFixture fixture;
  // Decoded as 950 both ids would print as the same character, and the user could not say which
  // one to save.
  fixture.Slot(0, "\xA2\xCC", "mms://h.example/one.flv")
      .Slot(1, "\xA4\x51", "mms://h.example/two.flv")
      .Block(0, "\xA2\xCC", 0, kFlvStart)
      .Block(1, "\xA4\x51", 0, kFlvStart);
  std::string cache = (folder_ / "alike.pgf").string();
  fixture.WriteTo(cache);
  ToolRun list = Run("list --codepage 950 " + Quote(cache));
  EXPECT_NE(list.out.find("  \\xA4\\x51 "), std::string::npos) << list.out;
  ToolRun run = Run("extract --codepage 950 --id " + Arg("\\xA4\\x51") + " " +
                    Quote(cache) + " " + Quote(outDir_));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FilesIn(outDir_), std::vector<std::string>{"two.flv"});
}

// Reads a big-endian number of `width` bytes, no more than a size_t holds, as FLV stores its
// lengths: 00 4E 20 gives 20000. at() throws past the end, which fails the test instead of reading
// stray memory.
std::size_t GetBe(const Bytes& bytes, std::size_t at, int width) {
  std::size_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | bytes.at(at + i);
  return value;
}

TEST_F(CliTest, JoinGapsGoesOnAfterAMissingPieceWithBytesOfTheCache) {
  // Four pieces of a stream; the cache lost the second.
  const Bytes stream = KeyframeFlv(370);
  // Between three and four pieces, so that piece(3) exists and is shorter than a block's payload.
  ASSERT_GT(stream.size(), 3u * kPayloadSize);
  ASSERT_LT(stream.size(), 4u * kPayloadSize);
  auto piece = [&](std::size_t k) {
    return Bytes(stream.begin() + k * kPayloadSize,
                 stream.begin() + std::min<std::size_t>(stream.size(),
                                                        (k + 1) * kPayloadSize));
  };
  CacheFixture fixture;
  // Piece 1 has no block. Piece 3 is short and Block fills up its payload with pattern bytes, so
  // the joined file also has to stop where the stream does.
  fixture.Slot(0, "gap", "mms://h.example/gap.flv")
      .Block(3, "gap", 0, piece(0))
      .Block(9, "gap", 2, piece(2))
      .Block(1, "gap", 3, piece(3));
  const std::string cache = (folder_ / "gap.pgf").string();
  fixture.WriteTo(cache);
  std::filesystem::create_directory(folder_ / "plain");

  ToolRun plain = Run("extract " + Quote(cache) + " " +
                      Quote((folder_ / "plain").string()));
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.out.find("gap at"), std::string::npos);
  // Without the option the save ends at the gap and holds piece 0 as it lies in the cache.
  EXPECT_EQ(ReadWholeFile(folder_ / "plain" / "gap.flv"), fixture.Payload(3));

  const std::string report = (folder_ / "joined.json").string();
  ToolRun joined = Run("extract --join-gaps --report " + Quote(report) + " " +
                       Quote(cache) + " " + Quote(outDir_));
  ASSERT_EQ(joined.exitCode, 0) << joined.err;
  // The report lists the gap as an object, at its place in the saved file.
  const std::string json = ReadText(report);
  EXPECT_NE(json.find(R"("gaps": [{"firstPiece": 1, "missingPieces": 1, "atSeconds": )"),
            std::string::npos) << json;
  EXPECT_NE(json.find(R"(, "atEnd": false}])"), std::string::npos) << json;
  EXPECT_NE(joined.out.find("gap at piece 1: 1 piece missing, "), std::string::npos)
      << joined.out;
  EXPECT_NE(joined.out.find(" s lost"), std::string::npos) << joined.out;
  const Bytes out = ReadWholeFile(std::filesystem::u8path(outDir_) / "gap.flv");
  // After its rewritten onMetaData, every tag is a whole tag of the stream
  // but for its time, in the stream's order with one jump over the gap.
  const std::size_t tagBytes = 11 + 20000 + 4;
  // Finds the first tag after onMetaData: 13 bytes of file header and first length field, an
  // 11-byte tag header whose bytes 1 to 3 hold the data size, the data, and 4 bytes of trailing
  // length.
  const std::size_t streamFirst = 13 + 11 + GetBe(stream, 13 + 1, 3) + 4;
  ASSERT_GT(out.size(), 13u + 11);
  std::size_t at = 13 + 11 + GetBe(out, 13 + 1, 3) + 4;
  std::size_t next = 0, jumps = 0, jumpedFrom = 0;
  // Compares the tag at `at` with tag `index` of the stream. Bytes 4 to 7 of a tag header are its
  // time, which may differ in the joined file, so they are skipped.
  auto sameTag = [&](std::size_t index) {
    const std::size_t from = streamFirst + index * tagBytes;
    for (std::size_t i = 0; i < tagBytes; ++i) {
      if ((i < 4 || i > 7) && out[at + i] != stream[from + i]) return false;
    }
    return true;
  };
  const std::size_t tags = (stream.size() - streamFirst) / tagBytes;
  // `next` is the stream tag expected at `at`. On a mismatch the search goes forward only, so tags
  // must keep the stream's order, and a skip counts as one jump from the tag that was expected.
  while (at + tagBytes <= out.size()) {
    if (!sameTag(next)) {
      std::size_t found = next + 1;
      while (found < tags && !sameTag(found)) ++found;
      ASSERT_LT(found, tags) << "a tag not of the stream at " << at;
      ++jumps;
      jumpedFrom = next;
      next = found;
    }
    ++next;
    at += tagBytes;
  }
  // No partial tag and no filler follows the last whole tag.
  EXPECT_EQ(at, out.size());
  EXPECT_EQ(jumps, 1u);
  // Nothing of the stream before the gap is lost but its last partial tag.
  EXPECT_EQ(jumpedFrom, (kPayloadSize - streamFirst) / tagBytes);
}

// A cache's names must not choose which of the user's files to replace:
// an existing file is kept unless --replace is given.
TEST_F(CliTest, ExistingFilesAreKeptUnlessReplaceIsGiven) {
  std::filesystem::path old = std::filesystem::path(outDir_) / "movie.rm";
  // No option and --keep-existing must behave alike: keeping is the default.
  for (const char* option : {"", "--keep-existing "}) {
    SCOPED_TRACE(option);
    // Starts each round from "old" alone; otherwise the second round would find movie (2).rm
    // taken.
    std::filesystem::remove_all(outDir_);
    std::filesystem::create_directory(outDir_);
    std::ofstream(old, std::ios::binary) << "old";
    ToolRun run = Run(std::string("extract ") + option + "--id rm1 " +
                      Quote(cache_) + " " + Quote(outDir_));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadText(old) == "old") << "the file in the folder was changed";
    EXPECT_EQ(FilesIn(outDir_),
              (std::vector<std::string>{"movie (2).rm", "movie.rm"}));
  }
  // The folder still holds both files of the last round; --replace overwrites movie.rm and leaves
  // the numbered copy.
  ToolRun replace = Run("extract --replace --id rm1 " + Quote(cache_) + " " +
                        Quote(outDir_));
  EXPECT_EQ(replace.exitCode, 0) << replace.err;
  EXPECT_FALSE(ReadText(old) == "old");
  EXPECT_EQ(FilesIn(outDir_),
            (std::vector<std::string>{"movie (2).rm", "movie.rm"}));
  // The two opposite options together are a usage error; neither one overrides the other.
  EXPECT_EQ(Run("extract --replace --keep-existing " + Quote(cache_) + " " +
                Quote(outDir_)).exitCode, 2);
}

TEST_F(CliTest, OptionValuesAreTakenAsGivenAndDoubleDashEndsOptions) {
  CacheFixture fixture;
  fixture.Slot(0, "-h", "mms://h.example/dash.flv")
      .Block(0, "-h", 0, kFlvStart);
  std::string cache = (folder_ / "dash.pgf").string();
  fixture.WriteTo(cache);
  // --id takes the next argument whatever it looks like, so -h here selects the title.
  ToolRun extract = Run("extract --id -h -- " + Quote(cache) + " " +
                        Quote(outDir_));
  EXPECT_EQ(extract.exitCode, 0) << extract.out << extract.err;
  EXPECT_EQ(FilesIn(outDir_), std::vector<std::string>{"dash.flv"});
  // After "--", "--help" is a cache path, not a request for help.
  ToolRun list = Run("list -- --help");
  EXPECT_EQ(list.exitCode, 2);
  // The message shows that the path was tried; a request for help would have exited with 0.
  EXPECT_NE(list.err.find("cannot open cache --help"), std::string::npos)
      << list.err;
}

TEST_F(CliTest, CodePagesOutsideTheListAreRefused) {
  // 1 and 42: not code pages; 37: EBCDIC; 1200: UTF-16; 65000: UTF-7;
  // 437 and 20127 exist but are not offered.
  for (const char* codePage : {"1", "42", "37", "1200", "65000", "437", "20127",
                               "abc", "-936", ""}) {
    // Passed through Arg, the empty value still reaches the tool as an argument, and the cache
    // path does not take its place.
    ToolRun run = Run(std::string("list --codepage ") + Arg(codePage) + " " +
                      Quote(cache_));
    EXPECT_EQ(run.exitCode, 2) << codePage;
    // Exit 2 alone would not tell a refused page from another usage error, hence the search for
    // the message.
    EXPECT_NE(run.err.find("unsupported code page"), std::string::npos)
        << codePage << ": " << run.err;
  }
  for (const char* codePage : {"auto", "874", "932", "936", "949", "950",
                               "1250", "1258", "65001"}) {
    EXPECT_EQ(Run(std::string("list --codepage ") + codePage + " " +
                  Quote(cache_)).exitCode, 0) << codePage;
  }
}

TEST_F(CliTest, HelpListsEveryExitStatus) {
  ToolRun run = Run("--help");
  ASSERT_EQ(run.exitCode, 0);
  // A line break, two blanks and the number match the start of a line in the help's table, not a
  // digit elsewhere.
  for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "}) {
    std::string text = run.out;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_NE(text.find(status), std::string::npos) << status;
  }
}

// An AMF0 number is a big-endian IEEE 754 double: the bytes are gathered into an integer, most
// significant first, and its bits are copied into a double. memcpy does this without breaking the
// aliasing rules, as a pointer cast would.
double DoubleAt(const Bytes& b, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | b.at(at + i);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Swaps the small titles of CliTest for an FLV stream under two ids, one with every piece and one
// with a hole, so that sizes, times and cuts can be checked against a known clip.
class TrimTest : public CliTest {
 protected:
  void SetUp() override {
    // Comes first because it makes the out folder. Its cache.pgf stays in folder_, while cache_ is
    // pointed at trim.pgf below.
    CliTest::SetUp();
    clip_ = test_support::MakeFlvClip();
    ASSERT_GT(clip_.bytes.size(), 3 * kPayloadSize);
    ASSERT_LT(clip_.bytes.size(), 4 * kPayloadSize);
    // "whole" has every piece; "gap" lacks its second one.
    CacheFixture fixture;
    fixture.Slot(0, "whole", "mms://h.example/whole.flv")
        .Slot(1, "gap", "mms://h.example/gap.flv");
    for (std::size_t piece = 0; piece < 4; ++piece) {
      // Blocks 0 to 3 hold "whole"; 10, 12 and 13 hold "gap". Behind the stream's end in the last
      // piece Block leaves its pattern, which a trimmed save must not contain.
      fixture.Block(static_cast<std::uint32_t>(piece), "whole",
                    static_cast<std::uint16_t>(piece),
                    PieceOf(clip_.bytes, piece));
      if (piece != 1) {
        fixture.Block(static_cast<std::uint32_t>(10 + piece), "gap",
                      static_cast<std::uint16_t>(piece),
                      PieceOf(clip_.bytes, piece));
      }
    }
    // Block 10 is gap's first piece, taken before any run to show afterwards that the tool left
    // the cache alone.
    gapPayload_ = fixture.Payload(10);
    cache_ = (folder_ / "trim.pgf").string();
    fixture.WriteTo(cache_);
  }

  test_support::FlvClip clip_;
  Bytes gapPayload_;
};

TEST_F(TrimTest, ListTellsSizeDurationAndHowMuchASaveHolds) {
  ToolRun json = Run("list --json " + Quote(cache_));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const std::string size = std::to_string(clip_.bytes.size());
  // savedBytes is the stream's size and not four pieces of 2 MiB: the filler behind the end is not
  // counted. 6500 tags of 40 ms give the 260 seconds.
  const std::string whole =
      R"("media": {"format": "flv", "totalBytes": )" + size +
      R"(, "durationSeconds": 260, "live": false, "headerOutOfDate": false, "piecesNeeded": 4, )"
      R"("firstMissingPiece": null, "savedBytes": )" + size +
      R"(, "savedSeconds": 260, "state": "complete"})";
  EXPECT_NE(json.out.find(whole), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(R"("firstMissingPiece": 1, )"), std::string::npos);
  EXPECT_NE(json.out.find(R"("state": "partial"})"), std::string::npos);

  ToolRun table = Run("list " + Quote(cache_));
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("flv           6.3   260.0 s  100%"),
            std::string::npos) << table.out;
  // The first piece holds about 2066 tags of 1015 bytes; at 40 ms each that is 82.6 s. 82.6 / 260
  // is 31.8 percent and is shown as 31, cut and not rounded.
  EXPECT_NE(table.out.find("31% (82.6 of 260.0 s)"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("  gap.flv"), std::string::npos);
}

TEST_F(TrimTest, TrimWritesTheStreamToItsEndAndPatchesACutOne) {
  const std::string report = (folder_ / "report.csv").string();
  // Both titles are saved in one run: "whole" tests the cut at the stream's end, "gap" the cut
  // before a hole.
  ToolRun run = Run("extract --trim --report " + Quote(report) + " " +
                    Quote(cache_) + " " + Quote(outDir_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A whole title comes back byte for byte.
  EXPECT_TRUE(ReadWholeFile(std::filesystem::path(outDir_) / "whole.flv") ==
              clip_.bytes);

  // The cut title ends with its last whole tag before the gap; its tags
  // are the stream's, after an onMetaData rewritten with its size,
  // duration and keyframe index.
  const Bytes saved = ReadWholeFile(std::filesystem::path(outDir_) / "gap.flv");
  ASSERT_GT(saved.size(), 13u + 11);
  // Where the tags after onMetaData begin, in the clip and in the saved file. The rewritten
  // metadata carries a keyframe index and may differ in length, so the files are compared from
  // these two points on.
  const std::size_t clipTags = 13 + 11 + GetBe(clip_.bytes, 13 + 1, 3) + 4;
  const std::size_t savedTags = 13 + 11 + GetBe(saved, 13 + 1, 3) + 4;
  ASSERT_LE(savedTags, saved.size());
  const std::size_t tagBytes = saved.size() - savedTags;
  // The kept tags end within the first piece and less than one tag of 11 + 1000 + 4 bytes before
  // its end, so no whole tag was dropped.
  ASSERT_GT(clipTags + tagBytes, kPayloadSize - 1015);
  ASSERT_LE(clipTags + tagBytes, kPayloadSize);
  // A tag ends with its length, big-endian, not counting these four bytes: 11 + 1000 = 1011, whose
  // low byte is 243. The file must therefore end where a tag ends.
  EXPECT_EQ(saved[saved.size() - 1], 1011 & 0xFF);
  EXPECT_TRUE(std::equal(saved.begin() + savedTags, saved.end(),
                         clip_.bytes.begin() + clipTags));
  // Finds a number in the metadata by its name. The 1 skips the AMF0 type byte between name and
  // value; an absent name gives -1, which fits none of the checks below.
  auto number = [&saved, savedTags](const std::string& name) {
    auto at = std::search(saved.begin(), saved.begin() + savedTags, name.begin(),
                          name.end());
    return at == saved.begin() + savedTags
               ? -1.0
               : DoubleAt(saved, static_cast<std::size_t>(at - saved.begin()) +
                                     name.size() + 1);
  };
  EXPECT_EQ(number("filesize"), static_cast<double>(saved.size()));
  const double seconds = number("duration");
  EXPECT_GT(seconds, 82.0);
  EXPECT_LT(seconds, 83.0);
  EXPECT_NE(std::search(saved.begin(), saved.begin() + savedTags,
                        std::begin("filepositions"), std::end("filepositions") - 1),
            saved.begin() + savedTags);
  // The patch went into the file, not the cache.
  Bytes cached(kPayloadSize);
  // Reads block 10's payload straight from the cache file, not through the fixture, which would
  // give its own patches.
  std::ifstream in(cache_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(test_support::BlockOffset(10) +
                                       kBlockHeaderSize));
  in.read(reinterpret_cast<char*>(cached.data()),
          static_cast<std::streamsize>(cached.size()));
  EXPECT_TRUE(cached == gapPayload_);

  EXPECT_NE(run.out.find("gap.flv  (1 pieces, " + std::to_string(saved.size()) +
                         " bytes, trimmed; partial: holds 31% (82.6"),
            std::string::npos) << run.out;
  EXPECT_NE(run.out.find("of 260.0 s), piece 1 missing)"), std::string::npos)
      << run.out;

  const std::string csv = ReadText(report);
  // Position 0: the column names are the first bytes of the file, so even a byte order mark before
  // them would fail here.
  EXPECT_EQ(csv.find("id,name,file,status,reason,format,state,bytesWritten,"
                     "totalBytes,savedBytes,durationSeconds,savedSeconds,"
                     "firstMissingPiece,gaps,writtenAs,keptBecause\r\n"), 0u)
      << csv;
  EXPECT_NE(csv.find(",written,,flv,complete," +
                     std::to_string(clip_.bytes.size()) + ","),
            std::string::npos) << csv;
  // The cells from status on: no reason, the clip's full size as totalBytes though only a part was
  // saved, then the seconds, first missing piece 1, no gaps, written as flv, and keptBecause
  // empty.
  EXPECT_NE(csv.find(",written,,flv,partial," + std::to_string(saved.size()) +
                     "," + std::to_string(clip_.bytes.size()) + "," +
                     std::to_string(saved.size()) + ",260,82.6,1,,flv,\r\n"),
            std::string::npos) << csv;
  // gap has the later index slot, so its row is the last, and the file ends with CR LF.
  EXPECT_EQ(csv.substr(csv.size() - 10), ",1,,flv,\r\n");
  // Beside the two caches and the out folder there is only the report: no temporary file is left.
  EXPECT_TRUE(FilesIn(folder_.path()) ==
              (std::vector<std::string>{"cache.pgf", "out", "report.csv", "trim.pgf"}));
}

TEST_F(TrimTest, WithoutTrimTheWholePiecesAreWrittenAndThePartIsTold) {
  const std::string report = (folder_ / "report.json").string();
  // x is in no slot; it fails and sets the exit to 1 while gap is still saved, and the report
  // tells of both.
  ToolRun run = Run("extract --report " + Quote(report) + " --id gap --id x " +
                    Quote(cache_) + " " + Quote(outDir_));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const Bytes saved = ReadWholeFile(std::filesystem::path(outDir_) / "gap.flv");
  // All 2 MiB of piece 0, with its metadata unchanged and without a cut at the last whole tag.
  EXPECT_TRUE(saved == PieceOf(clip_.bytes, 0));
  EXPECT_NE(run.out.find("(1 pieces, 2097152 bytes; partial: holds 31%"),
            std::string::npos) << run.out;
  const std::string json = ReadText(report);
  EXPECT_NE(json.find(R"({"id": "x", "name": "", "file": null, "status": "failed", )"
                      R"("reason": "no title in the index has this id", "format": null)"),
            std::string::npos) << json;
  EXPECT_NE(json.find(R"("status": "written", "reason": null, "format": "flv", )"
                      R"("state": "partial", "bytesWritten": 2097152, "totalBytes": )" +
                      std::to_string(clip_.bytes.size())),
            std::string::npos) << json;
  EXPECT_NE(json.find(R"("firstMissingPiece": 1, "gaps": null, "writtenAs": "flv", )"
                      R"("keptBecause": null})"),
            std::string::npos) << json;
  // The ending of the report's name matters: .csv and .json are used above, and .txt is refused.
  EXPECT_EQ(Run("extract --report r.txt " + Quote(cache_) + " " +
                Quote(outDir_)).exitCode, 2);
}

// Names and ids from a cache that a spreadsheet would run as formulas are
// written with a leading ' in the CSV report; numbers stay numbers.
TEST_F(CliTest, CsvCellsThatBeginLikeAFormulaAreNotRun) {
  const std::string leads[] = {"=HYPERLINK(1)", "+cmd|calc",
                               "-1+1", "@SUM(1)", "\tx", "\rx"};
  CacheFixture fixture;
  for (std::uint32_t k = 0; k < std::size(leads); ++k) {
    // The first four leads serve as ids too, cut to four characters as in =HYP; the tab and CR
    // ones get plain ids and are tried in names only.
    std::string id = k < 4 ? leads[k].substr(0, 4) : "id" + std::to_string(k);
    fixture.Slot(k, id, "mms://h.example/" + leads[k] + ".flv")
        .Block(k, id, 0, kFlvStart);
  }
  std::string cache = (folder_ / "formulas.pgf").string();
  fixture.WriteTo(cache);
  std::string report = (folder_ / "formulas.csv").string();
  ToolRun run = Run("extract --codepage 65001 --report " + Quote(report) +
                    " " + Quote(cache) + " " + Quote(outDir_));
  const std::string csv = ReadText(report);
  for (std::uint32_t k = 0; k < std::size(leads); ++k) {
    SCOPED_TRACE(leads[k]);
    // A cell may stand bare or in quotes, which a CR inside it calls for. Either way the ' must
    // come first within the cell.
    std::string cell = "'" + leads[k] + ".flv";
    std::string quoted = "\"'" + leads[k] + ".flv\"";
    EXPECT_TRUE(csv.find("," + cell + ",") != std::string::npos ||
                csv.find("," + quoted + ",") != std::string::npos)
        << csv;
    if (k < 4) {
      // The id is the first cell of its row, so the ' follows the line break directly.
      EXPECT_NE(csv.find("\n'" + leads[k].substr(0, 4) + ","),
                std::string::npos) << csv;
    }
  }
  // The tool's own numbers are not marked.
  EXPECT_EQ(csv.find("'2097152"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",2097152,"), std::string::npos) << csv;
}

#ifndef _WIN32
// A save folder whose path is not UTF-8: the JSON report is still strict
// JSON in UTF-8, with the path's bytes in fileBytes.
TEST_F(CliTest, JsonReportOfAFolderThatIsNotUtf8IsValidJson) {
  // FF and FE occur in no UTF-8 text, so the path cannot go into the JSON as it is.
  std::filesystem::path odd = folder_.path() / "dir\xFF\xFE";
  std::filesystem::create_directory(odd);
  std::filesystem::path report = folder_.path() / "r.json";
  ToolRun run = Run("extract --id asf1 --report " + Quoted(report) + " " +
                    Quote(cache_) + " " + Quoted(odd));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::filesystem::path check = scratch_.path() / "check.py";
  // Strict decoding fails on a stray byte. In file each bad byte has become one U+FFFD, which
  // loses its value, while fileBytes spells it out as \xFF and \xFE.
  std::ofstream(check) <<
      "import json, sys\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "titles = json.loads(raw.decode('utf-8', 'strict'))['titles']\n"
      "assert titles[0]['file'].endswith('dir\\ufffd\\ufffd/talk.asf'), titles\n"
      "assert titles[0]['fileBytes'].endswith('dir\\\\xFF\\\\xFE/talk.asf'), titles\n";
  std::string command = "python3 " + Quoted(check) + " " + Quoted(report);
  // A failed assertion gives a status other than 0, and so does a system without python3.
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(report);
}

TEST_F(CliTest, StandardOutputThatCannotBeWrittenIsAnErrorOfItsOwn) {
  const std::string commands[] = {
      "--help",
      "list " + Quote(cache_),
      "list --json " + Quote(cache_),
      "extract " + Quote(cache_) + " " + Quote(outDir_),
  };
  std::filesystem::path err = scratch_ / "stderr.txt";
  // A full disk, and a standard output that was closed.
  for (const char* redirect : {" > /dev/full", " >&-"}) {
    for (const std::string& args : commands) {
      // /dev/full can be opened but writes to it fail; >&- starts the tool with no descriptor 1 at
      // all.
      std::string command = Quoted(ZORVA_CLI_PATH) + " " + args + redirect +
                            " 2> " + Quoted(err);
      int status = std::system(command.c_str());
      // system returns a wait status, and WEXITSTATUS has a meaning only after a normal exit.
      ASSERT_TRUE(WIFEXITED(status)) << args;
      EXPECT_EQ(WEXITSTATUS(status), 3) << args << redirect;
      EXPECT_NE(ReadText(err).find("cannot write standard output"),
                std::string::npos) << args << ": " << ReadText(err);
    }
    // A title that failed is told first: its status wins.
    std::string failing = Quoted(ZORVA_CLI_PATH) + " extract --id nosuch --id rm1 " +
                          Quote(cache_) + " " + Quote(outDir_) + redirect +
                          " 2> " + Quoted(err);
    int status = std::system(failing.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << redirect << ": " << ReadText(err);
  }
}

// A cache whose titles the index lost says how to save them.
TEST_F(CliTest, ACacheOfOnlyUnindexedTitlesNamesAll) {
  CacheFixture fixture;
  // A head block with no slot: nothing gives the title a name, so --all saves it under its id.
  fixture.Block(0, "lost", 0, kFlvStart);
  const std::string cache = (folder_ / "lost.pgf").string();
  fixture.WriteTo(cache);
  ToolRun run = Run("extract " + Quote(cache) + " " + Quote(outDir_));
  // A title the index lost is a hint on standard error, not a failure.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("1 title(s) the index lost: --all saves them"),
            std::string::npos) << run.err;
  EXPECT_TRUE(FilesIn(outDir_).empty());
  ToolRun all = Run("extract --all " + Quote(cache) + " " + Quote(outDir_));
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(FilesIn(outDir_), std::vector<std::string>{"lost.flv"});
}

// `zorva-cache extract ... | head -1`: the reader goes after the first
// line. Every title is still saved, the failure is told once, exit 3.
// The pipe holds one page and the lines after the first need more, so the
// tool writes into the closed pipe however fast it saves.
TEST_F(CliTest, APipeClosedAfterTheFirstLineStopsNoTitle) {
  CacheFixture fixture;
  const std::uint32_t kTitles = 64;
  const std::uint32_t kPieces = 1;
  for (std::uint32_t t = 0; t < kTitles; ++t) {
    std::string id = "p" + std::to_string(t);
    fixture.Slot(t, id, "mms://h.example/" + id + ".flv");
    for (std::uint32_t k = 0; k < kPieces; ++k) {
      // Each title is a single block with an FLV head, which is enough to be saved and to give one
      // line of output.
      fixture.Block(t * kPieces + k, id, static_cast<std::uint16_t>(k),
                    k == 0 ? kFlvStart : Bytes());
    }
  }
  std::string cache = (folder_ / "six.pgf").string();
  fixture.WriteTo(cache);
  std::filesystem::path err = scratch_ / "stderr.txt";
  std::filesystem::path report = folder_ / "report.csv";
  // exec replaces the shell by the tool, so that waitpid gives the tool's own status, or the
  // signal that ended it.
  std::string command = "exec " + Quoted(ZORVA_CLI_PATH) +
                        " extract --report " + Quoted(report) + " " +
                        Quote(cache) + " " + Quote(outDir_) + " 2> " +
                        Quoted(err);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // F_SETPIPE_SZ is particular to Linux and returns the size really set, which may be more than
  // asked for; the check below relies on that value.
  const int pipeBytes = fcntl(pipeEnds[0], F_SETPIPE_SZ, 4096);
  ASSERT_GT(pipeBytes, 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Descriptor 1 becomes the pipe's write end. The child must also close its copy of the read
    // end, or the pipe would keep a reader and writes to it would not fail.
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only if the shell cannot be started; _exit skips the exit handlers and buffers
    // copied from the test program.
    _exit(127);
  }
  // With a write end still open here, read would never see the end of the pipe if the tool stopped
  // before a line break.
  close(pipeEnds[1]);
  std::string firstLine;
  char c = 0;
  while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') firstLine += c;
  // The last reader goes: from here writes to the pipe raise SIGPIPE, or fail with EPIPE where
  // that signal is ignored.
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The first line's length stands for the others: with a pipe of 4096 bytes, the 63 further lines
  // need 66 bytes or more each to overflow it.
  ASSERT_GT((kTitles - 1) * firstLine.size(), static_cast<std::size_t>(pipeBytes))
      << "the lines after the first would fit in the pipe";
  // A tool killed by SIGPIPE is caught here, before its exit status is read.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3) << ReadText(err);
  EXPECT_EQ(firstLine.rfind("written", 0), 0u) << firstLine;
  EXPECT_EQ(FilesIn(outDir_).size(), kTitles);
  std::string messages = ReadText(err);
  // The second search starts one past the first hit, so it shows that the message came once and
  // not once per title.
  std::size_t told = messages.find("cannot write standard output");
  EXPECT_NE(told, std::string::npos) << messages;
  EXPECT_EQ(messages.find("cannot write standard output", told + 1),
            std::string::npos) << messages;
  std::string rows = ReadText(report);
  // 64 rows and the line of column names: the report is whole although standard output failed.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), kTitles + 1) << rows;
}
#endif

}  // namespace
}  // namespace zorva
