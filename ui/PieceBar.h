// The piece bar of the details area: one mark per piece of a title, in
// piece order, coloured by whether the cache holds the piece and whether a
// save across missing pieces uses it, with a legend below. However many
// pieces there are, the marks share the bar's width; where several share a
// pixel column, the column shows the worst of them, so a single missing
// piece never vanishes.
//
// It is a window class of its own ("ZorvaPieceBar"), so the dialog template
// places it like any control and tests can ask it what it shows.
#ifndef ZORVA_UI_PIECE_BAR_H_
#define ZORVA_UI_PIECE_BAR_H_

#include <windows.h>

#include <cstdint>
#include <vector>

constexpr wchar_t kPieceBarClass[] = L"ZorvaPieceBar";

// A piece's mark, from the best to the worst.
enum class PieceMark : std::uint8_t {
  kPresent = 0,  // in the cache, and saved
  kSkipped = 1,  // in the cache, but a save across gaps steps over it
  kMissing = 2,  // not in the cache
};

// The marks' colours, also those of the legend.
constexpr COLORREF kPresentColour = RGB(0x2E, 0x8B, 0x3E);
constexpr COLORREF kSkippedColour = RGB(0xE8, 0xA3, 0x17);
constexpr COLORREF kMissingColour = RGB(0xC6, 0x28, 0x28);

// Messages of the control.
// wParam: number of marks; lParam: const PieceMark* (copied). 0 marks
// empties the bar.
constexpr UINT PBAR_SETMARKS = WM_USER + 1;
// Returns the number of marks.
constexpr UINT PBAR_GETCOUNT = WM_USER + 2;
// wParam: a mark's index. Returns its PieceMark, or -1 out of range.
constexpr UINT PBAR_GETMARK = WM_USER + 3;
// wParam: a client x. Returns the PieceMark drawn in that column of the
// bar, or -1 when no mark is drawn there.
constexpr UINT PBAR_GETMARKATX = WM_USER + 4;
// Returns the bar's height: it spans the control's width from client row 0
// down to this row (exclusive); the legend is below it.
constexpr UINT PBAR_GETBARHEIGHT = WM_USER + 5;

// The marks that share the pixel column `column` of a bar `width` pixels
// wide showing `count` marks: [*first, *last).
inline void MarksInColumn(int column, int width, std::size_t count,
                          std::size_t* first, std::size_t* last) {
  const auto w = static_cast<std::uint64_t>(width);
  *first = static_cast<std::size_t>(column * count / w);
  *last = static_cast<std::size_t>((column + 1) * count / w);
  if (*last <= *first) *last = *first + 1;
}

// Registers the window class; call once before a dialog that holds one is
// created.
bool RegisterPieceBarClass(HINSTANCE instance);

// Sets the marks of the bar `bar`.
void SetPieceMarks(HWND bar, const std::vector<PieceMark>& marks);

#endif  // ZORVA_UI_PIECE_BAR_H_
