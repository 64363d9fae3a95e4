/*
 * Each method packs its arguments into the structure a list view message expects, sends it to the
 * control and unpacks the answer. The rows, texts and ticks live in the control itself, so nothing
 * here can go stale. The tick methods build on the item state ones, since a check box is a state
 * image of its row. Sorting relies on the values given to SetItemData.
 */
#include "ui/framework/list_ctrl.h"

#include <vector>

namespace {

// State image 1 is the empty check box, 2 the ticked one.
constexpr UINT kUncheckedImage = 1;
constexpr UINT kCheckedImage = 2;

}  // namespace

// The zero mask makes `styles` replace the whole extended set, so a style left out is turned off.
// The earlier set is returned.
DWORD CListCtrl::SetExtendedStyle(DWORD styles) {
  return static_cast<DWORD>(
      SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, styles));
}

int CListCtrl::InsertColumn(int column, const wchar_t* heading, int format,
                            int width) {
  LVCOLUMNW info = {};
  info.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  info.fmt = format;
  info.cx = width;
  info.pszText = const_cast<wchar_t*>(heading);
  info.iSubItem = column;
  return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, column,
                                      reinterpret_cast<LPARAM>(&info)));
}

int CListCtrl::GetItemCount() const {
  return static_cast<int>(SendMessage(LVM_GETITEMCOUNT));
}

// Returns the row's actual index, which can differ from `item` in a list that sorts itself, or -1
// on failure. Use the result for the calls that fill in the row.
int CListCtrl::InsertItem(int item, const wchar_t* text) {
  LVITEMW info = {};
  info.mask = LVIF_TEXT;
  info.iItem = item;
  info.pszText = const_cast<wchar_t*>(text);
  return static_cast<int>(
      SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&info)));
}

BOOL CListCtrl::DeleteAllItems() {
  return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS));
}

BOOL CListCtrl::SetItemText(int item, int subItem, const wchar_t* text) {
  LVITEMW info = {};
  info.iSubItem = subItem;
  info.pszText = const_cast<wchar_t*>(text);
  return static_cast<BOOL>(
      SendMessage(LVM_SETITEMTEXTW, item, reinterpret_cast<LPARAM>(&info)));
}

std::wstring CListCtrl::GetItemText(int item, int subItem) const {
  // The message cannot say how long the text is: grow the buffer until the
  // text no longer fills it.
  for (int size = 256;; size *= 2) {
    std::vector<wchar_t> buffer(size);
    LVITEMW info = {};
    info.iSubItem = subItem;
    info.pszText = buffer.data();
    info.cchTextMax = size;
    int length = static_cast<int>(
        SendMessage(LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&info)));
    // A text of 255 characters fills the first buffer just as a cut one would, so it is read again
    // with 512.
    if (length < size - 1) return std::wstring(buffer.data(), length);
  }
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  LVITEMW info = {};
  info.mask = LVIF_PARAM;
  info.iItem = item;
  info.lParam = static_cast<LPARAM>(data);
  return static_cast<BOOL>(
      SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&info)));
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
  LVITEMW info = {};
  info.mask = LVIF_PARAM;
  info.iItem = item;
  // A failed read and a stored 0 look the same to the caller.
  if (!SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info))) return 0;
  return static_cast<DWORD_PTR>(info.lParam);
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, item, mask));
}

// The search starts after `item`, which is itself left out; -1 starts at the first row. The result
// is -1 when no row matches.
int CListCtrl::GetNextItem(int item, UINT flags) const {
  return static_cast<int>(SendMessage(LVM_GETNEXTITEM, item, MAKELPARAM(flags, 0)));
}

// Only the bits in `mask` change. An `item` of -1 applies the change to all rows.
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  LVITEMW info = {};
  info.state = state;
  info.stateMask = mask;
  return static_cast<BOOL>(
      SendMessage(LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&info)));
}

BOOL CListCtrl::GetCheck(int item) const {
  // The image's number sits in bits 12 to 15: a ticked row has 0x2000, which shifts down to 2. A
  // row with no state image gives 0 and counts as not ticked.
  UINT image = GetItemState(item, LVIS_STATEIMAGEMASK) >> 12;
  return image == kCheckedImage;
}

BOOL CListCtrl::SetCheck(int item, BOOL check) {
  UINT image = check ? kCheckedImage : kUncheckedImage;
  // The mask covers the image bits alone, so the row's selection and focus stay as they were.
  return SetItemState(item, INDEXTOSTATEIMAGEMASK(image), LVIS_STATEIMAGEMASK);
}

// `point` is in the list's client coordinates. The result is -1 when no row is there, and `flags`
// then still tells where the point lies.
int CListCtrl::HitTest(POINT point, UINT* flags) const {
  LVHITTESTINFO info = {};
  info.pt = point;
  int item = static_cast<int>(
      SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
  if (flags != nullptr) *flags = info.flags;
  return item;
}

int CListCtrl::SubItemHitTest(POINT point, int* subItem) const {
  LVHITTESTINFO info = {};
  info.pt = point;
  int item = static_cast<int>(
      SendMessage(LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info)));
  if (subItem != nullptr) *subItem = item < 0 ? -1 : info.iSubItem;
  return item;
}

int CListCtrl::GetColumnWidth(int column) const {
  return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, column));
}

int CListCtrl::GetStringWidth(const wchar_t* text) const {
  return static_cast<int>(
      SendMessage(LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text)));
}

// `compare` gets the two rows' item data, not their indexes, with `context` third. The data must
// be set before sorting, and indexes kept from before may name other rows afterwards.
BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, LPARAM context) {
  return static_cast<BOOL>(
      SendMessage(LVM_SORTITEMS, static_cast<WPARAM>(context),
                  reinterpret_cast<LPARAM>(compare)));
}

void CListCtrl::SetSortArrow(int column, bool ascending) {
  HWND header = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
  int count = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    HDITEMW item = {};
    item.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
    // Both arrows are cleared on each column first, so at most one column shows one; a `column` of
    // -1 removes it altogether. The format is read and written back so that the heading's
    // alignment survives.
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (i == column) item.fmt |= ascending ? HDF_SORTUP : HDF_SORTDOWN;
    ::SendMessageW(header, HDM_SETITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
}
