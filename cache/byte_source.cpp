/*
 * Serves reads from bytes held in memory, shortening those that run past the end.
 */
#include "cache/byte_source.h"

#include <algorithm>
#include <cstring>

namespace zorva {

std::size_t MemoryByteSource::ReadAt(std::uint64_t offset, void* buffer,
                                     std::size_t count) {
  // Comes first so that the subtraction below cannot wrap.
  if (offset >= bytes_.size()) return 0;
  std::size_t available = static_cast<std::size_t>(bytes_.size() - offset);
  std::size_t copied = std::min(count, available);
  std::memcpy(buffer, bytes_.data() + offset, copied);
  return copied;
}

}  // namespace zorva
