// A range of a file seen through memory, for reading a payload's few
// header fields while the system copies the payload itself: no copy of
// the bytes into the program, only the pages touched are brought in.
#ifndef ZORVA_EXTRACT_MAPPED_RANGE_H_
#define ZORVA_EXTRACT_MAPPED_RANGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zorva {

class MappedRange {
 public:
  // Maps [offset, offset + size) of the open file `descriptor`, read only;
  // data() is null when the range does not lie inside the file or the
  // system cannot (or on Windows, where payloads are read through a buffer
  // anyway).
  MappedRange(int descriptor, std::uint64_t offset, std::size_t size);
  ~MappedRange();
  MappedRange(const MappedRange&) = delete;
  MappedRange& operator=(const MappedRange&) = delete;

  const unsigned char* data() const { return data_; }

  // Runs `read`, which reads data(), and returns what it returns; false
  // with `*vanished` set when the file shrank under the mapping meanwhile
  // (the system then stops the read instead of handing out bytes).
  bool Read(const std::function<bool()>& read, bool* vanished) const;

 private:
  void* base_ = nullptr;
  std::size_t length_ = 0;
  const unsigned char* data_ = nullptr;
};

}  // namespace zorva

#endif  // ZORVA_EXTRACT_MAPPED_RANGE_H_
