// zorva-cache check and repair on files outside any cache: their usage
// errors, exit statuses, and where a repaired copy goes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/cache_fixture.h"
#include "tests/support/test_support.h"

namespace zorva {
namespace {

using test_support::Quoted;
using test_support::ReadWholeFile;
using test_support::RunCli;
using test_support::TempFolder;
using test_support::ToolRun;
using Bytes = std::vector<unsigned char>;

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class FileCommandsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = test_support::KeyframeFlv(30);
    stale_ = clip_;
    stale_.insert(stale_.end(), 3000, 0xCD);
    input_ = folder_ / "old copy.flv";
    WriteFile(input_, stale_);
    text_ = folder_ / "notes.txt";
    WriteFile(text_, Bytes{'h', 'i', '\n'});
  }

  ToolRun Run(const std::string& args) { return RunCli(scratch_.path(), args); }

  Bytes clip_;
  Bytes stale_;
  TempFolder folder_;
  TempFolder out_;
  TempFolder scratch_;
  std::filesystem::path input_;
  std::filesystem::path text_;
};

TEST_F(FileCommandsCliTest, UsageErrorsExitWithTwo) {
  const std::string file = Quoted(input_);
  const std::string out = Quoted(out_.path());
  const std::vector<std::string> commands = {
      "check",
      "check --out " + out + " " + file,
      "check --join-gaps " + file,
      "repair " + file,
      "repair --out " + out,
      "repair --json --out " + out + " " + file,
      "repair --out " + Quoted(folder_ / "missing") + " " + file,
      "repair --out " + out + " --report r.txt " + file,
      "list --out " + out + " " + file,
      // Names in a code page belong to a cache, whatever the system's is.
      "check --codepage 936 " + file,
      "check --codepage auto " + file,
      "repair --codepage 950 --out " + out + " " + file,
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ToolRun run = Run(command);
    EXPECT_EQ(run.exitCode, 2) << run.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
}

TEST_F(FileCommandsCliTest, CheckTellsEachFileAndExitsWithOneUnlessAllOk) {
  ToolRun run = Run("check " + Quoted(input_) + " " + Quoted(text_));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("old copy.flv: trailing bytes"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("3000 bytes) after the stream's end"),
            std::string::npos) << run.out;
  EXPECT_NE(run.out.find("notes.txt: not media"), std::string::npos) << run.out;

  run = Run("check --json " + Quoted(folder_ / "missing.flv"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("\"verdict\": \"not media\""), std::string::npos);
  EXPECT_NE(run.err.find("cannot open"), std::string::npos);
}

TEST_F(FileCommandsCliTest, RepairNeverWritesOverItsInput) {
  // Into the input's own folder: the copy takes the next number.
  ToolRun run = Run("repair --out " + Quoted(folder_.path()) + " " +
                    Quoted(input_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(input_), stale_);
  EXPECT_EQ(ReadWholeFile(folder_ / "old copy (2).flv"), clip_);
  EXPECT_NE(run.out.find("cut 3 KiB of stale bytes after the stream's end"), std::string::npos)
      << run.out;

  // Nor does its report go over an input.
  const std::filesystem::path named = folder_ / "clip.json";
  WriteFile(named, stale_);
  run = Run("repair --out " + Quoted(out_.path()) + " --report " +
            Quoted(named) + " " + Quoted(named));
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_EQ(ReadWholeFile(named), stale_);
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
}

TEST_F(FileCommandsCliTest, RepairReplacesOrKeepsAFileOfTheSameName) {
  WriteFile(out_ / "old copy.flv", Bytes{'o', 'l', 'd'});
  // Kept by default.
  ToolRun run = Run("repair --out " + Quoted(out_.path()) + " " +
                    Quoted(input_));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(out_ / "old copy.flv"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(ReadWholeFile(out_ / "old copy (2).flv"), clip_);

  run = Run("repair --replace --out " + Quoted(out_.path()) + " " +
            Quoted(input_) + " " + Quoted(text_));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(ReadWholeFile(out_ / "old copy.flv"), clip_);
  EXPECT_NE(run.err.find("notes.txt: not media"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(out_ / "notes.txt"));
  // Nothing unfinished is left behind.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

// Copies are named by the rules every file the tool writes follows.
TEST_F(FileCommandsCliTest, RepairCopiesFollowTheNamingRules) {
  // A name like the tool's unfinished files, which users are told to
  // delete, gets a leading '_'.
  const std::filesystem::path leftover = folder_ / ".zorva-0123456789abcdef.part";
  WriteFile(leftover, stale_);
  ToolRun run = Run("repair --out " + Quoted(out_.path()) + " " + Quoted(leftover));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test_support::FilesIn(out_.path()),
            std::vector<std::string>{"_.zorva-0123456789abcdef.part"});
  std::filesystem::remove_all(out_.path());
  std::filesystem::create_directory(out_.path());

  // One file given twice, or under a second name, gets one copy.
  const std::filesystem::path link = folder_ / "same.flv";
  std::filesystem::create_hard_link(input_, link);
  run = Run("repair --out " + Quoted(out_.path()) + " " + Quoted(input_) + " " +
            Quoted(input_) + " " + Quoted(link));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test_support::FilesIn(out_.path()), std::vector<std::string>{"old copy.flv"});
  EXPECT_NE(run.out.find("skipped"), std::string::npos) << run.out;
}

#ifndef _WIN32
// On a terminal, check and repair of a large file draw their progress as
// extract does (repair: the reading pass, then the writing one).
TEST_F(FileCommandsCliTest, LargeFilesShowProgressOnATerminal) {
  if (std::system("command -v script > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs script(1) for a terminal";
  }
  const std::filesystem::path large = folder_ / "large.flv";
  WriteFile(large, test_support::KeyframeFlv(600));  // 12 MB
  const std::filesystem::path seen = scratch_.path() / "terminal.txt";
  for (const std::string& command :
       {"check " + Quoted(large), "repair --out " + Quoted(out_.path()) + " " + Quoted(large)}) {
    SCOPED_TRACE(command);
    const std::filesystem::path run = scratch_.path() / "run.sh";
    std::ofstream(run) << Quoted(ZORVA_CLI_PATH) << " " << command << "\n";
    const std::string line = "script -qec 'sh " + run.string() + "' /dev/null > " + Quoted(seen);
    ASSERT_NE(std::system(line.c_str()), -1);
    const std::string text = test_support::ReadText(seen);
    EXPECT_NE(text.find("] 8.0/"), std::string::npos) << text;
    if (command.rfind("repair", 0) == 0) {
      EXPECT_NE(text.find("reading "), std::string::npos) << text;
      EXPECT_NE(text.find("writing "), std::string::npos) << text;
    }
  }
  // Not on a pipe.
  ToolRun piped = Run("check " + Quoted(large));
  EXPECT_EQ(piped.err.find("MiB"), std::string::npos) << piped.err;
}

// The numbering stops at 9999 with a reason instead of searching on.
TEST_F(FileCommandsCliTest, RepairSaysWhenEveryNameIsTaken) {
  WriteFile(out_ / "old copy.flv", Bytes{'x'});
  for (int n = 2; n <= 9999; ++n) {
    std::ofstream(out_ / ("old copy (" + std::to_string(n) + ").flv"));
  }
  ToolRun run = Run("repair --out " + Quoted(out_.path()) + " " + Quoted(input_));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("every name from old copy.flv to old copy (9999).flv is taken"),
            std::string::npos)
      << run.err;
}
#endif

}  // namespace
}  // namespace zorva
