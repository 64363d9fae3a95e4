/*
 * Opens a file through Win32 and serves reads at given offsets, with no shared file pointer for
 * callers to move. Opening screens out folders and anything that is not a disk file, takes the
 * size once, and hands the handle to an object that closes it on destruction. Identity queries
 * join the volume serial number and file index, so two paths to one file can be matched. Open
 * failures become a code and a line of text, while a failed read leaves only its code, to be asked
 * for afterwards.
 */
#include <windows.h>

#include "cache/byte_source.h"
#include "cache/windows_error.h"

namespace zorva {

namespace {

class WindowsFile : public ByteSource {
 public:
  WindowsFile(HANDLE file, std::uint64_t size,
              std::optional<FileIdentity> identity)
      : file_(file), size_(size), identity_(identity) {}
  ~WindowsFile() override { CloseHandle(file_); }

  // Loops until `count` bytes have arrived, a read fails or the file ends, so a short result alone
  // does not tell failure from end. The error code is not cleared by a later successful read, so
  // it has meaning only right after a short one.
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED position = {};
      // The position travels as two 32-bit halves: byte 0x100000010 becomes Offset 0x10 and
      // OffsetHigh 1.
      std::uint64_t at = offset + done;
      position.Offset = static_cast<DWORD>(at);
      position.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      DWORD ask = static_cast<DWORD>(count - done);
      if (!ReadFile(file_, static_cast<char*>(buffer) + done, ask, &got,
                    &position)) {
        lastReadError_ = static_cast<int>(GetLastError());
        break;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  std::uint64_t Size() const override { return size_; }
  std::optional<FileIdentity> Identity() const override { return identity_; }
  int LastReadError() const override { return lastReadError_; }

 private:
  HANDLE file_;
  std::uint64_t size_;
  std::optional<FileIdentity> identity_;
  int lastReadError_ = 0;
};

std::optional<FileIdentity> IdentityOf(HANDLE file) {
  return IdentifyHandle(reinterpret_cast<std::intptr_t>(file));
}

}  // namespace

std::optional<FileIdentity> IdentifyHandle(std::intptr_t handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle),
                                  &information)) {
    return std::nullopt;
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (std::uint64_t{information.nFileIndexHigh} << 32) |
          information.nFileIndexLow};
}

std::optional<FileIdentity> IdentifyFile(const std::filesystem::path& path) {
  // No access rights are needed to ask a file's identity; folders need
  // FILE_FLAG_BACKUP_SEMANTICS to be opened at all.
  HANDLE file = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileIdentity> identity = IdentityOf(file);
  CloseHandle(file);
  return identity;
}

std::string DescribeWindowsError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "No such file or directory";
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_SHARING_VIOLATION: return "File is locked by another program";
    case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
    case ERROR_INVALID_NAME: return "Invalid file name";
    case ERROR_DISK_FULL: return "No space left on device";
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    default: return "Windows error " + std::to_string(code);
  }
}

std::string DescribeSystemError(int code) {
  return DescribeWindowsError(static_cast<DWORD>(code));
}

std::unique_ptr<ByteSource> OpenCacheFile(const std::filesystem::path& path,
                                          std::string* error,
                                          int* systemError) {
  int ignored = 0;
  if (systemError == nullptr) systemError = &ignored;
  // Asked first because CreateFileW without backup semantics refuses a folder with a mere access
  // error. INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it is ruled out
  // before that test; a missing path then gets its reason from CreateFileW.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *systemError = ERROR_DIRECTORY;
    *error = "is a folder, not a cache file";
    return nullptr;
  }
  // Sharing all three kinds of access lets a program that already has the file open for writing
  // keep it open.
  HANDLE file = CreateFileW(
      path.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *systemError = static_cast<int>(GetLastError());
    *error = DescribeWindowsError(GetLastError());
    return nullptr;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    *systemError = ERROR_BAD_FILE_TYPE;
    *error = "is not a regular file";
    return nullptr;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    *systemError = static_cast<int>(GetLastError());
    *error = DescribeWindowsError(GetLastError());
    // Closed after the error is fetched, because CloseHandle may change the last error.
    CloseHandle(file);
    return nullptr;
  }
  // A failed identity query does not fail the open: the identity is just empty.
  return std::make_unique<WindowsFile>(
      file, static_cast<std::uint64_t>(size.QuadPart), IdentityOf(file));
}

// Images are read as files here; a device (\\.\PhysicalDrive0) is
// refused with OpenCacheFile's reason: image it to a file first.
std::unique_ptr<ByteSource> OpenImageFile(const std::filesystem::path& path,
                                          std::string* error,
                                          int* systemError) {
  return OpenCacheFile(path, error, systemError);
}

}  // namespace zorva
