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

  // The help command (F1). No help file ships with the program, so it ends
  // in the same message the platform's help gives when none is found.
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

// A message box owned by `owner` (the window in front when null) with the
// application's name as caption.
int AfxMessageBox(const std::wstring& text, UINT type = MB_OK | MB_ICONEXCLAMATION,
                  HWND owner = nullptr);

#endif  // ZORVA_UI_FRAMEWORK_WIN_APP_H_
