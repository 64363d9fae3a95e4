#include "ui/TitleList.h"

#include <windowsx.h>

#include <algorithm>

#include "res/resource.h"
#include "ui/ListColumns.h"
#include "ui/MessagePump.h"
#include "ui/NameCodePage.h"
#include "ui/NaturalOrder.h"
#include "ui/ResourceText.h"
#include "ui/TextFit.h"
#include "ui/TitleTexts.h"
#include "ui/framework/win_app.h"

namespace {

// The list's columns. Later columns (size, duration, ...) go after status.
constexpr int kPickColumn = 0;
constexpr int kNameColumn = 1;
constexpr int kStatusColumn = 2;
constexpr int kSizeColumn = 3;      // the stream's real size, MB
constexpr int kDurationColumn = 4;
constexpr int kSavedColumn = 5;     // how much of the stream a save holds

// Pixels at 96 dots per inch, in the screen's pixels: the program is
// DPI-aware, so the system does not stretch its window, and sizes given in
// pixels must follow the dialog units' scaling themselves.
int ScaledToScreen(int pixels) {
  HDC screen = GetDC(nullptr);
  int dotsPerInch = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return MulDiv(pixels, dotsPerInch, 96);
}

}  // namespace

void TitleList::Create(HWND dialog, CListCtrl* list, unsigned codePage) {
  m_dialog = dialog;
  m_list = list;
  m_codePage = codePage;
  m_list->ModifyStyle(LVS_SMALLICON, LVS_REPORT);
  m_list->SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES |
                           LVS_EX_GRIDLINES);
  m_list->InsertColumn(kPickColumn, ResourceText(IDS_COLUMN_PICK).c_str(),
                       LVCFMT_LEFT, ScaledToScreen(50));
  m_list->InsertColumn(kNameColumn, ResourceText(IDS_COLUMN_NAME).c_str(),
                       LVCFMT_LEFT, ScaledToScreen(230));
  m_list->InsertColumn(kStatusColumn, ResourceText(IDS_COLUMN_STATUS).c_str(),
                       LVCFMT_LEFT, ScaledToScreen(70));
  m_list->InsertColumn(kSizeColumn, ResourceText(IDS_COLUMN_SIZE).c_str(),
                       LVCFMT_RIGHT, ScaledToScreen(70));
  m_list->InsertColumn(kDurationColumn,
                       ResourceText(IDS_COLUMN_DURATION).c_str(), LVCFMT_RIGHT,
                       ScaledToScreen(60));
  m_list->InsertColumn(kSavedColumn, ResourceText(IDS_COLUMN_SAVABLE).c_str(),
                       LVCFMT_RIGHT, ScaledToScreen(60));
  FitColumns();
  CreateNameTip();
}

void TitleList::FitColumns() {
  // Every column inside the list at any DPI: the narrow ones as wide as
  // their widest text, the names the rest (a cut name shows whole in its
  // tip and in the details area).
  FitListColumns(m_list->m_hWnd,
                 {{kPickColumn, {}, true},
                  {kStatusColumn,
                   {ResourceText(IDS_STATUS_COMPLETE),
                    ResourceText(IDS_STATUS_INCOMPLETE)}},
                  {kSizeColumn, {}},
                  {kDurationColumn, {}},
                  {kSavedColumn, {L"100%"}}},
                 kNameColumn);
}

void TitleList::ShowMediaColumns(int row, const RowTitle& title) {
  if (!title.media) return;
  m_list->SetItemText(row, kSizeColumn, SizeColumnText(*title.media).c_str());
  m_list->SetItemText(row, kDurationColumn,
                      DurationText(Duration(*title.media)).c_str());
  m_list->SetItemText(row, kSavedColumn,
                      SavedColumnText(*title.media).c_str());
}

std::vector<RowTitle> TitleList::TitlesOf(zorva::ZorvaCacheParser& scanner,
                                          unsigned codePage) {
  const zorva::TitleSurvey survey = zorva::SurveyTitles(scanner);
  const std::vector<zorva::HeadBlock>& heads = scanner.headBlocks();
  std::vector<RowTitle> titles;
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    const bool headKnown = entry.complete && entry.headBlock >= 0;
    titles.push_back(TitleOf(
        entry.id, &entry,
        headKnown ? &heads[static_cast<std::size_t>(entry.headBlock)] : nullptr,
        survey, codePage));
  }
  // Titles whose index slot was reused follow, below the indexed ones.
  for (std::size_t position : survey.unindexed) {
    titles.push_back(TitleOf(heads[position].id, nullptr, &heads[position],
                             survey, codePage));
  }
  return titles;
}

RowTitle TitleList::TitleOf(const std::string& id,
                            const zorva::CacheEntry* entry,
                            const zorva::HeadBlock* head,
                            const zorva::TitleSurvey& survey,
                            unsigned codePage) {
  RowTitle title;
  title.id = id;
  title.indexed = entry != nullptr;
  if (entry != nullptr) {
    title.name = entry->name;
    title.complete = entry->complete;
  } else {
    title.complete = true;
  }
  title.shownName = ShownName(title, codePage);
  title.piecesPresent = survey.PiecesPresent(id);
  if (head != nullptr) title.firstPiece = head->piece;
  return title;
}

std::wstring TitleList::ShownName(const RowTitle& title, unsigned codePage) {
  if (title.indexed) return NameText(title.name, codePage);
  return FormatResourceText(IDS_UNINDEXED_NAME, {NameText(title.id, codePage)});
}

void TitleList::Clear() {
  // Rows of an earlier Open would show titles of another scan.
  m_list->DeleteAllItems();
  m_rowTitles.clear();
  m_tipRow = -1;
  m_sortColumn = -1;
  m_list->SetSortArrow(-1, true);
}

void TitleList::Fill(std::vector<RowTitle> titles, std::size_t indexedTitles,
                     unsigned codePage) {
  m_rowTitles = std::move(titles);
  m_codePage = codePage;
  // The rows appear complete, all at once. A list view that draws itself
  // after each row takes seconds for a few hundred rows (under Wine);
  // without drawing, a fraction of that, still handling the window's
  // messages now and then.
  ::SendMessageW(m_list->m_hWnd, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(m_list->m_hWnd, LVM_SETITEMCOUNT, m_rowTitles.size(), 0);
  const std::wstring complete = ResourceText(IDS_STATUS_COMPLETE);
  const std::wstring incomplete = ResourceText(IDS_STATUS_INCOMPLETE);
  DWORD lastPump = GetTickCount();
  for (std::size_t index = 0; index < m_rowTitles.size(); ++index) {
    const RowTitle& title = m_rowTitles[index];
    // Each entry goes on top, so slot 0's title ends up as the lowest row;
    // the titles the index lost go below the indexed ones.
    int row = m_list->InsertItem(
        index < indexedTitles ? 0 : m_list->GetItemCount(), L"");
    m_list->SetItemData(row, index);
    m_list->SetItemText(row, kNameColumn, title.shownName.c_str());
    m_list->SetItemText(row, kStatusColumn,
                        (title.complete ? complete : incomplete).c_str());
    ShowMediaColumns(row, title);
    if (GetTickCount() - lastPump > 50) {
      PumpMessages();
      lastPump = GetTickCount();
    }
  }
  FitColumns();
  ::SendMessageW(m_list->m_hWnd, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_list->m_hWnd, nullptr, TRUE);
}

void TitleList::ShowNamesIn(unsigned codePage) {
  m_codePage = codePage;
  for (RowTitle& title : m_rowTitles) {
    title.shownName = ShownName(title, codePage);
  }
  for (int row = 0; row < m_list->GetItemCount(); ++row) {
    const RowTitle& title = m_rowTitles.at(m_list->GetItemData(row));
    m_list->SetItemText(row, kNameColumn, title.shownName.c_str());
  }
  if (m_sortColumn == kNameColumn) SortRows();
}

const RowTitle* TitleList::TitleAt(int row) const {
  if (row < 0 || row >= m_list->GetItemCount()) return nullptr;
  const std::size_t index = m_list->GetItemData(row);
  return index < m_rowTitles.size() ? &m_rowTitles[index] : nullptr;
}

std::size_t TitleList::TitleIndexAt(int row) const {
  return m_list->GetItemData(row);
}

bool TitleList::Pickable(int row) const {
  const RowTitle* title = TitleAt(row);
  return title != nullptr && title->Pickable();
}

int TitleList::FirstPickableRow() const {
  const int rows = m_list->GetItemCount();
  if (rows == 0) return -1;
  for (int row = 0; row < rows; ++row) {
    if (Pickable(row)) return row;
  }
  return 0;
}

void TitleList::TickAllPickable() {
  for (int row = 0; row < m_list->GetItemCount(); ++row) {
    if (Pickable(row)) m_list->SetCheck(row, TRUE);
  }
}

void TitleList::UntickAll() {
  for (int row = 0; row < m_list->GetItemCount(); ++row) {
    m_list->SetCheck(row, FALSE);
  }
}

std::vector<std::size_t> TitleList::TickedTitles() const {
  std::vector<std::size_t> ticked;
  for (int row = 0; row < m_list->GetItemCount(); ++row) {
    if (m_list->GetCheck(row)) ticked.push_back(m_list->GetItemData(row));
  }
  // Index order, whatever the rows' order: the numbering of clashing names
  // follows it.
  std::sort(ticked.begin(), ticked.end());
  return ticked;
}

void TitleList::OnColumnClick(int column) {
  m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
  m_sortColumn = column;
  SortRows();
}

void TitleList::SortRows() {
  m_tickedByTitle.assign(m_rowTitles.size(), false);
  for (int row = 0; row < m_list->GetItemCount(); ++row) {
    m_tickedByTitle.at(m_list->GetItemData(row)) =
        m_list->GetCheck(row) != FALSE;
  }
  m_list->SortItems(&TitleList::CompareRows, reinterpret_cast<LPARAM>(this));
  m_tipRow = -1;  // another title may now stand under the pointer
  m_list->SetSortArrow(m_sortColumn, m_sortAscending);
}

int CALLBACK TitleList::CompareRows(LPARAM first, LPARAM second,
                                    LPARAM self) {
  const auto* list = reinterpret_cast<const TitleList*>(self);
  const auto a = static_cast<std::size_t>(first);
  const auto b = static_cast<std::size_t>(second);
  const RowTitle& titleA = list->m_rowTitles.at(a);
  const RowTitle& titleB = list->m_rowTitles.at(b);
  int order = 0;
  switch (list->m_sortColumn) {
    case kPickColumn:
      // Ticked rows first.
      order = static_cast<int>(list->m_tickedByTitle.at(b)) -
              static_cast<int>(list->m_tickedByTitle.at(a));
      break;
    case kNameColumn:
      order = NaturalCompare(titleA.shownName, titleB.shownName);
      break;
    case kStatusColumn:
      // Complete before incomplete.
      order = static_cast<int>(titleB.complete) -
              static_cast<int>(titleA.complete);
      break;
    case kSizeColumn:
    case kDurationColumn:
    case kSavedColumn: {
      // Numbers, not their texts; rows without media facts come first.
      auto value = [column = list->m_sortColumn](const RowTitle& title) {
        if (!title.media) return -2.0;
        if (column == kSizeColumn) return RealBytes(*title.media);
        if (column == kDurationColumn) return Duration(*title.media);
        return static_cast<double>(SavedPercent(*title.media));
      };
      const double valueA = value(titleA);
      const double valueB = value(titleB);
      order = valueA < valueB ? -1 : (valueA > valueB ? 1 : 0);
      break;
    }
    default:
      break;
  }
  // Equal rows keep the order Open gave them: the newest slot on top, the
  // titles the index lost below the indexed ones.
  if (order == 0) order = static_cast<int>(titleB.indexed) -
                          static_cast<int>(titleA.indexed);
  if (order == 0 && !titleA.indexed) order = a < b ? -1 : (a > b ? 1 : 0);
  if (order == 0) order = a > b ? -1 : (a < b ? 1 : 0);
  return list->m_sortAscending ? order : -order;
}

void TitleList::OnCustomDraw(NMLVCUSTOMDRAW* draw, LRESULT* result) const {
  *result = CDRF_DODEFAULT;
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
  } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
    // A title the index lost has no name of its own: its row is greyed.
    std::size_t index = static_cast<std::size_t>(draw->nmcd.lItemlParam);
    if (index < m_rowTitles.size() && !m_rowTitles[index].indexed) {
      draw->clrText = GetSysColor(COLOR_GRAYTEXT);
    }
  }
}

void TitleList::CreateNameTip() {
  m_nameTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, m_dialog, nullptr,
                              AfxGetApp()->m_hInstance, nullptr);
  if (m_nameTip == nullptr) return;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.hwnd = m_list->m_hWnd;
  tool.uId = 1;
  m_list->GetClientRect(&tool.rect);
  tool.lpszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(m_nameTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // Lets a name and its id stand on two lines.
  ::SendMessageW(m_nameTip, TTM_SETMAXTIPWIDTH, 0, TipWidthNear(m_dialog));
  ::SendMessageW(m_nameTip, TTM_ACTIVATE, FALSE, 0);
  // The list's mouse messages reach only the list; the tip needs them too.
  SetWindowSubclass(m_list->m_hWnd, &TitleList::ListMouseHook, 0,
                    reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK TitleList::ListMouseHook(HWND list, UINT message,
                                          WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR self) {
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) {
    reinterpret_cast<TitleList*>(self)->OnListMouse(message, wParam, lParam);
  } else if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(list, &TitleList::ListMouseHook, 0);
  }
  return DefSubclassProc(list, message, wParam, lParam);
}

void TitleList::OnListMouse(UINT message, WPARAM wParam, LPARAM lParam) {
  MSG relayed = {};
  relayed.hwnd = m_list->m_hWnd;
  relayed.message = message;
  relayed.wParam = wParam;
  relayed.lParam = lParam;
  ::SendMessageW(m_nameTip, TTM_RELAYEVENT, 0,
                 reinterpret_cast<LPARAM>(&relayed));
  if (message != WM_MOUSEMOVE) return;
  POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  int column = -1;
  int row = m_list->SubItemHitTest(point, &column);
  if (column != kNameColumn) row = -1;
  if (row == m_tipRow) return;
  m_tipRow = row;
  // A name without spaces is broken into lines too, so the tip stays on the
  // screen.
  std::wstring text = row < 0 ? std::wstring()
                              : BrokenToWidth(m_nameTip, NameTipText(row),
                                              TipWidthNear(m_dialog) - 8);
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.hwnd = m_list->m_hWnd;
  tool.uId = 1;
  tool.lpszText = text.data();
  ::SendMessageW(m_nameTip, TTM_POP, 0, 0);
  ::SendMessageW(m_nameTip, TTM_UPDATETIPTEXTW, 0,
                 reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(m_nameTip, TTM_ACTIVATE, !text.empty(), 0);
}

std::wstring TitleList::NameTipText(int row) const {
  const RowTitle* title = TitleAt(row);
  if (title == nullptr) return std::wstring();
  // The list's own padding around a cell's text.
  constexpr int kCellPadding = 12;
  bool cut = m_list->GetStringWidth(title->shownName.c_str()) + kCellPadding >
             m_list->GetColumnWidth(kNameColumn);
  int namesakes = 0;
  for (const RowTitle& other : m_rowTitles) {
    if (title->indexed && other.indexed && other.name == title->name) {
      ++namesakes;
    }
  }
  if (!cut && namesakes < 2) return std::wstring();
  // Two titles with one name are told apart by their ids.
  if (namesakes > 1) {
    return FormatResourceText(IDS_NAMESAKE_ID,
                              {title->shownName, NameText(title->id, m_codePage)});
  }
  return title->shownName;
}
