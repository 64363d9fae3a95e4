#include "ui/ZorvaCacheParser.h"

#include <windows.h>
#include <commctrl.h>

#include "res/resource.h"
#include "ui/Language.h"
#include "ui/ResourceText.h"
#include "ui/ZorvaCacheParserDlg.h"

CZorvaCacheParserApp theApp;

namespace {

// Loads every later text, dialog and menu in the language for this run.
void UseLanguageOf(const std::wstring& commandLine) {
  const UiLanguage language = LanguageFor(GetUserDefaultUILanguage(), commandLine);
  ResourceLanguage resources;
  resources.language = ResourceLanguageOf(language);
  resources.fallback = ResourceLanguageOf(UiLanguage::kSimplifiedChinese);
  if (language == UiLanguage::kPseudo) resources.adapt = PseudoText;
  AfxSetResourceLanguage(resources);
  // What the system shows for us (the file and folder dialogs, and the
  // about item that is loaded by the thread's language) follows too:
  // Windows picks by the thread's UI language, Wine by its locale.
  SetThreadUILanguage(resources.language);
  SetThreadLocale(MAKELCID(resources.language, SORT_DEFAULT));
}

}  // namespace

BOOL CZorvaCacheParserApp::InitInstance() {
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  CWinApp::InitInstance();
  UseLanguageOf(m_lpCmdLine);
  // The rest names the cache to open, if any.
  m_lpCmdLine = WithoutLanguageSwitch(m_lpCmdLine);

  {
    CZorvaCacheParserDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
  }
  // The window has closed: end without entering the message loop.
  return FALSE;
}

void CZorvaCacheParserApp::OnHelp() {
  AfxMessageBox(ResourceText(IDS_HELP_FAILED));
}
