// The main window: the list of titles in a cache file, the two paths and
// the commands that open a cache and save the ticked titles.
#ifndef ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_
#define ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"
#include "extract/title_survey.h"
#include "media/media_reader.h"
#include "res/resource.h"
#include "ui/SaveDialogs.h"
#include "ui/TextFit.h"
#include "ui/TitleDetails.h"
#include "ui/framework/controls.h"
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
  void OnCancelSave();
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
  // The title a row shows, as the scan of Open named it. A row's item data
  // is its index here (index order), so Save and sorting find the row's own
  // title whatever the rows' order, and even if the file changed.
  struct RowTitle {
    std::string id;     // ANSI bytes
    std::string name;   // ANSI bytes
    std::wstring shownName;
    bool complete = false;
    // What the title's stream header says; none for an incomplete title.
    std::optional<zorva::media::MediaInfo> media;
    // False for a title whose index slot was reused: it has no name and is
    // saved under its id.
    bool indexed = true;
    std::vector<std::uint32_t> piecesPresent;  // ascending
    std::uint32_t firstPiece = 0;  // of its head block; 0 when none
  };

  // The columns' widths for the rows shown, all inside the list.
  void FitColumns();
  // The size, duration and coverage columns of a row, from its media facts.
  void ShowMediaColumns(int row, const RowTitle& title);

  // Where a save stands, for the progress bar and the text beside it.
  struct SaveRun {
    std::uint64_t totalBytes = 0;
    std::uint64_t bytesBefore = 0;  // of the titles already done
    int titleNumber = 0;            // 1-based, of the title being written
    int titleCount = 0;
  };

  // Scans `path` and lists its titles; says what is wrong when it lists
  // none. The window handles its messages while the media facts are read.
  void OpenCache(const std::wstring& path);
  // Empties the list and forgets its titles and sorting.
  void ClearRows();
  // The titles of a scan, in index order, then those whose index slot was
  // reused.
  static std::vector<RowTitle> RowTitlesOf(zorva::ZorvaCacheParser& scanner,
                                           unsigned codePage);
  // A row's title: `entry` null for a title the index lost, `head` null
  // when its first piece is not known.
  static RowTitle RowTitleOf(const std::string& id,
                             const zorva::CacheEntry* entry,
                             const zorva::HeadBlock* head,
                             const zorva::TitleSurvey& survey,
                             unsigned codePage);
  // The name a row shows, in `codePage`.
  static std::wstring ShownName(const RowTitle& title, unsigned codePage);
  // The code page names are read in: the one chosen, or the one found.
  unsigned NameCodePage() const {
    return m_codePageChosen != 0 ? m_codePageChosen : m_codePageFound;
  }
  // Reads the media facts of every complete title of m_rowTitles, piece by
  // piece, handling the window's messages between the pieces, then lists
  // the titles; false when a close command stopped it.
  bool ReadMediaFacts(zorva::ZorvaCacheParser& scanner);
  // Puts a row for each of m_rowTitles into the list, its drawing off.
  void InsertRows(std::size_t indexedTitles);
  // True when the last input message was a click on the check box of `row`.
  bool ClickedCheckBox(int row) const;
  // Titles of the ticked rows, as indexes into m_rowTitles in index order.
  std::vector<std::size_t> TickedTitles() const;
  void SortRows();
  // The tooltip that shows a name that does not fit, and the ids of two
  // titles with the same name.
  void CreateNameTip();
  static LRESULT CALLBACK ListMouseHook(HWND list, UINT message, WPARAM wParam,
                                        LPARAM lParam, UINT_PTR,
                                        DWORD_PTR self);
  void OnListMouse(UINT message, WPARAM wParam, LPARAM lParam);
  std::wstring NameTipText(int row) const;
  static int CALLBACK CompareRows(LPARAM first, LPARAM second, LPARAM self);

  // The steps of a save. False when a path or a ticked row is missing,
  // with the message said.
  bool SaveAsked(std::vector<std::size_t>* ticked);
  // The ticked titles the fresh scan still holds; the others go to
  // `outcome` as failed.
  std::vector<const RowTitle*> StillInCache(zorva::ZorvaCacheParser& scanner,
                                            const std::vector<std::size_t>& ticked,
                                            SaveOutcome* outcome) const;
  // Asks whether files of the titles' names in the folder are replaced or
  // kept; false when the user cancelled.
  bool AskAboutExistingFiles(zorva::ZorvaCacheParser& scanner,
                             const std::vector<const RowTitle*>& toSave,
                             zorva::SaveOptions* options);
  // The bytes a title's save is expected to write, for the progress bar.
  static std::uint64_t PlannedBytes(zorva::ZorvaCacheParser& scanner,
                                    const RowTitle& title, bool trim);
  // Writes the titles in turn, the progress bar shown, each one's result
  // noted in `outcome`.
  void SaveTitles(zorva::ZorvaCacheParser& scanner,
                  const std::vector<const RowTitle*>& toSave,
                  const zorva::SaveOptions& options, SaveOutcome* outcome);
  zorva::ExtractResult SaveTitle(zorva::SaveSession& session,
                                 const RowTitle& title);
  // A written title's part of the summary: partial, joined and its gaps.
  static void NoteSavedTitle(const RowTitle& title,
                             const zorva::ExtractResult& result,
                             SaveOutcome* outcome);
  // "保存成功！", or the summary when a title failed or is not whole.
  void ShowSaveOutcome(SaveOutcome outcome);

  // The save keeps the window alive: it runs on this thread and lets the
  // window handle its messages between pieces (see OnSaveProgress).
  void BeginSave(int titleCount, std::uint64_t totalBytes);
  void EndSave();
  bool OnSaveProgress(const std::wstring& name, std::uint64_t bytesDone);
  void PumpMessages();
  // The Help menu, the system menu's about item and F1 wait while a save
  // runs: each would open a window or a menu loop that holds the save.
  static bool IsHeldDuringSave(UINT systemCommand);
  void EnableMenus(bool enable);
  LRESULT OnHelpKey(WPARAM, LPARAM);
  // A close command during a save: asks first.
  void AskToStopSaveAndExit();

  // The details area beside the list: the facts of the focused row's
  // title, empty when no row has the focus.
  void ShowDetails(int row);
  TitleFacts FactsOf(std::size_t titleIndex);
  void OnListFocusChanged(const NMLISTVIEW& change);
  LRESULT OnShowDetails(WPARAM, LPARAM);
  bool m_detailsPosted = false;
  bool m_refusalPosted = false;
  // Keyboard users tab into the list: a row gets the focus at once, so
  // Space ticks it.
  void OnListSetFocus(NMHDR* header, LRESULT* result);
  void OnListDeletedAllItems(NMHDR* header, LRESULT* result);
  // After a save that kept existing files: the title's file got a number.
  void NoteNumberedFile(zorva::ZorvaCacheParser& scanner,
                        zorva::SaveSession& session, const RowTitle& title,
                        const zorva::ExtractResult& result,
                        SaveOutcome* outcome);
  // What the two check boxes change of a title's save, read from the cache
  // the first time the title is shown; by index into m_rowTitles.
  struct TitleSaves {
    std::uint64_t plainBytes = 0;
    std::optional<zorva::TitleJoin> join;
  };
  std::map<std::size_t, TitleSaves> m_savesByTitle;
  // Counts the list's emptyings, so facts read for an earlier list are
  // dropped.
  unsigned m_listNumber = 0;

  std::vector<RowTitle> m_rowTitles;
  // An Open is reading the media facts of its rows; a close command during
  // it stops it and closes the window after.
  bool m_opening = false;
  bool m_exitAfterOpen = false;
  // A cache named on the command line, opened once the window shows.
  std::wstring m_startFile;
  CProgressCtrl m_progress;
  SaveRun m_saveRun;
  bool m_saving = false;
  bool m_cancelRequested = false;
  bool m_exitAfterSave = false;
  // Header sorting: none until a header is clicked.
  int m_sortColumn = -1;
  bool m_sortAscending = true;
  std::vector<bool> m_tickedByTitle;  // filled for sorting by the tick column
  HWND m_nameTip = nullptr;
  // The whole paths of the two path boxes, and the whole name of a title
  // cut in the details area.
  FullTextTips m_fullTextTips;
  int m_tipRow = -1;  // the row whose name the tip holds
  // The about boxes opened from the Help menu; they live as long as the
  // window.
  std::vector<std::unique_ptr<CDialog>> m_aboutBoxes;
};

#endif  // ZORVA_UI_ZORVA_CACHE_PARSER_DLG_H_
