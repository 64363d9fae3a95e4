// What one scan holds beyond the titles the index names: titles whose index
// slot was reused (their head block is still there), pieces whose title has
// neither a slot nor a head block, and the piece numbers found for each id.
#ifndef ZORVA_EXTRACT_TITLE_SURVEY_H_
#define ZORVA_EXTRACT_TITLE_SURVEY_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"

namespace zorva {

// Blocks of one id that no slot and no head block claims.
struct OrphanPieces {
  std::string id;
  std::vector<std::uint32_t> pieces;  // distinct piece numbers, ascending
  // Payload bytes the cache holds for those pieces (one block per number;
  // a block that runs past the end of the file counts as far as it goes).
  std::uint64_t bytes = 0;
};

struct TitleSurvey {
  // Positions in headBlocks(): for each id that has a head block but no
  // index slot, its first head block (the one extraction starts from), in
  // head-block order.
  std::vector<std::size_t> unindexed;
  // In order of the id's first block position.
  std::vector<OrphanPieces> orphanPieces;
  // Every id with a readable block: its distinct piece numbers, ascending.
  std::map<std::string, std::vector<std::uint32_t>> piecesById;

  bool IsUnindexed(const ZorvaCacheParser& scanner,
                   const std::string& id) const;
  // The piece numbers found for `id`, ascending; empty when none.
  const std::vector<std::uint32_t>& PiecesPresent(const std::string& id) const;
};

// Reads every block header once (through BlockPositions). Blocks with an
// empty id are free space and belong to no title.
TitleSurvey SurveyTitles(ZorvaCacheParser& scanner);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_TITLE_SURVEY_H_
