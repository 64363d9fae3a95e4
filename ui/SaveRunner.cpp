#include "ui/SaveRunner.h"

#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "extract/chain_search.h"
#include "res/resource.h"
#include "ui/CacheProblemText.h"
#include "ui/MessagePump.h"
#include "ui/ResourceText.h"
#include "ui/SaveSummary.h"
#include "ui/framework/win_app.h"

namespace {

// The progress bar counts in steps of the whole save's bytes.
constexpr int kProgressSteps = 1000;

// Disabled while a save runs, so nothing re-enters it. 退出 stays: a close
// command asks first.
const int kLockedDuringSave[] = {IDC_FILE_LIST,   IDC_OPEN_FILE,
                                 IDC_SAVE_FOLDER, IDC_SAVE_FILES,
                                 IDC_SELECT_ALL,  IDC_CLEAR_ALL,
                                 IDC_TRIM_SAVE,   IDC_JOIN_GAPS,
                                 IDC_SAVE_AS_MP4};

}  // namespace

void SaveRunner::Attach(HWND dialog) {
  m_dialog = dialog;
  m_progress.m_hWnd = GetDlgItem(dialog, IDC_SAVE_PROGRESS);
  m_progress.SetRange32(0, kProgressSteps);
}

void SaveRunner::Run(const std::wstring& cachePath,
                     const std::wstring& savePath, unsigned codePage,
                     const std::vector<RowTitle>& titles,
                     const std::vector<std::size_t>& ticked) {
  if (!SaveAsked(cachePath, savePath, ticked)) return;
  // A fresh scan: the file may have changed since Open.
  zorva::ZorvaCacheParser scanner{std::filesystem::path(cachePath)};
  scanner.Parse();
  // A cache that cannot be read now (locked, moved, gone) is said once:
  // its titles have not left it, and none can be saved.
  if (scanner.Problem() != zorva::CacheProblem::kNone &&
      scanner.Problem() != zorva::CacheProblem::kNoTitles) {
    AfxMessageBox(
        FormatResourceText(IDS_NOTHING_SAVED, {CacheProblemText(scanner)}));
    return;
  }
  SaveOutcome outcome;
  const std::vector<const RowTitle*> toSave =
      StillInCache(scanner, titles, ticked, &outcome);
  zorva::SaveOptions options = CheckedOptions();
  if (!AskAboutExistingFiles(scanner, std::filesystem::path(savePath),
                             codePage, toSave, &options)) {
    return;
  }
  SaveTitles(scanner, savePath, codePage, toSave, options, &outcome);
  // Closing was asked for: the window goes without a summary.
  if (!m_exitAfterSave) ShowSaveOutcome(std::move(outcome), savePath);
}

bool SaveRunner::SaveAsked(const std::wstring& cachePath,
                           const std::wstring& savePath,
                           const std::vector<std::size_t>& ticked) {
  if (cachePath.empty()) {
    AfxMessageBox(ResourceText(IDS_NEED_CACHE_PATH));
    return false;
  }
  if (savePath.empty()) {
    AfxMessageBox(ResourceText(IDS_NEED_SAVE_PATH));
    return false;
  }
  if (ticked.empty()) {
    AfxMessageBox(ResourceText(IDS_NEED_TICK));
    return false;
  }
  return true;
}

std::vector<const RowTitle*> SaveRunner::StillInCache(
    zorva::ZorvaCacheParser& scanner, const std::vector<RowTitle>& titles,
    const std::vector<std::size_t>& ticked, SaveOutcome* outcome) {
  // A row's title is saved only if the fresh scan still holds it.
  std::vector<const RowTitle*> toSave;
  const auto& entries = scanner.entries();
  for (std::size_t index : ticked) {
    const RowTitle& title = titles.at(index);
    bool stillInFile =
        title.indexed
            ? std::any_of(entries.begin(), entries.end(),
                          [&title](const zorva::CacheEntry& entry) {
                            return entry.id == title.id &&
                                   entry.name == title.name;
                          })
            : zorva::PlanUnindexedChain(scanner, title.id).headBlock !=
                  nullptr;
    if (stillInFile) {
      toSave.push_back(&title);
    } else {
      NoteFailedTitle(title, zorva::ExtractStatus::kNoEntry, outcome);
    }
  }
  return toSave;
}

zorva::SaveOptions SaveRunner::CheckedOptions() const {
  zorva::SaveOptions options;
  options.trim = IsDlgButtonChecked(m_dialog, IDC_TRIM_SAVE) == BST_CHECKED;
  options.joinGaps = IsDlgButtonChecked(m_dialog, IDC_JOIN_GAPS) == BST_CHECKED;
  options.container =
      IsDlgButtonChecked(m_dialog, IDC_SAVE_AS_MP4) == BST_CHECKED
          ? zorva::Container::kMp4
          : zorva::Container::kNative;
  return options;
}

std::uint64_t SaveRunner::PlannedBytes(zorva::ZorvaCacheParser& scanner,
                                       const RowTitle& title, bool trim) {
  // A trimmed save writes up to the cut the list showed; the session reads
  // the facts afresh, as the file may have changed since Open.
  std::uint64_t bytes =
      title.indexed ? zorva::PlanChain(scanner, title.id).bytes
                    : zorva::PlanUnindexedChain(scanner, title.id).bytes;
  if (trim && title.media) bytes = std::min(bytes, title.media->trim.length);
  return bytes;
}

void SaveRunner::SaveTitles(zorva::ZorvaCacheParser& scanner,
                            const std::wstring& savePath, unsigned codePage,
                            const std::vector<const RowTitle*>& toSave,
                            const zorva::SaveOptions& options,
                            SaveOutcome* outcome) {
  std::uint64_t totalBytes = 0;
  // An MP4 holds its stream up to its true end, as a trimmed save does.
  const bool trimmed =
      options.trim || options.container == zorva::Container::kMp4;
  for (const RowTitle* title : toSave) {
    totalBytes += PlannedBytes(scanner, *title, trimmed);
  }
  // Ends with the save: the session holds the folder against renaming.
  std::optional<zorva::SaveSession> session;
  session.emplace(scanner, std::filesystem::path(savePath), codePage, options);
  // A trimmed or joined save reads a title's pieces for its facts first.
  session->SetBetweenPieceReads([this] {
    PumpMessages();
    return !m_cancelRequested;
  });
  if (!options.trim) {
    for (const RowTitle* title : toSave) {
      if (title->media) session->UseMedia(title->id, *title->media);
    }
  }
  BeginSave(static_cast<int>(toSave.size()), totalBytes);
  for (const RowTitle* title : toSave) {
    ++m_saveRun.titleNumber;
    zorva::ExtractResult result = SaveTitle(*session, *title);
    if (result.ok()) {
      if (options.keepExisting) {
        NoteNumberedFile(scanner, *session, *title, result, outcome);
      }
      NoteSavedTitle(*title, result, outcome);
      // The progress counts the FLV stream's bytes, not the MP4's own size.
      m_saveRun.bytesBefore +=
          result.mp4 ? PlannedBytes(scanner, *title, trimmed) : result.bytes;
    } else {
      NoteFailedTitle(*title, result.status, outcome);
      m_saveRun.bytesBefore += PlannedBytes(scanner, *title, trimmed);
    }
  }
  EndSave();
}

zorva::ExtractResult SaveRunner::SaveTitle(zorva::SaveSession& session,
                                           const RowTitle& title) {
  zorva::ExtractResult result;
  if (m_cancelRequested) {
    result.status = zorva::ExtractStatus::kCancelled;
    return result;
  }
  zorva::ExtractProgress progress = [this, &title](std::uint64_t done,
                                                   std::uint64_t) {
    return OnSaveProgress(title.shownName, done);
  };
  return title.indexed ? session.ExtractEntry(title.id, progress)
                       : session.ExtractUnindexed(title.id, progress);
}

void SaveRunner::BeginSave(int titleCount, std::uint64_t totalBytes) {
  m_saving = true;
  m_cancelRequested = false;
  m_exitAfterSave = false;
  m_saveRun = SaveRun{totalBytes, 0, 0, titleCount};
  m_progress.SetPos(0);
  // The bar shows last and hides first: whenever it is on screen, 取消 is
  // there and everything that could start another save is disabled.
  ::ShowWindow(GetDlgItem(m_dialog, IDC_SAVE_STATUS), SW_SHOW);
  ::ShowWindow(GetDlgItem(m_dialog, IDC_SAVE_CANCEL), SW_SHOW);
  ::EnableWindow(GetDlgItem(m_dialog, IDC_SAVE_CANCEL), TRUE);
  // Focus on a control about to be disabled would be lost.
  SendMessageW(m_dialog, WM_NEXTDLGCTL,
               reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, IDC_SAVE_CANCEL)),
               TRUE);
  for (int id : kLockedDuringSave) ::EnableWindow(GetDlgItem(m_dialog, id), FALSE);
  ::ShowWindow(GetDlgItem(m_dialog, IDC_SAVE_PROGRESS), SW_SHOW);
  DragAcceptFiles(m_dialog, FALSE);
  EnableMenus(false);
}

void SaveRunner::EndSave() {
  for (int id : {IDC_SAVE_PROGRESS, IDC_SAVE_STATUS, IDC_SAVE_CANCEL}) {
    ::ShowWindow(GetDlgItem(m_dialog, id), SW_HIDE);
  }
  for (int id : kLockedDuringSave) ::EnableWindow(GetDlgItem(m_dialog, id), TRUE);
  SendMessageW(m_dialog, WM_NEXTDLGCTL,
               reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, IDC_SAVE_FILES)),
               TRUE);
  DragAcceptFiles(m_dialog, TRUE);
  EnableMenus(true);
  m_saving = false;
}

bool SaveRunner::OnSaveProgress(const std::wstring& name,
                                std::uint64_t bytesDone) {
  std::uint64_t done = m_saveRun.bytesBefore + bytesDone;
  int position = m_saveRun.totalBytes == 0
                     ? 0
                     : static_cast<int>(done * kProgressSteps /
                                        m_saveRun.totalBytes);
  m_progress.SetPos(position);
  std::wstring status = FormatResourceText(
      IDS_SAVING, {std::to_wstring(m_saveRun.titleNumber),
                   std::to_wstring(m_saveRun.titleCount), name});
  SetDlgItemTextW(m_dialog, IDC_SAVE_STATUS, status.c_str());
  PumpMessages();
  return !m_cancelRequested;
}

void SaveRunner::Cancel() {
  if (!m_saving) return;
  m_cancelRequested = true;
  SetDlgItemTextW(m_dialog, IDC_SAVE_STATUS,
                  ResourceText(IDS_CANCELLING_SAVE).c_str());
}

void SaveRunner::AskToStopAndExit() {
  if (m_exitAfterSave) return;
  if (AfxMessageBox(ResourceText(IDS_STOP_SAVE_AND_EXIT),
                    MB_YESNO | MB_ICONQUESTION) == IDYES) {
    m_cancelRequested = true;
    m_exitAfterSave = true;
  }
}

void SaveRunner::EnableMenus(bool enable) {
  const UINT state = enable ? MF_ENABLED : MF_GRAYED;
  if (HMENU bar = GetMenu(m_dialog); bar != nullptr) {
    EnableMenuItem(bar, 0, MF_BYPOSITION | state);  // 名称编码
    EnableMenuItem(bar, 1, MF_BYPOSITION | state);  // 帮助
    DrawMenuBar(m_dialog);
  }
  if (HMENU system = GetSystemMenu(m_dialog, FALSE); system != nullptr) {
    EnableMenuItem(system, IDM_ABOUTBOX, MF_BYCOMMAND | state);
  }
}
