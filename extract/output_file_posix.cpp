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

void OutputFile::CloseQuietly() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace zorva
