#include <windows.h>

#include "cache/windows_error.h"
#include "extract/file_name.h"
#include "extract/output_folder.h"

namespace zorva {

namespace {

NameError NameErrorOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return NameError::kTaken;
    case ERROR_FILENAME_EXCED_RANGE: return NameError::kTooLong;
    case ERROR_INVALID_NAME: return NameError::kInvalidName;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return NameError::kDiskFull;
    default: return NameError::kOther;
  }
}

std::optional<FileIdentity> IdentityOf(HANDLE file) {
  return IdentifyHandle(reinterpret_cast<std::intptr_t>(file));
}

class WindowsOutputFolder : public OutputFolder {
 public:
  WindowsOutputFolder(std::filesystem::path path,
                      std::optional<FileIdentity> identity, HANDLE folder)
      : OutputFolder(std::move(path), identity), folder_(folder) {}
  ~WindowsOutputFolder() override { CloseHandle(folder_); }

  NameError CreateNew(const std::string& utf8Name, std::intptr_t* handle,
                      std::string* error) override {
    HANDLE file = CreateFileW(At(utf8Name).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      *error = DescribeWindowsError(code);
      return NameErrorOf(code);
    }
    *handle = reinterpret_cast<std::intptr_t>(file);
    return NameError::kNone;
  }

  NameError Rename(const std::string& from, const std::string& to,
                   bool replace, std::string* error) override {
    // A link or junction is an entry of its own, even when it leads
    // nowhere: without replacing, any entry of that name takes it.
    if (!replace && HasEntry(to)) {
      *error = DescribeWindowsError(ERROR_FILE_EXISTS);
      return NameError::kTaken;
    }
    // The finished file is an ordinary one: only the unfinished one hides.
    SetFileAttributesW(At(from).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!replace) {
      // A hard link is refused by any entry of that name, also one that the
      // system's look-up does not show (Wine hides links that lead
      // nowhere); the unfinished name then goes. Without hard links (FAT)
      // the rename below refuses what it sees.
      if (CreateHardLinkW(At(to).c_str(), At(from).c_str(), nullptr)) {
        DeleteFileW(At(from).c_str());
        return NameError::kNone;
      }
      DWORD code = GetLastError();
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        SetFileAttributesW(At(from).c_str(), FILE_ATTRIBUTE_HIDDEN);
        *error = DescribeWindowsError(code);
        return NameError::kTaken;
      }
    }
    if (MoveFileExW(At(from).c_str(), At(to).c_str(),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
      return NameError::kNone;
    }
    DWORD code = GetLastError();
    SetFileAttributesW(At(from).c_str(), FILE_ATTRIBUTE_HIDDEN);
    *error = DescribeWindowsError(code);
    NameError kind = NameErrorOf(code);
    // Replacing, "exists" can only mean something that cannot be replaced.
    if (replace && kind == NameError::kTaken) return NameError::kOther;
    return kind;
  }

  void Remove(const std::string& utf8Name) override {
    std::wstring path = At(utf8Name);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }

  std::optional<FileIdentity> Identify(
      const std::string& utf8Name) const override {
    HANDLE file = CreateFileW(
        At(utf8Name).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileIdentity> identity = IdentityOf(file);
    CloseHandle(file);
    return identity;
  }

  // The folder's own name for what `utf8Name` finds comes back from a
  // search for that one name, with the case, the cut and the folding the
  // file system applied (a short 8.3 alias finds the long name), so the
  // common case needs no listing.
  bool Lists(const std::string& utf8Name) const override {
    if (utf8Name.find_first_of("*?") != std::string::npos) {
      return OutputFolder::Lists(utf8Name);
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(At(utf8Name).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      if (FileNameKey(std::filesystem::path(found.cFileName).u8string()) ==
          FileNameKey(utf8Name)) {
        return true;
      }
    }
    // Not found as given (a folder that tells case apart), or found under
    // another name: only the listing can tell.
    return OutputFolder::Lists(utf8Name);
  }

 private:
  std::wstring At(const std::string& utf8Name) const {
    return (path() / std::filesystem::u8path(utf8Name)).native();
  }

  bool HasEntry(const std::string& utf8Name) const {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(At(utf8Name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      return GetFileAttributesW(At(utf8Name).c_str()) !=
             INVALID_FILE_ATTRIBUTES;
    }
    FindClose(search);
    return true;
  }

  HANDLE folder_;
};

}  // namespace

std::unique_ptr<OutputFolder> OutputFolder::Open(
    const std::filesystem::path& path, NameError* kind, std::string* error) {
  // No FILE_SHARE_DELETE: while the save holds the folder, nobody can
  // rename or remove it. Where another program already holds it with
  // delete access, the folder is held shared and the check of its
  // identity before each new file and rename stands guard alone.
  HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  if (folder == INVALID_HANDLE_VALUE &&
      GetLastError() == ERROR_SHARING_VIOLATION) {
    folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  }
  if (folder == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    *error = DescribeWindowsError(code);
    *kind = NameErrorOf(code);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(folder, &information) ||
      !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(folder);
    *error = DescribeWindowsError(ERROR_DIRECTORY);
    *kind = NameError::kOther;
    return nullptr;
  }
  return std::make_unique<WindowsOutputFolder>(path, IdentityOf(folder),
                                               folder);
}

}  // namespace zorva
