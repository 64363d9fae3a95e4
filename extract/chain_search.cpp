#include "extract/chain_search.h"

#include <optional>
#include <utility>

namespace zorva {

namespace {

// The first head block and the first index entry with the id.
void FindHead(ZorvaCacheParser& scanner, const std::string& id,
              ChainPlan* plan) {
  for (const HeadBlock& head : scanner.headBlocks()) {
    if (head.id == id) {
      plan->headBlock = &head;
      break;
    }
  }
  for (const CacheEntry& entry : scanner.entries()) {
    if (entry.id == id) {
      plan->entry = &entry;
      break;
    }
  }
}

// Where a walk stands between two runs: at the last piece it found, going
// its last way.
struct WalkPosition {
  long at = 0;
  long step = 1;
};

// The search for piece `expected` of `id` and those after it, by stepping
// through the block positions from `*walk` and turning at either end; it
// ends after running into both ends, one after the other, without finding
// the next piece. Runs on the headers the scan read once: each position is
// matched only against the expected piece. Leaves `*walk` at the last piece
// found, so that a later run resumes from there.
void WalkRun(const std::vector<BlockPosition>& positions,
             const std::string& id, std::uint32_t expected, WalkPosition* walk,
             std::vector<std::uint32_t>* blocks) {
  const long count = static_cast<long>(positions.size());
  auto outside = [count](long index) { return index < 0 || index >= count; };
  long here = walk->at;
  long direction = walk->step;
  long last = walk->at;
  int misses = 0;
  while (misses < 2 && !outside(here)) {
    const BlockPosition& position = positions[static_cast<std::size_t>(here)];
    if (position.readable && position.piece == expected &&
        position.id == id) {
      blocks->push_back(position.offset);
      ++expected;
      misses = 0;
      last = here;
      walk->at = here;
      walk->step = direction;
    }
    long next = here + direction;
    if (outside(next)) {
      ++misses;
      direction = -direction;
      next = last + direction;
      if (outside(next)) ++misses;
    }
    here = next;
  }
}

// A payload that runs past the end of the file is cut there, and the title
// ends with it: appending later pieces would misplace their bytes. Returns
// the bytes of `*blocks` and whether the end of the file cut them.
std::uint64_t ClipAtEndOfFile(const ZorvaCacheParser& scanner,
                              std::vector<std::uint32_t>* blocks,
                              bool* atEnd) {
  std::uint64_t bytes = 0;
  *atEnd = false;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const std::size_t inside = scanner.PayloadBytesInFile((*blocks)[i]);
    bytes += inside;
    if (inside < kPayloadSize) {
      blocks->resize(inside > 0 ? i + 1 : i);
      *atEnd = true;
      break;
    }
  }
  return bytes;
}

// The smallest piece number above `after` that a block of `id` holds.
std::optional<std::uint32_t> NextPresentPiece(
    const std::vector<BlockPosition>& positions, const std::string& id,
    std::uint32_t after) {
  std::optional<std::uint32_t> next;
  for (const BlockPosition& position : positions) {
    if (position.readable && position.piece > after && position.id == id &&
        (!next || position.piece < *next)) {
      next = position.piece;
    }
  }
  return next;
}

// The walk's start: the head block's position, or nullopt when the head
// lies past the positions the scan examined.
std::optional<WalkPosition> StartAtHead(const ZorvaCacheParser& scanner,
                                        const HeadBlock& head) {
  const long index =
      static_cast<long>((head.offset - kFirstBlockOffset) / kBlockStride);
  if (index >= static_cast<long>(scanner.BlockPositions().size())) {
    return std::nullopt;
  }
  return WalkPosition{index, 1};
}

// The plan's first run, from its head block.
void WalkChain(ZorvaCacheParser& scanner, ChainPlan* plan) {
  std::optional<WalkPosition> walk = StartAtHead(scanner, *plan->headBlock);
  if (walk) {
    WalkRun(scanner.BlockPositions(), plan->headBlock->id,
            plan->headBlock->piece, &*walk, &plan->blocks);
  }
  plan->bytes = ClipAtEndOfFile(scanner, &plan->blocks, &plan->endsAtEndOfFile);
}

}  // namespace

ChainPlan PlanChain(ZorvaCacheParser& scanner, const std::string& id) {
  ChainPlan plan;
  FindHead(scanner, id, &plan);
  if (plan.headBlock == nullptr || plan.entry == nullptr) return plan;
  WalkChain(scanner, &plan);
  return plan;
}

ChainPlan PlanUnindexedChain(ZorvaCacheParser& scanner,
                             const std::string& id) {
  ChainPlan plan;
  FindHead(scanner, id, &plan);
  if (plan.headBlock == nullptr || plan.entry != nullptr) return ChainPlan();
  WalkChain(scanner, &plan);
  return plan;
}

std::vector<ChainRun> PlanChainRuns(ZorvaCacheParser& scanner,
                                    const ChainPlan& plan,
                                    bool* endsAtEndOfFile) {
  std::vector<ChainRun> runs;
  if (endsAtEndOfFile != nullptr) *endsAtEndOfFile = false;
  if (plan.headBlock == nullptr) return runs;
  std::optional<WalkPosition> walk = StartAtHead(scanner, *plan.headBlock);
  if (!walk) return runs;

  const std::vector<BlockPosition>& positions = scanner.BlockPositions();
  std::optional<std::uint32_t> first = plan.headBlock->piece;
  // Each run starts above the last piece number tried, so the runs end
  // after at most one per piece number the id holds.
  while (first) {
    ChainRun run;
    run.firstPiece = *first;
    WalkRun(positions, plan.headBlock->id, *first, &*walk, &run.blocks);
    if (run.blocks.empty()) break;
    bool atEnd = false;
    run.bytes = ClipAtEndOfFile(scanner, &run.blocks, &atEnd);
    if (!run.blocks.empty()) runs.push_back(std::move(run));
    if (atEnd) {
      if (endsAtEndOfFile != nullptr) *endsAtEndOfFile = true;
      break;
    }
    const std::uint32_t missing =
        runs.back().firstPiece +
        static_cast<std::uint32_t>(runs.back().blocks.size());
    first = NextPresentPiece(positions, plan.headBlock->id, missing);
  }
  return runs;
}

}  // namespace zorva
