// What a save holds of a title's stream, and what the gaps of a joined
// save lost: the figures, worked out once, for each front end to put in
// its own words.
#ifndef ZORVA_EXTRACT_SAVE_FIGURES_H_
#define ZORVA_EXTRACT_SAVE_FIGURES_H_

#include <cstdint>
#include <optional>

#include "extract/save_session.h"
#include "media/media_reader.h"

namespace zorva {

// The share of its stream a save holds.
struct SavedShare {
  enum class Measure {
    kWhole,      // the whole stream
    kUnknown,    // the stream does not say how long it is
    kSeconds,    // `saved` of `total` seconds
    kBytes,      // `saved` of `total` bytes
    kBeforeGap,  // a stream of unknown length with a gap: `saved` bytes
                 // before it, of a whole not known
  };
  Measure measure = Measure::kUnknown;
  // 100 for the whole stream, 0 to 99 by seconds or bytes (a partial
  // title never shows 100), -1 when the whole is not known.
  int percent = -1;
  double saved = 0;
  double total = 0;
};

SavedShare ShareSaved(const media::MediaInfo& info);

// The stream's real length: declared, or, when it says none, where the
// walk found its end.
std::uint64_t RealBytes(const media::MediaInfo& info);

// The seconds the gaps of a joined save lost together; unknown when one
// gap's loss is.
std::optional<double> SecondsLostToGaps(const ExtractResult& result);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_SAVE_FIGURES_H_
