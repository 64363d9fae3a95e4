#include "extract/mapped_range.h"

namespace zorva {

// Windows saves copy every payload through the buffer, which reads it.
MappedRange::MappedRange(int, std::uint64_t, std::size_t) {}
MappedRange::~MappedRange() = default;

bool MappedRange::Read(const std::function<bool()>&, bool* vanished) const {
  *vanished = false;
  return false;
}

}  // namespace zorva
