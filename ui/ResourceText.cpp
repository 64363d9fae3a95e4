#include "ui/ResourceText.h"

#include <vector>

#include "ui/framework/win_app.h"

std::wstring ResourceText(UINT id) {
  // In the language chosen for this run, whatever the thread's.
  return AfxLoadString(id);
}

std::wstring FormatResourceText(UINT id,
                                std::initializer_list<std::wstring> arguments) {
  const std::wstring format = ResourceText(id);
  // Placeholders are read here rather than by FormatMessage, so a text
  // never reads arguments it was not given.
  std::vector<std::wstring> values(arguments);
  std::wstring text;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] == L'%' && at + 1 < format.size()) {
      std::size_t end = at + 1;
      std::size_t number = 0;
      while (end < format.size() && format[end] >= L'0' && format[end] <= L'9') {
        number = number * 10 + (format[end] - L'0');
        ++end;
      }
      if (end > at + 1 && number >= 1 && number <= values.size()) {
        text += values[number - 1];
        at = end - 1;
        continue;
      }
      if (format[at + 1] == L'%') {
        text += L'%';
        ++at;
        continue;
      }
    }
    text += format[at];
  }
  return text;
}
