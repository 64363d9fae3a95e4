#include "ui/ZorvaCacheParserDlg.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"
#include "ui/AboutDlg.h"
#include "ui/framework/file_dialog.h"
#include "ui/framework/win_app.h"

#ifndef ZORVA_MAKER_URL
#define ZORVA_MAKER_URL "https://tolvenny.example/"
#endif

namespace {

constexpr int kNameColumn = 1;
constexpr int kStatusColumn = 2;
const wchar_t kComplete[] = L"已完成";
const wchar_t kIncomplete[] = L"未完成";

// Names in the cache are bytes in the ANSI code page; the list shows them
// decoded with the thread's.
std::wstring FromThreadAnsi(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  int size = static_cast<int>(bytes.size());
  int length = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes.data(), size,
                                   nullptr, 0);
  std::wstring text(length, L'\0');
  MultiByteToWideChar(CP_THREAD_ACP, 0, bytes.data(), size, text.data(),
                      length);
  return text;
}

UINT CheckImage(UINT state) { return (state & LVIS_STATEIMAGEMASK) >> 12; }

// A change that turned an empty check box into a ticked one.
bool BecameTicked(const NMLISTVIEW& change) {
  constexpr UINT kTicked = 2;
  return change.iItem >= 0 && (change.uChanged & LVIF_STATE) != 0 &&
         CheckImage(change.uNewState) == kTicked &&
         CheckImage(change.uOldState) != kTicked;
}

}  // namespace

CZorvaCacheParserDlg::CZorvaCacheParserDlg(CWnd* parent)
    : CDialog(IDD_MAIN_DIALOG, parent),
      m_hIcon(LoadIconW(AfxGetApp()->m_hInstance,
                        MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

MessageMap CZorvaCacheParserDlg::GetMessageMap() const {
  using Self = CZorvaCacheParserDlg;
  static const MessageMapEntry entries[] = {
      OnMessageEntry(WM_SYSCOMMAND, &Self::OnSysCommand),
      OnMessageEntry(WM_PAINT, &Self::OnPaint),
      OnMessageEntry(WM_QUERYDRAGICON, &Self::OnQueryDragIcon),
      OnCommandEntry(IDC_OPEN_FILE, &Self::OnOpenCacheFile),
      OnCommandEntry(IDC_SELECT_ALL, &Self::OnSelectAll),
      OnCommandEntry(IDC_CLEAR_ALL, &Self::OnClearAll),
      OnNotifyEntry(IDC_FILE_LIST, LVN_ITEMCHANGED, &Self::OnListItemChanged),
      OnCommandEntry(IDC_SAVE_FOLDER, &Self::OnChooseSaveFolder),
      OnCommandEntry(IDC_SAVE_FILES, &Self::OnSaveFiles),
      OnCommandEntry(ID_HELP_ABOUT_PROGRAM, &Self::OnAboutProgram),
      OnCommandEntry(ID_HELP_ABOUT_MAKER, &Self::OnAboutMaker),
  };
  return {entries, std::size(entries)};
}

void CZorvaCacheParserDlg::DoDataExchange(CDataExchange* exchange) {
  CDialog::DoDataExchange(exchange);
  DDX_Control(exchange, IDC_FILE_LIST, m_list);
  DDX_Text(exchange, IDC_CACHE_PATH, m_cachePath);
  DDX_Text(exchange, IDC_SAVE_PATH, m_savePath);
}

BOOL CZorvaCacheParserDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  HINSTANCE instance = AfxGetApp()->m_hInstance;
  // The template already names the menu bar; this covers a template
  // without one.
  if (GetMenu(m_hWnd) == nullptr) {
    SetMenu(m_hWnd, LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAIN_MENU)));
  }

  wchar_t aboutText[64] = {};
  LoadStringW(instance, IDS_ABOUTBOX, aboutText, static_cast<int>(std::size(aboutText)));
  HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE);
  if (systemMenu != nullptr && aboutText[0] != L'\0') {
    AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
  }

  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  m_list.ModifyStyle(LVS_SMALLICON, LVS_REPORT);
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES |
                          LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, L"选取", LVCFMT_LEFT, 50);
  m_list.InsertColumn(kNameColumn, L"文件名", LVCFMT_LEFT, 230);
  m_list.InsertColumn(kStatusColumn, L"状态", LVCFMT_LEFT, 70);
  return TRUE;
}

LRESULT CZorvaCacheParserDlg::OnSysCommand(WPARAM command, LPARAM) {
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return Default();
  CAboutDlg about;
  about.DoModal();
  return 0;
}

LRESULT CZorvaCacheParserDlg::OnPaint(WPARAM, LPARAM) {
  if (!IsIconic()) return Default();
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_hWnd, &paint);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  int iconWidth = GetSystemMetrics(SM_CXICON);
  int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(&client);
  int x = (client.right - client.left - iconWidth + 1) / 2;
  int y = (client.bottom - client.top - iconHeight + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_hWnd, &paint);
  return 0;
}

LRESULT CZorvaCacheParserDlg::OnQueryDragIcon(WPARAM, LPARAM) {
  return reinterpret_cast<LRESULT>(m_hIcon);
}

void CZorvaCacheParserDlg::OnOpenCacheFile() {
  CFileDialog dialog(TRUE, nullptr, nullptr,
                     OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     L"(文件类型)(*.pgf)|*.pgf|");
  if (dialog.DoModal() != IDOK) return;
  m_cachePath = dialog.GetPathName();
  UpdateData(FALSE);

  // Rows of an earlier Open would show titles of another scan.
  m_list.DeleteAllItems();
  m_rowTitles.clear();

  zorva::ZorvaCacheParser scanner{std::filesystem::path(m_cachePath)};
  scanner.Parse();
  // Each entry goes on top, so slot 0's title ends up as the lowest row.
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    int row = m_list.InsertItem(0, L"");
    m_list.SetItemData(row, m_rowTitles.size());
    m_rowTitles.push_back({entry.id, entry.name});
    m_list.SetItemText(row, kNameColumn, FromThreadAnsi(entry.name).c_str());
    m_list.SetItemText(row, kStatusColumn,
                       entry.complete ? kComplete : kIncomplete);
  }
}

void CZorvaCacheParserDlg::OnSelectAll() {
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    if (m_list.GetItemText(row, kStatusColumn) != kIncomplete) {
      m_list.SetCheck(row, TRUE);
    }
  }
  ::ShowWindow(GetDlgItem(IDC_SELECT_ALL), SW_HIDE);
  ::ShowWindow(GetDlgItem(IDC_CLEAR_ALL), SW_SHOW);
  UpdateData(FALSE);
}

void CZorvaCacheParserDlg::OnClearAll() {
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    m_list.SetCheck(row, FALSE);
  }
  ::ShowWindow(GetDlgItem(IDC_SELECT_ALL), SW_SHOW);
  ::ShowWindow(GetDlgItem(IDC_CLEAR_ALL), SW_HIDE);
  UpdateData(FALSE);
}

bool CZorvaCacheParserDlg::ClickedCheckBox(int row) const {
  DWORD position = GetMessagePos();
  POINT point = {GET_X_LPARAM(position), GET_Y_LPARAM(position)};
  m_list.ScreenToClient(&point);
  UINT flags = 0;
  return m_list.HitTest(point, &flags) == row && flags == LVHT_ONITEMSTATEICON;
}

void CZorvaCacheParserDlg::OnListItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  const NMLISTVIEW& change = *reinterpret_cast<NMLISTVIEW*>(header);
  if (!BecameTicked(change)) return;
  int row = change.iItem;
  if (m_list.GetItemText(row, kStatusColumn) != kComplete) {
    // Only complete titles can be saved, whatever ticked the row.
    m_list.SetCheck(row, FALSE);
    AfxMessageBox(L"不能选择未完成的文件！");
  } else if (ClickedCheckBox(row)) {
    m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
  }
  UpdateData(FALSE);
}

void CZorvaCacheParserDlg::OnChooseSaveFolder() {
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return;

  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW browse = {};
  browse.hwndOwner = m_hWnd;
  browse.pidlRoot = nullptr;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = L"选择保存文件目录";
  // Not BIF_BROWSEFORCOMPUTER: with it the browser greys OK for anything
  // but a computer, so no folder could be chosen.
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX;
  PIDLIST_ABSOLUTE folder = SHBrowseForFolderW(&browse);
  if (folder == nullptr) {
    allocator->Release();
    return;
  }

  wchar_t path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(folder, path) || path[0] == L'\0') {
    AfxMessageBox(L"无效的目录，请重新选择");
  } else {
    m_savePath = path;
    if (m_savePath.back() != L'\\') m_savePath += L'\\';
    UpdateData(FALSE);
  }
  allocator->Free(folder);
  allocator->Release();
}

void CZorvaCacheParserDlg::OnSaveFiles() {
  if (m_cachePath.empty()) {
    AfxMessageBox(L"请输入zorva缓存文件路径");
    return;
  }
  // A fresh scan: the file may have changed since Open.
  zorva::ZorvaCacheParser scanner{std::filesystem::path(m_cachePath)};
  scanner.Parse();
  if (m_savePath.empty()) {
    AfxMessageBox(L"请输入保存路径");
    return;
  }

  // Bottom row first: that is the order of the index.
  std::vector<const RowTitle*> ticked;
  for (int row = m_list.GetItemCount() - 1; row >= 0; --row) {
    if (m_list.GetCheck(row)) {
      ticked.push_back(&m_rowTitles.at(m_list.GetItemData(row)));
    }
  }
  if (ticked.empty()) {
    AfxMessageBox(L"请至少选择一个文件！");
    return;
  }

  HCURSOR previousCursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  zorva::SaveSession session(scanner, std::filesystem::path(m_savePath),
                             GetACP());
  std::wstring notWritten;
  for (const RowTitle* title : ticked) {
    const auto& entries = scanner.entries();
    bool stillInFile =
        std::any_of(entries.begin(), entries.end(),
                    [title](const zorva::CacheEntry& entry) {
                      return entry.id == title->id && entry.name == title->name;
                    });
    if (!stillInFile || !session.ExtractEntry(title->id).ok()) {
      notWritten += L"\n" + FromThreadAnsi(title->name);
    }
  }
  SetCursor(previousCursor);

  if (notWritten.empty()) {
    AfxMessageBox(L"保存成功！", MB_OK | MB_ICONINFORMATION);
  } else {
    AfxMessageBox(L"以下文件未能保存：" + notWritten);
  }
}

void CZorvaCacheParserDlg::OnAboutProgram() {
  auto about = std::make_unique<CDialog>(IDD_ABOUTBOX, this);
  if (!about->Create(IDD_ABOUTBOX, this)) return;
  about->ShowWindow(SW_SHOWNORMAL);
  m_aboutBoxes.push_back(std::move(about));
}

void CZorvaCacheParserDlg::OnAboutMaker() {
  ShellExecuteW(nullptr, nullptr, L"" ZORVA_MAKER_URL, nullptr, nullptr,
                SW_SHOWNORMAL);
}
