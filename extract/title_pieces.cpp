#include "extract/title_pieces.h"

#include <algorithm>
#include <utility>

namespace zorva {

namespace {

// The bytes of piece `index` of a chain of `bytes` bytes: the last piece may
// end short where the file ends.
std::size_t PieceLength(std::uint64_t bytes, std::size_t index) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      kPayloadSize, bytes - std::uint64_t{kPayloadSize} * index));
}

}  // namespace

media::MediaPieces BlockPieces(ZorvaCacheParser& scanner,
                               std::uint64_t headPiece,
                               const std::vector<std::uint32_t>& blocks,
                               std::uint64_t bytes,
                               std::function<bool()> beforeEachPiece) {
  media::MediaPieces pieces;
  pieces.headPiece = headPiece;
  pieces.count = blocks.size();
  pieces.bytes = bytes;
  pieces.pieceBytes = kPayloadSize;
  pieces.read = [&scanner, &blocks, bytes,
                 before = beforeEachPiece](std::size_t index,
                                           unsigned char* buffer) {
    if (index >= blocks.size() || (before && !before())) return std::size_t{0};
    return scanner.ReadPayload(blocks[index], PieceLength(bytes, index),
                               buffer);
  };
  // Parts of a piece ask `before` once per piece, as whole reads do: a
  // reader moving on through one piece is still reading that piece.
  pieces.readPart = [&scanner, &blocks, bytes,
                     before = std::move(beforeEachPiece),
                     asked = std::optional<std::size_t>()](
                        std::size_t index, std::size_t within,
                        std::size_t count, unsigned char* buffer) mutable {
    if (index >= blocks.size()) return std::size_t{0};
    if (before && asked != index) {
      if (!before()) return std::size_t{0};
      asked = index;
    }
    const std::size_t length = PieceLength(bytes, index);
    if (within >= length) return std::size_t{0};
    return scanner.ReadPayloadPart(blocks[index], within,
                                   std::min(count, length - within), buffer);
  };
  return pieces;
}

media::MediaPieces TitlePieces(ZorvaCacheParser& scanner,
                               const ChainPlan& plan) {
  return BlockPieces(scanner, plan.headBlock ? plan.headBlock->piece : 0,
                     plan.blocks, plan.bytes);
}

std::vector<media::MediaSegment> RunSegments(
    ZorvaCacheParser& scanner, const std::vector<ChainRun>& runs,
    const std::function<bool()>& beforeEachPiece) {
  std::vector<media::MediaSegment> segments;
  for (const ChainRun& run : runs) {
    segments.push_back(BlockPieces(scanner, run.firstPiece, run.blocks,
                                   run.bytes, beforeEachPiece));
  }
  return segments;
}

std::optional<media::MediaInfo> ReadTitleMedia(
    ZorvaCacheParser& scanner, const ChainPlan& plan,
    const std::function<bool()>& beforeEachPiece) {
  if (!plan.headBlock || plan.blocks.empty()) return std::nullopt;
  media::MediaInfo info = media::ReadMedia(
      BlockPieces(scanner, plan.headBlock->piece, plan.blocks, plan.bytes,
                  beforeEachPiece));
  // A stream that does not tell its length looks whole up to its first
  // gap; pieces the cache holds after the gap say it goes on.
  if (info.state == media::MediaState::kUnknown &&
      info.format != media::MediaFormat::kNone) {
    const std::vector<ChainRun> runs = PlanChainRuns(scanner, plan);
    if (runs.size() > 1) {
      info.state = media::MediaState::kPartial;
      info.firstMissingPiece =
          std::uint64_t{runs[0].firstPiece} + runs[0].blocks.size();
    }
  }
  return info;
}

std::optional<TitleJoin> PlanTitleJoin(
    ZorvaCacheParser& scanner, const ChainPlan& plan,
    const std::function<bool()>& beforeEachPiece) {
  const std::vector<ChainRun> runs = PlanChainRuns(scanner, plan);
  if (runs.size() < 2) return std::nullopt;
  TitleJoin join;
  for (const ChainRun& run : runs) join.runFirstPieces.push_back(run.firstPiece);
  bool stopped = false;
  std::function<bool()> asked;
  if (beforeEachPiece) {
    asked = [&beforeEachPiece, &stopped] {
      if (!stopped && !beforeEachPiece()) stopped = true;
      return !stopped;
    };
  }
  // `runs` outlives the segments: the plan is made before it goes.
  join.plan = media::PlanJoin(RunSegments(scanner, runs, asked));
  // A plan of pieces left unread would name gaps that are not there.
  if (stopped) return std::nullopt;
  return join;
}

}  // namespace zorva
