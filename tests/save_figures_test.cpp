/*
 * Checks how the figures of a partly saved stream become a percentage, and how the seconds lost to
 * gaps add up. Info packs bare numbers into a MediaInfo, ShareSaved chooses a measure from them,
 * and each table row states the measure, percent, saved amount and total it must give. The gap
 * test needs only an ExtractResult.
 */
#include "extract/save_figures.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

using media::MediaInfo;
using media::MediaState;
using Measure = SavedShare::Measure;

MediaInfo Info(MediaState state, std::optional<std::uint64_t> totalBytes,
               std::uint64_t savedBytes, std::optional<double> duration,
               std::optional<double> savedSeconds) {
  MediaInfo info;
  info.state = state;
  info.totalBytes = totalBytes;
  info.savedBytes = savedBytes;
  info.durationSeconds = duration;
  info.savedSeconds = savedSeconds;
  return info;
}

TEST(SavedShareTest, ShareByTheBestMeasureTheStreamGives) {
  struct Case {
    const char* what;
    MediaInfo info;
    Measure measure;
    int percent;
    double saved;
    double total;
  };
  // Seconds win over bytes when both are known: 12 of 40 gives 30, where 100 of 1000 bytes would
  // give 10. A partial stream stops at 99, even at 40 of 40 seconds or 900 bytes of 1.
  const Case cases[] = {
      {"whole", Info(MediaState::kComplete, 100, 100, 40.0, 40.0),
       Measure::kWhole, 100, 0, 0},
      {"no length", Info(MediaState::kUnknown, std::nullopt, 70, std::nullopt,
                         std::nullopt),
       Measure::kUnknown, -1, 0, 0},
      {"seconds first", Info(MediaState::kPartial, 1000, 100, 40.0, 12.0),
       Measure::kSeconds, 30, 12.0, 40.0},
      {"bytes without seconds",
       Info(MediaState::kPartial, 1000, 250, std::nullopt, std::nullopt),
       Measure::kBytes, 25, 250, 1000},
      {"partial never 100", Info(MediaState::kPartial, 1000, 1000, 40.0, 40.0),
       Measure::kSeconds, 99, 40.0, 40.0},
      {"unknown length before a gap",
       Info(MediaState::kPartial, std::nullopt, 300, std::nullopt, 5.0),
       Measure::kBeforeGap, -1, 300, 0},
      // A header duration below what is saved is out of date: bytes tell.
      {"a duration of a nanosecond",
       Info(MediaState::kPartial, 1000, 400, 1e-9, 6.3),
       Measure::kBytes, 40, 400, 1000},
      {"a total too small for an int's share",
       Info(MediaState::kPartial, 1, 900, std::nullopt, std::nullopt),
       Measure::kBytes, 99, 900, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SavedShare share = ShareSaved(c.info);
    EXPECT_EQ(share.measure, c.measure);
    // -1 means no share can be told, as opposed to 0 percent.
    EXPECT_EQ(share.percent, c.percent);
    EXPECT_DOUBLE_EQ(share.saved, c.saved);
    EXPECT_DOUBLE_EQ(share.total, c.total);
  }
}

TEST(SavedShareTest, GapsLoseTheSumOfTheirSecondsOrAnUnknown) {
  ExtractResult result;
  // No gaps is a known loss of zero, not an unknown one.
  EXPECT_EQ(SecondsLostToGaps(result), 0.0);
  result.gaps.resize(2);
  result.gaps[0].secondsLost = 1.5;
  result.gaps[1].secondsLost = 2.0;
  EXPECT_EQ(SecondsLostToGaps(result), 3.5);
  // One gap of unknown length makes the whole sum unknown; the 1.5 still known is not reported
  // alone.
  result.gaps[1].secondsLost.reset();
  EXPECT_FALSE(SecondsLostToGaps(result).has_value());
}

}  // namespace
}  // namespace zorva
