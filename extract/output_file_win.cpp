#include <windows.h>

#include <cstdint>

#include "cache/windows_error.h"
#include "extract/output_file.h"

namespace zorva {

OutputFile::~OutputFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool OutputFile::Create(const std::filesystem::path& path, std::string* error) {
  HANDLE file = CreateFileW(
      path.c_str(), GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = DescribeWindowsError(GetLastError());
    return false;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    *error = "is a device, not a file";
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

WriteError OutputFile::Write(const unsigned char* data, std::size_t size,
                             std::string* error) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < size) {
    DWORD wrote = 0;
    DWORD ask = static_cast<DWORD>(size - done);
    if (!WriteFile(file, data + done, ask, &wrote, nullptr) || wrote == 0) {
      DWORD code = GetLastError();
      if (code == ERROR_NOACCESS) {
        // The bytes came from a view of the cache whose pages are gone.
        *error = "the cache file could not be read";
        return WriteError::kSourceUnreadable;
      }
      *error = DescribeWindowsError(code);
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        return WriteError::kDiskFull;
      }
      return WriteError::kOther;
    }
    done += wrote;
  }
  return WriteError::kNone;
}

bool OutputFile::Close(std::string* error) {
  if (handle_ == -1) return true;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  if (!CloseHandle(file)) {
    *error = DescribeWindowsError(GetLastError());
    return false;
  }
  return true;
}

}  // namespace zorva
