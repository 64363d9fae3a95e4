// A window handle and the few calls on it that the dialogs and controls
// share.
#ifndef ZORVA_UI_FRAMEWORK_WINDOW_H_
#define ZORVA_UI_FRAMEWORK_WINDOW_H_

#include <windows.h>

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd() = default;

  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  BOOL GetClientRect(RECT* rect) const { return ::GetClientRect(m_hWnd, rect); }
  BOOL ScreenToClient(POINT* point) const {
    return ::ScreenToClient(m_hWnd, point);
  }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  // Clears the `remove` bits of the window style and sets the `add` bits.
  void ModifyStyle(LONG_PTR remove, LONG_PTR add) {
    LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, (style & ~remove) | add);
  }

  HWND m_hWnd = nullptr;
};

#endif  // ZORVA_UI_FRAMEWORK_WINDOW_H_
