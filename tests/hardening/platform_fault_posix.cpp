// Faults that need Linux: a full file system (a small tmpfs, and /dev/full
// behind a link), and caches that are FIFOs or devices.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extract_entry.h"
#include "tests/cache_fixture.h"
#include "tests/hardening/hardening_support.h"

namespace zorva {
namespace {

using testing::Bytes;
using testing::CacheFixture;
using testing::Chain;
using testing::FilesIn;
using testing::kAsfStart;
using testing::kFlvStart;
using testing::Quoted;
using testing::ReadWholeFile;
using testing::RunCli;
using testing::TempFolder;
using testing::ToolRun;
using testing::WatchedSave;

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

TEST(FullDiskTest, TitleThatDoesNotFitFailsAndTheNextIsWritten) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const CacheFixture fixture = BigAndSmall();
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  SaveSession session(scanner, disk.dir(), 936);

  ExtractResult a = session.ExtractEntry("a");
  EXPECT_EQ(a.status, ExtractStatus::kDiskFull);
  EXPECT_EQ(a.error, "No space left on device");
  EXPECT_EQ(a.bytes, 0u);
  ExtractResult b = session.ExtractEntry("b");
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(ReadWholeFile(b.file), Chain(fixture, {2}));
  EXPECT_EQ(FilesIn(disk.dir()), std::vector<std::string>{"b.asf"});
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

// Writes through a link to /dev/full fail with ENOSPC on any machine; the
// link goes with the failed title, the device stays.
TEST(FullDiskTest, WriteFailureThroughDevFull) {
  if (!std::filesystem::is_character_file("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  const CacheFixture fixture = BigAndSmall();
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  WatchedSave save;
  std::filesystem::create_symlink("/dev/full", save.dir() / "a.flv");
  SaveSession session(scanner, save.dir(), 936);

  ExtractResult a = session.ExtractEntry("a");
  EXPECT_EQ(a.status, ExtractStatus::kDiskFull);
  EXPECT_EQ(a.error, "No space left on device");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  ExtractResult b = session.ExtractEntry("b");
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(FilesIn(save.dir()), std::vector<std::string>{"b.asf"});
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

TEST(SpecialFileTest, FifoNamedLikeTheTitleIsNotWrittenInto) {
  const CacheFixture fixture = BigAndSmall();
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  WatchedSave save;
  std::filesystem::path fifo = save.dir() / "b.asf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExtractResult b = SaveSession(scanner, save.dir(), 936).ExtractEntry("b");
  EXPECT_EQ(b.status, ExtractStatus::kCannotCreate);
  EXPECT_FALSE(b.error.empty());
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
}  // namespace zorva
