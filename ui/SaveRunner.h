// Save's run: a fresh scan, the ticked titles written in turn on the
// window's thread with its messages handled between the pieces, the
// progress bar and 取消 shown, and the summary at the end.
#ifndef ZORVA_UI_SAVE_RUNNER_H_
#define ZORVA_UI_SAVE_RUNNER_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"
#include "ui/RowTitle.h"
#include "ui/SaveDialogs.h"
#include "ui/framework/controls.h"

class SaveRunner {
 public:
  // The progress bar and the controls of `dialog` the run disables.
  void Attach(HWND dialog);
  bool running() const { return m_saving; }

  // Saves `ticked` (indexes into `titles`) from the cache at `cachePath`
  // into `savePath`, names in `codePage`; says what is missing when a path
  // or a tick is, and how the save went at the end.
  void Run(const std::wstring& cachePath, const std::wstring& savePath,
           unsigned codePage, const std::vector<RowTitle>& titles,
           const std::vector<std::size_t>& ticked);

  // 取消: the title being written stops at its next piece, no other starts.
  void Cancel();
  // A close command during a save: asks first.
  void AskToStopAndExit();
  // The user chose to close the window once the save stops.
  bool exitAfter() const { return m_exitAfterSave; }

 private:
  // Where a save stands, for the progress bar and the text beside it.
  struct SaveRun {
    std::uint64_t totalBytes = 0;
    std::uint64_t bytesBefore = 0;  // of the titles already done
    int titleNumber = 0;            // 1-based, of the title being written
    int titleCount = 0;
  };

  // False when a path or a tick is missing, with the message said.
  static bool SaveAsked(const std::wstring& cachePath,
                        const std::wstring& savePath,
                        const std::vector<std::size_t>& ticked);
  // The ticked titles the fresh scan still holds; the others go to
  // `outcome` as failed.
  static std::vector<const RowTitle*> StillInCache(
      zorva::ZorvaCacheParser& scanner, const std::vector<RowTitle>& titles,
      const std::vector<std::size_t>& ticked, SaveOutcome* outcome);
  zorva::SaveOptions CheckedOptions() const;
  // The bytes a title's save is expected to write, for the progress bar.
  static std::uint64_t PlannedBytes(zorva::ZorvaCacheParser& scanner,
                                    const RowTitle& title, bool trim);
  // Writes the titles in turn, the progress bar shown, each one's result
  // noted in `outcome`.
  void SaveTitles(zorva::ZorvaCacheParser& scanner,
                  const std::wstring& savePath, unsigned codePage,
                  const std::vector<const RowTitle*>& toSave,
                  const zorva::SaveOptions& options, SaveOutcome* outcome);
  zorva::ExtractResult SaveTitle(zorva::SaveSession& session,
                                 const RowTitle& title);

  void BeginSave(int titleCount, std::uint64_t totalBytes);
  void EndSave();
  bool OnSaveProgress(const std::wstring& name, std::uint64_t bytesDone);
  // The menus wait while a save runs: each would open a loop of its own
  // that holds the save.
  void EnableMenus(bool enable);

  HWND m_dialog = nullptr;
  CProgressCtrl m_progress;
  SaveRun m_saveRun;
  bool m_saving = false;
  bool m_cancelRequested = false;
  bool m_exitAfterSave = false;
};

#endif  // ZORVA_UI_SAVE_RUNNER_H_
