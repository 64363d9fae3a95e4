// Copies the payloads of every complete title of a cache into one file, in
// the order the tool's chain plans give, by one of several ways, so that the
// benchmark can time the ways side by side on the same cache in the same run
// and the tool keeps the fastest. Planning is the tool's own; only the copy
// differs.
//   payload_copy MODE CACHE OUT
// MODE:
//   read        pread of each payload into one reused 2 MiB buffer, write
//   read-hint   the same, asking the disk for the next payload ahead
//               (POSIX_FADV_WILLNEED) while the current one is copied
//   range       copy_file_range from the cache to the file (in the kernel)
//   mapped      each payload mapped read-only and handed to write()
//   splice      each payload moved into a 1 MiB pipe (no copy) and from
//               there into the file (one copy in the kernel), Linux only:
//               what the tool does
//   splice-hint the same, asking for the next payload ahead
// Any mode with "-reserve" after it first asks the file system to set room
// aside for every byte to come (fallocate, the file's length unchanged), as
// the tool does before it writes a title: splice-hint-reserve is the tool.
// Like the tool, the cache is read with readahead off (POSIX_FADV_RANDOM).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"

namespace {

enum class Mode { kRead, kReadHint, kCopyRange, kMapped, kSplice, kSpliceHint };

bool WriteAll(int out, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = write(out, data, size);
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// The pipe a splice goes through; its room sets how much each splice moves.
int pipeEnds[2] = {-1, -1};
constexpr int kPipeBytes = 1 << 20;

bool CopyPayload(Mode mode, int in, int out, off_t from, std::size_t size,
                 unsigned char* buffer) {
  switch (mode) {
    case Mode::kRead:
    case Mode::kReadHint: {
      std::size_t done = 0;
      while (done < size) {
        ssize_t got = pread(in, buffer + done, size - done,
                            from + static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
      }
      return WriteAll(out, buffer, size);
    }
    case Mode::kCopyRange: {
      loff_t at = from;
      while (size > 0) {
        ssize_t copied = copy_file_range(in, &at, out, nullptr, size, 0);
        if (copied <= 0) return false;
        size -= static_cast<std::size_t>(copied);
      }
      return true;
    }
    case Mode::kMapped: {
      static const off_t page = sysconf(_SC_PAGESIZE);
      off_t start = from - from % page;
      std::size_t length = size + static_cast<std::size_t>(from - start);
      void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, in, start);
      if (view == MAP_FAILED) return false;
      bool ok = WriteAll(
          out, static_cast<const unsigned char*>(view) + (from - start), size);
      munmap(view, length);
      return ok;
    }
    case Mode::kSplice:
    case Mode::kSpliceHint: {
      // As the tool: every step but the last ends on a page of the file.
      static const std::size_t page = sysconf(_SC_PAGESIZE);
      static off_t written = 0;
      loff_t at = from;
      while (size > 0) {
        std::size_t step = size;
        if (step > kPipeBytes - page) {
          step = (written + kPipeBytes - page) / page * page - written;
        }
        ssize_t moved = splice(in, &at, pipeEnds[1], nullptr, step, 0);
        if (moved <= 0) return false;
        for (ssize_t left = moved; left > 0;) {
          ssize_t wrote = splice(pipeEnds[0], nullptr, out, nullptr,
                                 static_cast<std::size_t>(left), 0);
          if (wrote <= 0) return false;
          left -= wrote;
          written += wrote;
        }
        size -= static_cast<std::size_t>(moved);
      }
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argc == 4 ? argv[1] : "";
  const std::string reserveSuffix = "-reserve";
  const bool reserve =
      name.size() > reserveSuffix.size() &&
      name.compare(name.size() - reserveSuffix.size(), reserveSuffix.size(),
                   reserveSuffix) == 0;
  if (reserve) name.resize(name.size() - reserveSuffix.size());
  Mode mode;
  if (name == "read") {
    mode = Mode::kRead;
  } else if (name == "read-hint") {
    mode = Mode::kReadHint;
  } else if (name == "range") {
    mode = Mode::kCopyRange;
  } else if (name == "mapped") {
    mode = Mode::kMapped;
  } else if (name == "splice" || name == "splice-hint") {
    mode = name == "splice" ? Mode::kSplice : Mode::kSpliceHint;
    if (pipe(pipeEnds) != 0 ||
        fcntl(pipeEnds[1], F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) {
      std::perror("payload_copy: pipe");
      return 2;
    }
  } else {
    std::fprintf(stderr,
                 "usage: payload_copy read|read-hint|range|mapped|splice|splice-hint"
                 "[-reserve] CACHE OUT\n");
    return 2;
  }
  zorva::ZorvaCacheParser scanner{std::filesystem::path(argv[2])};
  if (!scanner.Parse()) {
    std::fprintf(stderr, "payload_copy: %s\n", scanner.OpenError().c_str());
    return 2;
  }
  int in = open(argv[2], O_RDONLY | O_CLOEXEC);
  int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) {
    std::perror("payload_copy");
    return 2;
  }
  posix_fadvise(in, 0, 0, POSIX_FADV_RANDOM);
  // Not zeroed, and only where a mode copies through it, as in the tool:
  // zeroing 2 MiB costs a run about as much as a percent of its time.
  std::unique_ptr<unsigned char[]> buffer;
  if (mode == Mode::kRead || mode == Mode::kReadHint) {
    buffer.reset(new unsigned char[zorva::kPayloadSize]);
  }
  if (reserve) {
    std::uint64_t total = 0;
    for (const zorva::CacheEntry& entry : scanner.entries()) {
      if (entry.complete) total += zorva::PlanChain(scanner, entry.id).bytes;
    }
    if (fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(total)) != 0) {
      std::perror("payload_copy: fallocate");
      return 2;
    }
  }
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    if (!entry.complete) continue;
    zorva::ChainPlan plan = zorva::PlanChain(scanner, entry.id);
    std::uint64_t left = plan.bytes;
    for (std::size_t i = 0; i < plan.blocks.size() && left > 0; ++i) {
      off_t from = off_t{plan.blocks[i]} + zorva::kBlockHeaderSize;
      std::size_t wanted = left < zorva::kPayloadSize
                               ? static_cast<std::size_t>(left)
                               : zorva::kPayloadSize;
      if ((mode == Mode::kReadHint || mode == Mode::kSpliceHint) &&
          i + 1 < plan.blocks.size()) {
        posix_fadvise(in, off_t{plan.blocks[i + 1]} + zorva::kBlockHeaderSize,
                      zorva::kPayloadSize, POSIX_FADV_WILLNEED);
      }
      if (!CopyPayload(mode, in, out, from, wanted, buffer.get())) {
        std::perror("payload_copy");
        return 1;
      }
      left -= wanted;
    }
  }
  if (close(out) != 0) {
    std::perror("payload_copy");
    return 1;
  }
  close(in);
  return 0;
}
