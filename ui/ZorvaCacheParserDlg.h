// The main window: the list of titles in a cache file, the two paths and
// the commands that open a cache and save the ticked titles.
#ifndef ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_
#define ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "res/resource.h"
#include "ui/framework/dialog.h"
#include "ui/framework/list_ctrl.h"

class CZorvaCacheParserDlg : public CDialog {
 public:
  explicit CZorvaCacheParserDlg(CWnd* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnInitDialog() override;
  MessageMap GetMessageMap() const override;

  LRESULT OnSysCommand(WPARAM command, LPARAM parameter);
  LRESULT OnPaint(WPARAM, LPARAM);
  LRESULT OnQueryDragIcon(WPARAM, LPARAM);
  void OnOpenCacheFile();
  void OnSelectAll();
  void OnClearAll();
  void OnListItemChanged(NMHDR* header, LRESULT* result);
  void OnChooseSaveFolder();
  void OnSaveFiles();
  void OnAboutProgram();
  void OnAboutMaker();

  CListCtrl m_list;
  std::wstring m_cachePath;
  std::wstring m_savePath;
  HICON m_hIcon;

 private:
  // The title a row shows, as the scan of Open named it (ANSI bytes). A
  // row's item data is its index here, so Save can find the row's own
  // title in its fresh scan even if the file changed in between.
  struct RowTitle {
    std::string id;
    std::string name;
  };

  // True when the last input message was a click on the check box of `row`.
  bool ClickedCheckBox(int row) const;

  std::vector<RowTitle> m_rowTitles;
  // The about boxes opened from the Help menu; they live as long as the
  // window.
  std::vector<std::unique_ptr<CDialog>> m_aboutBoxes;
};

#endif  // ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_
