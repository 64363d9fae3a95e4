// The one seam between the cache reader and the file it reads: "read N bytes
// at an offset". Production code reads a file; tests and the fuzzer read
// memory.
#ifndef ZORVA_CACHE_BYTE_SOURCE_H_
#define ZORVA_CACHE_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva {

// What makes two paths name the same file: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;

  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && file == other.file;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the file a path names, links followed; nullopt when there
// is no such file or it cannot be asked.
std::optional<FileIdentity> IdentifyFile(const std::filesystem::path& path);
// The identity of an open file: a descriptor on POSIX, a HANDLE on
// Windows; nullopt when it cannot be asked.
std::optional<FileIdentity> IdentifyHandle(std::intptr_t handle);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `count` bytes starting at `offset` into `buffer` and returns
  // how many were copied; fewer than asked means the end of the source or a
  // read error. Never touches bytes of `buffer` past the returned count.
  virtual std::size_t ReadAt(std::uint64_t offset, void* buffer,
                             std::size_t count) = 0;
  // Size of the source when it was opened.
  virtual std::uint64_t Size() const = 0;
  // The file read, for sources that are files.
  virtual std::optional<FileIdentity> Identity() const { return std::nullopt; }
  // Starts reading `count` bytes at `offset` in the background, because
  // they are wanted next. A hint: it changes no result.
  virtual void Prefetch(std::uint64_t /*offset*/, std::size_t /*count*/) {}
  // The system's error code of the last read that stopped short (errno on
  // POSIX, GetLastError on Windows), 0 when none is known.
  virtual int LastReadError() const { return 0; }
  // The POSIX descriptor the bytes are read from, so that the system can
  // copy them without passing them through the program; -1 for sources
  // that are no such file.
  virtual int Descriptor() const { return -1; }
};

// Opens a regular file for reading, sharing it with other readers and
// writers (the video client may still have it open). Returns null and sets
// `error` to a one-line reason when the file cannot be opened or is not a
// regular file (a folder, a FIFO, a device).
// On Linux a save's whole payloads are spliced from its descriptor into
// the output, the next one's read-ahead asked for, never passing through
// the program; elsewhere they go through the save's one buffer
// (bench/run_bench.sh).
// `systemError`, when given, gets the system's error code of a failure
// (EISDIR or ERROR_DIRECTORY for a folder).
std::unique_ptr<ByteSource> OpenCacheFile(const std::filesystem::path& path,
                                          std::string* error,
                                          int* systemError = nullptr);

// Opens a disk or partition image, or a device, for reading only (it is
// never written): a regular file as OpenCacheFile does, or on POSIX a
// block device, read from its start to its end.
std::unique_ptr<ByteSource> OpenImageFile(const std::filesystem::path& path,
                                          std::string* error,
                                          int* systemError = nullptr);

// A system error code (errno on POSIX, GetLastError on Windows) as one line
// of English.
std::string DescribeSystemError(int code);

class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<unsigned char> bytes)
      : bytes_(std::move(bytes)) {}
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override;
  std::uint64_t Size() const override { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace zorva

#endif  // ZORVA_CACHE_BYTE_SOURCE_H_
