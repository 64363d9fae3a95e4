/*
 * A window class that draws a title's pieces as a coloured bar, with a pointer under the first
 * missing piece and a legend below. Each window owns a state block, made in WM_NCCREATE and freed
 * in WM_NCDESTROY, that holds the marks and the font. Marks arrive by message and cause a repaint;
 * painting turns them into one mark per pixel column. The query for the mark at a column uses the
 * same calculation, so it answers with what is drawn. The class must be registered before a bar is
 * created.
 */
#include "ui/PieceBar.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "res/resource.h"
#include "ui/ResourceText.h"

namespace {

// The pointer under the bar at the first missing piece, which at one pixel
// a mark would be hard to find; it grows with the font (and so the DPI).
int PointerHeight(const TEXTMETRICW& metrics) {
  // A font 24 pixels high gives 8, one of 16 gives 5, the least.
  return std::max(5, static_cast<int>(metrics.tmHeight) / 3);
}

struct PieceBarState {
  std::vector<PieceMark> marks;
  // Borrowed from whoever sent WM_SETFONT and not deleted here; null means the default GUI font.
  HFONT font = nullptr;
};

PieceBarState* StateOf(HWND bar) {
  // Null until WM_NCCREATE has stored the state and again after WM_NCDESTROY, so the window
  // procedure checks it before use.
  return reinterpret_cast<PieceBarState*>(GetWindowLongPtrW(bar, GWLP_USERDATA));
}

TEXTMETRICW FontMetrics(HWND bar, HFONT font) {
  HDC dc = GetDC(bar);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  // The old font goes back before the DC is released, so the bar's font is not left selected in
  // it.
  SelectObject(dc, old);
  ReleaseDC(bar, dc);
  return metrics;
}

// The legend's line: the font's height and a little air.
int LegendHeight(HWND bar, HFONT font) {
  const TEXTMETRICW metrics = FontMetrics(bar, font);
  // Must agree with the positions PaintBar uses. With a font height of 16 this is 16 + 4 + 5 = 25;
  // the legend starts 3 + 5 below the bar and ends one pixel above the window's edge.
  return metrics.tmHeight + 4 + PointerHeight(metrics);
}

int BarHeight(HWND bar, const PieceBarState& state) {
  RECT client;
  GetClientRect(bar, &client);
  // In a window too low for the legend the bar keeps 4 pixels and the legend runs out of view.
  return std::max(4, static_cast<int>(client.bottom) -
                         LegendHeight(bar, state.font));
}

int Width(HWND bar) {
  RECT client;
  GetClientRect(bar, &client);
  // At least 1, so the column vector has a first element even in a window with no width.
  return std::max(1, static_cast<int>(client.right));
}

// The worst mark of the column, or -1 when the bar is empty.
int MarkAtColumn(const PieceBarState& state, int column, int width) {
  if (state.marks.empty() || column < 0 || column >= width) return -1;
  std::size_t first = 0;
  std::size_t last = 0;
  MarksInColumn(column, width, state.marks.size(), &first, &last);
  last = std::min(last, state.marks.size());
  int worst = 0;
  for (std::size_t i = first; i < last; ++i) {
    // The worst is the greatest enum value, so the order of PieceMark's values decides which piece
    // wins a shared column.
    worst = std::max(worst, static_cast<int>(state.marks[i]));
  }
  return worst;
}

// The pixel columns a missing piece takes at the least: where pieces are
// narrower than a pixel, one missing piece would be a line too thin to see.
int MissingWidth(const TEXTMETRICW& metrics) {
  // One less than the pointer's height: 4 columns for a height of 5, 7 for a height of 8.
  return std::max(3, PointerHeight(metrics) - 1);
}


// The mark drawn in each pixel column: the worst of the column's marks,
// each missing piece widened over the present pieces beside it to
// MissingWidth columns, inside the bar.
std::vector<int> DrawnMarks(HWND bar, const PieceBarState& state) {
  const int width = Width(bar);
  std::vector<int> drawn(static_cast<std::size_t>(width), -1);
  if (state.marks.empty()) return drawn;
  for (int column = 0; column < width; ++column) {
    drawn[column] = MarkAtColumn(state, column, width);
  }
  const int least = std::min(width, MissingWidth(FontMetrics(bar, state.font)));
  // Growth is decided on this untouched copy. Tested on `drawn`, columns just widened would count
  // as missing pieces and the red would keep spreading.
  const std::vector<int> base = drawn;
  const int missing = static_cast<int>(PieceMark::kMissing);
  const int present = static_cast<int>(PieceMark::kPresent);
  for (int column = 0; column < width; ++column) {
    if (base[column] != missing) continue;
    // Over present pieces only, one column each side in turn: a skipped
    // piece beside the gap stays in sight.
    int left = column;
    int right = column;
    // With `least` 4 and a lone missing column 10, the growth takes 9, 11 and then 8, so 8 to 11
    // turn red.
    while (right - left + 1 < least) {
      bool grew = false;
      if (left > 0 && base[left - 1] == present) {
        drawn[--left] = missing;
        grew = true;
      }
      if (right - left + 1 < least && right + 1 < width &&
          base[right + 1] == present) {
        drawn[++right] = missing;
        grew = true;
      }
      // Both sides are blocked by the bar's end or by a piece that is not present, so the mark
      // stays narrower than `least`.
      if (!grew) break;
    }
  }
  return drawn;
}

COLORREF ColourOf(int mark) {
  switch (static_cast<PieceMark>(mark)) {
    case PieceMark::kPresent: return kPresentColour;
    case PieceMark::kSkipped: return kSkippedColour;
    case PieceMark::kMissing: return kMissingColour;
  }
  // Reached only by a value outside the enum; the empty columns' -1 does not get here, as PaintBar
  // returns before colouring them.
  return kMissingColour;
}

void FillColour(HDC dc, const RECT& rect, COLORREF colour) {
  // The stock DC brush takes its colour from the DC, so there is no brush to create or delete for
  // each fill.
  SetDCBrushColor(dc, colour);
  FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void PaintBar(HWND bar, HDC dc, const PieceBarState& state) {
  RECT client;
  GetClientRect(bar, &client);
  // The whole client area is filled first, because WM_ERASEBKGND reports the erasing as done
  // without doing it.
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  if (state.marks.empty()) return;
  const int width = Width(bar);
  const int height = BarHeight(bar, state);
  const std::vector<int> drawn = DrawnMarks(bar, state);
  // Runs of columns with one colour are filled at once.
  int runStart = 0;
  int runMark = drawn[0];
  for (int column = 1; column <= width; ++column) {
    // The loop runs one column past the end, where -2 equals no mark, so the last run is closed
    // and filled too.
    int mark = column < width ? drawn[column] : -2;
    if (mark == runMark) continue;
    RECT run = {runStart, 0, column, height};
    FillColour(dc, run, ColourOf(runMark));
    runStart = column;
    runMark = mark;
  }

  HGDIOBJ oldFont =
      SelectObject(dc, state.font ? state.font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  const int pointerHeight = PointerHeight(metrics);
  auto missing = std::find(state.marks.begin(), state.marks.end(), PieceMark::kMissing);
  if (missing != state.marks.end()) {
    // Under the middle of the first missing piece's red, the whole pointer
    // inside the bar.
    const auto index = static_cast<std::uint64_t>(missing - state.marks.begin());
    int first = 0;
    // Finds the first column whose half-open range of marks holds the missing piece; a column may
    // cover several pieces, or a piece several columns.
    for (int column = 0; column < width; ++column) {
      std::size_t from = 0;
      std::size_t to = 0;
      MarksInColumn(column, width, state.marks.size(), &from, &to);
      if (from <= index && index < to) {
        first = column;
        break;
      }
    }
    // From that column the red is followed both ways in `drawn`, widened columns included, so the
    // pointer sits under what is seen.
    while (first > 0 && drawn[first - 1] == static_cast<int>(PieceMark::kMissing)) {
      --first;
    }
    int last = first;
    while (last + 1 < width &&
           drawn[last + 1] == static_cast<int>(PieceMark::kMissing)) {
      ++last;
    }
    // With a pointer height of 5 and a width of 200, x stays within 4 to 195, and the base, 4
    // pixels to each side, within 0 to 199. The inner max keeps the upper limit from falling below
    // the lower in a narrow bar, which std::clamp does not allow.
    const int x = std::clamp((first + last) / 2, pointerHeight - 1,
                             std::max(pointerHeight - 1, width - pointerHeight));
    const POINT pointer[] = {{x, height + 1},
                             {x - pointerHeight + 1, height + pointerHeight},
                             {x + pointerHeight - 1, height + pointerHeight}};
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
    // The outline is drawn with the pen, so it needs the same colour as the fill.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    SetDCBrushColor(dc, kMissingColour);
    SetDCPenColor(dc, kMissingColour);
    Polygon(dc, pointer, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }

  // The legend: a swatch and a word per colour.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  const int top = height + 3 + pointerHeight;
  // Slightly smaller than the letters and centred in the line: an ascent of 13 and a height of 16
  // give 11 pixels, 2 below the top.
  const int swatch = std::max(6, static_cast<int>(metrics.tmAscent) - 2);
  struct Entry {
    COLORREF colour;
    std::wstring text;
  };
  const Entry legend[] = {{kPresentColour, ResourceText(IDS_PIECES_PRESENT)},
                          {kMissingColour, ResourceText(IDS_PIECES_MISSING)},
                          {kSkippedColour, ResourceText(IDS_PIECES_SKIPPED)}};
  int x = 0;
  for (const Entry& entry : legend) {
    RECT box = {x, top + (metrics.tmHeight - swatch) / 2, x + swatch,
                top + (metrics.tmHeight - swatch) / 2 + swatch};
    FillColour(dc, box, entry.colour);
    x += swatch + 3;
    const int length = static_cast<int>(entry.text.size());
    TextOutW(dc, x, top, entry.text.c_str(), length);
    SIZE size = {};
    // The text's measured width places the next entry, so the legend adapts to the length of the
    // words in each language.
    GetTextExtentPoint32W(dc, entry.text.c_str(), length, &size);
    x += size.cx + metrics.tmAveCharWidth * 2;
  }
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK PieceBarProc(HWND bar, UINT message, WPARAM wParam,
                              LPARAM lParam) {
  PieceBarState* state = StateOf(bar);
  switch (message) {
    case WM_NCCREATE:
      // The message still goes on to DefWindowProcW, whose result lets the creation continue.
      SetWindowLongPtrW(bar, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(new PieceBarState));
      break;
    case WM_NCDESTROY:
      delete state;
      // Cleared so that a later message finds null rather than the freed state.
      SetWindowLongPtrW(bar, GWLP_USERDATA, 0);
      break;
    case WM_SETFONT:
      if (state) state->font = reinterpret_cast<HFONT>(wParam);
      // The low word of lParam is the sender's request to redraw at once.
      if (LOWORD(lParam)) InvalidateRect(bar, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return state ? reinterpret_cast<LRESULT>(state->font) : 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills every pixel
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(bar, &paint);
      if (state) PaintBar(bar, dc, *state);
      EndPaint(bar, &paint);
      return 0;
    }
    case PBAR_SETMARKS:
      if (state) {
        const auto* marks = reinterpret_cast<const PieceMark*>(lParam);
        // The marks are copied, so the sender's array need only last for the call; a null pointer
        // empties the bar whatever the count.
        state->marks.assign(marks, marks + (marks ? wParam : 0));
        InvalidateRect(bar, nullptr, TRUE);
      }
      return 0;
    case PBAR_GETCOUNT:
      return state ? static_cast<LRESULT>(state->marks.size()) : 0;
    case PBAR_GETMARK:
      // wParam is unsigned, so a negative index becomes a huge one and gets -1 as well.
      if (!state || wParam >= state->marks.size()) return -1;
      return static_cast<LRESULT>(state->marks[wParam]);
    case PBAR_GETMARKATX: {
      if (!state) return -1;
      // Worked out anew for each query from the current size, font and marks. Outside the bar, or
      // with no marks, the answer is -1.
      const std::vector<int> drawn = DrawnMarks(bar, *state);
      return wParam < drawn.size() ? drawn[wParam] : -1;
    }
    case PBAR_GETBARHEIGHT:
      return state ? BarHeight(bar, *state) : 0;
    default:
      break;
  }
  return DefWindowProcW(bar, message, wParam, lParam);
}

}  // namespace

bool RegisterPieceBarClass(HINSTANCE instance) {
  WNDCLASSEXW type = {};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = PieceBarProc;
  type.hInstance = instance;
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.lpszClassName = kPieceBarClass;
  // A repeated registration counts as success, so callers may register more than once.
  return RegisterClassExW(&type) != 0 ||
         GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void SetPieceMarks(HWND bar, const std::vector<PieceMark>& marks) {
  // SendMessageW returns only after the bar has copied the marks, so `marks` may go away
  // afterwards; posting the message would not allow that. An empty vector clears the bar.
  SendMessageW(bar, PBAR_SETMARKS, marks.size(),
               reinterpret_cast<LPARAM>(marks.data()));
}
