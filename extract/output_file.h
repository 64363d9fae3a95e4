// A media file being written: created or truncated, shared with other
// readers and writers, written in order and closed.
#ifndef ZORVA_EXTRACT_OUTPUT_FILE_H_
#define ZORVA_EXTRACT_OUTPUT_FILE_H_

#include <cstddef>
#include <filesystem>
#include <string>

namespace zorva {

enum class WriteError {
  kNone,
  kDiskFull,
  // The source bytes could not be read (a mapped cache that shrank).
  kSourceUnreadable,
  kOther,
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Each returns false and sets `error` to a one-line reason on failure.
  bool Create(const std::filesystem::path& path, std::string* error);
  WriteError Write(const unsigned char* data, std::size_t size,
                   std::string* error);
  bool Close(std::string* error);

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace zorva

#endif  // ZORVA_EXTRACT_OUTPUT_FILE_H_
