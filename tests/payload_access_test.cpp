// Payloads on their way to a save, copied by the system or read into the
// save's buffer: the bytes are the cache's, they end where the file ended
// when opened, and a cache that shrinks under a save fails the title
// without a crash and without a byte that was not in the cache.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/output_folder.h"
#include "extract/save_session.h"
#include "tests/cache_fixture.h"

namespace zorva {
namespace {

using test_support::BlockOffset;
using test_support::Bytes;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::kFlvStart;
using test_support::ReadWholeFile;
using test_support::TempFolder;

std::uint64_t PayloadOffset(std::uint32_t k) {
  return BlockOffset(k) + kBlockHeaderSize;
}

// "b" at block 0 and "a" at blocks 1-3.
CacheFixture TwoTitles(std::uint64_t size = kContainerSize) {
  CacheFixture fixture(size);
  fixture.Slot(0, "a", "mms://h.example/a.flv")
      .Slot(1, "b", "mms://h.example/b.flv")
      .Block(0, "b", 0, kFlvStart)
      .Block(1, "a", 0, kFlvStart)
      .Block(2, "a", 1)
      .Block(3, "a", 2);
  return fixture;
}

class PayloadAccessTest : public ::testing::Test {
 protected:
  ZorvaCacheParser& Scan(const CacheFixture& fixture) {
    cache_ = cacheFolder_ / "cache.pgf";
    fixture.WriteTo(cache_);
    std::string error;
    scanner_ = std::make_unique<ZorvaCacheParser>(
        OpenCacheFile(cache_, &error));
    EXPECT_TRUE(scanner_->Parse()) << error;
    return *scanner_;
  }

  TempFolder cacheFolder_;
  std::filesystem::path cache_;
  std::unique_ptr<ZorvaCacheParser> scanner_;
  std::vector<unsigned char> buffer_ =
      std::vector<unsigned char>(kPayloadSize, 0xEE);
};

TEST_F(PayloadAccessTest, PayloadIsTheBytesTheFileHas) {
  const CacheFixture fixture = TwoTitles();
  ZorvaCacheParser& scanner = Scan(fixture);
  const struct {
    std::uint32_t block;
    std::size_t count;
  } cases[] = {{0, kPayloadSize}, {3, kPayloadSize}, {2, 4096}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    std::fill(buffer_.begin(), buffer_.end(), 0xEE);
    ASSERT_EQ(scanner.ReadPayload(static_cast<std::uint32_t>(
                                      BlockOffset(c.block)),
                                  c.count, buffer_.data()),
              c.count);
    Bytes expected = fixture.Payload(c.block);
    EXPECT_EQ(std::memcmp(buffer_.data(), expected.data(), c.count), 0);
    // Nothing past the bytes asked for is touched.
    if (c.count < kPayloadSize) {
      EXPECT_EQ(buffer_[c.count], 0xEE);
    }
  }
}

TEST_F(PayloadAccessTest, PayloadEndsWhereTheFileEndedWhenOpened) {
  const std::uint64_t size = PayloadOffset(1) + 5000;
  const CacheFixture fixture = TwoTitles(size);
  ZorvaCacheParser& scanner = Scan(fixture);
  ASSERT_EQ(scanner.ReadPayload(static_cast<std::uint32_t>(BlockOffset(1)),
                                kPayloadSize, buffer_.data()),
            5000u);
  Bytes expected = fixture.Payload(1);
  EXPECT_EQ(std::memcmp(buffer_.data(), expected.data(), 5000), 0);
  EXPECT_EQ(buffer_[5000], 0xEE);
  EXPECT_EQ(scanner.ReadPayload(static_cast<std::uint32_t>(BlockOffset(2)),
                                kPayloadSize, buffer_.data()),
            0u);

  // A source in memory reads within the same bounds.
  std::fill(buffer_.begin(), buffer_.end(), 0xEE);
  ZorvaCacheParser inMemory(fixture.ToSource());
  ASSERT_TRUE(inMemory.Parse());
  EXPECT_EQ(inMemory.ReadPayload(static_cast<std::uint32_t>(BlockOffset(1)),
                                 kPayloadSize, buffer_.data()),
            5000u);
  EXPECT_EQ(std::memcmp(buffer_.data(), expected.data(), 5000), 0);
  EXPECT_EQ(buffer_[5000], 0xEE);
}

// The cache loses its tail after the scan, or while "a" is being written
// (after its first piece): "a" fails as a failed read and leaves no file;
// "b", before the cut and saved next with the same scanner, is written whole
// unless the cut took it too.
TEST_F(PayloadAccessTest, CacheShrinkingUnderTheSaveFailsTheTitle) {
  const std::uint64_t pageInsideSecondPiece =
      (PayloadOffset(2) + 8192) / 4096 * 4096;
  const struct {
    const char* label;
    std::uint64_t cutAt;
    bool whileSaving;
    bool bWritten;
  } cases[] = {
      {"to nothing", 0, false, false},
      {"inside a's second payload, at a page", pageInsideSecondPiece, false,
       true},
      {"one byte short of a's last payload", PayloadOffset(3) + kPayloadSize - 1,
       false, true},
      {"inside a's second payload, while saving", PayloadOffset(2) + 12345,
       true, true},
      {"inside a's third header, while saving", BlockOffset(3) + 100, true,
       true},
  };
  const CacheFixture fixture = TwoTitles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZorvaCacheParser& scanner = Scan(fixture);
    if (!c.whileSaving) std::filesystem::resize_file(cache_, c.cutAt);

    TempFolder out;
    SaveSession session(scanner, out.path(), 936);
    std::uint64_t firstPieceDone = 0;
    ExtractResult a = session.ExtractEntry(
        "a", [&](std::uint64_t done, std::uint64_t) {
          if (c.whileSaving && done == kPayloadSize) {
            firstPieceDone = done;
            std::filesystem::resize_file(cache_, c.cutAt);
          }
          return true;
        });
    EXPECT_EQ(a.status, ExtractStatus::kReadFailed);
    EXPECT_EQ(a.error, "the cache file could not be read");
    EXPECT_EQ(firstPieceDone, c.whileSaving ? kPayloadSize : 0u);

    ExtractResult b = session.ExtractEntry("b");
    if (c.bWritten) {
      ASSERT_TRUE(b.ok()) << b.error;
      EXPECT_EQ(ReadWholeFile(b.file), fixture.Chain({0}));
      EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"b.flv"});
    } else {
      EXPECT_EQ(b.status, ExtractStatus::kReadFailed);
      EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>());
    }
  }
}

#ifndef _WIN32
// A title's file asks for room for every byte ahead of the copy; room not
// written (a save that came out shorter than asked) is given back when the
// file closes, so the file takes no more of the disk than it holds.
TEST(OutputFileRoomTest, RoomNotWrittenIsGivenBackOnClose) {
  TempFolder out;
  NameError kind = NameError::kNone;
  std::string error;
  std::unique_ptr<OutputFolder> folder =
      OutputFolder::Open(out.path(), &kind, &error);
  ASSERT_TRUE(folder) << error;
  OutputFile file;
  ASSERT_EQ(file.CreateUnfinished(*folder, &error), NameError::kNone) << error;
  constexpr std::uint64_t kRoom = 64u << 20;
  file.Reserve(kRoom);
  struct stat reserved {};
  ASSERT_EQ(stat((out.path() / file.unfinishedName()).c_str(), &reserved), 0);
  EXPECT_EQ(reserved.st_size, 0);  // the length stays what was written

  const std::vector<unsigned char> bytes(5000, 0x5A);
  ASSERT_EQ(file.Write(bytes.data(), bytes.size(), &error), WriteError::kNone);
  ASSERT_EQ(file.Close(&error), WriteError::kNone) << error;
  ASSERT_EQ(file.Finish("x.bin", false, &error), NameError::kNone) << error;
  struct stat closed {};
  ASSERT_EQ(stat((out.path() / "x.bin").c_str(), &closed), 0);
  EXPECT_EQ(ReadWholeFile(out.path() / "x.bin"), bytes);
  EXPECT_LT(std::uint64_t(closed.st_blocks) * 512, 1u << 20);
  if (std::uint64_t(reserved.st_blocks) * 512 < kRoom) {
    GTEST_SKIP() << "this file system set no room aside";
  }
}
#endif

}  // namespace
}  // namespace zorva
