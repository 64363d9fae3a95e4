// Faults that need Linux: a full file system (a small tmpfs), links and
// FIFOs named like a title, caches that are FIFOs or devices, and a save
// killed half-way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/save_session.h"
#include "extract/output_file.h"
#include "tests/cache_fixture.h"
#include "tests/hardening/hardening_support.h"

namespace zorva {
namespace {

using test_support::Bytes;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::kAsfStart;
using test_support::kFlvStart;
using test_support::Quoted;
using test_support::ReadWholeFile;
using test_support::RunCli;
using test_support::TempFolder;
using test_support::ToolRun;
using test_support::WatchedSave;

// "a" needs 4 MiB, "b" 2 MiB; a 3 MiB file system takes b only.
CacheFixture BigAndSmall() {
  CacheFixture fixture;
  fixture.Slot(0, "a", "mms://h.example/a.flv?k=1")
      .Slot(1, "b", "mms://h.example/b.asf?k=1")
      .Block(0, "a", 0, kFlvStart)
      .Block(1, "a", 1)
      .Block(2, "b", 0, kAsfStart);
  return fixture;
}

// A 3 MiB tmpfs mounted for one test, unmounted when it goes.
class SmallDisk {
 public:
  SmallDisk() : dir_(folder_.path() / "disk") {
    std::filesystem::create_directory(dir_);
    if (geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
    } else if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     "size=3m") != 0) {
      why_ = std::string("mount refused: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  TempFolder folder_;
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_;
};

// The file a.flv that was there before stays as it was: the title that
// does not fit never reaches its name, and its unfinished file goes.
TEST(FullDiskTest, TitleThatDoesNotFitFailsAndTheNextIsWritten) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const CacheFixture fixture = BigAndSmall();
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  { std::ofstream(disk.dir() / "a.flv") << "old"; }
  SaveSession session(scanner, disk.dir(), 936);

  ExtractResult a = session.ExtractEntry("a");
  EXPECT_EQ(a.status, ExtractStatus::kDiskFull);
  EXPECT_EQ(a.error, "No space left on device");
  EXPECT_EQ(a.bytes, 0u);
  ExtractResult b = session.ExtractEntry("b");
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(ReadWholeFile(b.file), fixture.Chain({2}));
  EXPECT_EQ(FilesIn(disk.dir()), (std::vector<std::string>{"a.flv", "b.asf"}));
  EXPECT_EQ(ReadWholeFile(disk.dir() / "a.flv"), Bytes({'o', 'l', 'd'}));
}

TEST(FullDiskTest, ToolReportsTheFailureNotASuccess) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  TempFolder scratch;
  std::filesystem::path cache = scratch / "cache.pgf";
  BigAndSmall().WriteTo(cache);

  ToolRun run = RunCli(scratch.path(), "extract " + Quoted(cache) + " " +
                                           Quoted(disk.dir()));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.find("a.flv"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("written  " + (disk.dir() / "b.asf").string()),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("failed   a: No space left on device"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(FilesIn(disk.dir()), std::vector<std::string>{"b.asf"});
}

// A link named like the title is replaced by the title's file; the device
// it pointed at is never written to.
TEST(LinkTest, LinkToDevFullIsReplacedNotWrittenThrough) {
  if (!std::filesystem::is_character_file("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  const CacheFixture fixture = BigAndSmall();
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  WatchedSave save;
  std::filesystem::create_symlink("/dev/full", save.dir() / "a.flv");
  ExtractResult a = SaveSession(scanner, save.dir(), 936).ExtractEntry("a");
  ASSERT_TRUE(a.ok()) << a.error;
  EXPECT_EQ(ReadWholeFile(save.dir() / "a.flv"), fixture.Chain({0, 1}));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  EXPECT_EQ(save.StrayItems(), std::vector<std::string>());
}

TEST(SpecialFileTest, CacheThatIsNotARegularFileIsRefusedAtOnce) {
  TempFolder folder;
  std::filesystem::path fifo = folder / "cache.pgf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path :
       {fifo, std::filesystem::path("/dev/zero"), std::filesystem::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    ZorvaCacheParser scanner(path);
    EXPECT_FALSE(scanner.Parse());
    EXPECT_EQ(scanner.OpenError(), "is not a regular file");
    EXPECT_TRUE(scanner.entries().empty());
  }
}

// Replaced like any file, never opened: opening a FIFO without a reader
// would hang the save.
TEST(SpecialFileTest, FifoNamedLikeTheTitleIsReplacedNotWrittenInto) {
  const CacheFixture fixture = BigAndSmall();
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  WatchedSave save;
  std::filesystem::path fifo = save.dir() / "b.asf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExtractResult b = SaveSession(scanner, save.dir(), 936).ExtractEntry("b");
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_TRUE(std::filesystem::is_regular_file(fifo));
  EXPECT_EQ(ReadWholeFile(fifo), fixture.Chain({2}));
}

// The real tool, killed while it writes a large title: the folder may hold
// its unfinished file, never a file under the title's name.
TEST(KilledSaveTest, LeavesNoFileUnderTheTitlesName) {
  constexpr std::uint32_t kPieces = 300;  // 600 MiB, written as it comes
  CacheFixture fixture;
  fixture.Slot(0, "big", "mms://h.example/big.flv").Block(0, "big", 0, kFlvStart);
  for (std::uint32_t k = 1; k < kPieces; ++k) {
    // Headers only: the payloads stay sparse zeros.
    Bytes header(kBlockHeaderReadSize, 0);
    std::memcpy(header.data() + kBlockIdOffset, "big", 3);
    header[kPieceNumberOffset] = static_cast<unsigned char>(k & 0xFF);
    header[kPieceNumberOffset + 1] = static_cast<unsigned char>(k >> 8);
    fixture.Put(test_support::BlockOffset(k), header);
  }
  TempFolder scratch;
  std::filesystem::path cache = scratch / "cache.pgf";
  fixture.WriteTo(cache);
  std::filesystem::path saveDir = scratch / "save";
  std::filesystem::create_directory(saveDir);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(ZORVA_CLI_PATH, ZORVA_CLI_PATH, "extract", cache.c_str(),
          saveDir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the unfinished file has grown past a few pieces.
  bool grown = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!grown && std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(saveDir, ignored)) {
      if (IsUnfinishedFileName(item.path().filename().u8string()) &&
          item.file_size(ignored) >= 8 * kPayloadSize) {
        grown = true;
      }
    }
    if (!grown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(grown) << "the save never wrote 8 pieces";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended before it was killed";

  for (const std::string& name : FilesIn(saveDir)) {
    EXPECT_TRUE(IsUnfinishedFileName(name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(saveDir / "big.flv"));
}

}  // namespace
}  // namespace zorva
