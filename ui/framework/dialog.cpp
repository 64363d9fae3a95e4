#include "ui/framework/dialog.h"

#include <iterator>
#include <vector>

#include "ui/framework/win_app.h"

namespace {

// Messages whose result a dialog procedure returns itself instead of
// through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
  switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
      return true;
    default:
      return false;
  }
}

// The menu a dialog template names by number; 0 for none (or a named one).
UINT TemplateMenu(const void* dialogTemplate) {
  const auto* words = static_cast<const WORD*>(dialogTemplate);
  // DLGTEMPLATEEX: version, signature, help id, extended style, style,
  // item count and the four coordinates come before the menu.
  const bool extended = words[0] == 1 && words[1] == 0xFFFF;
  const WORD* menu = words + (extended ? 13 : 9);
  return menu[0] == 0xFFFF ? menu[1] : 0;
}

// Texts of a test language that lengthens them: the caption, and the
// buttons' and labels' words. Other controls get theirs from the program.
BOOL CALLBACK AdaptChildText(HWND child, LPARAM) {
  wchar_t className[32] = {};
  GetClassNameW(child, className, static_cast<int>(std::size(className)));
  const LONG style = GetWindowLongW(child, GWL_STYLE);
  const bool words = lstrcmpiW(className, L"Button") == 0 ||
                     (lstrcmpiW(className, L"Static") == 0 &&
                      (style & SS_TYPEMASK) != SS_ICON);
  if (words && GetWindowTextLengthW(child) > 0) {
    std::vector<wchar_t> text(GetWindowTextLengthW(child) + 1);
    GetWindowTextW(child, text.data(), static_cast<int>(text.size()));
    SetWindowTextW(child, AfxAdaptText(text.data()).c_str());
  }
  return TRUE;
}

}  // namespace

void DDX_Control(CDataExchange* exchange, int id, CWnd& control) {
  if (control.m_hWnd == nullptr) {
    control.m_hWnd = exchange->m_pDlgWnd->GetDlgItem(id);
  }
}

void DDX_Text(CDataExchange* exchange, int id, std::wstring& value) {
  HWND control = exchange->m_pDlgWnd->GetDlgItem(id);
  if (!exchange->m_bSaveAndValidate) {
    SetWindowTextW(control, value.c_str());
    return;
  }
  std::vector<wchar_t> text(GetWindowTextLengthW(control) + 1);
  int length = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  value.assign(text.data(), length);
}

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() {
  if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
}

HWND CDialog::OwnerWindow() const {
  if (m_pParentWnd != nullptr) return m_pParentWnd->m_hWnd;
  CWinApp* app = AfxGetApp();
  if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd != this) {
    return app->m_pMainWnd->m_hWnd;
  }
  return nullptr;
}

INT_PTR CDialog::DoModal() {
  HWND owner = OwnerWindow();
  m_isModal = true;
  m_endModal = false;
  m_modalResult = IDCANCEL;
  HWND window = CreateFromTemplate(owner);
  if (window == nullptr) {
    m_isModal = false;
    return -1;
  }
  // Disabled after creation, so that the dialog's creation cannot
  // activate the owner again.
  if (owner != nullptr) EnableWindow(owner, FALSE);
  if (!IsWindowVisible(window)) ::ShowWindow(window, SW_SHOWNORMAL);

  // Our own loop rather than the system's DialogBox: each message goes
  // through PreTranslateDialogMessage, so the keyboard also works in the
  // modeless about boxes (the system's loop knows only the modal dialog),
  // and EndDialog is a flag this loop reads.
  MSG message;
  while (!m_endModal && IsWindow(window)) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT belongs to the outer loop.
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (!PreTranslateDialogMessage(&message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  if (owner != nullptr) {
    EnableWindow(owner, TRUE);
    // Hand the activation back before the dialog goes, or the system
    // would activate some other program's window.
    if (GetActiveWindow() == window) SetActiveWindow(owner);
  }
  DestroyWindow(window);
  m_isModal = false;
  return m_modalResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nIDTemplate = templateId;
  m_pParentWnd = parent;
  m_isModal = false;
  return CreateFromTemplate(OwnerWindow()) != nullptr;
}

HWND CDialog::CreateFromTemplate(HWND owner) {
  // The template in the program's language, rather than the one the
  // system would pick by the thread's language.
  HRSRC found = AfxFindResource(RT_DIALOG, MAKEINTRESOURCEW(m_nIDTemplate));
  if (found == nullptr) return nullptr;
  const auto* dialogTemplate = static_cast<const DLGTEMPLATE*>(
      LockResource(LoadResource(GetModuleHandleW(nullptr), found)));
  if (dialogTemplate == nullptr) return nullptr;
  m_templateMenu = TemplateMenu(dialogTemplate);
  return CreateDialogIndirectParamW(AfxGetApp()->m_hInstance, dialogTemplate,
                                    owner, DialogProc,
                                    reinterpret_cast<LPARAM>(this));
}

void CDialog::UseResourceLanguage() {
  // The dialog manager loads the template's menu by the thread's
  // language: it is swapped for the one in the program's.
  HMENU loaded = GetMenu(m_hWnd);
  if (loaded != nullptr && m_templateMenu != 0) {
    HMENU menu = AfxLoadMenu(m_templateMenu);
    if (menu != nullptr) {
      SetMenu(m_hWnd, menu);
      DestroyMenu(loaded);
    }
  }
  if (AfxGetResourceLanguage().adapt == nullptr) return;
  std::vector<wchar_t> caption(GetWindowTextLengthW(m_hWnd) + 1);
  GetWindowTextW(m_hWnd, caption.data(), static_cast<int>(caption.size()));
  SetWindowTextW(m_hWnd, AfxAdaptText(caption.data()).c_str());
  EnumChildWindows(m_hWnd, AdaptChildText, 0);
}

void CDialog::EndDialog(INT_PTR result) {
  if (!m_isModal) {
    ::ShowWindow(m_hWnd, SW_HIDE);
    return;
  }
  m_modalResult = result;
  m_endModal = true;
  // Wakes the modal loop if the call came from outside a message.
  PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

BOOL CDialog::PreTranslateDialogMessage(MSG* message) {
  if (message->hwnd == nullptr) return FALSE;
  HWND root = GetAncestor(message->hwnd, GA_ROOT);
  if (root == nullptr ||
      GetWindowLongPtrW(root, DWLP_DLGPROC) !=
          reinterpret_cast<LONG_PTR>(&CDialog::DialogProc)) {
    return FALSE;
  }
  return IsDialogMessageW(root, message);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

MessageMap CDialog::GetMessageMap() const { return {nullptr, 0}; }

LRESULT CDialog::Default() {
  m_passToDefault = true;
  return 0;
}

void CDialog::CenterOverOwner() {
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  if (owner == nullptr) return;
  RECT ownerRect;
  RECT ownRect;
  GetWindowRect(owner, &ownerRect);
  GetWindowRect(m_hWnd, &ownRect);
  int width = ownRect.right - ownRect.left;
  int height = ownRect.bottom - ownRect.top;
  int x = (ownerRect.left + ownerRect.right - width) / 2;
  int y = (ownerRect.top + ownerRect.bottom - height) / 2;
  // Keep the whole dialog on the owner's monitor.
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST),
                      &monitor)) {
    const RECT& work = monitor.rcWork;
    if (x + width > work.right) x = work.right - width;
    if (y + height > work.bottom) y = work.bottom - height;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
  }
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam,
                                     LPARAM lParam) {
  CDialog* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->m_hWnd = window;
    SetWindowLongPtrW(window, DWLP_USER, lParam);
  } else {
    dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  if (dialog == nullptr) return FALSE;
  INT_PTR handled = dialog->Dispatch(message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    dialog->m_hWnd = nullptr;
  }
  return handled;
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    UseResourceLanguage();
    BOOL focusDefault = OnInitDialog();
    LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
    if (m_isModal && (style & DS_CENTER) == 0) CenterOverOwner();
    return focusDefault;
  }

  bool savedPassToDefault = m_passToDefault;
  m_passToDefault = false;
  LRESULT result = 0;
  BOOL routed = Route(message, wParam, lParam, &result);
  bool passToDefault = m_passToDefault;
  m_passToDefault = savedPassToDefault;
  if (routed && !passToDefault) {
    if (ReturnsResultDirectly(message)) return result;
    SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
  if (routed) return FALSE;

  // What every dialog does when its map has no entry.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
  }
  if (message == WM_HELP) {
    AfxGetApp()->OnHelp();
    return TRUE;
  }
  return FALSE;
}

BOOL CDialog::Route(UINT message, WPARAM wParam, LPARAM lParam,
                    LRESULT* result) {
  MessageMap map = GetMessageMap();
  for (std::size_t i = 0; i < map.count; ++i) {
    const MessageMapEntry& entry = map.entries[i];
    if (entry.message != message) continue;
    if (message == WM_COMMAND) {
      if (entry.code != HIWORD(wParam)) continue;
      if (entry.onCommandRange != nullptr) {
        if (LOWORD(wParam) < entry.id || LOWORD(wParam) > entry.lastId) continue;
        (this->*entry.onCommandRange)(LOWORD(wParam));
        return TRUE;
      }
      if (entry.id != LOWORD(wParam)) continue;
      (this->*entry.onCommand)();
      return TRUE;
    }
    if (message == WM_NOTIFY) {
      NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
      if (entry.id != header->idFrom || entry.code != header->code) continue;
      (this->*entry.onNotify)(header, result);
      return TRUE;
    }
    *result = (this->*entry.onMessage)(wParam, lParam);
    return TRUE;
  }
  return FALSE;
}
