// The code page the window reads a cache's ids and names in: the one found
// from the names, or the one chosen in the 名称编码 menu. The list, the
// details and the save all read names through it, as zorva-cache does.
#ifndef ZORVA_UI_NAME_CODE_PAGE_H_
#define ZORVA_UI_NAME_CODE_PAGE_H_

#include <windows.h>

#include <string>
#include <vector>

// The menu's commands, the automatic choice first (code page 0).
struct CodePageCommand {
  UINT command;
  unsigned codePage;
};
const std::vector<CodePageCommand>& CodePageCommands();

// Ticks the choice in use (`chosen` 0: automatic) and names the code page
// found in the automatic item.
void ShowCodePageChoice(HMENU menu, unsigned chosen, unsigned found);

// `bytes` of `codePage` as shown text: a byte that does not start a valid
// character shows as U+FFFD.
std::wstring NameText(const std::string& bytes, unsigned codePage);

#endif  // ZORVA_UI_NAME_CODE_PAGE_H_
