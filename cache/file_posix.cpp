#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cache/byte_source.h"

namespace zorva {

namespace {

class PosixFile : public ByteSource {
 public:
  PosixFile(int fd, std::uint64_t size, FileIdentity identity)
      : fd_(fd), size_(size), identity_(identity) {}
  ~PosixFile() override { close(fd_); }

  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      ssize_t got = pread(fd_, static_cast<char*>(buffer) + done,
                          count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        lastReadError_ = got < 0 ? errno : 0;
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  std::uint64_t Size() const override { return size_; }
  std::optional<FileIdentity> Identity() const override { return identity_; }
  int LastReadError() const override { return lastReadError_; }
  int Descriptor() const override { return fd_; }
  // Readahead is off (random access), so a payload copied from a cold disk
  // would come in small reads; asking for the whole payload ahead keeps the
  // disk streaming.
  void Prefetch(std::uint64_t offset, std::size_t count) override {
#ifdef POSIX_FADV_WILLNEED  // not every POSIX system takes access hints
    posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(count),
                  POSIX_FADV_WILLNEED);
#else
    (void)offset;
    (void)count;
#endif
  }

 private:
  int fd_;
  std::uint64_t size_;
  FileIdentity identity_;
  int lastReadError_ = 0;
};

FileIdentity IdentityOf(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::optional<FileIdentity> IdentifyFile(const std::filesystem::path& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return IdentityOf(status);
}

std::optional<FileIdentity> IdentifyHandle(std::intptr_t handle) {
  struct stat status;
  if (fstat(static_cast<int>(handle), &status) != 0) return std::nullopt;
  return IdentityOf(status);
}

std::string DescribeSystemError(int code) { return std::strerror(code); }

namespace {

std::unique_ptr<ByteSource> OpenForReading(const std::filesystem::path& path,
                                           std::string* error, int* systemError,
                                           bool image) {
  int ignored = 0;
  if (systemError == nullptr) systemError = &ignored;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is rejected below.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *systemError = errno;
    *error = std::strerror(errno);
    return nullptr;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *systemError = errno;
    *error = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  if (S_ISDIR(status.st_mode)) {
    *systemError = EISDIR;
    *error = "is a folder, not a cache file";
    close(fd);
    return nullptr;
  }
  std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  if (image && S_ISBLK(status.st_mode)) {
    // A device tells its size only where its end is.
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
      *systemError = errno;
      *error = std::strerror(errno);
      close(fd);
      return nullptr;
    }
    size = static_cast<std::uint64_t>(end);
  } else if (!S_ISREG(status.st_mode)) {
    *systemError = EINVAL;
    *error = "is not a regular file";
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A cache's reads jump from block to block, and the pieces of a title
  // lie anywhere: readahead would read bytes of other blocks from a cold
  // disk. An image is read from its start to its end.
#if defined(POSIX_FADV_RANDOM) && defined(POSIX_FADV_SEQUENTIAL)
  posix_fadvise(fd, 0, 0, image ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
#endif
  return std::make_unique<PosixFile>(fd, size, IdentityOf(status));
}

}  // namespace

std::unique_ptr<ByteSource> OpenCacheFile(const std::filesystem::path& path,
                                          std::string* error,
                                          int* systemError) {
  return OpenForReading(path, error, systemError, /*image=*/false);
}

std::unique_ptr<ByteSource> OpenImageFile(const std::filesystem::path& path,
                                          std::string* error,
                                          int* systemError) {
  return OpenForReading(path, error, systemError, /*image=*/true);
}

}  // namespace zorva
