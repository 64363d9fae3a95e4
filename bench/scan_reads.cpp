// Counts the reads that scanning and extracting a cache make, to show that
// the scan reads only small fields and each block header is read once.
#include <cstdio>
#include <memory>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"

namespace {

class CountingSource : public zorva::ByteSource {
 public:
  explicit CountingSource(std::unique_ptr<zorva::ByteSource> inner)
      : inner_(std::move(inner)) {}
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    ++reads;
    bytes += count;
    if (count > largest) largest = count;
    return inner_->ReadAt(offset, buffer, count);
  }
  std::uint64_t Size() const override { return inner_->Size(); }
  void Reset() { reads = bytes = largest = 0; }

  std::size_t reads = 0, bytes = 0, largest = 0;

 private:
  std::unique_ptr<zorva::ByteSource> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_reads CACHE\n");
    return 2;
  }
  std::string error;
  auto file = zorva::OpenCacheFile(argv[1], &error);
  if (!file) {
    std::fprintf(stderr, "scan_reads: %s\n", error.c_str());
    return 2;
  }
  auto counting = std::make_unique<CountingSource>(std::move(file));
  CountingSource* counter = counting.get();
  zorva::ZorvaCacheParser scanner(std::move(counting));
  scanner.Parse();
  std::printf("Parse: %zu reads, %zu bytes, largest read %zu bytes "
              "(%zu entries, %zu head blocks)\n",
              counter->reads, counter->bytes, counter->largest,
              scanner.entries().size(), scanner.headBlocks().size());
  counter->Reset();
  std::size_t pieces = 0;
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    pieces += zorva::PlanChain(scanner, entry.id).blocks.size();
  }
  std::printf("Chain search for every title: %zu header reads for %zu "
              "block positions, %zu pieces found\n",
              counter->reads, scanner.BlockPositions().size(), pieces);
  return 0;
}
