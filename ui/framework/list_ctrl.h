// The list-view control: each call sends one message. Only the check box
// helpers need more, as the check state lives in the item's state image.
#ifndef ZORVA_UI_FRAMEWORK_LIST_CTRL_H_
#define ZORVA_UI_FRAMEWORK_LIST_CTRL_H_

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "ui/framework/window.h"

class CListCtrl : public CWnd {
 public:
  // Sets the extended styles with mask 0, which means all of them.
  DWORD SetExtendedStyle(DWORD styles);
  int InsertColumn(int column, const wchar_t* heading, int format, int width);
  int GetItemCount() const;
  // Inserts a row at `item` with `text` in column 0; returns its index.
  int InsertItem(int item, const wchar_t* text);
  BOOL DeleteAllItems();
  BOOL SetItemText(int item, int subItem, const wchar_t* text);
  std::wstring GetItemText(int item, int subItem) const;
  BOOL SetItemData(int item, DWORD_PTR data);
  DWORD_PTR GetItemData(int item) const;
  UINT GetItemState(int item, UINT mask) const;
  BOOL SetItemState(int item, UINT state, UINT mask);
  // The next row after `item` (-1: from the start) with `flags` (LVNI_*),
  // or -1.
  int GetNextItem(int item, UINT flags) const;
  BOOL GetCheck(int item) const;
  BOOL SetCheck(int item, BOOL check = TRUE);
  // The row at `point` (client coordinates) or -1; `flags` gets where on
  // the row the point lies (LVHT_*).
  int HitTest(POINT point, UINT* flags) const;
  // The row and column at `point` (client coordinates); -1 for none.
  int SubItemHitTest(POINT point, int* subItem) const;
  int GetColumnWidth(int column) const;
  // Width of `text` in the list's font, in pixels.
  int GetStringWidth(const wchar_t* text) const;
  // Sorts the rows with `compare`, which gets the two rows' item data.
  BOOL SortItems(PFNLVCOMPARE compare, LPARAM context);
  // Shows the header's sort arrow on `column` (up or down), none elsewhere.
  void SetSortArrow(int column, bool ascending);
};

#endif  // ZORVA_UI_FRAMEWORK_LIST_CTRL_H_
