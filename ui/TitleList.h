// The list of titles in the main window: a row for each title of an Open,
// sorted by the header clicked, ticked by the user. What a row shows and
// whether it can be ticked come from its RowTitle, never from the row's
// texts.
#ifndef ZORVA_UI_TITLE_LIST_H_
#define ZORVA_UI_TITLE_LIST_H_

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/title_survey.h"
#include "ui/RowTitle.h"
#include "ui/framework/list_ctrl.h"

class TitleList {
 public:
  TitleList() = default;
  TitleList(const TitleList&) = delete;
  TitleList& operator=(const TitleList&) = delete;

  // Gives `list` its columns and the tip of its names; `dialog` is the
  // window it sits in.
  void Create(HWND dialog, CListCtrl* list, unsigned codePage);

  // The titles of a scan, in index order, then those whose index slot was
  // reused; their names read in `codePage`.
  static std::vector<RowTitle> TitlesOf(zorva::ZorvaCacheParser& scanner,
                                        unsigned codePage);

  // Empties the list and forgets its titles and sorting.
  void Clear();
  // A row for each of `titles`: the first `indexedTitles` each on top of
  // the last, so slot 0's title is the lowest of them, the others below.
  // The window's messages are handled now and then.
  void Fill(std::vector<RowTitle> titles, std::size_t indexedTitles,
            unsigned codePage);
  // The names read again in `codePage`.
  void ShowNamesIn(unsigned codePage);

  const std::vector<RowTitle>& titles() const { return m_rowTitles; }
  // The title row `row` shows; null for none.
  const RowTitle* TitleAt(int row) const;
  // Its index in titles().
  std::size_t TitleIndexAt(int row) const;
  bool Pickable(int row) const;
  // The first row whose title can be ticked; the top row when none can,
  // -1 for an empty list.
  int FirstPickableRow() const;

  void TickAllPickable();
  void UntickAll();
  // Titles of the ticked rows, as indexes into titles() in index order.
  std::vector<std::size_t> TickedTitles() const;

  // A header click: sorts by that column, the second click the other way.
  void OnColumnClick(int column);
  void OnCustomDraw(NMLVCUSTOMDRAW* draw, LRESULT* result) const;

 private:
  static RowTitle TitleOf(const std::string& id, const zorva::CacheEntry* entry,
                          const zorva::HeadBlock* head,
                          const zorva::TitleSurvey& survey, unsigned codePage);
  static std::wstring ShownName(const RowTitle& title, unsigned codePage);
  // The columns' widths for the rows shown, all inside the list.
  void FitColumns();
  // The size, duration and coverage columns of a row, from its media facts.
  void ShowMediaColumns(int row, const RowTitle& title);
  void SortRows();
  static int CALLBACK CompareRows(LPARAM first, LPARAM second, LPARAM self);

  // The tooltip that shows a name that does not fit, and the ids of two
  // titles with the same name.
  void CreateNameTip();
  static LRESULT CALLBACK ListMouseHook(HWND list, UINT message, WPARAM wParam,
                                        LPARAM lParam, UINT_PTR,
                                        DWORD_PTR self);
  void OnListMouse(UINT message, WPARAM wParam, LPARAM lParam);
  std::wstring NameTipText(int row) const;

  HWND m_dialog = nullptr;
  CListCtrl* m_list = nullptr;
  // A row's item data is its title's index here (index order), so Save
  // and sorting find the row's own title whatever the rows' order.
  std::vector<RowTitle> m_rowTitles;
  unsigned m_codePage = 936;
  // Header sorting: none until a header is clicked.
  int m_sortColumn = -1;
  bool m_sortAscending = true;
  std::vector<bool> m_tickedByTitle;  // filled for sorting by the tick column
  HWND m_nameTip = nullptr;
  int m_tipRow = -1;  // the row whose name the tip holds
};

#endif  // ZORVA_UI_TITLE_LIST_H_
