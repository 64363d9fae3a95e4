// The small controls the dialogs talk to besides the list view: each call
// sends one message.
#ifndef ZORVA_UI_FRAMEWORK_CONTROLS_H_
#define ZORVA_UI_FRAMEWORK_CONTROLS_H_

#include <windows.h>
#include <commctrl.h>

#include "ui/framework/window.h"

class CProgressCtrl : public CWnd {
 public:
  void SetRange32(int lower, int upper) {
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
  }
  int SetPos(int position) {
    return static_cast<int>(SendMessage(PBM_SETPOS, position));
  }
};

class CListBox : public CWnd {
 public:
  int AddString(const wchar_t* text) {
    return static_cast<int>(
        SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  }
  // How far the list scrolls sideways, in pixels.
  void SetHorizontalExtent(int pixels) { SendMessage(LB_SETHORIZONTALEXTENT, pixels); }
};

#endif  // ZORVA_UI_FRAMEWORK_CONTROLS_H_
