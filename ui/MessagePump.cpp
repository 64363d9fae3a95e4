/*
 * Drains the thread's message queue from inside long work, at a limited rate, and can slow that
 * work's reads for tests.
 */
#include "ui/MessagePump.h"

#include <windows.h>

#include <cwchar>

#include "ui/framework/dialog.h"

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the loop that owns it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (!CDialog::PreTranslateDialogMessage(&message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

void StartPumpingNowAndThen(unsigned long* last) {
  // The first time a quarter of a second in: most reads end sooner.
  *last = GetTickCount() + 200;
}

void PumpMessagesNowAndThen(unsigned long* last) {
  constexpr long kInterval = 50;
  const DWORD now = GetTickCount();
  // The signed difference is negative while `last` lies ahead, so the first handling comes at 200
  // + 50 = 250 ms, even across a wrap of the tick count.
  if (static_cast<long>(now - static_cast<DWORD>(*last)) < kInterval) return;
  PumpMessages();
  *last = GetTickCount();
}

void PauseBeforeRead() {
  // Read once, at the first call; a later change of the variable has no effect.
  static const DWORD pause = [] {
    wchar_t text[16] = {};
    DWORD length = GetEnvironmentVariableW(L"ZORVA_UI_READ_PAUSE_MS", text, 16);
    if (length == 0 || length >= 16) return DWORD{0};
    unsigned long value = std::wcstoul(text, nullptr, 10);
    return static_cast<DWORD>(value > 1000 ? 1000 : value);
  }();
  if (pause > 0) Sleep(pause);
}
