/*
 * Runs the two list dialogs of a save and builds the texts that sum it up. The question about
 * existing files lists their names and ends with the ID of the button pressed, which is the
 * caller's answer. The summary turns a SaveOutcome into a headline and rows of name and reason,
 * then sizes its columns to those texts. SummaryHeadline and NumberedFilesText need only an
 * outcome and the string resources, so they work with no dialog open.
 */
#include "ui/SaveDialogs.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <iterator>

#include "res/resource.h"
#include "ui/ResourceText.h"

namespace {

// Also the indexes into widest[] in FitColumns, so the two must stay 0 and 1.
constexpr int kNameColumn = 0;
constexpr int kReasonColumn = 1;

}  // namespace

void CReplaceFilesDlg::DoDataExchange(CDataExchange* exchange) {
  DDX_Control(exchange, IDC_EXISTING_LIST, m_list);
}

BOOL CReplaceFilesDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  int widest = 0;
  HDC dc = GetDC(m_list.m_hWnd);
  // A fresh DC carries the system font; without the list's own font the measured widths would not
  // match the text it draws.
  HGDIOBJ font = SelectObject(
      dc, reinterpret_cast<HGDIOBJ>(m_list.SendMessage(WM_GETFONT)));
  for (const std::wstring& name : m_names) {
    m_list.AddString(name.c_str());
    SIZE size = {};
    GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()),
                          &size);
    widest = std::max(widest, static_cast<int>(size.cx));
  }
  // The old font goes back before the release, so the list's font is not left selected in the DC.
  SelectObject(dc, font);
  ReleaseDC(m_list.m_hWnd, dc);
  // Long names scroll sideways instead of being cut.
  m_list.SetHorizontalExtent(widest + 8);
  return TRUE;
}

MessageMap CReplaceFilesDlg::GetMessageMap() const {
  using Self = CReplaceFilesDlg;
  // Static, so the table outlives the call that returns it.
  static const MessageMapEntry entries[] = {
      OnCommandEntry(IDC_REPLACE, &Self::OnReplace),
      OnCommandEntry(IDC_KEEP_BOTH, &Self::OnKeepBoth),
  };
  return {entries, std::size(entries)};
}

void CReplaceFilesDlg::OnReplace() { EndDialog(IDC_REPLACE); }

void CReplaceFilesDlg::OnKeepBoth() { EndDialog(IDC_KEEP_BOTH); }

void CSaveSummaryDlg::DoDataExchange(CDataExchange* exchange) {
  DDX_Control(exchange, IDC_SUMMARY_LIST, m_list);
}

BOOL CSaveSummaryDlg::OnInitDialog() {
  // The base call comes first: m_list must be bound to its control before columns and rows go in.
  CDialog::OnInitDialog();
  SetDlgItemTextW(m_hWnd, IDC_SUMMARY_COUNTS,
                  SummaryHeadline(m_outcome).c_str());

  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES |
                          LVS_EX_LABELTIP | LVS_EX_INFOTIP);
  RECT client;
  ::GetClientRect(m_list.m_hWnd, &client);
  int width = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
  // Starting widths only; FitColumns sets the final ones. The second column takes the remainder,
  // so rounding loses no pixel: 401 splits into 220 and 181.
  m_list.InsertColumn(kNameColumn, ResourceText(IDS_COLUMN_FILE_NAME).c_str(),
                      LVCFMT_LEFT, width * 11 / 20);
  m_list.InsertColumn(kReasonColumn,
                      ResourceText(m_outcome.failed.empty() ? IDS_COLUMN_SAVED
                                                            : IDS_COLUMN_REASON)
                          .c_str(),
                      LVCFMT_LEFT, width - width * 11 / 20);
  // `row` is where the next item goes: the index InsertItem returned, plus one. So row - 1 is the
  // item just added, and the groups follow each other in the order of these loops.
  int row = 0;
  for (const SaveProblem& problem : m_outcome.failed) {
    row = m_list.InsertItem(row, problem.name.c_str()) + 1;
    m_list.SetItemText(row - 1, kReasonColumn, problem.reason.c_str());
  }
  for (const SaveProblem& problem : m_outcome.partialTitles) {
    row = m_list.InsertItem(row, problem.name.c_str()) + 1;
    // With no failures the column is headed as saved, and the bare share reads well under it.
    // Beside failures it is headed as a reason, so the share is wrapped in a text that says the
    // title was partly saved.
    std::wstring held =
        m_outcome.failed.empty()
            ? problem.reason
            : FormatResourceText(IDS_SUMMARY_PARTLY_SAVED, {problem.reason});
    m_list.SetItemText(row - 1, kReasonColumn, held.c_str());
  }
  for (const SaveProblem& gap : m_outcome.gaps) {
    row = m_list.InsertItem(row, gap.name.c_str()) + 1;
    m_list.SetItemText(row - 1, kReasonColumn, gap.reason.c_str());
  }
  for (const SaveProblem& container : m_outcome.containers) {
    row = m_list.InsertItem(row, container.name.c_str()) + 1;
    m_list.SetItemText(row - 1, kReasonColumn, container.reason.c_str());
  }
  for (const SaveProblem& kept : m_outcome.numbered) {
    row = m_list.InsertItem(row, kept.name.c_str()) + 1;
    m_list.SetItemText(
        row - 1, kReasonColumn,
        FormatResourceText(IDS_SUMMARY_NUMBERED, {kept.reason}).c_str());
  }
  // Runs after the last row, since it measures the texts already in the list.
  FitColumns();
  return TRUE;
}

void CSaveSummaryDlg::FitColumns() {
  // The list's own padding around a cell's text.
  constexpr int kCellPadding = 16;
  RECT client;
  ::GetClientRect(m_list.m_hWnd, &client);
  // The vertical scroll bar's width is set aside even when the bar is not shown, so its appearance
  // does not force sideways scrolling.
  const int room = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
  int widest[2] = {0, 0};
  for (int column : {kNameColumn, kReasonColumn}) {
    wchar_t heading[64] = {};
    LVCOLUMNW info = {};
    info.mask = LVCF_TEXT;
    info.pszText = heading;
    info.cchTextMax = static_cast<int>(std::size(heading));
    m_list.SendMessage(LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&info));
    // The heading counts as a text too, so a column of short cells, or an empty list, still shows
    // it.
    widest[column] = m_list.GetStringWidth(heading);
    for (int row = 0; row < m_list.GetItemCount(); ++row) {
      widest[column] = std::max(
          widest[column],
          m_list.GetStringWidth(m_list.GetItemText(row, column).c_str()));
    }
    widest[column] += kCellPadding;
  }
  // The name gets what it needs up to half the room, the reason the rest
  // or what it needs; the list scrolls sideways when that is wider.
  const int name = std::min(widest[kNameColumn], std::max(room / 2, room - widest[kReasonColumn]));
  // With room 400, a name of 300 and a reason of 150, the name gets min(300, max(200, 250)) = 250.
  // With a reason of 350 it gets 200, and the total of 550 scrolls.
  m_list.SendMessage(LVM_SETCOLUMNWIDTH, kNameColumn, name);
  // A short reason is stretched to fill the room: a name of 100 in 400 leaves it 300.
  m_list.SendMessage(LVM_SETCOLUMNWIDTH, kReasonColumn,
                     std::max(widest[kReasonColumn], room - name));
}

void CSaveSummaryDlg::OnListInfoTip(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(header);
  if (tip->pszText == nullptr || tip->cchTextMax <= 0) return;
  // A name cut to fit shows whole, with its reason.
  std::wstring text = m_list.GetItemText(tip->iItem, kNameColumn) + L"\n" +
                      m_list.GetItemText(tip->iItem, kReasonColumn);
  // Copies at most cchTextMax - 1 characters and ends with a null, so a long text is cut to the
  // tip's buffer.
  lstrcpynW(tip->pszText, text.c_str(), tip->cchTextMax);
}

// Joined titles count as partial, and cancelled ones are taken out of the failed. With written 5,
// partial 1, joined 1, three entries in `failed` and cancelled 2, the groups are 3 whole, 2
// partial, 1 failed and 2 cancelled: 8 in all, the total in the headline.
std::wstring SummaryHeadline(const SaveOutcome& outcome) {
  const int partial = outcome.partial + outcome.joined;
  const int whole = outcome.written - partial;
  const int notWritten = static_cast<int>(outcome.failed.size());
  const int failed = notWritten - outcome.cancelled;
  // The groups are a list, joined by the language's own separator.
  std::wstring groups;
  auto add = [&groups](const std::wstring& group) {
    groups += (groups.empty() ? L"" : ResourceText(IDS_LIST_SEPARATOR)) + group;
  };
  // A zero is shown only when there is nothing else to report, so the headline still has a group
  // for an empty outcome.
  if (whole > 0 || (partial == 0 && notWritten == 0)) {
    add(FormatResourceText(IDS_SUMMARY_WHOLE, {std::to_wstring(whole)}));
  }
  if (partial > 0) {
    add(outcome.joined > 0
            ? FormatResourceText(IDS_SUMMARY_PARTIAL_JOINED,
                                 {std::to_wstring(partial),
                                  std::to_wstring(outcome.joined)})
            : FormatResourceText(IDS_SUMMARY_PARTIAL, {std::to_wstring(partial)}));
  }
  if (failed > 0) {
    add(FormatResourceText(IDS_SUMMARY_FAILED, {std::to_wstring(failed)}));
  }
  if (outcome.cancelled > 0) {
    add(FormatResourceText(IDS_SUMMARY_CANCELLED,
                           {std::to_wstring(outcome.cancelled)}));
  }
  return FormatResourceText(
      outcome.failed.empty() ? IDS_SUMMARY_SAVED_HEADLINE : IDS_SUMMARY_HEADLINE,
      {std::to_wstring(outcome.written + notWritten), groups});
}

std::wstring NumberedFilesText(const SaveOutcome& outcome) {
  if (outcome.numbered.empty()) return std::wstring();
  std::wstring text = ResourceText(IDS_NUMBERED_FILES);
  // The break leads each name, so the names start below the introductory line and no empty line
  // trails.
  for (const SaveProblem& kept : outcome.numbered) text += L"\n" + kept.reason;
  return text;
}

MessageMap CSaveSummaryDlg::GetMessageMap() const {
  using Self = CSaveSummaryDlg;
  static const MessageMapEntry entries[] = {
      OnCommandEntry(IDC_OPEN_FOLDER, &Self::OnOpenFolder),
      OnNotifyEntry(IDC_SUMMARY_LIST, LVN_GETINFOTIPW, &Self::OnListInfoTip),
  };
  return {entries, std::size(entries)};
}

void CSaveSummaryDlg::OnOpenFolder() {
  // A null verb asks the shell for the default action, which for a folder is to open it.
  ShellExecuteW(m_hWnd, nullptr, m_folder.c_str(), nullptr, nullptr,
                SW_SHOWNORMAL);
}
