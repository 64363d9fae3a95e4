/*
 * Sorts what a scan found into titles the index lacks, pieces nobody claims, and piece numbers per
 * id. SurveyTitles collects the index ids, then the head-block ids, and walks the blocks last,
 * since a block is an orphan when both sets lack its id. The two lookups read the finished survey,
 * and IsUnindexed needs the same scanner because the survey stores positions in its head-block
 * list.
 */
#include "extract/title_survey.h"

#include <algorithm>
#include <set>

namespace zorva {

bool TitleSurvey::IsUnindexed(const ZorvaCacheParser& scanner,
                              const std::string& id) const {
  for (std::size_t position : unindexed) {
    if (scanner.headBlocks()[position].id == id) return true;
  }
  return false;
}

const std::vector<std::uint32_t>& TitleSurvey::PiecesPresent(
    const std::string& id) const {
  // Static, so that the reference returned for an unknown id stays valid after the call.
  static const std::vector<std::uint32_t> kNone;
  auto found = piecesById.find(id);
  return found == piecesById.end() ? kNone : found->second;
}

TitleSurvey SurveyTitles(ZorvaCacheParser& scanner) {
  TitleSurvey survey;
  std::set<std::string> indexed;
  for (const CacheEntry& entry : scanner.entries()) indexed.insert(entry.id);

  std::set<std::string> withHead;
  const std::vector<HeadBlock>& heads = scanner.headBlocks();
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (!withHead.insert(heads[i].id).second) continue;
    if (indexed.count(heads[i].id) == 0) survey.unindexed.push_back(i);
  }

  std::map<std::string, std::size_t> orphanAt;
  std::map<std::string, std::set<std::uint32_t>> orphanCounted;
  for (const BlockPosition& position : scanner.BlockPositions()) {
    if (!position.readable || position.id.empty()) continue;
    std::vector<std::uint32_t>& pieces = survey.piecesById[position.id];
    // Inserting at the lower bound keeps the list ascending and distinct: 5, 2, 5 becomes 2, 5.
    auto at = std::lower_bound(pieces.begin(), pieces.end(), position.piece);
    if (at == pieces.end() || *at != position.piece) {
      pieces.insert(at, position.piece);
    }
    if (indexed.count(position.id) != 0 || withHead.count(position.id) != 0) {
      continue;
    }
    auto known = orphanAt.find(position.id);
    if (known == orphanAt.end()) {
      // Holds a position instead of a pointer, because push_back may move the elements.
      known = orphanAt.emplace(position.id, survey.orphanPieces.size()).first;
      survey.orphanPieces.push_back(OrphanPieces{position.id, {}, 0});
    }
    // A repeated piece number adds no bytes; the first block walked is the one counted.
    if (!orphanCounted[position.id].insert(position.piece).second) continue;
    survey.orphanPieces[known->second].bytes +=
        scanner.PayloadBytesInFile(position.offset);
  }
  for (OrphanPieces& orphan : survey.orphanPieces) {
    const std::set<std::uint32_t>& counted = orphanCounted[orphan.id];
    orphan.pieces.assign(counted.begin(), counted.end());
  }
  return survey;
}

}  // namespace zorva
