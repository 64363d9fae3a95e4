#include "ui/DetailsPane.h"

#include <filesystem>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/chain_search.h"
#include "res/resource.h"
#include "ui/MessagePump.h"
#include "ui/PieceBar.h"
#include "ui/ResourceText.h"

void DetailsPane::Attach(HWND dialog, const CListCtrl* list,
                         const TitleList* titles,
                         const std::wstring* cachePath, FullTextTips* tips) {
  m_dialog = dialog;
  m_list = list;
  m_titles = titles;
  m_cachePath = cachePath;
  m_tips = tips;
}

void DetailsPane::ShowFocused() {
  // One read at a time: a second one would run inside the first, which
  // could not end before it.
  if (m_reading) {
    m_showAgain = true;
    return;
  }
  do {
    m_showAgain = false;
    Show(m_list->GetNextItem(-1, LVNI_FOCUSED));
    if (m_afterRead && !m_stopped) {
      std::function<void()> command = std::move(m_afterRead);
      m_afterRead = nullptr;
      ShowNothing();
      command();
      m_showAgain = true;
    }
  } while (m_showAgain && !m_stopped);
}

void DetailsPane::EndReadThen(std::function<void()> command) {
  m_afterRead = std::move(command);
  m_showAgain = true;
}

void DetailsPane::ForgetTitles() {
  ++m_listNumber;
  m_savesByTitle.clear();
  if (m_reading) {
    m_showAgain = true;
  } else {
    ShowNothing();
  }
}

void DetailsPane::Stop() { m_stopped = true; }

void DetailsPane::Show(int row) {
  const RowTitle* title = m_titles->TitleAt(row);
  if (title == nullptr || m_stopped) {
    ShowNothing();
    return;
  }
  const std::size_t titleIndex = m_titles->TitleIndexAt(row);
  TitleFacts facts;
  facts.shownName = title->shownName;
  facts.complete = title->complete;
  facts.media = title->media;
  facts.piecesPresent = title->piecesPresent;
  facts.firstPiece = title->firstPiece;
  if (title->complete) {
    auto known = m_savesByTitle.find(titleIndex);
    if (known == m_savesByTitle.end()) {
      // Never the facts of the title shown before while this one's are
      // read.
      ShowReadingMark(title->shownName);
      const RowTitle reading = *title;  // the list may change meanwhile
      m_reading = true;
      std::optional<TitleSaves> saves = ReadSaves(reading, row);
      m_reading = false;
      if (!saves) {
        // The caller shows what is focused now.
        m_showAgain = true;
        return;
      }
      known = m_savesByTitle.emplace(titleIndex, std::move(*saves)).first;
    }
    facts.plainBytes = known->second.plainBytes;
    facts.join = known->second.join;
  }
  ShowFacts(std::move(facts));
}

std::optional<DetailsPane::TitleSaves> DetailsPane::ReadSaves(
    const RowTitle& title, int row) {
  // The chain and, for a title with a gap, the join across it, which may
  // read every piece: seconds for a long title on a cold disk.
  const unsigned listNumber = m_listNumber;
  bool ended = false;
  unsigned long lastPump = 0;
  StartPumpingNowAndThen(&lastPump);
  auto goesOn = [&] {
    if (!ended) {
      PumpMessagesNowAndThen(&lastPump);
      ended = m_stopped || m_showAgain || listNumber != m_listNumber ||
              m_list->GetNextItem(-1, LVNI_FOCUSED) != row;
    }
    return !ended;
  };
  const bool gapped =
      title.media && title.media->state != zorva::media::MediaState::kComplete;
  TitleSaves saves;
  zorva::ZorvaCacheParser scanner{std::filesystem::path(*m_cachePath)};
  if (scanner.Parse([&] {
        PauseBeforeRead();
        return goesOn();
      })) {
    zorva::ChainPlan plan = title.indexed
                                ? zorva::PlanChain(scanner, title.id)
                                : zorva::PlanUnindexedChain(scanner, title.id);
    saves.plainBytes = plan.bytes;
    if (gapped) saves.join = zorva::PlanTitleJoin(scanner, plan, goesOn);
  }
  // One last look: the focus may have moved during the last read.
  if (!ended) goesOn();
  if (ended) return std::nullopt;
  return saves;
}

void DetailsPane::ShowNothing() {
  SetDlgItemTextW(m_dialog, IDC_DETAILS_TEXT, L"");
  m_tips->SetText(GetDlgItem(m_dialog, IDC_DETAILS_TEXT), std::wstring());
  SetDlgItemTextW(m_dialog, IDC_PIECE_NOTE, L"");
  SetPieceMarks(GetDlgItem(m_dialog, IDC_PIECE_BAR), {});
}

void DetailsPane::ShowReadingMark(const std::wstring& name) {
  HWND details = GetDlgItem(m_dialog, IDC_DETAILS_TEXT);
  bool cut = false;
  const std::wstring shown = FitToControl(details, name, &cut);
  m_tips->SetText(details, cut ? name : std::wstring());
  // The mark first: the name alone could be taken for the facts.
  const std::wstring text = ResourceText(IDS_READING_DETAILS) + L"\r\n" + shown;
  SetWindowTextW(details, text.c_str());
  SetDlgItemTextW(m_dialog, IDC_PIECE_NOTE, L"");
  SetPieceMarks(GetDlgItem(m_dialog, IDC_PIECE_BAR), {});
  UpdateWindow(m_dialog);
}

void DetailsPane::ShowFacts(TitleFacts facts) {
  std::uint32_t firstShown = 0;
  std::vector<PieceMark> marks = PieceMarks(facts, &firstShown);
  // The name takes one line, ended by "…" when cut; the tip shows it whole.
  HWND details = GetDlgItem(m_dialog, IDC_DETAILS_TEXT);
  bool cut = false;
  const std::wstring wholeName = facts.shownName;
  facts.shownName = FitToControl(details, wholeName, &cut);
  m_tips->SetText(details, cut ? wholeName : std::wstring());
  SetDlgItemTextW(m_dialog, IDC_DETAILS_TEXT, DetailsText(facts).c_str());
  SetPieceMarks(GetDlgItem(m_dialog, IDC_PIECE_BAR), marks);
  SetDlgItemTextW(m_dialog, IDC_PIECE_NOTE,
                  PieceNote(facts, marks, firstShown).c_str());
}
