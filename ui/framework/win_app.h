// The application object: one global instance, started by the program's
// entry point, whose InitInstance runs the program.
#ifndef ZORVA_UI_FRAMEWORK_WIN_APP_H_
#define ZORVA_UI_FRAMEWORK_WIN_APP_H_

#include <windows.h>

#include <string>

class CDialog;

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();

  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Runs the program; its main window runs modally inside it, so there is
  // no message loop of the application's own to enter afterwards.
  virtual BOOL InitInstance();
  virtual int ExitInstance();

  // The help command (F1); nothing unless the program has help.
  virtual void OnHelp();

  HINSTANCE m_hInstance = nullptr;
  // The command line after the program's own name.
  std::wstring m_lpCmdLine;
  // Caption of every message box: the executable's name without extension.
  std::wstring m_appName;
  CDialog* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();

// The program's window in front: the active one, else the dialog last
// active over the main window, else the main window.
HWND AfxFrontWindow();

// The language the program's dialogs, menus and strings are loaded in, set
// once at start. A resource missing in it is taken in `fallback`, the
// language every resource has. `adapt`, when set, changes every text as it
// is loaded (a test language that makes texts longer).
struct ResourceLanguage {
  LANGID language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  LANGID fallback = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  std::wstring (*adapt)(const std::wstring& text) = nullptr;
};
void AfxSetResourceLanguage(const ResourceLanguage& language);
const ResourceLanguage& AfxGetResourceLanguage();
// `text` as the language shows it: itself unless the language adapts texts.
std::wstring AfxAdaptText(const std::wstring& text);

// The program's resource `name` of `type` in that language, else in the
// fallback, else the one the system picks; null when there is none.
HRSRC AfxFindResource(LPCWSTR type, LPCWSTR name);
// The string `id` of the string tables in that language (or the
// fallback's), adapted; empty when there is none.
std::wstring AfxLoadString(UINT id);
// The menu `id` in that language, its items' texts adapted.
HMENU AfxLoadMenu(UINT id);

// A message box owned by `owner` (the window in front when null) with the
// application's name as caption and its buttons in the resource language.
int AfxMessageBox(const std::wstring& text, UINT type = MB_OK | MB_ICONEXCLAMATION,
                  HWND owner = nullptr);

#endif  // ZORVA_UI_FRAMEWORK_WIN_APP_H_
