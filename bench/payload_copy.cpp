// Copies the payloads of every complete title of a cache into one file with
// copy_file_range, the kernel's own copy that cat and cp use: the figure
// shows what extraction could reach without a trip through user space.
// Planning is the tool's own; only the copy differs.
//   payload_copy CACHE OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: payload_copy CACHE OUT\n");
    return 2;
  }
  zorva::ZorvaCacheParser scanner{std::filesystem::path(argv[1])};
  if (!scanner.Parse()) {
    std::fprintf(stderr, "payload_copy: %s\n", scanner.OpenError().c_str());
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) {
    std::perror("payload_copy");
    return 2;
  }
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    if (!entry.complete) continue;
    zorva::ChainPlan plan = zorva::PlanChain(scanner, entry.id);
    std::uint64_t left = plan.bytes;
    for (std::uint32_t block : plan.blocks) {
      loff_t from = loff_t{block} + zorva::kBlockHeaderSize;
      std::size_t wanted = left < zorva::kPayloadSize
                               ? static_cast<std::size_t>(left)
                               : zorva::kPayloadSize;
      while (wanted > 0) {
        ssize_t copied = copy_file_range(in, &from, out, nullptr, wanted, 0);
        if (copied <= 0) {
          std::perror("payload_copy: copy_file_range");
          return 1;
        }
        wanted -= static_cast<std::size_t>(copied);
        left -= static_cast<std::uint64_t>(copied);
      }
    }
  }
  if (close(out) != 0) {
    std::perror("payload_copy");
    return 1;
  }
  close(in);
  return 0;
}
