// One-line English reasons for Win32 error codes, shared by the file layers.
#ifndef ZORVA_CACHE_WINDOWS_ERROR_H_
#define ZORVA_CACHE_WINDOWS_ERROR_H_

#include <windows.h>

#include <string>

namespace zorva {

std::string DescribeWindowsError(DWORD code);

}  // namespace zorva

#endif  // ZORVA_CACHE_WINDOWS_ERROR_H_
