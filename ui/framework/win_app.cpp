#include "ui/framework/win_app.h"

#include <objbase.h>

#include "ui/framework/dialog.h"

namespace {

CWinApp* theOnlyApp = nullptr;

std::wstring ExecutableStem() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  std::size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

}  // namespace

CWinApp::CWinApp() { theOnlyApp = this; }

CWinApp::~CWinApp() {
  if (theOnlyApp == this) theOnlyApp = nullptr;
}

BOOL CWinApp::InitInstance() {
  // The shell's folder browser and ShellExecuteW want COM on this thread.
  OleInitialize(nullptr);
  return TRUE;
}

int CWinApp::ExitInstance() {
  OleUninitialize();
  return 0;
}

void CWinApp::OnHelp() { AfxMessageBox(L"启动帮助失败。"); }

CWinApp* AfxGetApp() { return theOnlyApp; }

HWND AfxFrontWindow() {
  // The window the user is working in: a message box owned by anything
  // else would re-enable it when it closes, under a modal dialog whose
  // loop still runs.
  HWND active = GetActiveWindow();
  if (active != nullptr && IsWindowEnabled(active)) return active;
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pMainWnd == nullptr) return active;
  HWND main = app->m_pMainWnd->m_hWnd;
  if (main == nullptr) return active;
  // Not in front: the dialog last used, unless it is gone or waits on one.
  HWND popup = GetLastActivePopup(main);
  if (popup != nullptr && IsWindowVisible(popup) && IsWindowEnabled(popup)) {
    return popup;
  }
  return main;
}

int AfxMessageBox(const std::wstring& text, UINT type, HWND owner) {
  CWinApp* app = AfxGetApp();
  if (owner == nullptr) owner = AfxFrontWindow();
  const wchar_t* caption = app != nullptr ? app->m_appName.c_str() : L"";
  return MessageBoxW(owner, text.c_str(), caption, type);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  app->m_hInstance = instance;
  app->m_appName = ExecutableStem();
  if (commandLine != nullptr) app->m_lpCmdLine = commandLine;
  app->InitInstance();
  return app->ExitInstance();
}
