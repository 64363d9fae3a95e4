// Texts made to fit: a line cut with an ellipsis to a control's width, and
// a tooltip's text broken into lines no wider than the screen allows.
#ifndef ZORVA_UI_TEXT_FIT_H_
#define ZORVA_UI_TEXT_FIT_H_

#include <windows.h>

#include <cstddef>
#include <string>

// A device context of `window` with its font selected, for measuring
// many texts with one context (asking a control for each text's width takes
// seconds for a few hundred, under Wine).
class MeasuringDc {
 public:
  explicit MeasuringDc(HWND window);
  ~MeasuringDc();
  MeasuringDc(const MeasuringDc&) = delete;
  MeasuringDc& operator=(const MeasuringDc&) = delete;

  int Width(const std::wstring& text) const;
  // How many of the first characters of `text` fit in `width`.
  std::size_t Fitting(const wchar_t* text, std::size_t length, int width) const;

 private:
  HWND m_window;
  HDC m_dc;
  HGDIOBJ m_old;
};

// `text` as one line of `control` (in its font and client width): whole
// when it fits, else cut and ended by "…". `*cut` tells which.
std::wstring FitToControl(HWND control, const std::wstring& text, bool* cut);

// The widest a tooltip near `window` may be: the width the text of a long
// name or path wraps at, well inside the monitor's work area.
int TipWidthNear(HWND window);

// `text` with line breaks put in, so that no line is wider than `width` in
// the font of `window`: after a space or a separator where one is near,
// else wherever the line is full, for a name without spaces.
std::wstring BrokenToWidth(HWND window, const std::wstring& text, int width);

// A tooltip window over controls of a dialog that shows each control's
// whole text (a cut name, a long path); a control with an empty text shows
// none.
class FullTextTips {
 public:
  FullTextTips() = default;
  ~FullTextTips();
  FullTextTips(const FullTextTips&) = delete;
  FullTextTips& operator=(const FullTextTips&) = delete;

  void Create(HWND dialog);
  void SetText(HWND control, const std::wstring& text);
  HWND window() const { return m_tip; }

 private:
  HWND m_tip = nullptr;
};

#endif  // ZORVA_UI_TEXT_FIT_H_
