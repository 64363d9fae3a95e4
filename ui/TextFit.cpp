/*
 * Measures text in a window's own font and uses the widths to cut one line with an ellipsis, to
 * break long text into lines, and to fill tooltips. FitToControl and BrokenToWidth each hold a
 * MeasuringDc for the length of one call. SetText breaks its text at a width taken from
 * TipWidthNear, and returns without doing anything unless Create has made the tip window before.
 */
#include "ui/TextFit.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

MeasuringDc::MeasuringDc(HWND window) : m_window(window), m_dc(GetDC(window)) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  // A window that was never given a font answers WM_GETFONT with null, so a stock font is measured
  // instead. Neither font is owned here, which is why the destructor only deselects it.
  m_old = SelectObject(m_dc, font != nullptr ? static_cast<HGDIOBJ>(font)
                                             : GetStockObject(DEFAULT_GUI_FONT));
}

MeasuringDc::~MeasuringDc() {
  SelectObject(m_dc, m_old);
  ReleaseDC(m_window, m_dc);
}

int MeasuringDc::Width(const std::wstring& text) const {
  SIZE size = {};
  GetTextExtentPoint32W(m_dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

std::size_t MeasuringDc::Fitting(const wchar_t* text, std::size_t length,
                                 int width) const {
  int fit = 0;
  SIZE size = {};
  GetTextExtentExPointW(m_dc, text, static_cast<int>(length), std::max(0, width),
                        &fit, nullptr, &size);
  return static_cast<std::size_t>(std::max(0, fit));
}

namespace {


bool IsBreakAfter(wchar_t c) {
  return c == L' ' || c == L'\\' || c == L'/' || c == L'_' || c == L'-' ||
         c == L'.' || c == L',' || c == L'，' || c == L'、';
}

}  // namespace

std::wstring FitToControl(HWND control, const std::wstring& text, bool* cut) {
  *cut = false;
  RECT client;
  GetClientRect(control, &client);
  const int width = client.right - client.left;
  MeasuringDc dc(control);
  if (dc.Width(text) <= width) return text;
  *cut = true;
  const std::wstring ellipsis = L"…";
  // The ellipsis's width comes off first. In a control narrower than the ellipsis the difference
  // is negative, Fitting takes it as 0, and the ellipsis stands alone.
  std::size_t keep = dc.Fitting(text.c_str(), text.size(), width - dc.Width(ellipsis));
  // A surrogate pair stays whole.
  if (keep > 0 && keep < text.size() && IS_HIGH_SURROGATE(text[keep - 1])) --keep;
  return text.substr(0, keep) + ellipsis;
}

int TipWidthNear(HWND window) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  int work = 800;
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    work = monitor.rcWork.right - monitor.rcWork.left;
  }
  HDC screen = GetDC(nullptr);
  const int dotsPerInch = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // Six inches reads well; never more than two thirds of the screen.
  return std::max(100, std::min(MulDiv(600, dotsPerInch, 96), work * 2 / 3));
}

std::wstring BrokenToWidth(HWND window, const std::wstring& text, int width) {
  MeasuringDc dc(window);
  std::wstring out;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find(L'\n', lineStart);
    if (lineEnd == std::wstring::npos) lineEnd = text.size();
    std::size_t at = lineStart;
    while (at < lineEnd) {
      std::size_t fit = dc.Fitting(text.c_str() + at, lineEnd - at, width);
      if (at + fit >= lineEnd) {
        out.append(text, at, lineEnd - at);
        break;
      }
      // Even when no character fits, one is taken, so `at` moves on and the loop ends.
      fit = std::max<std::size_t>(fit, 1);
      // Back to a separator in the second half of the line, if there is one.
      std::size_t cut = fit;
      // With `fit` 40, characters 40 down to 21 are tried: a separator at 25 ends the line there,
      // while one at 15 is passed over and the line is cut at 40.
      for (std::size_t back = fit; back > fit / 2; --back) {
        if (IsBreakAfter(text[at + back - 1])) {
          cut = back;
          break;
        }
      }
      if (IS_HIGH_SURROGATE(text[at + cut - 1]) && cut > 1) --cut;
      out.append(text, at, cut);
      out += L"\r\n";
      at += cut;
    }
    if (lineEnd >= text.size()) break;
    out += L'\n';
    lineStart = lineEnd + 1;
  }
  return out;
}

FullTextTips::~FullTextTips() {
  // It went with its dialog, when that closed first.
  if (m_tip != nullptr && IsWindow(m_tip)) DestroyWindow(m_tip);
}

void FullTextTips::Create(HWND dialog) {
  m_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
  if (m_tip == nullptr) return;
  // Lines longer than this wrap, so the tip stays on the screen.
  SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, TipWidthNear(dialog));
  // A long path takes a while to read.
  SendMessageW(m_tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
}

void FullTextTips::SetText(HWND control, const std::wstring& text) {
  if (m_tip == nullptr || control == nullptr) return;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.hwnd = GetParent(control);
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  // The tip knows a control by its parent and its own handle, so the earlier entry is removed
  // under the same pair before a new one is added.
  SendMessageW(m_tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  if (text.empty()) return;
  // A little narrower than the tip's own limit, which counts its margins.
  std::wstring shown = BrokenToWidth(m_tip, text, TipWidthNear(control) - 8);
  // With TTF_SUBCLASS the tip sees the control's mouse messages itself, so nothing has to relay
  // them.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.lpszText = shown.data();
  SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}
