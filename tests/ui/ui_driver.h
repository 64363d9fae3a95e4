// Drives the real ZorvaCacheParser.exe from another process, the way a user
// would: real mouse and keyboard input (SendInput) and real window messages
// to its controls. Everything waits by polling with a timeout, never by a
// fixed sleep, so slow starts under Wine only cost time.
#ifndef ZORVA_TESTS_UI_UI_DRIVER_H_
#define ZORVA_TESTS_UI_UI_DRIVER_H_

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "res/resource.h"

namespace zorva::ui_test {

// Control ids of the main window, from the program's own resource header.
constexpr int kListId = IDC_FILE_LIST;
constexpr int kCachePathId = IDC_CACHE_PATH;
constexpr int kSavePathId = IDC_SAVE_PATH;
constexpr int kSaveFilesId = IDC_SAVE_FILES;
constexpr int kSelectAllId = IDC_SELECT_ALL;
constexpr int kClearAllId = IDC_CLEAR_ALL;

using Milliseconds = std::chrono::milliseconds;
constexpr Milliseconds kTimeout{20000};

// Polls `condition` until it holds or `timeout` passes; true if it held.
bool WaitFor(const std::function<bool()>& condition,
             Milliseconds timeout = kTimeout);

// What polling a window with WM_NULL saw.
struct AnswerPoll {
  bool done = false;       // `done` held before the time ran out
  bool answered = true;    // every answer came within the limit
  int polls = 0;
  Milliseconds slowest{0};
};
// Sends `window` WM_NULL every 50 ms until `done` holds, an answer takes
// longer than `limit`, or `timeout` passes: the window never freezes.
AnswerPoll PollAnswers(HWND window, const std::function<bool()>& done,
                       Milliseconds limit = Milliseconds(500),
                       Milliseconds timeout = kTimeout);

std::wstring WindowText(HWND window);
std::wstring ClassNameOf(HWND window);
// Every window under `parent`, depth first.
std::vector<HWND> Descendants(HWND parent);
// The first visible descendant of `parent` of `className` (and `id`, when
// not -1), or null.
HWND FindDescendant(HWND parent, const wchar_t* className, int id = -1);
// Lists the visible windows of this desktop with their controls, to explain
// a failed wait.
std::wstring DescribeWindows();

std::wstring Utf16(const std::string& utf8);
std::string Utf8(const std::wstring& text);

// Moves this thread to a new desktop of its own, which Wine shows as one
// 1024 x 768 window: the program's windows and our input stay apart from
// anything else on the display, and windows get a caption and frame even
// without a window manager. Programs started by AppUnderTest follow.
bool UseOwnDesktop(const wchar_t* name);

// Debian keeps Wine's Marlett font outside the prefix; without it the
// caption buttons show letters. Copies it into the prefix if missing.
void ProvideCaptionFont();

// The prefix's dots per inch, for the programs started while it lives;
// back to 96 when it goes.
class DotsPerInch {
 public:
  explicit DotsPerInch(DWORD dots) { Set(dots); }
  ~DotsPerInch() { Set(96); }
  DotsPerInch(const DotsPerInch&) = delete;
  DotsPerInch& operator=(const DotsPerInch&) = delete;

 private:
  static void Set(DWORD dots);
};

// The popup menu that is open, or null.
HWND OpenPopupMenu();

// The screen's picture of `rect`, three bytes per pixel (red, green, blue),
// top row first.
std::vector<std::uint8_t> CaptureRgb(const RECT& rect);

// Real input through the system's input queue.
void MoveMouseTo(POINT screen);
void ClickAt(POINT screen);
void PressKey(WORD virtualKey);
void PressKeys(std::initializer_list<WORD> chord);  // held down in order

// Memory in another process, for the list- and tree-view messages that
// carry pointers.
class RemoteBuffer {
 public:
  RemoteBuffer(HANDLE process, std::size_t size);
  ~RemoteBuffer();
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  LPARAM address() const { return reinterpret_cast<LPARAM>(address_); }
  void* at(std::size_t offset) const {
    return static_cast<char*>(address_) + offset;
  }
  void Write(std::size_t offset, const void* bytes, std::size_t count);
  void Read(std::size_t offset, void* bytes, std::size_t count) const;

 private:
  HANDLE process_;
  void* address_;
};

// One run of the program under test, closed (or killed) when it goes.
class AppUnderTest {
 public:
  // `arguments` follow the program's name on its command line.
  explicit AppUnderTest(const std::wstring& executable,
                        const std::wstring& arguments = L"");
  ~AppUnderTest();
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;

  HWND main() const { return main_; }
  HANDLE process() const { return process_.hProcess; }
  HWND Control(int id) const;
  bool HasExited(Milliseconds timeout);
  // Input sent before the window is active can get lost under Wine.
  void WaitUntilActive() const;
  void WaitForExit();

  // Clicks a push button through its own click message. Posted, since
  // many buttons open a modal dialog.
  void ClickButton(int id) const;
  void ClickButtonOf(HWND dialog, int id) const;

  // A visible top-level window of the program owned by `owner` (the main
  // window when null) with the given class, other than those in `known`.
  HWND WaitForOwnedWindow(const wchar_t* className, HWND owner = nullptr,
                          const std::vector<HWND>& known = {}) const;
  std::vector<HWND> OwnedWindows(const wchar_t* className,
                                 HWND owner = nullptr) const;
  // Waits for a message box owned by `owner` (the main window when null),
  // returns its text and closes it with OK.
  std::wstring TakeMessageBox(HWND owner = nullptr) const;
  bool NoMessageBox() const;

  // The list of titles (control 1000).
  int RowCount() const;
  std::wstring RowText(int row, int column) const;
  UINT RowState(int row, UINT mask) const;
  bool IsTicked(int row) const;
  // Screen points on a row: its check box, and its name.
  POINT CheckBoxPoint(int row) const;
  POINT NamePoint(int row) const;
  // The middle of the list's header item `column`, on the screen.
  POINT HeaderPoint(int column) const;
  // The middle of `window` on the screen.
  static POINT CentreOf(HWND window);

  // Open: types `cache` into the real file dialog and confirms.
  void OpenCache(const std::filesystem::path& cache);
  // Save folder: walks the real folder browser's tree to `folder`.
  void ChooseSaveFolder(const std::filesystem::path& folder);

  // Menus, by keyboard: item `item` (counted without separators) of the
  // menu bar's menu `menu` (0 = 名称编码, 1 = 帮助); the Help menu's item
  // (0 = about the program); and, with the mouse, the system menu's last item.
  void ChooseMenuItem(int menu, int item);
  void ChooseHelpMenuItem(int item);
  void ChooseSystemMenuAbout();

  // Saves the picture of `window` (the main window when null) as a PNG;
  // with `waitUntilStill`, only once two pictures in a row agree.
  void SaveScreenshot(const std::filesystem::path& png, HWND window = nullptr,
                      bool waitUntilStill = true) const;

  // The text of a folder-browser tree item, read from the program's memory.
  std::wstring TreeItemText(HWND tree, HTREEITEM item) const;

 private:
  RECT ListItemRect(int row, int subItem) const;
  UINT HitTestList(POINT client) const;
  HTREEITEM FindTreeChild(HWND tree, HTREEITEM parent,
                          const std::function<bool(const std::wstring&)>& match)
      const;

  PROCESS_INFORMATION process_ = {};
  HWND main_ = nullptr;
};

}  // namespace zorva::ui_test

#endif  // ZORVA_TESTS_UI_UI_DRIVER_H_
