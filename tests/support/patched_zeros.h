// A byte source of zeros with patches laid over them, so a 1 GiB cache can
// be described by the few bytes that matter.
#ifndef ZORVA_TESTS_SUPPORT_PATCHED_ZEROS_H_
#define ZORVA_TESTS_SUPPORT_PATCHED_ZEROS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "cache/byte_source.h"

namespace zorva::test_support {

// Zeros with patches; later patches win where they overlap.
class PatchedZeros : public ByteSource {
 public:
  explicit PatchedZeros(std::uint64_t size) : size_(size) {}

  // An empty patch, or one starting at or past the end, is dropped. One that starts inside but
  // runs over the end is kept, and ReadAt cuts it off.
  void Add(std::uint64_t offset, std::vector<unsigned char> bytes) {
    if (bytes.empty() || offset >= size_) return;
    // The longest patch tells ReadAt how far before its offset a patch can start and still reach
    // into the read.
    maxLength_ = std::max(maxLength_, bytes.size());
    byStart_.emplace(offset, Patch{order_++, offset, std::move(bytes)});
  }

  // Returns fewer bytes than asked for near the end, and 0 from the end on.
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    if (offset >= size_) return 0;
    std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, size_ - offset));
    auto* out = static_cast<unsigned char*>(buffer);
    std::memset(out, 0, length);
    // With a longest patch of 16 bytes, a read at 100 looks from 84 on; anything earlier ends
    // before byte 100.
    std::uint64_t from = offset > maxLength_ ? offset - maxLength_ : 0;
    std::vector<const Patch*>& hits = hits_;
    hits.clear();
    for (auto it = byStart_.lower_bound(from);
         it != byStart_.end() && it->first < offset + length; ++it) {
      hits.push_back(&it->second);
    }
    // The map yields patches by offset; copying them in the order they were added lets the later
    // one overwrite.
    std::sort(hits.begin(), hits.end(),
              [](const Patch* a, const Patch* b) { return a->order < b->order; });
    for (const Patch* patch : hits) {
      std::uint64_t begin = std::max(patch->offset, offset);
      std::uint64_t end = std::min<std::uint64_t>(
          patch->offset + patch->bytes.size(), offset + length);
      // The look back also finds short patches that end too early: 4 bytes at 90 against a read at
      // 100 give begin 100 and end 94.
      if (begin < end) {
        std::memcpy(out + (begin - offset),
                    patch->bytes.data() + (begin - patch->offset),
                    static_cast<std::size_t>(end - begin));
      }
    }
    return length;
  }
  std::uint64_t Size() const override { return size_; }

 private:
  struct Patch {
    std::size_t order;
    std::uint64_t offset;
    std::vector<unsigned char> bytes;
  };
  std::uint64_t size_;
  std::size_t maxLength_ = 0;
  std::size_t order_ = 0;
  std::multimap<std::uint64_t, Patch> byStart_;
  // Refilled by each ReadAt, so two reads of one object must not run at the same time.
  std::vector<const Patch*> hits_;  // kept to spare an allocation per read
};

}  // namespace zorva::test_support

#endif  // ZORVA_TESTS_SUPPORT_PATCHED_ZEROS_H_
