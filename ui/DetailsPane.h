// The details area beside the list: the facts of the focused row's title,
// its piece bar and the line under it. What a save would write of a title
// is read from the cache the first time it is shown, with the window's
// messages handled between the reads: meanwhile the area says "正在读取…",
// and choosing another title or closing the window ends the read.
#ifndef ZORVA_UI_DETAILS_PANE_H_
#define ZORVA_UI_DETAILS_PANE_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "extract/title_pieces.h"
#include "ui/TextFit.h"
#include "ui/TitleDetails.h"
#include "ui/TitleList.h"
#include "ui/framework/list_ctrl.h"

class DetailsPane {
 public:
  // The area's controls in `dialog`; the facts of `titles`' rows, read from
  // the cache at `*cachePath`; the name's tip in `tips`.
  void Attach(HWND dialog, const CListCtrl* list, const TitleList* titles,
              const std::wstring* cachePath, FullTextTips* tips);

  // Shows the focused row's title, or nothing when no row has the focus.
  // Called during a read, it ends that read and shows the row focused then.
  void ShowFocused();
  // True while a title's facts are read.
  bool reading() const { return m_reading; }
  // Ends the read under way and runs `command` once it has ended, before
  // the focused row is shown again: an Open or a save started from inside
  // the read would hold it, its mark shown, until they end.
  void EndReadThen(std::function<void()> command);
  // The list was emptied: the facts read are forgotten.
  void ForgetTitles();
  // The window closes: a read under way ends at once, no other starts.
  void Stop();

 private:
  // What the two check boxes change of a title's save.
  struct TitleSaves {
    std::uint64_t plainBytes = 0;
    std::optional<zorva::TitleJoin> join;
  };

  void Show(int row);
  void ShowNothing();
  void ShowReadingMark(const std::wstring& name);
  void ShowFacts(TitleFacts facts);
  // Reads the saves of the title row `row` shows; none when the read was
  // ended (another row focused, the list emptied, the window closing).
  std::optional<TitleSaves> ReadSaves(const RowTitle& title, int row);

  HWND m_dialog = nullptr;
  const CListCtrl* m_list = nullptr;
  const TitleList* m_titles = nullptr;
  const std::wstring* m_cachePath = nullptr;
  FullTextTips* m_tips = nullptr;
  // By index into the list's titles.
  std::map<std::size_t, TitleSaves> m_savesByTitle;
  // Counts the list's emptyings, so a read for an earlier list ends.
  unsigned m_listNumber = 0;
  bool m_reading = false;
  bool m_showAgain = false;
  bool m_stopped = false;
  std::function<void()> m_afterRead;
};

#endif  // ZORVA_UI_DETAILS_PANE_H_
