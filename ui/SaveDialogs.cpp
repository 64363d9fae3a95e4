#include "ui/SaveDialogs.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <iterator>

namespace {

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
  HGDIOBJ font = SelectObject(
      dc, reinterpret_cast<HGDIOBJ>(m_list.SendMessage(WM_GETFONT)));
  for (const std::wstring& name : m_names) {
    m_list.AddString(name.c_str());
    SIZE size = {};
    GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()),
                          &size);
    widest = std::max(widest, static_cast<int>(size.cx));
  }
  SelectObject(dc, font);
  ReleaseDC(m_list.m_hWnd, dc);
  // Long names scroll sideways instead of being cut.
  m_list.SetHorizontalExtent(widest + 8);
  return TRUE;
}

MessageMap CReplaceFilesDlg::GetMessageMap() const {
  using Self = CReplaceFilesDlg;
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
  CDialog::OnInitDialog();
  // Every title written is a success, told first; the titles that hold
  // only part of their stream or were joined across gaps are listed below.
  std::wstring counts =
      L"已保存 " + std::to_wstring(m_outcome.written) + L" 个文件";
  if (m_outcome.failed.empty()) counts = L"保存成功！" + counts;
  if (m_outcome.partial > 0) {
    counts += m_outcome.failed.empty()
                  ? L"，其中 " + std::to_wstring(m_outcome.partial) +
                        L" 个只含部分内容"
                  : L"，部分保存 " + std::to_wstring(m_outcome.partial) +
                        L" 个";
  }
  if (m_outcome.joined > 0) {
    counts += L"，其中 " + std::to_wstring(m_outcome.joined) +
              L" 个跳过了缺失的片段";
  }
  if (!m_outcome.failed.empty()) {
    counts += L"，" + std::to_wstring(m_outcome.failed.size()) +
              L" 个未能保存";
  }
  counts += L"：";
  SetDlgItemTextW(m_hWnd, IDC_SUMMARY_COUNTS, counts.c_str());

  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES |
                          LVS_EX_LABELTIP);
  RECT client;
  ::GetClientRect(m_list.m_hWnd, &client);
  int width = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
  m_list.InsertColumn(kNameColumn, L"文件名", LVCFMT_LEFT, width * 11 / 20);
  m_list.InsertColumn(kReasonColumn,
                      m_outcome.failed.empty() ? L"已保存" : L"原因",
                      LVCFMT_LEFT, width - width * 11 / 20);
  int row = 0;
  for (const SaveProblem& problem : m_outcome.failed) {
    row = m_list.InsertItem(row, problem.name.c_str()) + 1;
    m_list.SetItemText(row - 1, kReasonColumn, problem.reason.c_str());
  }
  for (const SaveProblem& problem : m_outcome.partialTitles) {
    row = m_list.InsertItem(row, problem.name.c_str()) + 1;
    std::wstring held = m_outcome.failed.empty()
                            ? problem.reason
                            : L"部分保存：" + problem.reason;
    m_list.SetItemText(row - 1, kReasonColumn, held.c_str());
  }
  for (const SaveProblem& gap : m_outcome.gaps) {
    row = m_list.InsertItem(row, gap.name.c_str()) + 1;
    m_list.SetItemText(row - 1, kReasonColumn, gap.reason.c_str());
  }
  return TRUE;
}

MessageMap CSaveSummaryDlg::GetMessageMap() const {
  using Self = CSaveSummaryDlg;
  static const MessageMapEntry entries[] = {
      OnCommandEntry(IDC_OPEN_FOLDER, &Self::OnOpenFolder),
  };
  return {entries, std::size(entries)};
}

void CSaveSummaryDlg::OnOpenFolder() {
  ShellExecuteW(m_hWnd, nullptr, m_folder.c_str(), nullptr, nullptr,
                SW_SHOWNORMAL);
}
