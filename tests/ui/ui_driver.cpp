/*
 * Drives a program in another process through its windows: it starts the program, finds windows by
 * class, owner and control id, clicks and types, and reads the controls back. The other process
 * runs at its own pace, so a step usually posts a message or injects input and then polls with
 * WaitFor until the effect shows. List, header and tree queries need their structures in the
 * target's memory, which RemoteBuffer provides. A step that fails throws through Require, with a
 * listing of the visible windows. The AppUnderTest constructor sets the process handles and main
 * window that its other methods rely on.
 */
#include "tests/ui/ui_driver.h"

#include <algorithm>
#include <cwctype>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/ui/png_file.h"

namespace zorva::ui_test {
namespace {

constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kPopupMenuClass[] = L"#32768";
// Message boxes carry the program's name as caption.
constexpr wchar_t kAppName[] = L"ZorvaCacheParser";

// DescribeWindows does not go through Require, so building the message cannot lead back here.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + "\n" + Utf8(DescribeWindows()));
}

void Require(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

DWORD ProcessOf(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

// Covers the calling thread's desktop, across processes; callers filter by process themselves. The
// vector travels through the LPARAM because the callback cannot capture.
std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM found) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// SendInput returns how many events it inserted, so a partly accepted batch fails here too. Events
// of one call are not mixed with other input.
void SendInputs(std::vector<INPUT> inputs) {
  UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(),
                        sizeof(INPUT));
  Require(sent == inputs.size(), "SendInput failed");
}

INPUT MouseInput(DWORD flags, POINT screen = {}) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    // Absolute positions run from 0 to 65535 over the primary screen. Dividing by width - 1 puts
    // the last pixel on the end of the range: on a screen 1024 wide, x = 1023 becomes 65535.
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    input.mi.dx = MulDiv(screen.x, 65535, width - 1);
    input.mi.dy = MulDiv(screen.y, 65535, height - 1);
  }
  return input;
}

INPUT KeyInput(WORD virtualKey, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once, even with a zero timeout.
// Running out of time returns false rather than throwing; callers that need success wrap the call
// in Require.
bool WaitFor(const std::function<bool()>& condition, Milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(Milliseconds(25));
  }
}

// WM_NULL asks for no work, so the time it takes is the time the window's thread needs to get
// round to its messages. `done` is asked only after an answer in time, and the caller tells a
// finished wait from a timeout by `poll.done`.
AnswerPoll PollAnswers(HWND window, const std::function<bool()>& done,
                       Milliseconds limit, Milliseconds timeout) {
  AnswerPoll poll;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    DWORD_PTR ignored = 0;
    const auto start = std::chrono::steady_clock::now();
    const LRESULT answered =
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                            static_cast<UINT>(limit.count()), &ignored);
    const auto waited = std::chrono::duration_cast<Milliseconds>(
        std::chrono::steady_clock::now() - start);
    ++poll.polls;
    // Updated before the check below, so the poll that fails counts too.
    poll.slowest = std::max(poll.slowest, waited);
    // An answer that arrives but takes the whole limit is a failure as well: with a limit of 500
    // ms, 499 passes and 500 does not.
    if (answered == 0 || waited >= limit) {
      poll.answered = false;
      return poll;
    }
    if (done()) {
      poll.done = true;
      return poll;
    }
    std::this_thread::sleep_for(Milliseconds(50));
  }
  return poll;
}

std::wstring WindowText(HWND window) {
  // WM_GETTEXT is copied between processes by the system.
  wchar_t text[1024] = {};
  // Text beyond 1023 characters is cut. A window that gives no answer within 5 s leaves the buffer
  // zeroed and reads as empty, so listing windows does not block for good on a stuck one.
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  return text;
}

std::wstring ClassNameOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// EnumChildWindows also visits children of children, so controls nested in panes or combo boxes
// are included.
std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> windows;
  EnumChildWindows(
      parent,
      [](HWND window, LPARAM found) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// Returns the first visible match in enumeration order, or null. An id of -1 accepts any id. Class
// names are compared without regard to case, as Windows itself treats them.
HWND FindDescendant(HWND parent, const wchar_t* className, int id) {
  for (HWND child : Descendants(parent)) {
    if (!IsWindowVisible(child)) continue;
    if (Lower(ClassNameOf(child)) != Lower(className)) continue;
    if (id != -1 && GetDlgCtrlID(child) != id) continue;
    return child;
  }
  return nullptr;
}

std::wstring DescribeWindows() {
  std::wostringstream out;
  out << L"visible windows:\n";
  for (HWND window : TopLevelWindows()) {
    if (!IsWindowVisible(window)) continue;
    RECT rect;
    GetWindowRect(window, &rect);
    // The listing shows what the searches go by: class, caption, ids and owner. An owner= value
    // can be matched with the self= value of another line.
    out << L"  [" << ClassNameOf(window) << L"] \"" << WindowText(window)
        << L"\" at " << rect.left << L"," << rect.top << L" to " << rect.right
        << L"," << rect.bottom << (IsWindowEnabled(window) ? L"" : L" disabled")
        << L" owner=" << GetWindow(window, GW_OWNER) << L" self=" << window
        << L"\n";
    for (HWND child : Descendants(window)) {
      if (!IsWindowVisible(child)) continue;
      out << L"      [" << ClassNameOf(child) << L"] id="
          << GetDlgCtrlID(child) << L" \"" << WindowText(child) << L"\"\n";
    }
  }
  return out.str();
}

std::wstring Utf16(const std::string& utf8) {
  // A zero length makes the conversion call fail, so empty text is answered here. The length is
  // passed explicitly, so no terminator is counted in the result.
  if (utf8.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                   static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      text.data(), length);
  return text;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
  // The last two arguments of the conversion must stay null: Windows rejects a default character
  // for UTF-8.
  std::string bytes(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      bytes.data(), length, nullptr, nullptr);
  return bytes;
}

// Call it before the thread creates any window, because SetThreadDesktop fails on a thread that
// has one. The size is stored under the desktop's name before that desktop is created.
// AppUnderTest later starts the program on the desktop chosen here.
bool UseOwnDesktop(const wchar_t* name) {
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", name,
                  REG_SZ, L"1024x768", sizeof(L"1024x768"));
  // The handle stays open on success, since the thread goes on using the desktop.
  HDESK desktop =
      CreateDesktopW(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  return desktop != nullptr && SetThreadDesktop(desktop);
}

void DotsPerInch::Set(DWORD dots) {
  for (const wchar_t* key : {L"Control Panel\\Desktop", L"Software\\Wine\\Fonts"}) {
    HKEY handle = nullptr;
    // A key that cannot be opened is passed over without an error, and the other is still written.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &handle, nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(handle, L"LogPixels", 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&dots), sizeof(dots));
      RegCloseKey(handle);
    }
  }
}

void ProvideCaptionFont() {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring target = std::wstring(windows) + L"\\Fonts\\marlett.ttf";
  // TRUE keeps a font that is already there. The result is not checked, so a missing source file
  // changes nothing.
  CopyFileW(L"Z:\\usr\\share\\wine\\fonts\\marlett.ttf", target.c_str(),
            TRUE);
}

void MoveMouseTo(POINT screen) {
  constexpr DWORD kMove = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInputs({MouseInput(kMove, screen)});
  // Wine may still hold the old position for a moment; a click sent then
  // lands where the pointer was.
  Require(WaitFor([screen] {
            POINT now = {};
            GetCursorPos(&now);
            return now.x == screen.x && now.y == screen.y;
          }),
          "the mouse pointer did not move");
}

void ClickAt(POINT screen) {
  constexpr DWORD kMove = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  MoveMouseTo(screen);
  // Press and release carry the position as well, and go in as one batch so that no other input
  // falls between them.
  SendInputs({MouseInput(kMove | MOUSEEVENTF_LEFTDOWN, screen),
              MouseInput(kMove | MOUSEEVENTF_LEFTUP, screen)});
}

void PressKey(WORD virtualKey) { PressKeys({virtualKey}); }

// Keys go down in the order given and up in reverse, so modifiers stay held around the rest:
// {VK_CONTROL, 'A'} gives Control down, A down, A up, Control up. The input goes to whichever
// window has the focus, so the caller must activate the right one first.
void PressKeys(std::initializer_list<WORD> chord) {
  std::vector<INPUT> inputs;
  for (WORD key : chord) inputs.push_back(KeyInput(key, false));
  for (auto key = std::rbegin(chord); key != std::rend(chord); ++key) {
    inputs.push_back(KeyInput(*key, true));
  }
  SendInputs(inputs);
}

// Memory inside the target process. The system does not translate pointers in common control
// messages between processes, so an address from this process would mean nothing to the receiving
// control. The process handle is borrowed and must stay open for the buffer's lifetime.
RemoteBuffer::RemoteBuffer(HANDLE process, std::size_t size)
    : process_(process),
      address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE,
                              PAGE_READWRITE)) {
  Require(address_ != nullptr, "VirtualAllocEx failed");
}

RemoteBuffer::~RemoteBuffer() {
  // MEM_RELEASE requires a size of 0 and frees the whole allocation.
  VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
}

void RemoteBuffer::Write(std::size_t offset, const void* bytes,
                         std::size_t count) {
  Require(WriteProcessMemory(process_, at(offset), bytes, count, nullptr),
          "WriteProcessMemory failed");
}

void RemoteBuffer::Read(std::size_t offset, void* bytes,
                        std::size_t count) const {
  Require(ReadProcessMemory(process_, at(offset), bytes, count, nullptr),
          "ReadProcessMemory failed");
}

AppUnderTest::AppUnderTest(const std::wstring& executable,
                           const std::wstring& arguments) {
  // Started on this thread's desktop, where the tests look for windows.
  wchar_t desktop[256] = {};
  GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME,
                            desktop, sizeof(desktop), nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.lpDesktop = desktop;
  // The path is quoted because it may contain spaces; `arguments` is added as it stands, so the
  // caller quotes what needs it. CreateProcessW may write into the command line, hence a string of
  // its own.
  std::wstring commandLine = L"\"" + executable + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  Require(CreateProcessW(executable.c_str(), commandLine.data(), nullptr,
                         nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process_),
          "cannot start " + Utf8(executable));
  // The list control tells the main window from a message box, which has the same dialog class and
  // belongs to the same process.
  bool shown = WaitFor([this] {
    for (HWND window : TopLevelWindows()) {
      if (ProcessOf(window) == process_.dwProcessId &&
          IsWindowVisible(window) && ClassNameOf(window) == kDialogClass &&
          GetDlgItem(window, kListId) != nullptr) {
        main_ = window;
        return true;
      }
    }
    return false;
  });
  Require(shown, "the main window did not appear");
  // Gives the program up to 10 s to finish its startup work and wait for input.
  WaitForInputIdle(process_.hProcess, 10000);
}

// Needed before injected keys or clicks, which follow the active window and not a window handle.
void AppUnderTest::WaitUntilActive() const {
  Require(WaitFor([this] { return GetForegroundWindow() == main_; }),
          "the main window did not become active");
}

void AppUnderTest::WaitForExit() {
  // Waits without a limit; HasExited is the bounded form.
  WaitForSingleObject(process_.hProcess, INFINITE);
}

AppUnderTest::~AppUnderTest() {
  if (!HasExited(Milliseconds(0))) {
    // The program is first asked to close and gets 3 s before it is ended by force. The request is
    // posted, so a window that no longer answers cannot hold up the destructor.
    if (main_ != nullptr) PostMessageW(main_, WM_CLOSE, 0, 0);
    if (!HasExited(Milliseconds(3000))) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, 5000);
    }
  }
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

HWND AppUnderTest::Control(int id) const { return GetDlgItem(main_, id); }

bool AppUnderTest::HasExited(Milliseconds timeout) {
  return WaitForSingleObject(process_.hProcess,
                             static_cast<DWORD>(timeout.count())) ==
         WAIT_OBJECT_0;
}

void AppUnderTest::ClickButton(int id) const { ClickButtonOf(main_, id); }

// The click is posted, not sent: if the button opens a modal dialog, a sent BM_CLICK would return
// only after that dialog closed, and the test could never reach it. The effect therefore comes
// later, and callers wait for it.
void AppUnderTest::ClickButtonOf(HWND dialog, int id) const {
  HWND button = GetDlgItem(dialog, id);
  Require(button != nullptr, "no button " + std::to_string(id));
  PostMessageW(button, BM_CLICK, 0, 0);
}

std::vector<HWND> AppUnderTest::OwnedWindows(const wchar_t* className,
                                             HWND owner) const {
  // No owner given means the main window. A box raised over another dialog is found only when that
  // dialog is passed as owner.
  if (owner == nullptr) owner = main_;
  std::vector<HWND> found;
  for (HWND window : TopLevelWindows()) {
    if (ProcessOf(window) == process_.dwProcessId && IsWindowVisible(window) &&
        ClassNameOf(window) == className &&
        GetWindow(window, GW_OWNER) == owner) {
      found.push_back(window);
    }
  }
  return found;
}

// `known` holds the windows that were open before the triggering click. Without it, an older
// dialog of the same class could be taken for the new one.
HWND AppUnderTest::WaitForOwnedWindow(const wchar_t* className, HWND owner,
                                      const std::vector<HWND>& known) const {
  HWND found = nullptr;
  WaitFor([&] {
    for (HWND window : OwnedWindows(className, owner)) {
      if (std::find(known.begin(), known.end(), window) == known.end()) {
        found = window;
        return true;
      }
    }
    return false;
  });
  Require(found != nullptr, "no window of class " + Utf8(className) +
                                " appeared");
  return found;
}

std::wstring AppUnderTest::TakeMessageBox(HWND owner) const {
  HWND box = nullptr;
  WaitFor([&] {
    for (HWND window : OwnedWindows(kDialogClass, owner)) {
      // File dialogs and message boxes share a class, so the caption decides.
      if (WindowText(window) == kAppName) box = window;
    }
    return box != nullptr;
  });
  Require(box != nullptr, "no message box appeared");
  // The icon of a message box is a Static control too, so the one with the longest text is taken
  // as the message.
  std::wstring text;
  for (HWND child : Descendants(box)) {
    if (ClassNameOf(child) == L"Static" && WindowText(child).size() > text.size()) {
      text = WindowText(child);
    }
  }
  // The first visible button is pressed, whatever it says.
  HWND ok = FindDescendant(box, L"Button");
  Require(ok != nullptr, "the message box has no button");
  PostMessageW(ok, BM_CLICK, 0, 0);
  // Waiting until the box is gone keeps a later search from finding it again.
  Require(WaitFor([box] { return !IsWindow(box); }),
          "the message box did not close");
  return text;
}

// Looks once, without waiting, and only at boxes owned by the main window.
bool AppUnderTest::NoMessageBox() const {
  for (HWND window : OwnedWindows(kDialogClass)) {
    if (WindowText(window) == kAppName) return false;
  }
  return true;
}

int AppUnderTest::RowCount() const {
  return static_cast<int>(
      SendMessageW(Control(kListId), LVM_GETITEMCOUNT, 0, 0));
}

// The remote buffer holds the LVITEMW first and the text right behind it, and pszText is the
// address as the other process sees it. SendMessageW returns only when the control has filled the
// buffer, so it can be read at once and freed on return.
std::wstring AppUnderTest::RowText(int row, int column) const {
  constexpr std::size_t kChars = 1024;
  RemoteBuffer remote(process(), sizeof(LVITEMW) + kChars * sizeof(wchar_t));
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = static_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
  item.cchTextMax = kChars;
  remote.Write(0, &item, sizeof(item));
  LRESULT length = SendMessageW(Control(kListId), LVM_GETITEMTEXTW, row,
                                remote.address());
  // The message returns the number of characters without the terminator, which sizes the string; a
  // cell gives at most 1023.
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  remote.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
  return text;
}

UINT AppUnderTest::RowState(int row, UINT mask) const {
  // Row and mask are plain values, so this needs no remote buffer.
  return static_cast<UINT>(
      SendMessageW(Control(kListId), LVM_GETITEMSTATE, row, mask));
}

bool AppUnderTest::IsTicked(int row) const {
  // The state image index sits in bits 12 to 15. A list with check boxes uses image 1 for clear
  // and 2 for ticked, so 0x2000 >> 12 = 2 means ticked.
  return (RowState(row, LVIS_STATEIMAGEMASK) >> 12) == 2;
}

RECT AppUnderTest::ListItemRect(int row, int subItem) const {
  RemoteBuffer remote(process(), sizeof(RECT));
  RECT rect = {};
  // The rectangle is also the input: `top` carries the column and `left` the part wanted, and the
  // control overwrites both with the answer, in the list's client coordinates.
  rect.top = subItem;
  rect.left = LVIR_BOUNDS;
  remote.Write(0, &rect, sizeof(rect));
  // Column 0 is asked for with the item message, whose bounds cover the whole row and not just the
  // first cell.
  UINT message = subItem == 0 ? LVM_GETITEMRECT : LVM_GETSUBITEMRECT;
  Require(SendMessageW(Control(kListId), message, row, remote.address()) != 0,
          "no rectangle for row " + std::to_string(row));
  remote.Read(0, &rect, sizeof(rect));
  return rect;
}

UINT AppUnderTest::HitTestList(POINT client) const {
  RemoteBuffer remote(process(), sizeof(LVHITTESTINFO));
  LVHITTESTINFO info = {};
  info.pt = client;
  remote.Write(0, &info, sizeof(info));
  SendMessageW(Control(kListId), LVM_HITTEST, 0, remote.address());
  remote.Read(0, &info, sizeof(info));
  return info.flags;
}

// Finds the box by hit testing instead of assuming its place, which depends on the font and the
// scaling. It probes 48 pixels along the row's middle and takes the centre of the hits: hits from
// x = 4 to 19 give 11. The row must be scrolled into view, or nothing is hit and Require throws.
// The result is in screen coordinates, ready for ClickAt.
POINT AppUnderTest::CheckBoxPoint(int row) const {
  RECT rect = ListItemRect(row, 0);
  int y = (rect.top + rect.bottom) / 2;
  int first = -1;
  int last = -1;
  for (int x = rect.left; x < rect.left + 48; ++x) {
    if (HitTestList({x, y}) == LVHT_ONITEMSTATEICON) {
      if (first < 0) first = x;
      last = x;
    }
  }
  Require(first >= 0, "no check box on row " + std::to_string(row));
  POINT point = {(first + last) / 2, y};
  ClientToScreen(Control(kListId), &point);
  return point;
}

POINT AppUnderTest::NamePoint(int row) const {
  RECT rect = ListItemRect(row, 1);
  // A little inside the name column, clear of the check box in column 0.
  POINT point = {rect.left + 20, (rect.top + rect.bottom) / 2};
  ClientToScreen(Control(kListId), &point);
  return point;
}

POINT AppUnderTest::HeaderPoint(int column) const {
  HWND header = reinterpret_cast<HWND>(
      SendMessageW(Control(kListId), LVM_GETHEADER, 0, 0));
  RemoteBuffer remote(process(), sizeof(RECT));
  Require(SendMessageW(header, HDM_GETITEMRECT, column, remote.address()) != 0,
          "no header item " + std::to_string(column));
  RECT rect = {};
  remote.Read(0, &rect, sizeof(rect));
  POINT point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  // The header is a window of its own, so its rectangle must be converted from its client area,
  // not from the list's.
  ClientToScreen(header, &point);
  return point;
}

POINT AppUnderTest::CentreOf(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// Returns when the file dialog has gone, which can be before the list is filled; callers wait for
// RowCount.
void AppUnderTest::OpenCache(const std::filesystem::path& cache) {
  // Must be taken before the click, so that the new dialog can be told from older ones.
  std::vector<HWND> before = OwnedWindows(kDialogClass);
  ClickButton(1003);
  HWND dialog = WaitForOwnedWindow(kDialogClass, main_, before);
  // The file name box: an edit of its own or the edit of a combo box.
  HWND name = nullptr;
  Require(WaitFor([&] {
            name = FindDescendant(dialog, L"Edit", 0x480);
            if (name == nullptr) {
              HWND combo = FindDescendant(dialog, L"ComboBox", 0x47C);
              if (combo != nullptr) name = FindDescendant(combo, L"Edit");
            }
            return name != nullptr;
          }),
          "the file dialog has no file name box");
  std::wstring path = cache.wstring();
  // The system carries WM_SETTEXT strings across processes, so a local pointer works here.
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  ClickButtonOf(dialog, IDOK);
  // A dialog that is hidden but not yet destroyed counts as closed.
  Require(WaitFor([dialog] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }),
          "the file dialog did not close");
}

std::wstring AppUnderTest::TreeItemText(HWND tree, HTREEITEM item) const {
  constexpr std::size_t kChars = 512;
  RemoteBuffer remote(process(), sizeof(TVITEMW) + kChars * sizeof(wchar_t));
  TVITEMW info = {};
  info.mask = TVIF_TEXT | TVIF_HANDLE;
  info.hItem = item;
  info.pszText = static_cast<wchar_t*>(remote.at(sizeof(TVITEMW)));
  info.cchTextMax = kChars;
  remote.Write(0, &info, sizeof(info));
  SendMessageW(tree, TVM_GETITEMW, 0, remote.address());
  // The message reports success but no length, so the whole text area is copied and read up to its
  // terminator. Fresh remote memory is zeroed, so an item that cannot be read gives an empty
  // string.
  std::vector<wchar_t> text(kChars);
  remote.Read(sizeof(TVITEMW), text.data(), text.size() * sizeof(wchar_t));
  text.back() = L'\0';
  return text.data();
}

HTREEITEM AppUnderTest::FindTreeChild(
    HWND tree, HTREEITEM parent,
    const std::function<bool(const std::wstring&)>& match) const {
  // Expanding comes first because a tree may add an item's children only when it is opened. Only
  // direct children are compared, and null means no match, which lets ChooseSaveFolder try another
  // branch.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(
      tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
  for (; item != nullptr;
       item = reinterpret_cast<HTREEITEM>(SendMessageW(
           tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    if (match(TreeItemText(tree, item))) return item;
  }
  return nullptr;
}

// Walks the folder tree from the drive down, one level per path part. The path must be absolute
// with a drive letter, and each folder must already exist.
void AppUnderTest::ChooseSaveFolder(const std::filesystem::path& folder) {
  std::vector<HWND> before = OwnedWindows(kDialogClass);
  ClickButton(1004);
  HWND dialog = WaitForOwnedWindow(kDialogClass, main_, before);
  HWND tree = nullptr;
  HTREEITEM root = nullptr;
  Require(WaitFor([&] {
            tree = FindDescendant(dialog, WC_TREEVIEWW);
            if (tree == nullptr) return false;
            root = reinterpret_cast<HTREEITEM>(
                SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
            return root != nullptr;
          }),
          "the folder browser shows no tree");

  // The drive sits a level or two below the root (the desktop, then the
  // computer); its item names the drive letter.
  std::wstring drive = Lower(folder.root_name().wstring());  // "z:"
  // A drive's item has more text than its letter, so containing "z:" is enough.
  auto isDrive = [&](const std::wstring& text) {
    return Lower(text).find(drive) != std::wstring::npos;
  };
  HTREEITEM item = FindTreeChild(tree, root, isDrive);
  // If the drive is not directly below the root, each child of the root is opened in turn and its
  // own children are searched, until one matches.
  for (HTREEITEM level = reinterpret_cast<HTREEITEM>(SendMessageW(
           tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(root)));
       item == nullptr && level != nullptr;
       level = reinterpret_cast<HTREEITEM>(SendMessageW(
           tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(level)))) {
    item = FindTreeChild(tree, level, isDrive);
  }
  Require(item != nullptr, "the folder browser shows no drive " + Utf8(drive));

  // For z:\a\b this looks for "a" below the drive and then "b" below "a". Names must match in full
  // apart from case, so "save" does not pick "saved". An empty part, as a trailing separator
  // leaves, is skipped.
  for (const auto& part : folder.relative_path()) {
    std::wstring name = Lower(part.wstring());
    if (name.empty()) continue;
    HTREEITEM child = FindTreeChild(tree, item, [&](const std::wstring& text) {
      return Lower(text) == name;
    });
    Require(child != nullptr, "the folder browser shows no " + Utf8(name));
    item = child;
  }
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  HWND ok = GetDlgItem(dialog, IDOK);
  // The button may be enabled only some time after the selection, and a click before that would
  // have no effect.
  Require(WaitFor([ok] { return IsWindowEnabled(ok) != FALSE; }),
          "the folder browser does not accept the folder");
  ClickButtonOf(dialog, IDOK);
  Require(WaitFor([dialog] { return !IsWindow(dialog); }),
          "the folder browser did not close");
}

void AppUnderTest::ChooseHelpMenuItem(int item) { ChooseMenuItem(1, item); }

void AppUnderTest::ChooseMenuItem(int menu, int item) {
  // By keyboard: an about box opened earlier sits over the menu bar. A
  // click on the bottom edge of the client area activates the window first.
  RECT client;
  GetClientRect(main_, &client);
  POINT edge = {client.right / 2, client.bottom - 3};
  ClientToScreen(main_, &edge);
  ClickAt(edge);
  Require(WaitFor([this] { return GetForegroundWindow() == main_; }),
          "the main window did not become active");
  PressKey(VK_F10);  // the menu bar, on its first item "名称编码"
  // Both numbers count from zero. Menu 1 with item 2 is sent as F10, Right, Down, Down, Down,
  // Return.
  for (int i = 0; i < menu; ++i) PressKey(VK_RIGHT);
  PressKey(VK_DOWN);  // opens it on its first item
  HWND popup = nullptr;
  // The popup must be up before more arrow keys are sent, and its handle is kept to see it close.
  Require(WaitFor([&] { return (popup = OpenPopupMenu()) != nullptr; }),
          "the menu did not open");
  for (int i = 0; i < item; ++i) PressKey(VK_DOWN);
  PressKey(VK_RETURN);
  Require(WaitFor([popup] { return !IsWindowVisible(popup); }),
          "the menu did not close");
}

void AppUnderTest::ChooseSystemMenuAbout() {
  RECT window;
  GetWindowRect(main_, &window);
  POINT client = {0, 0};
  ClientToScreen(main_, &client);
  // The width of the left border, taken as the height of the top one too. With the window at x =
  // 100 and its client area at 104, the frame is 4 and the click lands at x = 112.
  int frame = client.x - window.left;
  // The window's icon, at the left end of the caption.
  POINT icon = {window.left + frame + 8,
                window.top + frame + GetSystemMetrics(SM_CYCAPTION) / 2};
  ClickAt(icon);
  HWND popup = nullptr;
  Require(WaitFor([&] { return (popup = OpenPopupMenu()) != nullptr; }),
          "the system menu did not open");
  PressKey(VK_UP);  // from no selection to the last item
  PressKey(VK_RETURN);
}

// Takes the first visible menu window on the desktop, whichever process owns it.
HWND OpenPopupMenu() {
  for (HWND window : TopLevelWindows()) {
    if (IsWindowVisible(window) && ClassNameOf(window) == kPopupMenuClass) {
      return window;
    }
  }
  return nullptr;
}

// Copies from the screen and not from the window, so whatever lies over the rectangle is in the
// picture too.
std::vector<std::uint8_t> CaptureRgb(const RECT& rect) {
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context.
  SelectObject(memory, previous);

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  // With four bytes per pixel a row needs no padding, so pixel i starts at byte 4 * i.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4);
  GetDIBits(memory, bitmap, 0, height, bgrx.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < bgrx.size(); i += 4) {
    // The bitmap stores blue first, so the order is turned round, and the unused fourth byte is
    // dropped.
    rgb.insert(rgb.end(), {bgrx[i + 2], bgrx[i + 1], bgrx[i]});
  }
  return rgb;
}

void AppUnderTest::SaveScreenshot(const std::filesystem::path& png,
                                  HWND window, bool waitUntilStill) const {
  if (window == nullptr) window = main_;
  // Paints synchronously, then waits until two pictures in a row agree:
  // the screen can lag behind the painting.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN |
                   RDW_UPDATENOW);
  RECT rect;
  GetWindowRect(window, &rect);
  std::vector<std::uint8_t> picture = CaptureRgb(rect);
  // Each round waits 200 ms before the new picture, for about 5 s at most. The result is not
  // checked: a window that keeps changing, say with a blinking caret, is saved as last seen.
  if (waitUntilStill) WaitFor(
      [&] {
        std::this_thread::sleep_for(Milliseconds(200));
        std::vector<std::uint8_t> again = CaptureRgb(rect);
        bool same = again == picture;
        picture = std::move(again);
        return same;
      },
      Milliseconds(5000));
  // A missing target folder is created, since opening the file would not do so.
  std::filesystem::create_directories(png.parent_path());
  Require(WritePng(png, rect.right - rect.left, rect.bottom - rect.top, picture),
          "cannot write " + png.u8string());
}

}  // namespace zorva::ui_test
