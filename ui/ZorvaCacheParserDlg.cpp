#include "ui/ZorvaCacheParserDlg.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <optional>

#include "cache/zorva_cache_parser.h"
#include "extract/code_page_guess.h"
#include "extract/save_session.h"
#include "extract/title_pieces.h"
#include "extract/title_survey.h"
#include "ui/AboutDlg.h"
#include "ui/ListColumns.h"
#include "ui/NameCodePage.h"
#include "ui/NaturalOrder.h"
#include "ui/ResourceText.h"
#include "ui/PieceBar.h"
#include "ui/TitleTexts.h"
#include "ui/framework/file_dialog.h"
#include "ui/framework/win_app.h"

namespace {

// The list's columns. Later columns (size, duration, ...) go after status.
constexpr int kPickColumn = 0;
constexpr int kNameColumn = 1;
constexpr int kStatusColumn = 2;
constexpr int kSizeColumn = 3;      // the stream's real size, MB
constexpr int kDurationColumn = 4;
constexpr int kSavedColumn = 5;     // how much of the stream a save holds
const wchar_t kComplete[] = L"已完成";
const wchar_t kIncomplete[] = L"未完成";

// Posted to itself at start when the command line names a cache, so that
// the window is shown before the file is opened.
constexpr UINT kOpenStartFileMessage = WM_APP + 1;
// Posted when the list's focus moves: the details are read once the list
// has finished its own handling, for wherever the focus is by then.
constexpr UINT kShowDetailsMessage = WM_APP + 2;
// Posted when a tick of an incomplete title was taken back: its message
// box would run a loop of its own inside the list's notification.
constexpr UINT kRefuseTickMessage = WM_APP + 3;
// The progress bar counts in steps of the whole save's bytes.
constexpr int kProgressSteps = 1000;

// Disabled while a save runs, so nothing re-enters it. 退出 stays: a close
// command asks first.
const int kLockedDuringSave[] = {IDC_FILE_LIST,   IDC_OPEN_FILE,
                                 IDC_SAVE_FOLDER, IDC_SAVE_FILES,
                                 IDC_SELECT_ALL,  IDC_CLEAR_ALL,
                                 IDC_TRIM_SAVE,   IDC_JOIN_GAPS,
                                 IDC_SAVE_AS_MP4};

// Pixels at 96 dots per inch, in the screen's pixels: the program is
// DPI-aware, so the system does not stretch its window, and sizes given in
// pixels must follow the dialog units' scaling themselves.
int ScaledToScreen(int pixels) {
  HDC screen = GetDC(nullptr);
  int dotsPerInch = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return MulDiv(pixels, dotsPerInch, 96);
}

std::wstring FromUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  int size = static_cast<int>(bytes.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), length);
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

// A system error, in the user's words.
std::wstring ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return L"文件不存在。";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return L"文件正被其他程序使用，请关闭该程序后再试。";
    case ERROR_ACCESS_DENIED:
      return L"没有读取该文件的权限。";
    case ERROR_DIRECTORY:
      return L"这是一个文件夹，不是文件。";
    case ERROR_SUCCESS:
      return L"读取失败。";
    default:
      return L"系统错误 " + std::to_wstring(error) + L"。";
  }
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

// Bytes as the user reads them.
std::wstring SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_wstring(bytes) + L" 字节";
  if (bytes < 1024 * 1024) return std::to_wstring(bytes / 1024) + L" KB";
  return std::to_wstring(bytes / (1024 * 1024)) + L" MB";
}

// Why the scan could not read the cache, in the user's words; empty when
// it could.
std::wstring CacheProblemText(const zorva::ZorvaCacheParser& scanner) {
  const DWORD error = static_cast<DWORD>(scanner.SystemError());
  switch (scanner.Problem()) {
    case zorva::CacheProblem::kNone: return std::wstring();
    case zorva::CacheProblem::kCannotOpen:
      return L"无法打开缓存文件：" + ErrorText(error);
    case zorva::CacheProblem::kEmpty:
      return L"该文件是空的，不是zorva缓存文件。";
    case zorva::CacheProblem::kTooSmall:
      return L"该文件只有 " + SizeText(scanner.FileSize()) +
             L"，太小，不是zorva缓存文件（缓存文件为 1 GB）。";
    case zorva::CacheProblem::kIndexUnreadable:
      return L"无法读取缓存文件：" + ErrorText(error);
    case zorva::CacheProblem::kNoTitles:
      return L"该缓存文件的索引中没有任何文件。";
  }
  return std::wstring();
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
      OnCommandEntry(IDC_SAVE_CANCEL, &Self::OnCancelSave),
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
  m_list.InsertColumn(kPickColumn, L"选取", LVCFMT_LEFT, ScaledToScreen(50));
  m_list.InsertColumn(kNameColumn, L"文件名", LVCFMT_LEFT, ScaledToScreen(230));
  m_list.InsertColumn(kStatusColumn, L"状态", LVCFMT_LEFT, ScaledToScreen(70));
  m_list.InsertColumn(kSizeColumn, L"大小(MB)", LVCFMT_RIGHT,
                      ScaledToScreen(70));
  m_list.InsertColumn(kDurationColumn, L"时长", LVCFMT_RIGHT,
                      ScaledToScreen(60));
  m_list.InsertColumn(kSavedColumn, L"可保存", LVCFMT_RIGHT,
                      ScaledToScreen(60));
  FitColumns();

  CreateNameTip();
  m_fullTextTips.Create(m_hWnd);
  UpdateData(FALSE);
  m_progress.m_hWnd = GetDlgItem(IDC_SAVE_PROGRESS);
  m_progress.SetRange32(0, kProgressSteps);

  // "Open with" and a .pgf dropped on the program's file hand us its path;
  // it is opened once the window shows.
  m_startFile = CachePathOnCommandLine(AfxGetApp()->m_lpCmdLine);
  if (!m_startFile.empty()) PostMessageW(m_hWnd, kOpenStartFileMessage, 0, 0);
  return TRUE;
}

LRESULT CZorvaCacheParserDlg::OnSysCommand(WPARAM command, LPARAM) {
  if (m_saving && IsHeldDuringSave(command & 0xFFF0)) return 0;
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
  if (!m_startFile.empty() && !m_saving && !m_opening) OpenCache(m_startFile);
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
  if (!path.empty() && !m_saving && !m_opening) OpenCache(path);
  return 0;
}

void CZorvaCacheParserDlg::OnOpenCacheFile() {
  if (m_saving || m_opening) return;
  CFileDialog dialog(TRUE, nullptr, nullptr,
                     OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     L"(文件类型)(*.pgf)|*.pgf|");
  if (dialog.DoModal() != IDOK) return;
  OpenCache(dialog.GetPathName());
}

void CZorvaCacheParserDlg::FitColumns() {
  // Every column inside the list at any DPI: the narrow ones as wide as
  // their widest text, the names the rest (a cut name shows whole in its
  // tip and in the details area).
  FitListColumns(m_list.m_hWnd,
                 {{kPickColumn, {}, true},
                  {kStatusColumn, {kComplete, kIncomplete}},
                  {kSizeColumn, {}},
                  {kDurationColumn, {}},
                  {kSavedColumn, {L"100%"}}},
                 kNameColumn);
}

void CZorvaCacheParserDlg::ShowMediaColumns(int row, const RowTitle& title) {
  if (!title.media) return;
  m_list.SetItemText(row, kSizeColumn, SizeColumnText(*title.media).c_str());
  m_list.SetItemText(row, kDurationColumn,
                     DurationText(Duration(*title.media)).c_str());
  m_list.SetItemText(row, kSavedColumn, SavedColumnText(*title.media).c_str());
}

void CZorvaCacheParserDlg::OpenCache(const std::wstring& path) {
  zorva::ZorvaCacheParser scanner{std::filesystem::path(path)};
  std::vector<RowTitle> titles;
  // Names are read in the code page they were written in, whatever this
  // system's is; a choice in the menu was for the cache before.
  unsigned found = m_codePageFound;
  if (scanner.Parse()) {
    found = zorva::GuessCodePage(scanner).codePage;
    titles = RowTitlesOf(scanner, found);
  }
  if (titles.empty()) {
    // Nothing to list: say why, so an unreadable file is not taken for an
    // empty cache. The list and the path shown stay those of the cache
    // open before, with their ticks, and Save still saves from it.
    std::wstring why = CacheProblemText(scanner);
    AfxMessageBox(why.empty() ? L"该缓存文件的索引中没有任何文件。" : why);
    return;
  }
  m_cachePath = path;
  UpdateData(FALSE);
  ClearRows();
  m_rowTitles = std::move(titles);
  m_codePageFound = found;
  m_codePageChosen = 0;
  ShowCodePageChoice(GetMenu(m_hWnd), m_codePageChosen, m_codePageFound);
  if (!ReadMediaFacts(scanner)) {
    m_rowTitles.clear();
    EndDialog(IDCANCEL);
  }
}

void CZorvaCacheParserDlg::ClearRows() {
  // Rows of an earlier Open would show titles of another scan.
  m_list.DeleteAllItems();
  m_rowTitles.clear();
  m_tipRow = -1;
  m_sortColumn = -1;
  m_list.SetSortArrow(-1, true);
}

std::vector<CZorvaCacheParserDlg::RowTitle> CZorvaCacheParserDlg::RowTitlesOf(
    zorva::ZorvaCacheParser& scanner, unsigned codePage) {
  const zorva::TitleSurvey survey = zorva::SurveyTitles(scanner);
  const std::vector<zorva::HeadBlock>& heads = scanner.headBlocks();
  std::vector<RowTitle> titles;
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    const bool headKnown = entry.complete && entry.headBlock >= 0;
    titles.push_back(RowTitleOf(
        entry.id, &entry,
        headKnown ? &heads[static_cast<std::size_t>(entry.headBlock)] : nullptr,
        survey, codePage));
  }
  // Titles whose index slot was reused follow, below the indexed ones.
  for (std::size_t position : survey.unindexed) {
    titles.push_back(
        RowTitleOf(heads[position].id, nullptr, &heads[position], survey,
                   codePage));
  }
  return titles;
}

CZorvaCacheParserDlg::RowTitle CZorvaCacheParserDlg::RowTitleOf(
    const std::string& id, const zorva::CacheEntry* entry,
    const zorva::HeadBlock* head, const zorva::TitleSurvey& survey,
    unsigned codePage) {
  RowTitle title;
  title.id = id;
  title.indexed = entry != nullptr;
  if (entry != nullptr) {
    title.name = entry->name;
    title.complete = entry->complete;
  } else {
    title.complete = true;
  }
  title.shownName = ShownName(title, codePage);
  title.piecesPresent = survey.PiecesPresent(id);
  if (head != nullptr) title.firstPiece = head->piece;
  return title;
}

std::wstring CZorvaCacheParserDlg::ShownName(const RowTitle& title,
                                             unsigned codePage) {
  if (title.indexed) return NameText(title.name, codePage);
  return L"(无索引) " + NameText(title.id, codePage);
}

void CZorvaCacheParserDlg::OnCodePage(UINT command) {
  if (m_saving || m_opening) return;
  for (const CodePageCommand& choice : CodePageCommands()) {
    if (choice.command == command) m_codePageChosen = choice.codePage;
  }
  ShowCodePageChoice(GetMenu(m_hWnd), m_codePageChosen, m_codePageFound);
  for (RowTitle& title : m_rowTitles) {
    title.shownName = ShownName(title, NameCodePage());
  }
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    const RowTitle& title = m_rowTitles.at(m_list.GetItemData(row));
    m_list.SetItemText(row, kNameColumn, title.shownName.c_str());
  }
  if (m_sortColumn == kNameColumn) SortRows();
  ShowDetails(m_list.GetNextItem(-1, LVNI_FOCUSED));
}

void CZorvaCacheParserDlg::InsertRows(std::size_t indexedTitles) {
  // The rows appear complete, all at once. A list view that draws itself
  // after each row takes seconds for a few hundred rows (under Wine);
  // without drawing, a fraction of that, still handling the window's
  // messages now and then.
  ::SendMessageW(m_list.m_hWnd, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(m_list.m_hWnd, LVM_SETITEMCOUNT, m_rowTitles.size(), 0);
  DWORD lastPump = GetTickCount();
  for (std::size_t index = 0; index < m_rowTitles.size(); ++index) {
    const RowTitle& title = m_rowTitles[index];
    // Each entry goes on top, so slot 0's title ends up as the lowest row;
    // the titles the index lost go below the indexed ones.
    int row = m_list.InsertItem(
        index < indexedTitles ? 0 : m_list.GetItemCount(), L"");
    m_list.SetItemData(row, index);
    m_list.SetItemText(row, kNameColumn, title.shownName.c_str());
    m_list.SetItemText(row, kStatusColumn,
                       title.complete ? kComplete : kIncomplete);
    ShowMediaColumns(row, title);
    if (GetTickCount() - lastPump > 50) {
      PumpMessages();
      lastPump = GetTickCount();
    }
  }
  FitColumns();
  ::SendMessageW(m_list.m_hWnd, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_list.m_hWnd, nullptr, TRUE);
}

bool CZorvaCacheParserDlg::ReadMediaFacts(zorva::ZorvaCacheParser& scanner) {
  // A partial RealMedia title's facts need every piece of it read: the
  // window handles its messages between the pieces, as a save does, with
  // everything that could start another Open or a save disabled.
  HWND focus = ::GetFocus();
  for (int id : kLockedDuringSave) ::EnableWindow(GetDlgItem(id), FALSE);
  DragAcceptFiles(m_hWnd, FALSE);
  m_opening = true;
  m_exitAfterOpen = false;
  for (RowTitle& title : m_rowTitles) {
    if (!title.complete) continue;
    zorva::ChainPlan plan =
        title.indexed ? zorva::PlanChain(scanner, title.id)
                      : zorva::PlanUnindexedChain(scanner, title.id);
    std::optional<zorva::media::MediaInfo> info =
        zorva::ReadTitleMedia(scanner, plan, [this] {
          PumpMessages();
          return !m_exitAfterOpen;
        });
    if (m_exitAfterOpen) break;
    title.media = std::move(info);
  }
  if (!m_exitAfterOpen) InsertRows(scanner.entries().size());
  m_opening = false;
  for (int id : kLockedDuringSave) ::EnableWindow(GetDlgItem(id), TRUE);
  DragAcceptFiles(m_hWnd, TRUE);
  if (focus != nullptr && ::IsWindowEnabled(focus) && ::IsWindowVisible(focus)) {
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
  }
  return !m_exitAfterOpen;
}

void CZorvaCacheParserDlg::OnSelectAll() {
  if (m_opening) return;
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    if (m_list.GetItemText(row, kStatusColumn) != kIncomplete) {
      m_list.SetCheck(row, TRUE);
    }
  }
  ShowSelectAll(false);
  UpdateData(FALSE);
}

void CZorvaCacheParserDlg::OnClearAll() {
  if (m_opening) return;
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    m_list.SetCheck(row, FALSE);
  }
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
  // The row's own status text, wherever sorting has put the row.
  int row = change.iItem;
  if (m_list.GetItemText(row, kStatusColumn) != kComplete) {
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
  AfxMessageBox(L"不能选择未完成的文件！");
  return 0;
}

void CZorvaCacheParserDlg::OnListColumnClick(NMHDR* header, LRESULT* result) {
  *result = 0;
  int column = reinterpret_cast<NMLISTVIEW*>(header)->iSubItem;
  m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
  m_sortColumn = column;
  SortRows();
}

void CZorvaCacheParserDlg::SortRows() {
  m_tickedByTitle.assign(m_rowTitles.size(), false);
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    m_tickedByTitle.at(m_list.GetItemData(row)) = m_list.GetCheck(row) != FALSE;
  }
  m_list.SortItems(&CZorvaCacheParserDlg::CompareRows,
                   reinterpret_cast<LPARAM>(this));
  m_tipRow = -1;  // another title may now stand under the pointer
  m_list.SetSortArrow(m_sortColumn, m_sortAscending);
}

int CALLBACK CZorvaCacheParserDlg::CompareRows(LPARAM first, LPARAM second,
                                               LPARAM self) {
  const auto* dialog = reinterpret_cast<const CZorvaCacheParserDlg*>(self);
  const auto a = static_cast<std::size_t>(first);
  const auto b = static_cast<std::size_t>(second);
  const RowTitle& titleA = dialog->m_rowTitles.at(a);
  const RowTitle& titleB = dialog->m_rowTitles.at(b);
  int order = 0;
  switch (dialog->m_sortColumn) {
    case kPickColumn:
      // Ticked rows first.
      order = static_cast<int>(dialog->m_tickedByTitle.at(b)) -
              static_cast<int>(dialog->m_tickedByTitle.at(a));
      break;
    case kNameColumn:
      order = NaturalCompare(titleA.shownName, titleB.shownName);
      break;
    case kStatusColumn:
      // Complete ("已完成") before incomplete.
      order = static_cast<int>(titleB.complete) -
              static_cast<int>(titleA.complete);
      break;
    case kSizeColumn:
    case kDurationColumn:
    case kSavedColumn: {
      // Numbers, not their texts; rows without media facts come first.
      auto value = [column = dialog->m_sortColumn](const RowTitle& title) {
        if (!title.media) return -2.0;
        if (column == kSizeColumn) return RealBytes(*title.media);
        if (column == kDurationColumn) return Duration(*title.media);
        return static_cast<double>(SavedPercent(*title.media));
      };
      const double valueA = value(titleA);
      const double valueB = value(titleB);
      order = valueA < valueB ? -1 : (valueA > valueB ? 1 : 0);
      break;
    }
    default:
      break;
  }
  // Equal rows keep the order Open gave them: the newest slot on top, the
  // titles the index lost below the indexed ones.
  if (order == 0) order = static_cast<int>(titleB.indexed) -
                          static_cast<int>(titleA.indexed);
  if (order == 0 && !titleA.indexed) order = a < b ? -1 : (a > b ? 1 : 0);
  if (order == 0) order = a > b ? -1 : (a < b ? 1 : 0);
  return dialog->m_sortAscending ? order : -order;
}

void CZorvaCacheParserDlg::OnListCustomDraw(NMHDR* header, LRESULT* result) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
  *result = CDRF_DODEFAULT;
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
  } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
    // A title the index lost has no name of its own: its row is greyed.
    std::size_t index = static_cast<std::size_t>(draw->nmcd.lItemlParam);
    if (index < m_rowTitles.size() && !m_rowTitles[index].indexed) {
      draw->clrText = GetSysColor(COLOR_GRAYTEXT);
    }
  }
}

void CZorvaCacheParserDlg::CreateNameTip() {
  m_nameTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, m_hWnd, nullptr,
                              AfxGetApp()->m_hInstance, nullptr);
  if (m_nameTip == nullptr) return;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.hwnd = m_list.m_hWnd;
  tool.uId = 1;
  m_list.GetClientRect(&tool.rect);
  tool.lpszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(m_nameTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // Lets a name and its id stand on two lines.
  ::SendMessageW(m_nameTip, TTM_SETMAXTIPWIDTH, 0, TipWidthNear(m_hWnd));
  ::SendMessageW(m_nameTip, TTM_ACTIVATE, FALSE, 0);
  // The list's mouse messages reach only the list; the tip needs them too.
  SetWindowSubclass(m_list.m_hWnd, &CZorvaCacheParserDlg::ListMouseHook, 0,
                    reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK CZorvaCacheParserDlg::ListMouseHook(HWND list, UINT message,
                                                     WPARAM wParam,
                                                     LPARAM lParam, UINT_PTR,
                                                     DWORD_PTR self) {
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) {
    reinterpret_cast<CZorvaCacheParserDlg*>(self)->OnListMouse(message, wParam,
                                                               lParam);
  } else if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(list, &CZorvaCacheParserDlg::ListMouseHook, 0);
  }
  return DefSubclassProc(list, message, wParam, lParam);
}

void CZorvaCacheParserDlg::OnListMouse(UINT message, WPARAM wParam,
                                       LPARAM lParam) {
  MSG relayed = {};
  relayed.hwnd = m_list.m_hWnd;
  relayed.message = message;
  relayed.wParam = wParam;
  relayed.lParam = lParam;
  ::SendMessageW(m_nameTip, TTM_RELAYEVENT, 0,
                 reinterpret_cast<LPARAM>(&relayed));
  if (message != WM_MOUSEMOVE) return;
  POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  int column = -1;
  int row = m_list.SubItemHitTest(point, &column);
  if (column != kNameColumn) row = -1;
  if (row == m_tipRow) return;
  m_tipRow = row;
  // A name without spaces is broken into lines too, so the tip stays on the
  // screen.
  std::wstring text =
      row < 0 ? std::wstring()
              : BrokenToWidth(m_nameTip, NameTipText(row), TipWidthNear(m_hWnd) - 8);
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.hwnd = m_list.m_hWnd;
  tool.uId = 1;
  tool.lpszText = text.data();
  ::SendMessageW(m_nameTip, TTM_POP, 0, 0);
  ::SendMessageW(m_nameTip, TTM_UPDATETIPTEXTW, 0,
                 reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(m_nameTip, TTM_ACTIVATE, !text.empty(), 0);
}

std::wstring CZorvaCacheParserDlg::NameTipText(int row) const {
  const RowTitle& title = m_rowTitles.at(m_list.GetItemData(row));
  // The list's own padding around a cell's text.
  constexpr int kCellPadding = 12;
  bool cut = m_list.GetStringWidth(title.shownName.c_str()) + kCellPadding >
             m_list.GetColumnWidth(kNameColumn);
  int namesakes = 0;
  for (const RowTitle& other : m_rowTitles) {
    if (title.indexed && other.indexed && other.name == title.name) ++namesakes;
  }
  if (!cut && namesakes < 2) return std::wstring();
  std::wstring text = title.shownName;
  // Two titles with one name are told apart by their ids.
  if (namesakes > 1) text += L"\nID：" + NameText(title.id, NameCodePage());
  return text;
}

// The folder browser opens at the folder chosen before, or at the cache's.
static int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM,
                                   LPARAM startFolder) {
  if (message == BFFM_INITIALIZED && startFolder != 0) {
    // Twice: the first walk down the tree expands each folder on the way,
    // but where a folder's children were not listed before (Wine, a cache
    // opened without the file dialog) it can stop short and select the
    // first child of the last folder it found; the second finds the folder.
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, startFolder);
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, startFolder);
  }
  return 0;
}

void CZorvaCacheParserDlg::OnChooseSaveFolder() {
  if (m_opening) return;
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return;

  std::wstring startFolder = m_savePath;
  if (startFolder.empty() && !m_cachePath.empty()) {
    startFolder = std::filesystem::path(m_cachePath).parent_path().wstring();
  }

  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW browse = {};
  browse.hwndOwner = m_hWnd;
  browse.pidlRoot = nullptr;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = L"选择保存文件目录";
  // Not BIF_BROWSEFORCOMPUTER: with it the browser greys OK for anything
  // but a computer, so no folder could be chosen. The new-style browser
  // brings the button for a new folder.
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  browse.lpfn = BrowseCallback;
  browse.lParam = startFolder.empty()
                      ? 0
                      : reinterpret_cast<LPARAM>(startFolder.c_str());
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

std::vector<std::size_t> CZorvaCacheParserDlg::TickedTitles() const {
  std::vector<std::size_t> ticked;
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    if (m_list.GetCheck(row)) ticked.push_back(m_list.GetItemData(row));
  }
  // Index order, whatever the rows' order: the numbering of clashing names
  // follows it.
  std::sort(ticked.begin(), ticked.end());
  return ticked;
}

void CZorvaCacheParserDlg::OnSaveFiles() {
  if (m_saving || m_opening) return;
  std::vector<std::size_t> ticked;
  if (!SaveAsked(&ticked)) return;
  // A fresh scan: the file may have changed since Open.
  zorva::ZorvaCacheParser scanner{std::filesystem::path(m_cachePath)};
  scanner.Parse();
  // A cache that cannot be read now (locked, moved, gone) is said once:
  // its titles have not left it, and none can be saved.
  if (scanner.Problem() != zorva::CacheProblem::kNone &&
      scanner.Problem() != zorva::CacheProblem::kNoTitles) {
    AfxMessageBox(CacheProblemText(scanner) + L"\n没有保存任何文件。");
    return;
  }
  SaveOutcome outcome;
  const std::vector<const RowTitle*> toSave =
      StillInCache(scanner, ticked, &outcome);
  zorva::SaveOptions options;
  options.trim = IsDlgButtonChecked(m_hWnd, IDC_TRIM_SAVE) == BST_CHECKED;
  options.joinGaps = IsDlgButtonChecked(m_hWnd, IDC_JOIN_GAPS) == BST_CHECKED;
  options.container =
      IsDlgButtonChecked(m_hWnd, IDC_SAVE_AS_MP4) == BST_CHECKED
          ? zorva::Container::kMp4
          : zorva::Container::kNative;
  if (!AskAboutExistingFiles(scanner, toSave, &options)) return;
  SaveTitles(scanner, toSave, options, &outcome);
  ShowSaveOutcome(std::move(outcome));
}

bool CZorvaCacheParserDlg::SaveAsked(std::vector<std::size_t>* ticked) {
  if (m_cachePath.empty()) {
    AfxMessageBox(L"请输入zorva缓存文件路径");
    return false;
  }
  if (m_savePath.empty()) {
    AfxMessageBox(L"请输入保存路径");
    return false;
  }
  *ticked = TickedTitles();
  if (ticked->empty()) {
    AfxMessageBox(L"请至少选择一个文件！");
    return false;
  }
  return true;
}

std::vector<const CZorvaCacheParserDlg::RowTitle*>
CZorvaCacheParserDlg::StillInCache(zorva::ZorvaCacheParser& scanner,
                                   const std::vector<std::size_t>& ticked,
                                   SaveOutcome* outcome) const {
  // A row's title is saved only if the fresh scan still holds it.
  std::vector<const RowTitle*> toSave;
  const auto& entries = scanner.entries();
  for (std::size_t index : ticked) {
    const RowTitle& title = m_rowTitles.at(index);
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
      outcome->failed.push_back(
          {title.shownName, ReasonText(zorva::ExtractStatus::kNoEntry)});
    }
  }
  return toSave;
}

bool CZorvaCacheParserDlg::AskAboutExistingFiles(
    zorva::ZorvaCacheParser& scanner, const std::vector<const RowTitle*>& toSave,
    zorva::SaveOptions* options) {
  std::vector<std::string> ids;
  for (const RowTitle* title : toSave) ids.push_back(title->id);
  std::vector<std::string> existing =
      zorva::SaveSession(scanner, std::filesystem::path(m_savePath), NameCodePage())
          .ExistingFileNames(ids);
  if (existing.empty()) return true;
  std::vector<std::wstring> names;
  for (const std::string& name : existing) names.push_back(FromUtf8(name));
  INT_PTR choice = CReplaceFilesDlg(std::move(names)).DoModal();
  if (choice != IDC_REPLACE && choice != IDC_KEEP_BOTH) return false;
  options->keepExisting = choice == IDC_KEEP_BOTH;
  return true;
}

std::uint64_t CZorvaCacheParserDlg::PlannedBytes(
    zorva::ZorvaCacheParser& scanner, const RowTitle& title, bool trim) {
  // A trimmed save writes up to the cut the list showed; the session reads
  // the facts afresh, as the file may have changed since Open.
  std::uint64_t bytes =
      title.indexed ? zorva::PlanChain(scanner, title.id).bytes
                    : zorva::PlanUnindexedChain(scanner, title.id).bytes;
  if (trim && title.media) bytes = std::min(bytes, title.media->trim.length);
  return bytes;
}

void CZorvaCacheParserDlg::SaveTitles(zorva::ZorvaCacheParser& scanner,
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
  session.emplace(scanner, std::filesystem::path(m_savePath), NameCodePage(),
                  options);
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
      outcome->failed.push_back({title->shownName, ReasonText(result.status)});
      if (result.status == zorva::ExtractStatus::kCancelled) ++outcome->cancelled;
      m_saveRun.bytesBefore += PlannedBytes(scanner, *title, trimmed);
    }
  }
  EndSave();
}

zorva::ExtractResult CZorvaCacheParserDlg::SaveTitle(
    zorva::SaveSession& session, const RowTitle& title) {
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

void CZorvaCacheParserDlg::NoteSavedTitle(const RowTitle& title,
                                          const zorva::ExtractResult& result,
                                          SaveOutcome* outcome) {
  ++outcome->written;
  if (result.mp4 || !result.keptBecause.empty()) {
    outcome->containers.push_back({title.shownName, ContainerText(result)});
  }
  if (!result.gaps.empty()) {
    ++outcome->joined;
    outcome->gaps.push_back({title.shownName, HeldText(result)});
  }
  for (const SaveGap& gap : result.gaps) {
    outcome->gaps.push_back({title.shownName, GapText(gap)});
  }
  // A joined title is listed by its gaps, not by the share its first run
  // holds.
  if (result.partial() && result.gaps.empty()) {
    ++outcome->partial;
    outcome->partialTitles.push_back(
        {title.shownName, PartialText(*result.media)});
  }
}

void CZorvaCacheParserDlg::ShowSaveOutcome(SaveOutcome outcome) {
  if (m_exitAfterSave) {
    EndDialog(IDCANCEL);
  } else if (outcome.failed.empty() && outcome.partial == 0 &&
             outcome.gaps.empty() && outcome.containers.empty()) {
    std::wstring numbered = NumberedFilesText(outcome);
    AfxMessageBox(numbered.empty() ? L"保存成功！" : L"保存成功！\n\n" + numbered,
                  MB_OK | MB_ICONINFORMATION);
  } else {
    CSaveSummaryDlg(std::move(outcome), m_savePath).DoModal();
  }
}

void CZorvaCacheParserDlg::BeginSave(int titleCount,
                                     std::uint64_t totalBytes) {
  m_saving = true;
  m_cancelRequested = false;
  m_exitAfterSave = false;
  m_saveRun = SaveRun{totalBytes, 0, 0, titleCount};
  m_progress.SetPos(0);
  // The bar shows last and hides first: whenever it is on screen, 取消 is
  // there and everything that could start another save is disabled.
  ::ShowWindow(GetDlgItem(IDC_SAVE_STATUS), SW_SHOW);
  ::ShowWindow(GetDlgItem(IDC_SAVE_CANCEL), SW_SHOW);
  ::EnableWindow(GetDlgItem(IDC_SAVE_CANCEL), TRUE);
  // Focus on a control about to be disabled would be lost.
  SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SAVE_CANCEL)),
              TRUE);
  for (int id : kLockedDuringSave) ::EnableWindow(GetDlgItem(id), FALSE);
  ::ShowWindow(GetDlgItem(IDC_SAVE_PROGRESS), SW_SHOW);
  DragAcceptFiles(m_hWnd, FALSE);
  EnableMenus(false);
}

void CZorvaCacheParserDlg::EndSave() {
  for (int id : {IDC_SAVE_PROGRESS, IDC_SAVE_STATUS, IDC_SAVE_CANCEL}) {
    ::ShowWindow(GetDlgItem(id), SW_HIDE);
  }
  for (int id : kLockedDuringSave) ::EnableWindow(GetDlgItem(id), TRUE);
  SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SAVE_FILES)),
              TRUE);
  DragAcceptFiles(m_hWnd, TRUE);
  EnableMenus(true);
  m_saving = false;
}

bool CZorvaCacheParserDlg::OnSaveProgress(const std::wstring& name,
                                          std::uint64_t bytesDone) {
  std::uint64_t done = m_saveRun.bytesBefore + bytesDone;
  int position = m_saveRun.totalBytes == 0
                     ? 0
                     : static_cast<int>(done * kProgressSteps /
                                        m_saveRun.totalBytes);
  m_progress.SetPos(position);
  std::wstring status = L"正在保存 " + std::to_wstring(m_saveRun.titleNumber) +
                        L"/" + std::to_wstring(m_saveRun.titleCount) +
                        L"：" + name;
  SetDlgItemTextW(m_hWnd, IDC_SAVE_STATUS, status.c_str());
  PumpMessages();
  return !m_cancelRequested;
}

void CZorvaCacheParserDlg::PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the loop that owns it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (!PreTranslateDialogMessage(&message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

void CZorvaCacheParserDlg::OnCancelSave() {
  if (!m_saving) return;
  m_cancelRequested = true;
  SetDlgItemTextW(m_hWnd, IDC_SAVE_STATUS, L"正在取消保存……");
}

void CZorvaCacheParserDlg::AskToStopSaveAndExit() {
  if (m_exitAfterSave) return;
  if (AfxMessageBox(L"正在保存文件。要取消保存并退出吗？",
                    MB_YESNO | MB_ICONQUESTION) == IDYES) {
    m_cancelRequested = true;
    m_exitAfterSave = true;
  }
}

void CZorvaCacheParserDlg::OnOK() {
  // Closing during an Open loses nothing: the fill stops, then the window
  // closes.
  if (m_opening) {
    m_exitAfterOpen = true;
    return;
  }
  if (m_saving) {
    AskToStopSaveAndExit();
    return;
  }
  CDialog::OnOK();
}

void CZorvaCacheParserDlg::OnCancel() {
  if (m_opening) {
    m_exitAfterOpen = true;
    return;
  }
  if (m_saving) {
    AskToStopSaveAndExit();
    return;
  }
  CDialog::OnCancel();
}

void CZorvaCacheParserDlg::OnAboutProgram() {
  if (m_saving) return;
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
  ShowDetails(m_list.GetNextItem(-1, LVNI_FOCUSED));
  return 0;
}

void CZorvaCacheParserDlg::OnListSetFocus(NMHDR*, LRESULT* result) {
  *result = 0;
  if (m_list.GetItemCount() == 0 || m_list.GetNextItem(-1, LVNI_FOCUSED) >= 0) {
    return;
  }
  // The first title that can be ticked; the top row when none can.
  int row = 0;
  for (int candidate = 0; candidate < m_list.GetItemCount(); ++candidate) {
    if (m_list.GetItemText(candidate, kStatusColumn) == kComplete) {
      row = candidate;
      break;
    }
  }
  m_list.SetItemState(row, LVIS_FOCUSED, LVIS_FOCUSED);
  m_list.SendMessage(LVM_ENSUREVISIBLE, row, FALSE);
}

void CZorvaCacheParserDlg::OnListDeletedAllItems(NMHDR*, LRESULT* result) {
  *result = 0;
  ++m_listNumber;
  m_savesByTitle.clear();
  ShowDetails(-1);
  // No row is ticked any more.
  ShowSelectAll(true);
}

TitleFacts CZorvaCacheParserDlg::FactsOf(std::size_t titleIndex) {
  const RowTitle& title = m_rowTitles.at(titleIndex);
  TitleFacts facts;
  facts.shownName = title.shownName;
  facts.complete = title.complete;
  facts.media = title.media;
  facts.piecesPresent = title.piecesPresent;
  facts.firstPiece = title.firstPiece;
  if (!title.complete) return facts;

  auto known = m_savesByTitle.find(titleIndex);
  if (known == m_savesByTitle.end()) {
    // Read once per title and Open: the chain and, for a title with a gap,
    // the join across it, which may read every piece: the window answers
    // meanwhile, and the list may change under it.
    const std::string id = title.id;
    const bool indexed = title.indexed;
    const bool gapped = title.media &&
                        title.media->state != zorva::media::MediaState::kComplete;
    const unsigned listNumber = m_listNumber;
    TitleSaves saves;
    zorva::ZorvaCacheParser scanner{std::filesystem::path(m_cachePath)};
    if (scanner.Parse()) {
      zorva::ChainPlan plan = indexed ? zorva::PlanChain(scanner, id)
                                      : zorva::PlanUnindexedChain(scanner, id);
      saves.plainBytes = plan.bytes;
      if (gapped) {
        saves.join = zorva::PlanTitleJoin(scanner, plan, [this] {
          PumpMessages();
          return true;
        });
      }
    }
    if (listNumber != m_listNumber) return facts;
    known = m_savesByTitle.emplace(titleIndex, std::move(saves)).first;
  }
  facts.plainBytes = known->second.plainBytes;
  facts.join = known->second.join;
  return facts;
}

void CZorvaCacheParserDlg::ShowDetails(int row) {
  HWND bar = GetDlgItem(IDC_PIECE_BAR);
  if (row < 0 || row >= m_list.GetItemCount() ||
      m_list.GetItemData(row) >= m_rowTitles.size()) {
    SetDlgItemTextW(m_hWnd, IDC_DETAILS_TEXT, L"");
    m_fullTextTips.SetText(GetDlgItem(IDC_DETAILS_TEXT), std::wstring());
    SetDlgItemTextW(m_hWnd, IDC_PIECE_NOTE, L"");
    SetPieceMarks(bar, {});
    return;
  }
  const unsigned listNumber = m_listNumber;
  TitleFacts facts = FactsOf(m_list.GetItemData(row));
  // The focus or the list may have changed while the facts were read.
  if (listNumber != m_listNumber || m_list.GetNextItem(-1, LVNI_FOCUSED) != row) {
    return;
  }
  std::uint32_t firstShown = 0;
  std::vector<PieceMark> marks = PieceMarks(facts, &firstShown);
  // The name takes one line, ended by "…" when cut; the tip shows it whole.
  HWND details = GetDlgItem(IDC_DETAILS_TEXT);
  bool cut = false;
  const std::wstring wholeName = facts.shownName;
  facts.shownName = FitToControl(details, wholeName, &cut);
  m_fullTextTips.SetText(details, cut ? wholeName : std::wstring());
  SetDlgItemTextW(m_hWnd, IDC_DETAILS_TEXT, DetailsText(facts).c_str());
  SetPieceMarks(bar, marks);
  SetDlgItemTextW(m_hWnd, IDC_PIECE_NOTE,
                  PieceNote(facts, marks, firstShown).c_str());
}

bool CZorvaCacheParserDlg::IsHeldDuringSave(UINT systemCommand) {
  // A menu runs a loop of its own until it closes, and the save waits for
  // it; the about box is modal. The close box and Alt+F4 still ask.
  return systemCommand == IDM_ABOUTBOX || systemCommand == SC_KEYMENU ||
         systemCommand == SC_MOUSEMENU;
}

void CZorvaCacheParserDlg::EnableMenus(bool enable) {
  const UINT state = enable ? MF_ENABLED : MF_GRAYED;
  if (HMENU bar = GetMenu(m_hWnd); bar != nullptr) {
    EnableMenuItem(bar, 0, MF_BYPOSITION | state);  // 名称编码
    EnableMenuItem(bar, 1, MF_BYPOSITION | state);  // 帮助
    DrawMenuBar(m_hWnd);
  }
  if (HMENU system = GetSystemMenu(m_hWnd, FALSE); system != nullptr) {
    EnableMenuItem(system, IDM_ABOUTBOX, MF_BYCOMMAND | state);
  }
}

LRESULT CZorvaCacheParserDlg::OnHelpKey(WPARAM, LPARAM) {
  // F1's message box would hold a save as the about box would.
  if (!m_saving) AfxGetApp()->OnHelp();
  return TRUE;
}

void CZorvaCacheParserDlg::NoteNumberedFile(zorva::ZorvaCacheParser& scanner,
                                            zorva::SaveSession& session,
                                            const RowTitle& title,
                                            const zorva::ExtractResult& result,
                                            SaveOutcome* outcome) {
  const zorva::ChainPlan plan = title.indexed
                                    ? zorva::PlanChain(scanner, title.id)
                                    : zorva::PlanUnindexedChain(scanner, title.id);
  const std::string written = result.file.filename().u8string();
  if (written != zorva::OutputName(plan, session.codePage())) {
    outcome->numbered.push_back({title.shownName, FromUtf8(written)});
  }
}
