#include "ui/OpenRunner.h"

#include <shellapi.h>

#include <filesystem>

#include "extract/code_page_guess.h"
#include "extract/title_pieces.h"
#include "res/resource.h"
#include "ui/CacheProblemText.h"
#include "ui/MessagePump.h"
#include "ui/ResourceText.h"
#include "ui/TitleList.h"

namespace {

// Disabled while an Open runs, so nothing re-enters it. 退出 stays: a close
// command stops the run and closes the window.
const int kLockedDuringOpen[] = {IDC_OPEN_FILE,  IDC_SAVE_FOLDER,
                                 IDC_SAVE_FILES, IDC_SELECT_ALL,
                                 IDC_CLEAR_ALL,  IDC_TRIM_SAVE,
                                 IDC_JOIN_GAPS,  IDC_SAVE_AS_MP4};

}  // namespace

void OpenRunner::Begin() {
  m_running = true;
  m_stopRequested = false;
  StartPumpingNowAndThen(&m_lastPump);
  m_focus = ::GetFocus();
  HWND list = GetDlgItem(m_dialog, IDC_FILE_LIST);
  HWND status = GetDlgItem(m_dialog, IDC_OPEN_STATUS);
  HWND cancel = GetDlgItem(m_dialog, IDC_SAVE_CANCEL);
  SetWindowTextW(status, ResourceText(IDS_READING_CACHE).c_str());
  // The mark takes the list's place; the list that was there comes back
  // if the run is stopped or finds nothing.
  ::ShowWindow(status, SW_SHOW);
  ::ShowWindow(cancel, SW_SHOW);
  ::EnableWindow(cancel, TRUE);
  // Focus on a control about to be disabled or hidden would be lost.
  SendMessageW(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(cancel), TRUE);
  ::ShowWindow(list, SW_HIDE);
  for (int id : kLockedDuringOpen) ::EnableWindow(GetDlgItem(m_dialog, id), FALSE);
  DragAcceptFiles(m_dialog, FALSE);
  UpdateWindow(m_dialog);
}

void OpenRunner::End() {
  ::ShowWindow(GetDlgItem(m_dialog, IDC_FILE_LIST), SW_SHOW);
  ::ShowWindow(GetDlgItem(m_dialog, IDC_OPEN_STATUS), SW_HIDE);
  for (int id : kLockedDuringOpen) ::EnableWindow(GetDlgItem(m_dialog, id), TRUE);
  HWND cancel = GetDlgItem(m_dialog, IDC_SAVE_CANCEL);
  HWND focus = m_focus;
  if (focus == nullptr || !::IsWindowEnabled(focus) ||
      !::IsWindowVisible(focus) || focus == cancel) {
    focus = GetDlgItem(m_dialog, IDC_OPEN_FILE);
  }
  SendMessageW(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
  ::ShowWindow(cancel, SW_HIDE);
  DragAcceptFiles(m_dialog, TRUE);
  m_running = false;
}

bool OpenRunner::GoesOn() {
  PumpMessagesNowAndThen(&m_lastPump);
  return !m_stopRequested;
}

OpenedCache OpenRunner::Read(const std::wstring& path) {
  OpenedCache opened;
  zorva::ZorvaCacheParser scanner{std::filesystem::path(path)};
  if (scanner.Parse([this] {
        PauseBeforeRead();
        return GoesOn();
      })) {
    // Names are read in the code page they were written in, whatever this
    // system's is.
    opened.codePage = zorva::GuessCodePage(scanner).codePage;
    opened.titles = TitleList::TitlesOf(scanner, opened.codePage);
    opened.indexedTitles = scanner.entries().size();
    ReadMediaFacts(scanner, &opened.titles);
  }
  opened.stopped = m_stopRequested;
  if (opened.stopped) {
    opened.titles.clear();
  } else if (opened.titles.empty()) {
    // Say why, so an unreadable file is not taken for an empty cache.
    opened.problem = CacheProblemText(scanner);
    if (opened.problem.empty()) {
      opened.problem = ResourceText(IDS_CACHE_NO_TITLES);
    }
  }
  return opened;
}

void OpenRunner::ReadMediaFacts(zorva::ZorvaCacheParser& scanner,
                                std::vector<RowTitle>* titles) {
  // A partial RealMedia title's facts need every piece of it read.
  for (RowTitle& title : *titles) {
    if (!title.complete) continue;
    zorva::ChainPlan plan =
        title.indexed ? zorva::PlanChain(scanner, title.id)
                      : zorva::PlanUnindexedChain(scanner, title.id);
    std::optional<zorva::media::MediaInfo> info =
        zorva::ReadTitleMedia(scanner, plan, [this] { return GoesOn(); });
    if (m_stopRequested) return;
    title.media = std::move(info);
  }
}
