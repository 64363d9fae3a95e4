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
  // A read-only view of the `count` bytes at `offset` (inside Size()), valid
  // until the next View call or the source's end; null when the source has
  // none. Only hand its bytes to the system (a write): a file that shrank
  // makes such a write fail, where touching the bytes here would crash.
  virtual const unsigned char* View(std::uint64_t /*offset*/,
                                    std::size_t /*count*/) {
    return nullptr;
  }
  // Whether the file still holds every byte of the current view. Ask after
  // its bytes were written: past a new end of the file, the rest of that
  // page reads as zeros instead of failing the write.
  virtual bool ViewStillInFile() const { return true; }
  // A descriptor the kernel can copy from without the bytes passing through
  // this process (copy_file_range), or -1 when the source has none.
  virtual std::intptr_t CopyHandle() const { return -1; }
  // Starts reading `count` bytes at `offset` in the background, because
  // they are wanted next. A hint: it changes no result.
  virtual void Prefetch(std::uint64_t /*offset*/, std::size_t /*count*/) {}
  // The system's error code of the last read that stopped short (errno on
  // POSIX, GetLastError on Windows), 0 when none is known.
  virtual int LastReadError() const { return 0; }
};

// How payloads leave the cache file on their way to a save.
enum class PayloadAccess {
  // Read into the save's buffer. The fastest where we measured
  // (bench/run_bench.sh): mapping pages in and out costs more than the copy.
  kRead,
  // Handed to write() from a read-only mapping (Linux; elsewhere kRead):
  // the kernel copies each byte once.
  kMapped,
};

// Opens a regular file for reading, sharing it with other readers and
// writers (the video client may still have it open). Returns null and sets
// `error` to a one-line reason when the file cannot be opened or is not a
// regular file (a folder, a FIFO, a device).
// `systemError`, when given, gets the system's error code of a failure
// (EISDIR or ERROR_DIRECTORY for a folder).
std::unique_ptr<ByteSource> OpenCacheFile(
    const std::filesystem::path& path, std::string* error,
    PayloadAccess access = PayloadAccess::kRead, int* systemError = nullptr);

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
