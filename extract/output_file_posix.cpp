#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "extract/output_file.h"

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

// A rename that fails when `to` exists. Falls back to a hard link where
// the file system cannot refuse a rename, and to a check before a plain
// rename where it has no hard links either (FAT).
int RenameWithoutReplacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (link(from, to) == 0) {
    unlink(from);
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  struct stat status;
  if (lstat(to, &status) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

}  // namespace

NameError CheckFileName(const std::filesystem::path& folder,
                        const std::string& utf8Name, std::string* error) {
  long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  // The unfinished file lives in the folder too before it gets the name.
  std::size_t pathLength =
      folder.native().size() + 1 +
      std::max(utf8Name.size(), UnfinishedFileName().size());
  if (utf8Name.size() > static_cast<std::size_t>(nameMax) ||
      pathLength >= PATH_MAX) {
    *error = std::strerror(ENAMETOOLONG);
    return NameError::kTooLong;
  }
  return NameError::kNone;
}

OutputFile::~OutputFile() { Discard(); }

NameError OutputFile::CreateUnfinished(const std::filesystem::path& folder,
                                       std::string* error) {
  Discard();
  // A name already there (another save's, by a rare chance) is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path = folder / UnfinishedFileName();
    int fd = open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      handle_ = fd;
      path_ = path;
      return NameError::kNone;
    }
    if (errno != EEXIST) {
      *error = std::strerror(errno);
      return NameErrorOf(errno);
    }
  }
  *error = std::strerror(EEXIST);
  return NameError::kOther;
}

WriteError OutputFile::Write(const unsigned char* data, std::size_t size,
                             std::string* error) {
  int fd = static_cast<int>(handle_);
  std::size_t done = 0;
  while (done < size) {
    ssize_t wrote = write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      int code = wrote < 0 ? errno : ENOSPC;
      *error = std::strerror(code);
      if (code == ENOSPC || code == EDQUOT) return WriteError::kDiskFull;
      return WriteError::kOther;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return WriteError::kNone;
}

WriteError OutputFile::Close(std::string* error) {
  if (handle_ < 0) return WriteError::kNone;
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (close(fd) != 0) {
    int code = errno;
    *error = std::strerror(code);
    return code == ENOSPC || code == EDQUOT ? WriteError::kDiskFull
                                            : WriteError::kOther;
  }
  return WriteError::kNone;
}

NameError OutputFile::Finish(const std::filesystem::path& finalPath,
                             bool replace, std::string* error) {
  int result = replace ? rename(path_.c_str(), finalPath.c_str())
                       : RenameWithoutReplacing(path_.c_str(),
                                                finalPath.c_str());
  if (result != 0) {
    int code = errno;
    *error = std::strerror(code);
    // Replacing, EEXIST can only mean a folder that holds files.
    if (replace && (code == EEXIST || code == ENOTEMPTY)) {
      return NameError::kOther;
    }
    return NameErrorOf(code);
  }
  path_.clear();
  return NameError::kNone;
}

void OutputFile::Discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

}  // namespace zorva
