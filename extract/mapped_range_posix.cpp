#include "extract/mapped_range.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorva {

namespace {

// Where a read of a mapping goes on when the file shrank under it: a page
// past the file's new end cannot be read, and the system says so with
// SIGBUS rather than handing out bytes.
thread_local sigjmp_buf* shrunkExit = nullptr;

void OnBusError(int signal) {
  if (shrunkExit != nullptr) siglongjmp(*shrunkExit, 1);
  // Not a read of ours: the default, as if no handler had been there.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

MappedRange::MappedRange(int descriptor, std::uint64_t offset,
                         std::size_t size) {
  if (descriptor < 0 || size == 0) return;
  struct stat file;
  if (fstat(descriptor, &file) != 0 ||
      offset + size > static_cast<std::uint64_t>(file.st_size)) {
    return;
  }
  static const std::uint64_t page =
      static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset / page * page;
  const std::size_t length = static_cast<std::size_t>(offset - start) + size;
  // Populated at once: one call instead of a fault every few pages.
  void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE,
                    descriptor, static_cast<off_t>(start));
  if (base == MAP_FAILED) return;
  base_ = base;
  length_ = length;
  data_ = static_cast<const unsigned char*>(base) + (offset - start);
}

MappedRange::~MappedRange() {
  if (base_ != nullptr) munmap(base_, length_);
}

bool MappedRange::Read(const std::function<bool()>& read,
                       bool* vanished) const {
  *vanished = false;
  struct sigaction handler = {};
  struct sigaction before = {};
  handler.sa_handler = OnBusError;
  sigemptyset(&handler.sa_mask);
  if (sigaction(SIGBUS, &handler, &before) != 0) return false;
  sigjmp_buf exit;
  bool done = false;
  if (sigsetjmp(exit, 1) == 0) {
    shrunkExit = &exit;
    done = read();
  } else {
    *vanished = true;
  }
  shrunkExit = nullptr;
  sigaction(SIGBUS, &before, nullptr);
  return done;
}

}  // namespace zorva
