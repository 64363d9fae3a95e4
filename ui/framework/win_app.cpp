#include "ui/framework/win_app.h"

#include <objbase.h>

#include <iterator>

#include "ui/framework/dialog.h"

namespace {

CWinApp* theOnlyApp = nullptr;
ResourceLanguage resourceLanguage;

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

void CWinApp::OnHelp() {}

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

void AfxSetResourceLanguage(const ResourceLanguage& language) {
  resourceLanguage = language;
}

const ResourceLanguage& AfxGetResourceLanguage() { return resourceLanguage; }

std::wstring AfxAdaptText(const std::wstring& text) {
  if (resourceLanguage.adapt == nullptr || text.empty()) return text;
  return resourceLanguage.adapt(text);
}

HRSRC AfxFindResource(LPCWSTR type, LPCWSTR name) {
  HMODULE module = GetModuleHandleW(nullptr);
  // Asked by language, not left to the thread's language: Windows and
  // Wine each pick by a different setting.
  HRSRC found = FindResourceExW(module, type, name, resourceLanguage.language);
  if (found == nullptr) {
    found = FindResourceExW(module, type, name, resourceLanguage.fallback);
  }
  if (found == nullptr) found = FindResourceW(module, name, type);
  return found;
}

namespace {

// The string `id` in the block of `language`: sixteen strings a block,
// each its length then its characters. Empty when the block lacks it.
std::wstring StringInLanguage(UINT id, LANGID language) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC block = FindResourceExW(module, RT_STRING,
                                MAKEINTRESOURCEW(id / 16 + 1), language);
  if (block == nullptr) return std::wstring();
  HGLOBAL loaded = LoadResource(module, block);
  const auto* at = static_cast<const WCHAR*>(LockResource(loaded));
  if (at == nullptr) return std::wstring();
  const DWORD size = SizeofResource(module, block) / sizeof(WCHAR);
  const WCHAR* end = at + size;
  for (UINT index = 0; index < id % 16; ++index) {
    if (at >= end) return std::wstring();
    at += 1 + *at;
  }
  if (at >= end || at + 1 + *at > end) return std::wstring();
  return std::wstring(at + 1, *at);
}

void AdaptMenuTexts(HMENU menu) {
  for (int item = 0; item < GetMenuItemCount(menu); ++item) {
    wchar_t text[256] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = static_cast<UINT>(std::size(text));
    if (!GetMenuItemInfoW(menu, item, TRUE, &info)) continue;
    if (info.hSubMenu != nullptr) AdaptMenuTexts(info.hSubMenu);
    if (text[0] == L'\0') continue;
    std::wstring adapted = AfxAdaptText(text);
    info.fMask = MIIM_STRING;
    info.dwTypeData = adapted.data();
    SetMenuItemInfoW(menu, item, TRUE, &info);
  }
}

}  // namespace

std::wstring AfxLoadString(UINT id) {
  std::wstring text = StringInLanguage(id, resourceLanguage.language);
  if (text.empty()) text = StringInLanguage(id, resourceLanguage.fallback);
  return AfxAdaptText(text);
}

HMENU AfxLoadMenu(UINT id) {
  HRSRC found = AfxFindResource(RT_MENU, MAKEINTRESOURCEW(id));
  if (found == nullptr) return nullptr;
  HMENU menu = LoadMenuIndirectW(
      LockResource(LoadResource(GetModuleHandleW(nullptr), found)));
  if (menu != nullptr && resourceLanguage.adapt != nullptr) AdaptMenuTexts(menu);
  return menu;
}

int AfxMessageBox(const std::wstring& text, UINT type, HWND owner) {
  CWinApp* app = AfxGetApp();
  if (owner == nullptr) owner = AfxFrontWindow();
  MSGBOXPARAMSW box = {};
  box.cbSize = sizeof(box);
  box.hwndOwner = owner;
  box.lpszText = text.c_str();
  box.lpszCaption = app != nullptr ? app->m_appName.c_str() : L"";
  box.dwStyle = type;
  // The buttons in the window's language, where the system has it.
  box.dwLanguageId = resourceLanguage.language;
  return MessageBoxIndirectW(&box);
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
