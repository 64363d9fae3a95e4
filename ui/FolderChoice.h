// The shell's folder browser, for the save folder.
#ifndef ZORVA_UI_FOLDER_CHOICE_H_
#define ZORVA_UI_FOLDER_CHOICE_H_

#include <windows.h>

#include <optional>
#include <string>

// The folder the user chose, starting at `startFolder` (none: the
// browser's own start); nullopt when cancelled, or when the choice has no
// file-system path, which is said.
std::optional<std::wstring> ChooseFolder(HWND owner,
                                         const std::wstring& startFolder);

#endif  // ZORVA_UI_FOLDER_CHOICE_H_
