// One title of the list, as the scan of an Open named it: the model the
// list's rows show, and what Save and the details area read, whatever the
// rows' order or the texts they show.
#ifndef ZORVA_UI_ROW_TITLE_H_
#define ZORVA_UI_ROW_TITLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/media_reader.h"

struct RowTitle {
  std::string id;     // ANSI bytes
  std::string name;   // ANSI bytes
  std::wstring shownName;
  // Its first piece is in the cache: only such a title can be ticked.
  bool complete = false;
  // What the title's stream header says; none for an incomplete title.
  std::optional<zorva::media::MediaInfo> media;
  // False for a title whose index slot was reused: it has no name and is
  // saved under its id.
  bool indexed = true;
  std::vector<std::uint32_t> piecesPresent;  // ascending
  std::uint32_t firstPiece = 0;  // of its head block; 0 when none

  bool Pickable() const { return complete; }
};

#endif  // ZORVA_UI_ROW_TITLE_H_
