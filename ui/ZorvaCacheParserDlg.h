// The main window: the list of titles in a cache file, the two paths and
// the commands that open a cache and save the ticked titles. It wires
// together the list (TitleList), Open's run (OpenRunner), Save's run
// (SaveRunner) and the details area (DetailsPane).
#ifndef ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_
#define ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "res/resource.h"
#include "ui/DetailsPane.h"
#include "ui/OpenRunner.h"
#include "ui/SaveRunner.h"
#include "ui/TextFit.h"
#include "ui/TitleList.h"
#include "ui/framework/dialog.h"
#include "ui/framework/list_ctrl.h"

class CZorvaCacheParserDlg : public CDialog {
 public:
  explicit CZorvaCacheParserDlg(CWnd* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  MessageMap GetMessageMap() const override;

  LRESULT OnSysCommand(WPARAM command, LPARAM parameter);
  LRESULT OnPaint(WPARAM, LPARAM);
  LRESULT OnQueryDragIcon(WPARAM, LPARAM);
  LRESULT OnDropFiles(WPARAM drop, LPARAM);
  LRESULT OnOpenStartFile(WPARAM, LPARAM);
  void OnOpenCacheFile();
  void OnSelectAll();
  void OnClearAll();
  // Shows 全选 (or 反选) in the place the two share; the focus follows.
  void ShowSelectAll(bool selectAll);
  void OnListItemChanged(NMHDR* header, LRESULT* result);
  LRESULT OnRefuseTick(WPARAM, LPARAM);
  void OnListColumnClick(NMHDR* header, LRESULT* result);
  void OnListCustomDraw(NMHDR* header, LRESULT* result);
  void OnChooseSaveFolder();
  void OnSaveFiles();
  // 取消, shown while an Open or a save runs: stops it.
  void OnCancelRun();
  void OnAboutProgram();
  void OnAboutMaker();
  // A choice of the 名称编码 menu: names read again in that code page.
  void OnCodePage(UINT command);

  CListCtrl m_list;
  std::wstring m_cachePath;
  std::wstring m_savePath;
  HICON m_hIcon;
  // The code page found from the open cache's names, and the one chosen in
  // the 名称编码 menu instead (0: none; each Open goes back to the found).
  unsigned m_codePageFound = 936;
  unsigned m_codePageChosen = 0;

 private:
  // The code page names are read in: the one chosen, or the one found.
  unsigned NameCodePage() const {
    return m_codePageChosen != 0 ? m_codePageChosen : m_codePageFound;
  }
  // Reads the cache at `path` and lists its titles; says what is wrong
  // when it finds none, the list that was there kept.
  void OpenCache(const std::wstring& path);
  // True when an Open or a save runs: no other command may start.
  bool Busy() const { return m_openRunner.running() || m_saveRunner.running(); }
  // True when the last input message was a click on the check box of `row`.
  bool ClickedCheckBox(int row) const;
  // The Help menu, the system menu's about item and F1 wait while a save
  // runs: each would open a window or a menu loop that holds the save.
  static bool IsHeldDuringSave(UINT systemCommand);
  LRESULT OnHelpKey(WPARAM, LPARAM);

  // The details follow the list's focus, once the list has finished its
  // own handling of the change.
  void OnListFocusChanged(const NMLISTVIEW& change);
  LRESULT OnShowDetails(WPARAM, LPARAM);
  bool m_detailsPosted = false;
  bool m_detailsAfterOpen = false;
  bool m_refusalPosted = false;
  // Keyboard users tab into the list: a row gets the focus at once, so
  // Space ticks it.
  void OnListSetFocus(NMHDR* header, LRESULT* result);
  void OnListDeletedAllItems(NMHDR* header, LRESULT* result);

  TitleList m_titleList;
  OpenRunner m_openRunner;
  SaveRunner m_saveRunner;
  DetailsPane m_details;
  // A cache named on the command line, opened once the window shows.
  std::wstring m_startFile;
  // The whole paths of the two path boxes, and the whole name of a title
  // cut in the details area.
  FullTextTips m_fullTextTips;
  // The about boxes opened from the Help menu; they live as long as the
  // window.
  std::vector<std::unique_ptr<CDialog>> m_aboutBoxes;
};

#endif  // ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_
