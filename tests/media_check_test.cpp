// The check and the repair plan of media files on disk, on an FLV built
// inline (tests/support's keyframe FLV) with one kind of damage per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_check.h"
#include "media/media_join.h"
#include "tests/support/test_support.h"

namespace zorva {
namespace {

using Bytes = std::vector<unsigned char>;
using media::Verdict;

constexpr std::uint32_t kTags = 50;
constexpr std::size_t kTagBytes = 11 + 20000 + 4;

// Small pieces, so that tags cross the readers' piece boundaries.
media::MediaFile InMemory(const Bytes& bytes) {
  media::MediaFile file;
  file.size = bytes.size();
  file.pieceBytes = 4096;
  file.read = [&bytes](std::uint64_t offset, unsigned char* buffer,
                       std::size_t count) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t take =
        std::min<std::size_t>(count, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, take);
    return take;
  };
  return file;
}

Bytes Repaired(const Bytes& bytes, const media::RepairPlan& plan) {
  Bytes out;
  const media::MediaFile file = InMemory(bytes);
  EXPECT_TRUE(media::WriteRepair(file, plan, [&](const unsigned char* data,
                                                 std::size_t size) {
    out.insert(out.end(), data, data + size);
    return true;
  }));
  return out;
}

// The clip with onMetaData's filesize set to `size`, as metadata written
// early or copied from another file says.
Bytes WithDeclaredSize(Bytes clip, double size) {
  const std::string name = "filesize";
  auto at = std::search(clip.begin(), clip.end(), name.begin(), name.end());
  EXPECT_NE(at, clip.end());
  at += name.size() + 1;  // the name, then the number's marker
  std::uint64_t bits;
  std::memcpy(&bits, &size, sizeof bits);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * (7 - i)));
  return clip;
}

struct Case {
  const char* name;
  Bytes bytes;
  Verdict verdict;
  std::uint64_t trailingBytes;
  std::size_t damagedStretches;
};

std::vector<Case> Cases() {
  const Bytes clip = test_support::KeyframeFlv(kTags);
  Bytes stale = clip;
  stale.insert(stale.end(), 5000, 0xAB);
  const Bytes cut(clip.begin(), clip.end() - 7000);
  Bytes overwritten = clip;
  std::memset(&overwritten[300000], 0x55, 60000);
  Bytes brokenHeader = {'F', 'L', 'V', 1, 1, 0, 0, 0, 2, 0, 0, 0, 0};
  const Bytes headerAlone(clip.begin(), clip.begin() + 13);
  const std::string text = "Recovered from the old laptop.\n";
  // A filesize at a tag's end, and one inside a tag, with stale bytes
  // after the stream; and a true filesize followed by another recording's
  // tags (their times start again), which are no part of the stream.
  const std::size_t firstVideoTag = clip.size() - kTags * kTagBytes;
  const Bytes halfDeclared =
      WithDeclaredSize(clip, static_cast<double>(firstVideoTag + 20 * kTagBytes));
  Bytes midTagDeclared = WithDeclaredSize(clip, static_cast<double>(clip.size() / 2 + 777));
  midTagDeclared.insert(midTagDeclared.end(), 5000, 0xAB);
  Bytes another = clip;
  another.insert(another.end(), clip.begin() + firstVideoTag, clip.end());
  return {
      {"whole, without a keyframe index", clip, Verdict::kNoIndex, 0, 0},
      {"stale bytes after the end", stale, Verdict::kTrailingBytes, 5000, 0},
      {"cut inside its last tag", cut, Verdict::kTruncated, 0, 0},
      {"a stretch overwritten", overwritten, Verdict::kDamaged, 0, 1},
      {"a header that fails its checks", brokenHeader, Verdict::kDamaged, 0, 1},
      // A header alone is no stream: the file ends before its first tag.
      {"the 13 bytes of the header alone", headerAlone, Verdict::kTruncated, 0, 0},
      {"a filesize at a tag's end, half the tags'", halfDeclared, Verdict::kStaleHeader, 0, 0},
      {"a filesize inside a tag, stale bytes after", midTagDeclared,
       Verdict::kStaleHeader, 5000, 0},
      {"another recording's tags after the end", another, Verdict::kTrailingBytes,
       kTags * kTagBytes, 0},
      {"text", Bytes(text.begin(), text.end()), Verdict::kNotMedia, 0, 0},
      {"empty", Bytes(), Verdict::kNotMedia, 0, 0},
  };
}

TEST(MediaCheckTest, GivesTheVerdictOfEachKindOfDamage) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const media::FileCheck check = media::CheckMedia(InMemory(c.bytes));
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.trailingBytes, c.trailingBytes);
    EXPECT_EQ(check.damaged.size(), c.damagedStretches);
    EXPECT_EQ(check.fileBytes, c.bytes.size());
    EXPECT_LE(check.realBytes, c.bytes.size());
  }
}

TEST(MediaCheckTest, FindsTheDamagedStretchAndTheTimeThere) {
  Bytes file = test_support::KeyframeFlv(kTags);
  std::memset(&file[300000], 0x55, 60000);
  const media::FileCheck check = media::CheckMedia(InMemory(file));
  ASSERT_EQ(check.damaged.size(), 1u);
  const media::DamagedStretch& stretch = check.damaged[0];
  // From the tag holding the first bad byte to the first tag after the last.
  EXPECT_LE(stretch.offset, 300000u);
  EXPECT_GT(stretch.offset + kTagBytes, 300000u);
  EXPECT_GE(stretch.offset + stretch.bytes, 360000u);
  EXPECT_LT(stretch.offset + stretch.bytes, 360000u + kTagBytes);
  ASSERT_TRUE(stretch.atSeconds && stretch.secondsLost);
  // Tags 14 to 17 hold bad bytes: four frames of 40 ms are lost.
  EXPECT_NEAR(*stretch.atSeconds, 0.52, 0.001);
  EXPECT_NEAR(*stretch.secondsLost, 0.16, 0.001);
  EXPECT_EQ(check.realBytes, file.size());
}

TEST(MediaRepairTest, CutsStaleBytesAndGivesTheStreamBack) {
  const Bytes clip = test_support::KeyframeFlv(kTags);
  Bytes stale = clip;
  stale.insert(stale.end(), 5000, 0xAB);
  const media::RepairPlan plan = media::PlanRepair(InMemory(stale), false);
  EXPECT_FALSE(plan.unchanged);
  EXPECT_EQ(plan.staleBytesCut, 5000u);
  EXPECT_FALSE(plan.rewritten);
  EXPECT_EQ(Repaired(stale, plan), clip);
}

// A header that says less than the stream holds loses nothing: every tag
// is kept and the copy's header says what it holds.
TEST(MediaRepairTest, KeepsAStreamThatRunsPastItsHeaderWhole) {
  const Bytes clip = test_support::KeyframeFlv(kTags);
  const Bytes stale = WithDeclaredSize(clip, static_cast<double>(clip.size() / 2 + 777));
  const media::RepairPlan plan = media::PlanRepair(InMemory(stale), false);
  EXPECT_EQ(plan.check.verdict, Verdict::kStaleHeader);
  EXPECT_EQ(plan.check.realBytes, clip.size());
  ASSERT_TRUE(plan.check.realSeconds);
  EXPECT_NEAR(*plan.check.realSeconds, (kTags - 1) * 0.04, 0.001);
  EXPECT_TRUE(plan.rewritten);
  const Bytes repaired = Repaired(stale, plan);
  const media::FileCheck again = media::CheckMedia(InMemory(repaired));
  EXPECT_EQ(again.verdict, Verdict::kOk);
  EXPECT_EQ(again.declaredBytes, repaired.size());
  // Every tag of the stream is in the copy, after its new header.
  EXPECT_TRUE(std::equal(clip.end() - kTags * kTagBytes, clip.end(),
                         repaired.end() - kTags * kTagBytes));
}

TEST(MediaRepairTest, CopiesAFileThatNeedsNothingUnchanged) {
  const Bytes clip = test_support::KeyframeFlv(kTags);
  const media::RepairPlan plan = media::PlanRepair(InMemory(clip), true);
  EXPECT_TRUE(plan.unchanged);
  EXPECT_EQ(Repaired(clip, plan), clip);
}

TEST(MediaRepairTest, CutsATruncatedFileAfterItsLastWholeTag) {
  const Bytes clip = test_support::KeyframeFlv(kTags);
  const Bytes cut(clip.begin(), clip.end() - 7000);
  const media::RepairPlan plan = media::PlanRepair(InMemory(cut), false);
  const Bytes repaired = Repaired(cut, plan);
  EXPECT_TRUE(plan.rewritten);
  EXPECT_TRUE(plan.indexRebuilt);
  EXPECT_EQ(plan.unfinishedBytesCut, kTagBytes - 7000);
  EXPECT_TRUE(media::WalksToItsEnd(repaired.data(), repaired.size()));
  // Checked again, the copy declares what it holds, with an index.
  const media::FileCheck again = media::CheckMedia(InMemory(repaired));
  EXPECT_EQ(again.verdict, Verdict::kOk);
  EXPECT_EQ(again.declaredBytes, repaired.size());
  ASSERT_TRUE(again.declaredSeconds && again.realSeconds);
  EXPECT_NEAR(*again.declaredSeconds, *again.realSeconds, 0.001);
}

TEST(MediaRepairTest, JoinsOverADamagedStretchOrEndsBeforeIt) {
  Bytes file = test_support::KeyframeFlv(kTags);
  std::memset(&file[300000], 0x55, 60000);
  const media::RepairPlan joined = media::PlanRepair(InMemory(file), true);
  EXPECT_EQ(joined.stretchesSkipped, 1u);
  const Bytes repaired = Repaired(file, joined);
  EXPECT_TRUE(media::WalksToItsEnd(repaired.data(), repaired.size()));
  ASSERT_TRUE(joined.secondsLost);
  EXPECT_NEAR(*joined.secondsLost, 0.16, 0.001);  // four 40 ms tags
  // One timeline: the times after the stretch moved back by the loss.
  const media::FileCheck again = media::CheckMedia(InMemory(repaired));
  EXPECT_EQ(again.verdict, Verdict::kOk);
  EXPECT_TRUE(again.jumps.empty());
  ASSERT_TRUE(again.declaredSeconds && again.realSeconds);
  EXPECT_NEAR(*again.declaredSeconds, *again.realSeconds, 0.05);

  const media::RepairPlan cut = media::PlanRepair(InMemory(file), false);
  ASSERT_TRUE(cut.cutAtDamage);
  EXPECT_EQ(cut.ranges.size(), 1u);
  EXPECT_EQ(cut.ranges[0].length, *cut.cutAtDamage);
  const Bytes before = Repaired(file, cut);
  EXPECT_TRUE(media::WalksToItsEnd(before.data(), before.size()));
}

TEST(MediaRepairTest, RefusesWhatCannotBeRepaired) {
  for (const Case& c : Cases()) {
    if (c.verdict != Verdict::kNotMedia && c.bytes.size() > 100) continue;
    SCOPED_TRACE(c.name);
    const media::RepairPlan plan = media::PlanRepair(InMemory(c.bytes), true);
    EXPECT_FALSE(plan.repairable);
    EXPECT_TRUE(plan.ranges.empty());
  }
}

}  // namespace
}  // namespace zorva
