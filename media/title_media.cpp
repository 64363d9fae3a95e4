/*
 * Presents a title's chained blocks to the media code as callbacks that fetch one piece at a time
 * through the scanner. One path offers the whole chain as a single sequence, reads its facts and
 * then checks an unknown state against the chain's runs. The other gives each run its own segment
 * and plans a join over them. The callbacks hold references, so the scanner and the plan or runs
 * must outlive them.
 */
#include "media/title_media.h"

#include <algorithm>

namespace zorva {
namespace media {

MediaPieces TitlePieces(ZorvaCacheParser& scanner, const ChainPlan& plan) {
  MediaPieces pieces;
  // ReadTitleMedia never gets the 0 fallback, as it returns early without a head block.
  pieces.headPiece = plan.headBlock ? plan.headBlock->piece : 0;
  pieces.count = plan.blocks.size();
  pieces.bytes = plan.bytes;
  pieces.pieceBytes = kPayloadSize;
  pieces.read = [&scanner, &plan](std::size_t index, unsigned char* buffer) {
    if (index >= plan.blocks.size()) return std::size_t{0};
    // The plan's last piece may end short where the file ends.
    const std::uint64_t before = std::uint64_t{kPieceBytes} * index;
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(kPieceBytes, plan.bytes - before));
    return scanner.ReadPayload(plan.blocks[index], wanted, buffer);
  };
  return pieces;
}

std::optional<MediaInfo> ReadTitleMedia(
    ZorvaCacheParser& scanner, const ChainPlan& plan,
    const std::function<bool()>& beforeEachPiece) {
  if (!plan.headBlock || plan.blocks.empty()) return std::nullopt;
  MediaPieces pieces = TitlePieces(scanner, plan);
  if (beforeEachPiece) {
    // Copied first, because the wrapper replaces `pieces.read` and must still reach the original
    // callback.
    ReadPiece read = pieces.read;
    pieces.read = [read, &beforeEachPiece](std::size_t index,
                                           unsigned char* buffer) {
      return beforeEachPiece() ? read(index, buffer) : std::size_t{0};
    };
  }
  MediaInfo info = ReadMedia(pieces);
  // A stream that does not tell its length looks whole up to its first
  // gap; pieces the cache holds after the gap say it goes on.
  if (info.state == MediaState::kUnknown && info.format != MediaFormat::kNone) {
    const std::vector<ChainRun> runs = PlanChainRuns(scanner, plan);
    if (runs.size() > 1) {
      info.state = MediaState::kPartial;
      // The first run's start plus its length: a run from piece 0 with 5 blocks gives 5.
      info.firstMissingPiece = std::uint64_t{runs[0].firstPiece} + runs[0].blocks.size();
    }
  }
  return info;
}

std::optional<TitleJoin> PlanTitleJoin(
    ZorvaCacheParser& scanner, const ChainPlan& plan,
    const std::function<void()>& afterEachPiece) {
  const std::vector<ChainRun> runs = PlanChainRuns(scanner, plan);
  if (runs.size() < 2) return std::nullopt;
  TitleJoin join;
  std::vector<MediaSegment> segments;
  // `run` refers to the vector's element, so the reference captured below stays valid after the
  // iteration ends.
  for (const ChainRun& run : runs) {
    // Pushed in step with `segments`, so one index names the same run in both.
    join.runFirstPieces.push_back(run.firstPiece);
    MediaSegment segment;
    segment.headPiece = run.firstPiece;
    segment.count = run.blocks.size();
    segment.bytes = run.bytes;
    segment.pieceBytes = kPayloadSize;
    // `runs` outlives the segments: the plan is made before it goes.
    segment.read = [&scanner, &run, &afterEachPiece](std::size_t index,
                                                     unsigned char* buffer) {
      if (index >= run.blocks.size()) return std::size_t{0};
      const std::size_t wanted = static_cast<std::size_t>(
          std::min<std::uint64_t>(kPayloadSize,
                                  run.bytes - std::uint64_t{kPayloadSize} * index));
      const std::size_t got = scanner.ReadPayload(run.blocks[index], wanted, buffer);
      // Called even after a short read; it returns nothing, so it cannot stop the planning.
      if (afterEachPiece) afterEachPiece();
      return got;
    };
    segments.push_back(std::move(segment));
  }
  join.plan = PlanJoin(segments);
  return join;
}

}  // namespace media
}  // namespace zorva
