#include "extract/save_figures.h"

#include <algorithm>

namespace zorva {

SavedShare ShareSaved(const media::MediaInfo& info) {
  SavedShare share;
  if (info.state == media::MediaState::kComplete) {
    share.measure = SavedShare::Measure::kWhole;
    share.percent = 100;
    return share;
  }
  if (info.state == media::MediaState::kUnknown) return share;
  // A declared duration shorter than what is saved is out of date: the
  // bytes tell the share instead.
  if (info.savedSeconds && info.durationSeconds && *info.durationSeconds > 0 &&
      *info.savedSeconds <= *info.durationSeconds) {
    share.measure = SavedShare::Measure::kSeconds;
    share.saved = *info.savedSeconds;
    share.total = *info.durationSeconds;
  } else if (info.totalBytes && *info.totalBytes > 0) {
    share.measure = SavedShare::Measure::kBytes;
    share.saved = static_cast<double>(info.savedBytes);
    share.total = static_cast<double>(*info.totalBytes);
  } else {
    share.measure = SavedShare::Measure::kBeforeGap;
    share.saved = static_cast<double>(info.savedBytes);
    return share;
  }
  // Clamped before it becomes an int: a total near zero gives a share no
  // int holds.
  const double percent = 100.0 * share.saved / share.total;
  share.percent = static_cast<int>(std::max(0.0, std::min(percent, 99.0)));
  return share;
}

std::uint64_t RealBytes(const media::MediaInfo& info) {
  return info.totalBytes ? *info.totalBytes : info.savedBytes;
}

std::optional<double> SecondsLostToGaps(const ExtractResult& result) {
  double lost = 0;
  for (const auto& gap : result.gaps) {
    if (!gap.secondsLost) return std::nullopt;
    lost += *gap.secondsLost;
  }
  return lost;
}

}  // namespace zorva
