// Runs the real zorva-cache executable on fixture caches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cache/cache_format.h"
#include "tests/cache_fixture.h"
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace zorva {
namespace {

using testing::Bytes;
using testing::CacheFixture;
using testing::FilesIn;
using testing::kAsfStart;
using testing::kFlvStart;
using testing::kRealMediaStart;
using testing::ReadWholeFile;
using testing::TempFolder;

struct CliRun {
  int exitCode;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string CliPath() {
  std::string path = ZORVA_CLI_PATH;
#ifdef _WIN32
  // Under Wine the build's Unix path is reached through drive Z:.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path) if (c == '/') c = '\\';
  }
#endif
  return path;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CliRun RunCli(const TempFolder& scratch, const std::string& args) {
  std::filesystem::path out = scratch / "stdout.txt";
  std::filesystem::path err = scratch / "stderr.txt";
  std::string command = Quote(CliPath()) + " " + args + " > " +
                        Quote(out.string()) + " 2> " + Quote(err.string());
#ifdef _WIN32
  // cmd.exe strips the outer quotes of a command line that starts with one.
  command = "\"" + command + "\"";
#endif
  int status = std::system(command.c_str());
#ifndef _WIN32
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return CliRun{status, ReadText(out), ReadText(err)};
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    std::filesystem::create_directory(folder_ / "out");
    outDir_ = (folder_ / "out").string();
  }

  CacheFixture fixture_;
  TempFolder folder_;
  TempFolder scratch_;
  std::string cache_;
  std::string outDir_;
};

TEST_F(CliTest, ListJsonDescribesEntriesAndHeadBlocks) {
  CliRun run = RunCli(scratch_, "list --json " + Quote(cache_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const char* expected[] = {
      R"({"id": "rm1", "name": "movie.rm", "complete": true, "kind": "rm", "pieces": 3, "bytes": 6291456})",
      R"({"id": "nohead", "name": "lost.flv", "complete": false, "kind": null, "pieces": 0, "bytes": 0})",
      "{\"id\": \"flv1\", \"name\": \"\xE4\xB8\xAD\xE6\x96\x87.flv\", \"complete\": true, \"kind\": \"flv\", \"pieces\": 2, \"bytes\": 4194304}",
      R"({"id": "asf1", "name": "talk.asf", "complete": true, "kind": "asf", "pieces": 1, "bytes": 2097152})",
      R"({"id": "flv1", "piece": 3, "offset": 1836, "kind": "flv"})",
  };
  for (const char* line : expected) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  EXPECT_LT(run.out.find("\"rm1\", \"name\""), run.out.find("\"asf1\", \"name\""));
}

TEST_F(CliTest, ListTableShowsStatusAndSize) {
  CliRun run = RunCli(scratch_, "list " + Quote(cache_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("complete    rm1                         6.0  movie.rm"),
            std::string::npos) << run.out;
  EXPECT_NE(run.out.find("incomplete  nohead"), std::string::npos);
}

TEST_F(CliTest, ExtractEveryCompleteTitle) {
  CliRun run = RunCli(scratch_, "extract " + Quote(cache_) + " " + Quote(outDir_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(FilesIn(outDir_),
            (std::vector<std::string>{"movie.rm", "talk.asf",
                                      "\xE4\xB8\xAD\xE6\x96\x87.flv"}));
  Bytes movie;
  for (std::uint32_t k : {4u, 2u, 9u}) {
    Bytes payload = fixture_.Payload(k);
    movie.insert(movie.end(), payload.begin(), payload.end());
  }
  EXPECT_EQ(ReadWholeFile(std::filesystem::path(outDir_) / "movie.rm"), movie);
  EXPECT_NE(run.out.find("written"), std::string::npos);
}

TEST_F(CliTest, ExtractReportsFailedIdsWithExitOne) {
  CliRun run = RunCli(scratch_, "extract --id asf1 --id nohead --id nosuch " +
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
  CliRun list = RunCli(scratch_, "list --codepage 65001 " + Quote(cache));
  CliRun extract = RunCli(scratch_, "extract --codepage 65001 " + Quote(cache) +
                                        " " + Quote(outDir_));
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Windows refuses control characters in file names, so there the title
  // fails; either way its line must be clean.
  EXPECT_FALSE(extract.out.empty() && extract.err.empty());
  for (const std::string& text : {list.out, extract.out, extract.err}) {
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << text;
  }
  EXPECT_NE(list.out.find("a?]0;owned?b?.flv"), std::string::npos) << list.out;
  // JSON keeps the name exactly, escaped.
  CliRun json = RunCli(scratch_, "list --json --codepage 65001 " + Quote(cache));
  EXPECT_NE(json.out.find("a\\u001b]0;owned\\u0007b"), std::string::npos)
      << json.out;
}

TEST_F(CliTest, UsageErrorsAndUnreadableCachesExitTwo) {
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
    CliRun run = RunCli(scratch_, args);
    EXPECT_EQ(run.exitCode, 2) << args;
    EXPECT_FALSE(run.err.empty()) << args;
  }
  EXPECT_EQ(RunCli(scratch_, "--help").exitCode, 0);
}

}  // namespace
}  // namespace zorva
