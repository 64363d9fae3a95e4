#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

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

void OutputFile::Reserve(std::uint64_t size) {
#ifdef __linux__
  // A failure is no loss: the writes grow the file as without it, and a
  // full disk is told by the write that meets it. Part of the room may be
  // set aside even then, so it counts as asked for.
  fallocate(static_cast<int>(handle_), FALLOC_FL_KEEP_SIZE, 0,
            static_cast<off_t>(size));
  reserved_ = std::max(reserved_, size);
#else
  (void)size;
#endif
}

namespace {

// Writes all of `data`, appended or (from `at`) over bytes already there;
// `*wrote` counts what went out.
WriteError WriteAll(int fd, const unsigned char* data, std::size_t size,
                    std::optional<std::uint64_t> at, std::uint64_t* wrote,
                    std::string* error) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t step =
        at ? pwrite(fd, data + done, size - done, static_cast<off_t>(*at + done))
           : write(fd, data + done, size - done);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) {
      int code = step < 0 ? errno : ENOSPC;
      *error = std::strerror(code);
      if (code == ENOSPC || code == EDQUOT) return WriteError::kDiskFull;
      return WriteError::kOther;
    }
    done += static_cast<std::size_t>(step);
    *wrote += static_cast<std::uint64_t>(step);
  }
  return WriteError::kNone;
}

}  // namespace

WriteError OutputFile::Write(const unsigned char* data, std::size_t size,
                             std::string* error) {
  return WriteAll(static_cast<int>(handle_), data, size, std::nullopt,
                  &written_, error);
}

WriteError OutputFile::WriteAt(std::uint64_t offset, const unsigned char* data,
                               std::size_t size, std::string* error) {
  if (offset > written_ || size > written_ - offset) {
    *error = "a rewrite past the end of the file";
    return WriteError::kOther;
  }
  std::uint64_t rewritten = 0;
  return WriteAll(static_cast<int>(handle_), data, size, offset, &rewritten,
                  error);
}

#ifdef __linux__
namespace {

// The pipe a payload passes through on its way from the cache to a title:
// the system moves the cache's pages into it without copying them and
// copies them once, into the file. Its room is how much each step moves.
class SplicePipe {
 public:
  ~SplicePipe() { Close(); }
  SplicePipe() = default;
  SplicePipe(const SplicePipe&) = delete;
  SplicePipe& operator=(const SplicePipe&) = delete;

  bool Open() {
    if (ends_[0] >= 0) return true;
    if (pipe2(ends_, O_CLOEXEC) != 0) {
      ends_[0] = ends_[1] = -1;
      return false;
    }
    // A pipe left at its default room works too, only in smaller steps.
    fcntl(ends_[1], F_SETPIPE_SZ, kRoom);
    const int room = fcntl(ends_[1], F_GETPIPE_SZ);
    room_ = room > 0 ? static_cast<std::size_t>(room) : 0;
    return true;
  }
  // After a failed step the pipe may hold bytes of another file's payload.
  void Close() {
    for (int& end : ends_) {
      if (end >= 0) close(end);
      end = -1;
    }
  }
  int writeEnd() const { return ends_[1]; }
  int readEnd() const { return ends_[0]; }
  std::size_t room() const { return room_; }

 private:
  static constexpr int kRoom = 1 << 20;
  int ends_[2] = {-1, -1};
  std::size_t room_ = 0;
};

thread_local SplicePipe splicePipe;

}  // namespace
#endif

WriteError OutputFile::CopyFrom(int descriptor, std::uint64_t offset,
                                std::size_t size, std::size_t* copied,
                                bool* unsupported, std::string* error) {
  *copied = 0;
  *unsupported = false;
#ifdef __linux__
  if (descriptor < 0 || !splicePipe.Open()) {
    *unsupported = true;
    return WriteError::kNone;
  }
  const int fd = static_cast<int>(handle_);
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  loff_t from = static_cast<loff_t>(offset);
  while (*copied < size) {
    // Each step but the last ends on a page of the file: one that ends
    // inside a page leaves the file system a part page to prepare first
    // (about a percent of the copy). A pipe holds at least its room less
    // a page whatever the source's offset.
    std::size_t step = size - *copied;
    const std::size_t room = splicePipe.room();
    if (room >= 2 * page && step > room - page) {
      const std::uint64_t end = (written_ + room - page) / page * page;
      step = static_cast<std::size_t>(end - written_);
    }
    ssize_t moved =
        splice(descriptor, &from, splicePipe.writeEnd(), nullptr, step, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && (errno == EINVAL || errno == ENOSYS) && *copied == 0) {
      *unsupported = true;
      return WriteError::kNone;
    }
    // The source ended or could not be read: the caller tells a short copy.
    if (moved <= 0) break;
    std::size_t left = static_cast<std::size_t>(moved);
    while (left > 0) {
      ssize_t wrote =
          splice(splicePipe.readEnd(), nullptr, fd, nullptr, left, 0);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        const int code = wrote < 0 ? errno : ENOSPC;
        splicePipe.Close();
        if ((code == EINVAL || code == ENOSYS) && *copied == 0 &&
            left == static_cast<std::size_t>(moved)) {
          *unsupported = true;
          return WriteError::kNone;
        }
        *error = std::strerror(code);
        return code == ENOSPC || code == EDQUOT ? WriteError::kDiskFull
                                                : WriteError::kOther;
      }
      left -= static_cast<std::size_t>(wrote);
      *copied += static_cast<std::size_t>(wrote);
      written_ += static_cast<std::uint64_t>(wrote);
    }
  }
#else
  (void)descriptor;
  (void)offset;
  (void)size;
  (void)error;
  *unsupported = true;
#endif
  return WriteError::kNone;
}

WriteError OutputFile::Close(std::string* error) {
  if (handle_ < 0) return WriteError::kNone;
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  // Room set aside past the end stays taken on the disk until the file is
  // cut to its length, even to the length it has.
  if (reserved_ > written_ && ftruncate(fd, static_cast<off_t>(written_)) != 0) {
    int code = errno;
    close(fd);
    *error = std::strerror(code);
    return WriteError::kOther;
  }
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
