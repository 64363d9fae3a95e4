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

NameError NameErrorOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return NameError::kTaken;
    case ERROR_FILENAME_EXCED_RANGE: return NameError::kTooLong;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return NameError::kDiskFull;
    default: return NameError::kOther;
  }
}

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
      return NameError::kOther;
    }
  }
  return NameError::kNone;
}

OutputFile::~OutputFile() { Discard(); }

NameError OutputFile::CreateUnfinished(const std::filesystem::path& folder,
                                       std::string* error) {
  Discard();
  // A name already there (another save's, by a rare chance) is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path =
        folder / std::filesystem::u8path(UnfinishedFileName());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(file);
      path_ = path;
      return NameError::kNone;
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      *error = DescribeWindowsError(code);
      return NameErrorOf(code);
    }
  }
  *error = DescribeWindowsError(ERROR_FILE_EXISTS);
  return NameError::kOther;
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

NameError OutputFile::Finish(const std::filesystem::path& finalPath,
                             bool replace, std::string* error) {
  // The finished file is an ordinary one: only the unfinished one hides.
  SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!MoveFileExW(path_.c_str(), finalPath.c_str(),
                   replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    DWORD code = GetLastError();
    *error = DescribeWindowsError(code);
    NameError kind = NameErrorOf(code);
    // Replacing, "exists" can only mean something that cannot be replaced.
    if (replace && kind == NameError::kTaken) return NameError::kOther;
    return kind;
  }
  path_.clear();
  return NameError::kNone;
}

void OutputFile::Discard() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (!path_.empty()) {
    SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path_.c_str());
  }
  path_.clear();
}

}  // namespace zorva
