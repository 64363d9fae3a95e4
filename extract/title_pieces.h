// A title of a scanned cache handed to the media readers: its chain of
// pieces, as extraction writes them, read from the cache a piece at a time.
#ifndef ZORVA_EXTRACT_TITLE_PIECES_H_
#define ZORVA_EXTRACT_TITLE_PIECES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/chain_search.h"
#include "media/media_join.h"
#include "media/media_reader.h"

namespace zorva {

// The payloads of `blocks` (`bytes` in all, the last one possibly short
// where the file ends), whose first holds piece `headPiece`, as the readers
// take them. `beforeEachPiece`, when given, runs before each piece is read;
// once it returns false that piece and the rest read as nothing. `blocks`
// and `scanner` must outlive the result.
media::MediaPieces BlockPieces(ZorvaCacheParser& scanner,
                               std::uint64_t headPiece,
                               const std::vector<std::uint32_t>& blocks,
                               std::uint64_t bytes,
                               std::function<bool()> beforeEachPiece = {});

// The pieces of `plan` read from `scanner`; `plan` must come from PlanChain
// on the same scanner and outlive the result.
media::MediaPieces TitlePieces(ZorvaCacheParser& scanner,
                               const ChainPlan& plan);

// The runs of pieces of `plan`'s title (PlanChainRuns), one segment each,
// in the same way. `runs` must outlive the result.
std::vector<media::MediaSegment> RunSegments(
    ZorvaCacheParser& scanner, const std::vector<ChainRun>& runs,
    const std::function<bool()>& beforeEachPiece = {});

// Reads the media facts of the title that `plan` chains. A plan without a
// head block (the first piece is missing) gives nullopt. A stream that
// does not tell its length (live) but whose pieces go on after a gap is
// partial, with the gap's first piece as firstMissingPiece.
// `beforeEachPiece`, when given, runs before each piece is read (a window
// handles its messages there); once it returns false no more are read.
std::optional<media::MediaInfo> ReadTitleMedia(
    ZorvaCacheParser& scanner, const ChainPlan& plan,
    const std::function<bool()>& beforeEachPiece = {});

// What a save across missing pieces would write of the title that `plan`
// chains, planned without writing: the join of its runs of pieces, and the
// first piece number of each run (the plan's ranges index them).
struct TitleJoin {
  media::JoinPlan plan;
  std::vector<std::uint64_t> runFirstPieces;
};

// nullopt when the title has no run after a gap (nothing to join). Reads
// the pieces the join walks, up to every piece present; `beforeEachPiece`,
// when given, runs before each piece is read (a window handles its
// messages there); once it returns false no more are read and the result
// is nullopt.
std::optional<TitleJoin> PlanTitleJoin(
    ZorvaCacheParser& scanner, const ChainPlan& plan,
    const std::function<bool()>& beforeEachPiece = {});

}  // namespace zorva

#endif  // ZORVA_EXTRACT_TITLE_PIECES_H_
