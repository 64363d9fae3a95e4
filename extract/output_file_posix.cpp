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

WriteError OutputFile::Write(const unsigned char* data, std::size_t size,
                             std::string* error) {
  int fd = static_cast<int>(handle_);
  std::size_t done = 0;
  while (done < size) {
    ssize_t wrote = write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      int code = wrote < 0 ? errno : ENOSPC;
      if (code == EFAULT) {
        // The bytes came from a view of the cache whose pages are gone.
        *error = "the cache file could not be read";
        return WriteError::kSourceUnreadable;
      }
      *error = std::strerror(code);
      if (code == ENOSPC || code == EDQUOT) return WriteError::kDiskFull;
      return WriteError::kOther;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return WriteError::kNone;
}

WriteError OutputFile::CopyFrom(std::intptr_t source, std::uint64_t offset,
                                std::size_t size, std::string* error) {
  if (source < 0) return WriteError::kCopyUnsupported;
  int fd = static_cast<int>(handle_);
  loff_t from = static_cast<loff_t>(offset);
  std::size_t done = 0;
  while (done < size) {
    ssize_t copied = copy_file_range(static_cast<int>(source), &from, fd,
                                     nullptr, size - done, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && done == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
         errno == EOPNOTSUPP || errno == EBADF)) {
      return WriteError::kCopyUnsupported;
    }
    if (copied == 0) {
      // The cache ended before the bytes it held when it was opened.
      *error = "the cache file could not be read";
      return WriteError::kSourceUnreadable;
    }
    if (copied < 0) {
      int code = errno;
      *error = std::strerror(code);
      if (code == ENOSPC || code == EDQUOT) return WriteError::kDiskFull;
      return WriteError::kOther;
    }
    done += static_cast<std::size_t>(copied);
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

void OutputFile::CloseQuietly() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace zorva
