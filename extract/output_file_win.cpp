#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "cache/windows_error.h"
#include "extract/output_file.h"

namespace zorva {

namespace {

// Without the "\\?\" form, which this program does not use, Windows takes
// paths of at most MAX_PATH units with the final NUL, and NTFS names of at
// most 255.
constexpr std::size_t kMaxPathUnits = MAX_PATH - 1;
constexpr std::size_t kMaxNameUnits = 255;

}  // namespace

NameError CheckFileName(const std::filesystem::path& folder,
                        const std::string& utf8Name, std::string* error) {
  std::wstring name = std::filesystem::u8path(utf8Name).native();
  // The limit holds for the full path, and the unfinished file lives there
  // too before it gets the name.
  std::error_code ignored;
  std::filesystem::path full = std::filesystem::absolute(folder, ignored);
  if (full.empty()) full = folder;
  std::size_t longest = std::max(name.size(), UnfinishedFileName().size());
  if (name.size() > kMaxNameUnits ||
      (full / std::wstring(longest, L'x')).native().size() > kMaxPathUnits) {
    *error = DescribeWindowsError(ERROR_FILENAME_EXCED_RANGE);
    return NameError::kTooLong;
  }
  for (wchar_t c : name) {
    if (c < 0x20) {
      *error = DescribeWindowsError(ERROR_INVALID_NAME);
      return NameError::kInvalidName;
    }
  }
  return NameError::kNone;
}

// Not measured on Windows: its writes grow the file as before.
void OutputFile::Reserve(std::uint64_t) {}

WriteError OutputFile::Write(const unsigned char* data, std::size_t size,
                             std::string* error) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < size) {
    DWORD wrote = 0;
    DWORD ask = static_cast<DWORD>(size - done);
    if (!WriteFile(file, data + done, ask, &wrote, nullptr) || wrote == 0) {
      DWORD code = GetLastError();
      *error = DescribeWindowsError(code);
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        return WriteError::kDiskFull;
      }
      return WriteError::kOther;
    }
    done += wrote;
    written_ += wrote;
  }
  return WriteError::kNone;
}

WriteError OutputFile::WriteAt(std::uint64_t offset, const unsigned char* data,
                               std::size_t size, std::string* error) {
  if (offset > written_ || size > written_ - offset) {
    *error = "a rewrite past the end of the file";
    return WriteError::kOther;
  }
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at = {};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD wrote = 0;
    DWORD ask = static_cast<DWORD>(
        std::min<std::size_t>(size - done, 1u << 30));
    if (!WriteFile(file, data + done, ask, &wrote, &at) || wrote == 0) {
      DWORD code = GetLastError();
      *error = DescribeWindowsError(code);
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        return WriteError::kDiskFull;
      }
      return WriteError::kOther;
    }
    done += wrote;
  }
  // A write at an offset moves the file pointer there; appends go on at
  // the end.
  LARGE_INTEGER zero = {};
  SetFilePointerEx(file, zero, nullptr, FILE_END);
  return WriteError::kNone;
}

WriteError OutputFile::CopyFrom(int, std::uint64_t, std::size_t,
                                std::size_t* copied, bool* unsupported,
                                std::string*) {
  *copied = 0;
  *unsupported = true;
  return WriteError::kNone;
}

WriteError OutputFile::Close(std::string* error) {
  if (handle_ == -1) return WriteError::kNone;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  if (!CloseHandle(file)) {
    DWORD code = GetLastError();
    *error = DescribeWindowsError(code);
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL
               ? WriteError::kDiskFull
               : WriteError::kOther;
  }
  return WriteError::kNone;
}

void OutputFile::CloseQuietly() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace zorva
