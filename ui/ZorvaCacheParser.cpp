#include "ui/ZorvaCacheParser.h"

#include <windows.h>
#include <commctrl.h>

#include "ui/ZorvaCacheParserDlg.h"

CZorvaCacheParserApp theApp;

BOOL CZorvaCacheParserApp::InitInstance() {
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  CWinApp::InitInstance();

  {
    CZorvaCacheParserDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
  }
  // The window has closed: end without entering the message loop.
  return FALSE;
}
