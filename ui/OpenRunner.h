// Open's reading of a cache: the scan and the media facts of its titles,
// on the window's thread with its messages handled between the reads. The
// list shows "正在读取缓存…" meanwhile, and the run can be stopped; the
// list that was there stays until the new titles are read whole.
#ifndef ZORVA_UI_OPEN_RUNNER_H_
#define ZORVA_UI_OPEN_RUNNER_H_

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "ui/RowTitle.h"

// What a run read.
struct OpenedCache {
  // Stopped before the end: nothing of it is listed.
  bool stopped = false;
  // In index order, then those whose index slot was reused.
  std::vector<RowTitle> titles;
  std::size_t indexedTitles = 0;
  // The code page found from the names.
  unsigned codePage = 0;
  // Why no title was found, when none was and the run was not stopped.
  std::wstring problem;
};

class OpenRunner {
 public:
  // The controls of `dialog` the run disables and shows.
  void Attach(HWND dialog) { m_dialog = dialog; }
  bool running() const { return m_running; }

  // The state of a run: the list's place says "正在读取缓存…", everything
  // that could start another Open or a save is disabled and 取消 shows.
  // The list is filled between Read and End, the state still shown.
  void Begin();
  OpenedCache Read(const std::wstring& path);
  void End();

  // Ends the run at its next read.
  void Stop() { m_stopRequested = true; }

 private:
  // Before each read: the window's messages, then whether to go on.
  bool GoesOn();
  void ReadMediaFacts(zorva::ZorvaCacheParser& scanner,
                      std::vector<RowTitle>* titles);

  HWND m_dialog = nullptr;
  bool m_running = false;
  bool m_stopRequested = false;
  HWND m_focus = nullptr;  // given back at the end
  unsigned long m_lastPump = 0;
};

#endif  // ZORVA_UI_OPEN_RUNNER_H_
