// What a scan holds beyond the index: titles whose slot was reused, pieces
// of no title, and the piece numbers found per id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"
#include "extract/title_survey.h"
#include "tests/cache_fixture.h"

namespace zorva {
namespace {

using test_support::CacheFixture;
using test_support::kAsfStart;
using test_support::kFlvStart;
using test_support::kRealMediaStart;
using Pieces = std::vector<std::uint32_t>;

TEST(TitleSurveyTest, FindsUnindexedTitlesOrphanPiecesAndPiecesPresent) {
  CacheFixture fixture;
  // Slot 1 once named "lost"; "newer" took it over.
  fixture.Slot(0, "keep", "mms://h.example/keep.rm")
      .Slot(1, "newer", "mms://h.example/newer.flv")
      .Block(0, "keep", 0, kRealMediaStart)
      .Block(1, "keep", 2)
      .Block(3, "lost", 0, kFlvStart)
      .Block(5, "lost", 1)
      .Block(6, "lost", 2)
      .Block(7, "lost", 0, kFlvStart)  // a second head block: not a title
      .Block(8, "orph", 5)
      .Block(9, "orph", 4)
      .Block(10, "orph", 5)  // the same piece twice counts once
      .Block(11, "gone", 0, kAsfStart);
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  TitleSurvey survey = SurveyTitles(scanner);

  std::vector<std::string> unindexed;
  for (std::size_t position : survey.unindexed) {
    unindexed.push_back(scanner.headBlocks()[position].id);
  }
  EXPECT_EQ(unindexed, (std::vector<std::string>{"lost", "gone"}));
  EXPECT_EQ(scanner.headBlocks()[survey.unindexed[0]].offset,
            test_support::BlockOffset(3));
  EXPECT_TRUE(survey.IsUnindexed(scanner, "lost"));
  EXPECT_FALSE(survey.IsUnindexed(scanner, "keep"));
  EXPECT_FALSE(survey.IsUnindexed(scanner, "orph"));

  ASSERT_EQ(survey.orphanPieces.size(), 1u);
  EXPECT_EQ(survey.orphanPieces[0].id, "orph");
  EXPECT_EQ(survey.orphanPieces[0].pieces, (Pieces{4, 5}));
  EXPECT_EQ(survey.orphanPieces[0].bytes, 2u * kPayloadSize);

  EXPECT_EQ(survey.PiecesPresent("keep"), (Pieces{0, 2}));
  EXPECT_EQ(survey.PiecesPresent("lost"), (Pieces{0, 1, 2}));
  EXPECT_EQ(survey.PiecesPresent("newer"), Pieces{});
  // Zeroed blocks are free space, not a title with an empty id.
  EXPECT_EQ(survey.PiecesPresent(""), Pieces{});

  ChainPlan plan = PlanUnindexedChain(scanner, "lost");
  ASSERT_NE(plan.headBlock, nullptr);
  EXPECT_EQ(plan.entry, nullptr);
  EXPECT_EQ(plan.blocks.size(), 3u);
  // An indexed id has no unindexed plan, and the indexed plan is unchanged.
  EXPECT_EQ(PlanUnindexedChain(scanner, "keep").headBlock, nullptr);
  EXPECT_EQ(PlanChain(scanner, "lost").entry, nullptr);
  EXPECT_TRUE(PlanChain(scanner, "lost").blocks.empty());
}

TEST(TitleSurveyTest, OrphanBytesStopAtTheEndOfTheFile) {
  // The file ends 100 bytes into block 2's payload.
  CacheFixture fixture(test_support::BlockOffset(2) + kBlockHeaderSize + 100);
  fixture.Block(2, "tail", 7);
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  TitleSurvey survey = SurveyTitles(scanner);
  ASSERT_EQ(survey.orphanPieces.size(), 1u);
  EXPECT_EQ(survey.orphanPieces[0].pieces, Pieces{7});
  EXPECT_EQ(survey.orphanPieces[0].bytes, 100u);
}

}  // namespace
}  // namespace zorva
