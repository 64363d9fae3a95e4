#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "extract/output_file.h"

namespace zorva {

OutputFile::~OutputFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool OutputFile::Create(const std::filesystem::path& path, std::string* error) {
  // O_NONBLOCK turns a FIFO of that name without a reader into an error
  // instead of a hang.
  int fd = open(path.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  return true;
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

bool OutputFile::Close(std::string* error) {
  if (handle_ < 0) return true;
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  // Some file systems report a full disk only when the file is closed.
  if (close(fd) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace zorva
