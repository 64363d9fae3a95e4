// The join a save across missing pieces would make of a title of a scanned
// cache, planned without writing (what the window's details area shows).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"
#include "extract/title_pieces.h"
#include "tests/cache_fixture.h"

namespace zorva {
namespace {

using test_support::CacheFixture;
using test_support::PieceOf;

// The four pieces of the shared FLV clip as title "F", its piece `lost`
// left out (none when out of range), piece k at block 10 + k.
CacheFixture ClipCache(const test_support::FlvClip& clip, int lost) {
  CacheFixture cache;
  cache.Slot(0, "F", "mms://host.example/clip.flv");
  for (std::uint16_t piece = 0; piece < 4; ++piece) {
    if (piece != lost) cache.Block(10 + piece, "F", piece, PieceOf(clip.bytes, piece));
  }
  return cache;
}

TEST(TitleJoinTest, PlansTheJoinOfATitleWithAGapAndNamesItsRuns) {
  const test_support::FlvClip clip = test_support::MakeFlvClip();
  const CacheFixture fixture = ClipCache(clip, 1);
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  const ChainPlan plan = PlanChain(scanner, "F");
  int piecesRead = 0;
  const auto join =
      PlanTitleJoin(scanner, plan, [&piecesRead] {
        ++piecesRead;
        return true;
      });
  ASSERT_TRUE(join.has_value());
  EXPECT_EQ(join->runFirstPieces, (std::vector<std::uint64_t>{0, 2}));
  ASSERT_EQ(join->plan.gaps.size(), 1u);
  EXPECT_EQ(join->plan.gaps[0].firstMissingPiece, 1u);
  EXPECT_EQ(join->plan.gaps[0].missingPieces, 1u);
  ASSERT_EQ(join->plan.ranges.size(), 2u);
  EXPECT_EQ(join->plan.ranges[1].segment, 1u);
  EXPECT_GT(join->plan.bytesWritten, plan.bytes);
  EXPECT_LT(join->plan.bytesWritten, clip.bytes.size());
  // Each read of a piece is told; three pieces are present.
  EXPECT_GE(piecesRead, 3);
}

// A window stops the reading when the user moves on: no more pieces are
// read, and no plan is made of the pieces left unread.
TEST(TitleJoinTest, AStoppedJoinReadsNoMoreAndPlansNothing) {
  const test_support::FlvClip clip = test_support::MakeFlvClip();
  const CacheFixture fixture = ClipCache(clip, 1);
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  const ChainPlan plan = PlanChain(scanner, "F");
  for (int allowed : {0, 1, 2}) {
    int asked = 0;
    const auto join =
        PlanTitleJoin(scanner, plan, [&] { return asked++ < allowed; });
    EXPECT_FALSE(join.has_value()) << "allowed " << allowed;
    EXPECT_EQ(asked, allowed + 1) << "allowed " << allowed;
  }
}

TEST(TitleJoinTest, NothingToJoinWithoutARunAfterAGap) {
  const test_support::FlvClip clip = test_support::MakeFlvClip();
  for (int lost : {-1, 3}) {  // whole; its last piece lost
    const CacheFixture fixture = ClipCache(clip, lost);
    ZorvaCacheParser scanner(fixture.ToSource());
    ASSERT_TRUE(scanner.Parse());
    EXPECT_FALSE(PlanTitleJoin(scanner, PlanChain(scanner, "F")).has_value())
        << "lost " << lost;
  }
  // No first piece, no chain: nothing to join either.
  const CacheFixture fixture = ClipCache(clip, 0);
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  EXPECT_FALSE(PlanTitleJoin(scanner, PlanChain(scanner, "F")).has_value());
}

}  // namespace
}  // namespace zorva
