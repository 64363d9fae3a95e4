// What the details area beside the list says of one title: its media facts,
// what each kind of save holds, and the marks of its piece bar.
#ifndef ZORVA_UI_TITLE_DETAILS_H_
#define ZORVA_UI_TITLE_DETAILS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extract/title_pieces.h"
#include "media/media_reader.h"
#include "ui/PieceBar.h"

struct TitleFacts {
  std::wstring shownName;
  bool complete = false;
  std::optional<zorva::media::MediaInfo> media;
  std::vector<std::uint32_t> piecesPresent;  // ascending
  std::uint32_t firstPiece = 0;              // of its head block
  // What a save without the check boxes writes: whole pieces up to the
  // first gap.
  std::uint64_t plainBytes = 0;
  // A save across missing pieces; none when there is nothing to join.
  std::optional<zorva::TitleJoin> join;
};

// The lines of the details text.
std::wstring DetailsText(const TitleFacts& title);

// The bar's marks: one per piece from the title's first piece to the last
// it needs (or the last present when its length is unknown). For a title
// without its first piece, from piece 0, the one missing, to its last
// present piece; for one whose pieces cannot be read, from its first
// present piece to its last.
// `*firstShown` gets the piece number of the first mark.
std::vector<PieceMark> PieceMarks(const TitleFacts& title,
                                  std::uint32_t* firstShown);

// The line under the bar: the pieces it shows and the first missing one.
std::wstring PieceNote(const TitleFacts& title,
                       const std::vector<PieceMark>& marks,
                       std::uint32_t firstShown);

#endif  // ZORVA_UI_TITLE_DETAILS_H_
