#include "ui/ZorvaCacheParserDlg.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <filesystem>
#include <iterator>
#include <optional>

#include "ui/AboutDlg.h"
#include "ui/FolderChoice.h"
#include "ui/NameCodePage.h"
#include "ui/PieceBar.h"
#include "ui/ResourceText.h"
#include "ui/framework/file_dialog.h"
#include "ui/framework/win_app.h"

namespace {

// Posted to itself at start when the command line names a cache, so that
// the window is shown before the file is opened.
constexpr UINT kOpenStartFileMessage = WM_APP + 1;
// Posted when the list's focus moves: the details are read once the list
// has finished its own handling, for wherever the focus is by then.
constexpr UINT kShowDetailsMessage = WM_APP + 2;
// Posted when a tick of an incomplete title was taken back: its message
// box would run a loop of its own inside the list's notification.
constexpr UINT kRefuseTickMessage = WM_APP + 3;

UINT CheckImage(UINT state) { return (state & LVIS_STATEIMAGEMASK) >> 12; }

// A change that turned an empty check box into a ticked one.
bool BecameTicked(const NMLISTVIEW& change) {
  constexpr UINT kTicked = 2;
  return change.iItem >= 0 && (change.uChanged & LVIF_STATE) != 0 &&
         CheckImage(change.uNewState) == kTicked &&
         CheckImage(change.uOldState) != kTicked;
}

// The first argument of the command line (which holds no program name),
// as a full path; empty when there is none.
std::wstring CachePathOnCommandLine(const std::wstring& commandLine) {
  if (commandLine.empty()) return std::wstring();
  int count = 0;
  // The parser reads its first word as a program name, by other rules.
  LPWSTR* arguments = CommandLineToArgvW(
      (L"ZorvaCacheParser.exe " + commandLine).c_str(), &count);
  std::wstring path;
  if (arguments != nullptr && count > 1) {
    wchar_t full[MAX_PATH * 4] = {};
    DWORD length = GetFullPathNameW(
        arguments[1], static_cast<DWORD>(std::size(full)), full, nullptr);
    path = length > 0 && length < std::size(full) ? full : arguments[1];
  }
  LocalFree(arguments);
  return path;
}

// The short guide the release packs beside the program.
std::filesystem::path ReleaseGuidePath() {
  wchar_t program[MAX_PATH * 4] = {};
  DWORD length = GetModuleFileNameW(nullptr, program,
                                    static_cast<DWORD>(std::size(program)));
  return std::filesystem::path(std::wstring(program, length)).parent_path() /
         L"使用说明.txt";
}

}  // namespace

CZorvaCacheParserDlg::CZorvaCacheParserDlg(CWnd* parent)
    : CDialog(IDD_MAIN_DIALOG, parent),
      m_hIcon(LoadIconW(AfxGetApp()->m_hInstance,
                        MAKEINTRESOURCEW(IDR_MAINFRAME))) {
  // The template places a piece bar: its class must exist first.
  RegisterPieceBarClass(AfxGetApp()->m_hInstance);
}

MessageMap CZorvaCacheParserDlg::GetMessageMap() const {
  using Self = CZorvaCacheParserDlg;
  static const MessageMapEntry entries[] = {
      OnMessageEntry(WM_SYSCOMMAND, &Self::OnSysCommand),
      OnMessageEntry(WM_HELP, &Self::OnHelpKey),
      OnMessageEntry(WM_PAINT, &Self::OnPaint),
      OnMessageEntry(WM_QUERYDRAGICON, &Self::OnQueryDragIcon),
      OnMessageEntry(WM_DROPFILES, &Self::OnDropFiles),
      OnMessageEntry(kOpenStartFileMessage, &Self::OnOpenStartFile),
      OnMessageEntry(kShowDetailsMessage, &Self::OnShowDetails),
      OnMessageEntry(kRefuseTickMessage, &Self::OnRefuseTick),
      OnCommandEntry(IDC_OPEN_FILE, &Self::OnOpenCacheFile),
      OnCommandEntry(IDC_SELECT_ALL, &Self::OnSelectAll),
      OnCommandEntry(IDC_CLEAR_ALL, &Self::OnClearAll),
      OnNotifyEntry(IDC_FILE_LIST, LVN_ITEMCHANGED, &Self::OnListItemChanged),
      OnNotifyEntry(IDC_FILE_LIST, LVN_COLUMNCLICK, &Self::OnListColumnClick),
      OnNotifyEntry(IDC_FILE_LIST, NM_CUSTOMDRAW, &Self::OnListCustomDraw),
      OnNotifyEntry(IDC_FILE_LIST, NM_SETFOCUS, &Self::OnListSetFocus),
      OnNotifyEntry(IDC_FILE_LIST, LVN_DELETEALLITEMS,
                    &Self::OnListDeletedAllItems),
      OnCommandEntry(IDC_SAVE_FOLDER, &Self::OnChooseSaveFolder),
      OnCommandEntry(IDC_SAVE_FILES, &Self::OnSaveFiles),
      OnCommandEntry(IDC_SAVE_CANCEL, &Self::OnCancelRun),
      OnCommandEntry(ID_HELP_ABOUT_PROGRAM, &Self::OnAboutProgram),
      OnCommandEntry(ID_HELP_ABOUT_MAKER, &Self::OnAboutMaker),
      OnCommandRangeEntry(ID_CODEPAGE_AUTO, ID_CODEPAGE_874, &Self::OnCodePage),
  };
  return {entries, std::size(entries)};
}

void CZorvaCacheParserDlg::DoDataExchange(CDataExchange* exchange) {
  CDialog::DoDataExchange(exchange);
  DDX_Control(exchange, IDC_FILE_LIST, m_list);
  DDX_Text(exchange, IDC_CACHE_PATH, m_cachePath);
  DDX_Text(exchange, IDC_SAVE_PATH, m_savePath);
  if (!exchange->m_bSaveAndValidate) {
    // The boxes show one end of a long path; the tip shows it whole.
    m_fullTextTips.SetText(GetDlgItem(IDC_CACHE_PATH), m_cachePath);
    m_fullTextTips.SetText(GetDlgItem(IDC_SAVE_PATH), m_savePath);
  }
}

BOOL CZorvaCacheParserDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  HINSTANCE instance = AfxGetApp()->m_hInstance;
  // The template already names the menu bar; this covers a template
  // without one.
  if (GetMenu(m_hWnd) == nullptr) {
    SetMenu(m_hWnd, LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAIN_MENU)));
  }
  ShowCodePageChoice(GetMenu(m_hWnd), m_codePageChosen, m_codePageFound);

  const std::wstring aboutText = ResourceText(IDS_ABOUTBOX);
  HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE);
  if (systemMenu != nullptr && !aboutText.empty()) {
    AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText.c_str());
  }

  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  m_titleList.Create(m_hWnd, &m_list, NameCodePage());
  m_fullTextTips.Create(m_hWnd);
  UpdateData(FALSE);
  m_openRunner.Attach(m_hWnd);
  m_saveRunner.Attach(m_hWnd);
  m_details.Attach(m_hWnd, &m_list, &m_titleList, &m_cachePath,
                   &m_fullTextTips);

  // "Open with" and a .pgf dropped on the program's file hand us its path;
  // it is opened once the window shows.
  m_startFile = CachePathOnCommandLine(AfxGetApp()->m_lpCmdLine);
  if (!m_startFile.empty()) PostMessageW(m_hWnd, kOpenStartFileMessage, 0, 0);
  return TRUE;
}

LRESULT CZorvaCacheParserDlg::OnSysCommand(WPARAM command, LPARAM) {
  if (m_saveRunner.running() && IsHeldDuringSave(command & 0xFFF0)) return 0;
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

LRESULT CZorvaCacheParserDlg::OnOpenStartFile(WPARAM, LPARAM) {
  if (!m_startFile.empty() && !Busy()) OpenCache(m_startFile);
  m_startFile.clear();
  return 0;
}

LRESULT CZorvaCacheParserDlg::OnDropFiles(WPARAM dropHandle, LPARAM) {
  HDROP drop = reinterpret_cast<HDROP>(dropHandle);
  std::wstring path;
  UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  if (length > 0) {
    path.resize(length + 1);
    DragQueryFileW(drop, 0, path.data(), length + 1);
    path.resize(length);
  }
  DragFinish(drop);
  if (!path.empty() && !Busy()) OpenCache(path);
  return 0;
}

void CZorvaCacheParserDlg::OnOpenCacheFile() {
  if (Busy()) return;
  if (m_details.reading()) {
    m_details.EndReadThen([this] { OnOpenCacheFile(); });
    return;
  }
  CFileDialog dialog(TRUE, nullptr, nullptr,
                     OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     ResourceText(IDS_OPEN_FILTER).c_str());
  if (dialog.DoModal() != IDOK) return;
  OpenCache(dialog.GetPathName());
}

void CZorvaCacheParserDlg::OpenCache(const std::wstring& path) {
  if (m_details.reading()) {
    m_details.EndReadThen([this, path] { OpenCache(path); });
    return;
  }
  m_openRunner.Begin();
  OpenedCache opened = m_openRunner.Read(path);
  if (!opened.stopped && !opened.titles.empty()) {
    m_cachePath = path;
    UpdateData(FALSE);
    m_titleList.Clear();
    // A choice in the menu was for the cache before.
    m_codePageFound = opened.codePage;
    m_codePageChosen = 0;
    ShowCodePageChoice(GetMenu(m_hWnd), m_codePageChosen, m_codePageFound);
    m_titleList.Fill(std::move(opened.titles), opened.indexedTitles,
                     NameCodePage());
  }
  // A failed or stopped Open leaves the list, the path shown and the ticks
  // of the cache open before, and Save still saves from it.
  m_openRunner.End();
  if (!opened.stopped && !opened.problem.empty()) {
    AfxMessageBox(opened.problem);
  }
  if (m_detailsAfterOpen) {
    m_detailsAfterOpen = false;
    m_details.ShowFocused();
  }
}

void CZorvaCacheParserDlg::OnCodePage(UINT command) {
  if (Busy()) return;
  for (const CodePageCommand& choice : CodePageCommands()) {
    if (choice.command == command) m_codePageChosen = choice.codePage;
  }
  ShowCodePageChoice(GetMenu(m_hWnd), m_codePageChosen, m_codePageFound);
  m_titleList.ShowNamesIn(NameCodePage());
  m_details.ShowFocused();
}

void CZorvaCacheParserDlg::OnSelectAll() {
  if (m_openRunner.running()) return;
  m_titleList.TickAllPickable();
  ShowSelectAll(false);
  UpdateData(FALSE);
}

void CZorvaCacheParserDlg::OnClearAll() {
  if (m_openRunner.running()) return;
  m_titleList.UntickAll();
  ShowSelectAll(true);
  UpdateData(FALSE);
}

void CZorvaCacheParserDlg::ShowSelectAll(bool selectAll) {
  HWND shown = GetDlgItem(selectAll ? IDC_SELECT_ALL : IDC_CLEAR_ALL);
  HWND hidden = GetDlgItem(selectAll ? IDC_CLEAR_ALL : IDC_SELECT_ALL);
  ::ShowWindow(shown, SW_SHOW);
  // The focus of a button that hides itself would land in the read-only
  // cache path, where Enter closes the window: it goes to the button that
  // takes the place instead.
  const bool hadFocus = ::GetFocus() == hidden;
  ::ShowWindow(hidden, SW_HIDE);
  if (hadFocus && ::IsWindowEnabled(shown)) {
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(shown), TRUE);
  }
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
  OnListFocusChanged(change);
  if (!BecameTicked(change)) return;
  // The row's own title, wherever sorting has put the row.
  int row = change.iItem;
  if (!m_titleList.Pickable(row)) {
    // Only complete titles can be saved, whatever ticked the row.
    m_list.SetCheck(row, FALSE);
    if (!m_refusalPosted) {
      m_refusalPosted =
          PostMessageW(m_hWnd, kRefuseTickMessage, 0, 0) != FALSE;
    }
  } else if (ClickedCheckBox(row)) {
    m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
  }
  UpdateData(FALSE);
}

LRESULT CZorvaCacheParserDlg::OnRefuseTick(WPARAM, LPARAM) {
  m_refusalPosted = false;
  AfxMessageBox(ResourceText(IDS_REFUSE_INCOMPLETE));
  return 0;
}

void CZorvaCacheParserDlg::OnListColumnClick(NMHDR* header, LRESULT* result) {
  *result = 0;
  m_titleList.OnColumnClick(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
}

void CZorvaCacheParserDlg::OnListCustomDraw(NMHDR* header, LRESULT* result) {
  m_titleList.OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header), result);
}

void CZorvaCacheParserDlg::OnChooseSaveFolder() {
  if (m_openRunner.running()) return;
  if (m_details.reading()) {
    m_details.EndReadThen([this] { OnChooseSaveFolder(); });
    return;
  }
  std::wstring startFolder = m_savePath;
  if (startFolder.empty() && !m_cachePath.empty()) {
    startFolder = std::filesystem::path(m_cachePath).parent_path().wstring();
  }
  std::optional<std::wstring> chosen = ChooseFolder(m_hWnd, startFolder);
  if (!chosen) return;
  m_savePath = *chosen;
  if (m_savePath.back() != L'\\') m_savePath += L'\\';
  UpdateData(FALSE);
}

void CZorvaCacheParserDlg::OnSaveFiles() {
  if (Busy()) return;
  if (m_details.reading()) {
    m_details.EndReadThen([this] { OnSaveFiles(); });
    return;
  }
  m_saveRunner.Run(m_cachePath, m_savePath, NameCodePage(),
                   m_titleList.titles(), m_titleList.TickedTitles());
  if (m_saveRunner.exitAfter()) EndDialog(IDCANCEL);
}

void CZorvaCacheParserDlg::OnCancelRun() {
  if (m_openRunner.running()) {
    m_openRunner.Stop();
  } else {
    m_saveRunner.Cancel();
  }
}

void CZorvaCacheParserDlg::OnOK() {
  if (m_saveRunner.running()) {
    m_saveRunner.AskToStopAndExit();
    return;
  }
  // Closing during an Open or while the details are read loses nothing:
  // the read ends at its next step, then the window closes.
  m_openRunner.Stop();
  m_details.Stop();
  CDialog::OnOK();
}

void CZorvaCacheParserDlg::OnCancel() {
  if (m_saveRunner.running()) {
    m_saveRunner.AskToStopAndExit();
    return;
  }
  m_openRunner.Stop();
  m_details.Stop();
  CDialog::OnCancel();
}

void CZorvaCacheParserDlg::OnAboutProgram() {
  if (m_saveRunner.running()) return;
  auto about = std::make_unique<CDialog>(IDD_ABOUTBOX, this);
  if (!about->Create(IDD_ABOUTBOX, this)) return;
  about->ShowWindow(SW_SHOWNORMAL);
  m_aboutBoxes.push_back(std::move(about));
}

void CZorvaCacheParserDlg::OnAboutMaker() {
  // The maker's words on the program are the guide packed beside it.
  std::filesystem::path guide = ReleaseGuidePath();
  std::error_code error;
  if (!std::filesystem::is_regular_file(guide, error)) {
    AfxMessageBox(FormatResourceText(IDS_GUIDE_MISSING, {guide.wstring()}));
    return;
  }
  HINSTANCE opened = ShellExecuteW(m_hWnd, nullptr, guide.c_str(), nullptr,
                                  nullptr, SW_SHOWNORMAL);
  // A system where .txt files open with nothing still has Notepad.
  if (reinterpret_cast<INT_PTR>(opened) <= 32) {
    const std::wstring quoted = L"\"" + guide.wstring() + L"\"";
    ShellExecuteW(m_hWnd, nullptr, L"notepad.exe", quoted.c_str(), nullptr,
                  SW_SHOWNORMAL);
  }
}

void CZorvaCacheParserDlg::OnListFocusChanged(const NMLISTVIEW& change) {
  if ((change.uChanged & LVIF_STATE) == 0 ||
      ((change.uOldState ^ change.uNewState) & LVIS_FOCUSED) == 0) {
    return;
  }
  if (m_detailsPosted) return;
  m_detailsPosted = PostMessageW(m_hWnd, kShowDetailsMessage, 0, 0) != FALSE;
}

LRESULT CZorvaCacheParserDlg::OnShowDetails(WPARAM, LPARAM) {
  m_detailsPosted = false;
  // A read started inside the Open's would hold it: it waits for the end.
  if (m_openRunner.running()) {
    m_detailsAfterOpen = true;
    return 0;
  }
  m_details.ShowFocused();
  return 0;
}

void CZorvaCacheParserDlg::OnListSetFocus(NMHDR*, LRESULT* result) {
  *result = 0;
  if (m_list.GetItemCount() == 0 || m_list.GetNextItem(-1, LVNI_FOCUSED) >= 0) {
    return;
  }
  // The first title that can be ticked; the top row when none can.
  const int row = m_titleList.FirstPickableRow();
  m_list.SetItemState(row, LVIS_FOCUSED, LVIS_FOCUSED);
  m_list.SendMessage(LVM_ENSUREVISIBLE, row, FALSE);
}

void CZorvaCacheParserDlg::OnListDeletedAllItems(NMHDR*, LRESULT* result) {
  *result = 0;
  m_details.ForgetTitles();
  // No row is ticked any more.
  ShowSelectAll(true);
}

bool CZorvaCacheParserDlg::IsHeldDuringSave(UINT systemCommand) {
  // A menu runs a loop of its own until it closes, and the save waits for
  // it; the about box is modal. The close box and Alt+F4 still ask.
  return systemCommand == IDM_ABOUTBOX || systemCommand == SC_KEYMENU ||
         systemCommand == SC_MOUSEMENU;
}

LRESULT CZorvaCacheParserDlg::OnHelpKey(WPARAM, LPARAM) {
  // F1's message box would hold a save as the about box would.
  if (!m_saveRunner.running()) AfxGetApp()->OnHelp();
  return TRUE;
}
