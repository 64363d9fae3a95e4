// Column widths that keep every column of a report list inside the list's
// width: the narrow columns as wide as their widest text, one column (the
// names) gets the rest.
#ifndef ZORVA_UI_LIST_COLUMNS_H_
#define ZORVA_UI_LIST_COLUMNS_H_

#include <windows.h>

#include <string>
#include <vector>

struct ColumnTexts {
  int column;
  // Texts the column may show besides those of its rows and its header.
  std::vector<std::wstring> texts;
  // The column shows the list's check boxes.
  bool checkBoxes = false;
};

// Sets the width of each column of `fixed` to fit its header, its rows'
// texts and `texts`, and of `rest` to what is left of the list's width
// beside a vertical scroll bar.
void FitListColumns(HWND list, const std::vector<ColumnTexts>& fixed, int rest);

#endif  // ZORVA_UI_LIST_COLUMNS_H_
