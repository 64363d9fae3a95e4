// The media facts of one title of a scanned cache: its chain of pieces, as
// extraction would write them, handed to the media reader.
#ifndef ZORVA_MEDIA_TITLE_MEDIA_H_
#define ZORVA_MEDIA_TITLE_MEDIA_H_

#include <functional>
#include <optional>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"
#include "media/media_join.h"
#include "media/media_reader.h"

namespace zorva {
namespace media {

// The pieces of `plan` read from `scanner`; `plan` must come from PlanChain
// on the same scanner and outlive the result.
MediaPieces TitlePieces(ZorvaCacheParser& scanner, const ChainPlan& plan);

// Reads the media facts of the title that `plan` chains. A plan without a
// head block (the first piece is missing) gives nullopt. A stream that
// does not tell its length (live) but whose pieces go on after a gap is
// partial, with the gap's first piece as firstMissingPiece.
// `beforeEachPiece`, when given, runs before each piece is read (a window
// handles its messages there); once it returns false no more are read.
std::optional<MediaInfo> ReadTitleMedia(
    ZorvaCacheParser& scanner, const ChainPlan& plan,
    const std::function<bool()>& beforeEachPiece = {});

// What a save across missing pieces would write of the title that `plan`
// chains, planned without writing: the join of its runs of pieces, and the
// first piece number of each run (the plan's ranges index them).
struct TitleJoin {
  JoinPlan plan;
  std::vector<std::uint64_t> runFirstPieces;
};

// nullopt when the title has no run after a gap (nothing to join). Reads
// the pieces the join walks, up to every piece present; `afterEachPiece`,
// when given, is called after each piece read (a window pumps its messages
// there).
std::optional<TitleJoin> PlanTitleJoin(
    ZorvaCacheParser& scanner, const ChainPlan& plan,
    const std::function<void()>& afterEachPiece = {});

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_TITLE_MEDIA_H_
