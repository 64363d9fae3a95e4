// Array new and delete for the fuzzer only: one payload-sized block is kept
// and handed out again instead of being unmapped and mapped anew. Under
// AddressSanitizer every fresh 2 MiB block is a new mapping whose page faults
// cost more than the rest of a run together; reusing it keeps the fuzzer
// fast. The kept block is poisoned while it is free, so a use after free is
// still reported, and it comes from malloc, so overflows still are.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <new>

#include "cache/cache_format.h"

namespace {

void* g_kept = nullptr;
bool g_keptInUse = false;

}  // namespace

void* operator new[](std::size_t size) {
  if (size == zorva::kPayloadSize) {
    if (g_kept == nullptr) {
      g_kept = std::malloc(size);
      if (g_kept == nullptr) throw std::bad_alloc();
      g_keptInUse = true;
      return g_kept;
    }
    if (!g_keptInUse) {
      ASAN_UNPOISON_MEMORY_REGION(g_kept, size);
      g_keptInUse = true;
      return g_kept;
    }
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete[](void* block) noexcept {
  if (block != nullptr && block == g_kept) {
    ASAN_POISON_MEMORY_REGION(g_kept, zorva::kPayloadSize);
    g_keptInUse = false;
    return;
  }
  std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  operator delete[](block);
}
