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

  // Returns false to end the program without entering Run.
  virtual BOOL InitInstance();
  // The message loop of a program whose main window is modeless.
  virtual int Run();
  virtual int ExitInstance();

  // The help command (F1). No help file ships with the program, so it ends
  // in the same message the platform's help gives when none is found.
  virtual void OnHelp();

  HINSTANCE m_hInstance = nullptr;
  // Caption of every message box: the executable's name without extension.
  std::wstring m_appName;
  CDialog* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();

// A message box owned by `owner` (the main window when null) with the
// application's name as caption.
int AfxMessageBox(const std::wstring& text, UINT type = MB_OK | MB_ICONEXCLAMATION,
                  HWND owner = nullptr);

#endif  // ZORVA_UI_FRAMEWORK_WIN_APP_H_
