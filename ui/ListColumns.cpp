/*
 * Sizes a report list's columns from the texts they hold. Each fixed column is measured over its
 * rows, its header and the texts the caller adds, then set; the sum of those widths decides what
 * the remaining column gets. The rows must therefore be in the list before the call.
 */
#include "ui/ListColumns.h"

#include <commctrl.h>

#include <algorithm>
#include <set>

#include "ui/TextFit.h"

namespace {

std::wstring ItemText(HWND list, int row, int column) {
  // Zeroed, so a read that fills nothing gives an empty text. A text is read up to 255 characters,
  // and measured as read.
  wchar_t text[256] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = static_cast<int>(std::size(text));
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return text;
}

std::wstring HeaderText(HWND list, int column) {
  wchar_t text[128] = {};
  LVCOLUMNW info = {};
  info.mask = LVCF_TEXT;
  info.pszText = text;
  info.cchTextMax = static_cast<int>(std::size(text));
  SendMessageW(list, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&info));
  return text;
}

}  // namespace

void FitListColumns(HWND list, const std::vector<ColumnTexts>& fixed, int rest) {
  HDC screen = GetDC(nullptr);
  const int dotsPerInch = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // The list's and the header's own space around a text.
  const int padding = MulDiv(14, dotsPerInch, 96);
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  const MeasuringDc dc(list);
  int used = 0;
  for (const ColumnTexts& column : fixed) {
    // Rows repeat their texts: each is measured once.
    std::set<std::wstring> texts(column.texts.begin(), column.texts.end());
    texts.insert(HeaderText(list, column.column));
    for (int row = 0; row < rows; ++row) texts.insert(ItemText(list, row, column.column));
    int widest = 0;
    for (const std::wstring& text : texts) widest = std::max(widest, dc.Width(text));
    if (column.checkBoxes) {
      // The small icon width serves when the list has no state images; otherwise their real width
      // replaces it.
      int box = GetSystemMetrics(SM_CXSMICON);
      HIMAGELIST images = reinterpret_cast<HIMAGELIST>(
          SendMessageW(list, LVM_GETIMAGELIST, LVSIL_STATE, 0));
      int height = 0;
      if (images != nullptr) ImageList_GetIconSize(images, &box, &height);
      widest = std::max(widest, box);
    }
    const int width = widest + padding;
    SendMessageW(list, LVM_SETCOLUMNWIDTH, column.column, width);
    used += width;
  }
  RECT client;
  GetClientRect(list, &client);
  // A scroll bar's width is kept free even while none shows, so its coming does not push the
  // columns out of sight.
  const int room = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
  // A name column too narrow to read helps no one: then the list scrolls.
  const int least = MulDiv(40, dotsPerInch, 96);
  // At 96 dpi, with 300 pixels of room and 280 used, 20 are left and the column still gets 40.
  SendMessageW(list, LVM_SETCOLUMNWIDTH, rest, std::max(least, room - used));
}
