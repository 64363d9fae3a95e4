// Window texts from the string tables of the program's resources.
#ifndef ZORVA_UI_RESOURCE_TEXT_H_
#define ZORVA_UI_RESOURCE_TEXT_H_

#include <windows.h>

#include <initializer_list>
#include <string>

// The string `id` in the language chosen for this run (see Language.h);
// empty when the resources have none.
std::wstring ResourceText(UINT id);

// The string `id` with its placeholders %1, %2, ... replaced by
// `arguments`, in their order.
std::wstring FormatResourceText(UINT id,
                                std::initializer_list<std::wstring> arguments);

#endif  // ZORVA_UI_RESOURCE_TEXT_H_
