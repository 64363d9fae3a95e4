// The two small dialogs of a save: the question about files that are
// already in the save folder, and the summary of a save that did not write
// every title whole.
#ifndef ZORVA_UI_SAVE_DIALOGS_H_
#define ZORVA_UI_SAVE_DIALOGS_H_

#include <string>
#include <vector>

#include "res/resource.h"
#include "ui/framework/controls.h"
#include "ui/framework/dialog.h"
#include "ui/framework/list_ctrl.h"

// Asks once per save what to do with files that would be replaced. DoModal
// returns IDC_REPLACE, IDC_KEEP_BOTH or IDCANCEL.
class CReplaceFilesDlg : public CDialog {
 public:
  explicit CReplaceFilesDlg(std::vector<std::wstring> names)
      : CDialog(IDD_REPLACE_FILES), m_names(std::move(names)) {}

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnInitDialog() override;
  MessageMap GetMessageMap() const override;

  void OnReplace();
  void OnKeepBoth();

  CListBox m_list;
  std::vector<std::wstring> m_names;
};

// One title of a save that was not written whole, with the reason.
struct SaveProblem {
  std::wstring name;
  std::wstring reason;
};

struct SaveOutcome {
  int written = 0;
  int partial = 0;
  // Titles not written, with the reason; `cancelled` of them were left
  // because the save was cancelled.
  std::vector<SaveProblem> failed;
  int cancelled = 0;
  // The titles written that hold only part of their stream, with how much
  // (in `reason`).
  std::vector<SaveProblem> partialTitles;
  // Titles saved across missing pieces, and a row for each of their gaps.
  int joined = 0;
  std::vector<SaveProblem> gaps;
  // Titles kept beside a file of their name that was in the folder, with
  // the numbered name they got (in `reason`).
  std::vector<SaveProblem> numbered;
  // With MP4 asked for: each title written as MP4, or kept in its format
  // with the reason (in `reason`).
  std::vector<SaveProblem> containers;
};

// The summary's first line: the titles whole, partial and not saved, as
// groups that add up to the titles ticked.
std::wstring SummaryHeadline(const SaveOutcome& outcome);

// The lines that name the numbered files, or empty.
std::wstring NumberedFilesText(const SaveOutcome& outcome);

class CSaveSummaryDlg : public CDialog {
 public:
  CSaveSummaryDlg(SaveOutcome outcome, std::wstring folder)
      : CDialog(IDD_SAVE_SUMMARY),
        m_outcome(std::move(outcome)),
        m_folder(std::move(folder)) {}

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnInitDialog() override;
  MessageMap GetMessageMap() const override;

  void OnOpenFolder();
  // Columns as wide as their widest text; a row's whole texts in its tip.
  void FitColumns();
  void OnListInfoTip(NMHDR* header, LRESULT* result);

  CListCtrl m_list;
  SaveOutcome m_outcome;
  std::wstring m_folder;
};

#endif  // ZORVA_UI_SAVE_DIALOGS_H_
