// Finding the blocks that form one title of a scanned cache: its head block
// and the pieces after it, in piece order, and the later runs of pieces that
// follow a missing one.
#ifndef ZORVA_EXTRACT_CHAIN_SEARCH_H_
#define ZORVA_EXTRACT_CHAIN_SEARCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"

namespace zorva {

// What extracting one id writes: the blocks whose payloads form the file.
struct ChainPlan {
  const HeadBlock* headBlock = nullptr;   // first head block with the id
  const CacheEntry* entry = nullptr;      // first entry with the id
  std::vector<std::uint32_t> blocks;      // block offsets, in piece order
  std::uint64_t bytes = 0;
  // The last piece runs past the end of the file and is written short.
  bool endsAtEndOfFile = false;
};

// Finds the chain of `id`: from the first head block with that id, the pieces
// with the following piece numbers, searched by stepping through the block
// positions and turning at either end of the block area; the search ends
// when it has run into both ends, one after the other, without finding the
// next piece. A piece that runs past the end of the file ends the chain.
ChainPlan PlanChain(ZorvaCacheParser& scanner, const std::string& id);

// The same chain for a title the index lost: an id with a head block but
// no index slot. `entry` stays null; no plan is made (no head block) when
// the id has a slot.
ChainPlan PlanUnindexedChain(ZorvaCacheParser& scanner, const std::string& id);

// One run of a title's pieces that follow each other without a gap.
struct ChainRun {
  std::uint32_t firstPiece = 0;
  std::vector<std::uint32_t> blocks;  // block offsets, in piece order
  std::uint64_t bytes = 0;
};

// The pieces of `plan`'s title as runs: the first is the plan's chain, and
// after each missing piece the search resumes, turning as PlanChain does,
// with the next piece number of the id that the cache holds. A piece that
// runs past the end of the file ends the last run (and sets
// `*endsAtEndOfFile`). Empty for a plan without a head block.
std::vector<ChainRun> PlanChainRuns(ZorvaCacheParser& scanner,
                                    const ChainPlan& plan,
                                    bool* endsAtEndOfFile = nullptr);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_CHAIN_SEARCH_H_
