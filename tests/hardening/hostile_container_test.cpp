// Files that are not the caches the tool expects: too short, other files
// renamed to ".pgf", an index that fills the whole file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract/save_session.h"
#include "tests/cache_fixture.h"
#include "tests/hardening/hardening_support.h"

namespace zorva {
namespace {

using test_support::Bytes;
using test_support::FilesIn;
using test_support::WatchedSave;

// Every one of the 113025 slot positions of a 1 GiB file holds a valid slot
// with its own id and name, generated on demand.
class IndexEverywhere : public ByteSource {
 public:
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    auto* out = static_cast<unsigned char*>(buffer);
    std::memset(out, 0, count);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t fromEnd = kContainerSize - (offset + i) - 1;
      std::uint64_t slot = fromEnd / kIndexSlotSize;
      std::uint64_t inSlot = kIndexSlotSize - 1 - fromEnd % kIndexSlotSize;
      std::string head = "IDIX" + std::to_string(slot);
      std::string url = "mms://h/n" + std::to_string(slot) + ".flv";
      if (inSlot < head.size()) {
        out[i] = static_cast<unsigned char>(head[inSlot]);
      } else if (inSlot >= kUrlFieldOffset &&
                 inSlot - kUrlFieldOffset < url.size()) {
        out[i] = static_cast<unsigned char>(url[inSlot - kUrlFieldOffset]);
      }
    }
    return count;
  }
  std::uint64_t Size() const override { return kContainerSize; }
};

TEST(HostileContainerTest, IndexFillingTheWholeFile) {
  ZorvaCacheParser scanner(std::make_unique<IndexEverywhere>());
  ASSERT_TRUE(scanner.Parse());
  // The lowest URL field sits 3300 bytes into the file; its slot would start
  // before the file, which ends the index there.
  const std::size_t slots = (kFirstUrlOffset - 3300) / kIndexSlotSize;
  ASSERT_EQ(scanner.entries().size(), slots);
  EXPECT_EQ(scanner.entries().front().id, "0");
  EXPECT_EQ(scanner.entries().back().id, std::to_string(slots - 1));
  EXPECT_EQ(scanner.entries().back().name, "n" + std::to_string(slots - 1) + ".flv");
  EXPECT_EQ(scanner.dataLimit(), 3300u - 1024u);
  EXPECT_EQ(scanner.BlockPositions().size(), 1u);

  WatchedSave save;
  ExtractResult result = SaveSession(scanner, save.dir(), 936).ExtractEntry("7");
  EXPECT_EQ(result.status, ExtractStatus::kNotComplete);
  EXPECT_EQ(FilesIn(save.dir()), std::vector<std::string>());
}

// Small files of any content: scanned without error, no title, nothing to
// save.
TEST(HostileContainerTest, SmallFilesHoldNoTitle) {
  Bytes headBlockOnly(kFirstBlockOffset + kBlockHeaderSize + 8, 0);
  std::memcpy(&headBlockOnly[kFirstBlockOffset + kBlockHeaderSize], "FLV", 3);
  std::memcpy(&headBlockOnly[kFirstBlockOffset + kBlockIdOffset], "x", 1);
  Bytes allSlots(4 * kIndexSlotSize);
  for (std::size_t i = 0; i + 4 <= allSlots.size(); i += 4) {
    std::memcpy(&allSlots[i], "IDIX", 4);
  }
  const struct {
    const char* label;
    Bytes bytes;
    std::size_t headBlocks;
  } cases[] = {
      {"empty", {}, 0},
      {"one byte", {0x2E}, 0},
      {"header only", Bytes(kFirstBlockOffset, 0xFF), 0},
      {"signature cut short", Bytes(headBlockOnly.begin(), headBlockOnly.end() - 6), 0},
      {"head block without index", headBlockOnly, 1},
      {"magic everywhere", allSlots, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZorvaCacheParser scanner(std::make_unique<MemoryByteSource>(c.bytes));
    ASSERT_TRUE(scanner.Parse());
    EXPECT_TRUE(scanner.entries().empty());
    EXPECT_EQ(scanner.headBlocks().size(), c.headBlocks);
    WatchedSave save;
    ExtractResult result = SaveSession(scanner, save.dir(), 936).ExtractEntry("x");
    EXPECT_EQ(result.status, ExtractStatus::kNoEntry);
    EXPECT_EQ(save.StrayItems(), std::vector<std::string>());
    EXPECT_EQ(FilesIn(save.dir()), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace zorva
