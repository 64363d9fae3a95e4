#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <cstring>

#include "extract/output_folder.h"

namespace zorva {

namespace {

NameError NameErrorOf(int code) {
  switch (code) {
    case EEXIST: return NameError::kTaken;
    case ENAMETOOLONG: return NameError::kTooLong;
    case ENOSPC:
    case EDQUOT: return NameError::kDiskFull;
    default: return NameError::kOther;
  }
}

// Whether every name in the folder is stored exactly as it was given, so
// that a name found by lookup is the name the folder lists: true for the
// Linux file systems that keep names as byte strings, unless the folder
// folds case. Other systems and file systems (FAT, network shares) are
// asked by listing the folder.
bool KeepsNamesAsGiven(int fd) {
#ifdef __linux__
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // F2FS
    case 0x2FC12FC1UL:  // ZFS
      break;
    default:
      return false;
  }
#ifdef FS_CASEFOLD_FL
  // A folder that folds case finds a file under a name of other case. A
  // file system without these flags folds none.
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL)) {
    return false;
  }
#endif
  return true;
#else
  (void)fd;
  return false;
#endif
}

FileIdentity IdentityOf(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

class PosixOutputFolder : public OutputFolder {
 public:
  PosixOutputFolder(std::filesystem::path path,
                    std::optional<FileIdentity> identity, int fd)
      : OutputFolder(std::move(path), identity),
        fd_(fd),
        namesAsGiven_(KeepsNamesAsGiven(fd)) {}
  ~PosixOutputFolder() override { close(fd_); }

  NameError CreateNew(const std::string& utf8Name, std::intptr_t* handle,
                      std::string* error) override {
    int fd = openat(fd_, utf8Name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      int code = errno;
      *error = std::strerror(code);
      return NameErrorOf(code);
    }
    *handle = fd;
    return NameError::kNone;
  }

  NameError Rename(const std::string& from, const std::string& to,
                   bool replace, std::string* error) override {
    int result = replace ? renameat(fd_, from.c_str(), fd_, to.c_str())
                         : RenameWithoutReplacing(from.c_str(), to.c_str());
    if (result == 0) return NameError::kNone;
    int code = errno;
    *error = std::strerror(code);
    // Replacing, EEXIST can only mean a folder that holds files.
    if (replace && (code == EEXIST || code == ENOTEMPTY)) {
      return NameError::kOther;
    }
    return NameErrorOf(code);
  }

  void Remove(const std::string& utf8Name) override {
    unlinkat(fd_, utf8Name.c_str(), 0);
  }

  std::optional<FileIdentity> Identify(
      const std::string& utf8Name) const override {
    struct stat status;
    if (fstatat(fd_, utf8Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::nullopt;
    }
    return IdentityOf(status);
  }

  // Where the folder keeps names as given, a name that is found is listed
  // as it is; only a name not found needs the listing (another case).
  bool Lists(const std::string& utf8Name) const override {
    struct stat status;
    if (namesAsGiven_ &&
        fstatat(fd_, utf8Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      return true;
    }
    return OutputFolder::Lists(utf8Name);
  }

 private:
  // A rename that fails when `to` exists (Linux's renameat2). Falls back to
  // a hard link where the system or the file system cannot refuse a rename,
  // and to a check before a plain rename where it has no hard links either
  // (FAT).
  int RenameWithoutReplacing(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(fd_, from, fd_, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
    if (linkat(fd_, from, fd_, to, 0) == 0) {
      unlinkat(fd_, from, 0);
      return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
    struct stat status;
    if (fstatat(fd_, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
    return renameat(fd_, from, fd_, to);
  }

  int fd_;
  bool namesAsGiven_;
};

}  // namespace

std::unique_ptr<OutputFolder> OutputFolder::Open(
    const std::filesystem::path& path, NameError* kind, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    int code = errno;
    if (fd >= 0) close(fd);
    *error = std::strerror(code);
    *kind = NameErrorOf(code);
    return nullptr;
  }
  return std::make_unique<PosixOutputFolder>(path, IdentityOf(status), fd);
}

}  // namespace zorva
