// Counts the reads that opening a cache and planning every title make, to
// show that the scan reads only small fields and each block header once;
// with a save folder, saves every title there and counts again: each block
// header is read at most twice in all (the scan, and once after its payload
// was copied, to see that the block still holds the piece). Times the scan
// on a warm page cache.
//   scan_reads CACHE [RUNS [SAVE_DIR]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"

namespace {

// Passes each read on to the wrapped source after tallying it. Descriptor() is not forwarded, so
// it stays -1 and gives no way to copy payloads around ReadAt; a save's payload reads are
// therefore counted too.
class CountingSource : public zorva::ByteSource {
 public:
  explicit CountingSource(std::unique_ptr<zorva::ByteSource> inner)
      : inner_(std::move(inner)) {}
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    ++reads;
    // Adds what was asked for, not what came back, so a read cut short at the end of the file
    // counts in full.
    bytes += count;
    largest = std::max(largest, count);
    // Keyed by the exact start offset: a read of a payload, 1616 bytes after its block's start,
    // does not count towards the header.
    ++readsAt[offset];
    return inner_->ReadAt(offset, buffer, count);
  }
  std::uint64_t Size() const override { return inner_->Size(); }
  // Leaves readsAt alone, so the counts per offset go on growing across parse, chain search and
  // save while the totals start afresh.
  void Reset() { reads = bytes = largest = 0; }

  std::size_t reads = 0, bytes = 0, largest = 0;
  std::map<std::uint64_t, std::size_t> readsAt;

 private:
  std::unique_ptr<zorva::ByteSource> inner_;
};

// Opens the file anew through the parser's own constructor, so the counting is not timed; the
// clock stops before scanner is destroyed.
double MillisecondsToOpenAndScan(const char* path) {
  auto start = std::chrono::steady_clock::now();
  zorva::ZorvaCacheParser scanner{std::filesystem::path(path)};
  scanner.Parse();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: scan_reads CACHE [RUNS [SAVE_DIR]]\n");
    return 2;
  }
  // Text that is no number gives 0 runs, which skips the timing line at the end.
  const int runs = argc >= 3 ? std::atoi(argv[2]) : 21;
  std::string error;
  auto file = zorva::OpenCacheFile(argv[1], &error);
  if (!file) {
    std::fprintf(stderr, "scan_reads: %s\n", error.c_str());
    return 2;
  }
  auto counting = std::make_unique<CountingSource>(std::move(file));
  // Taken before the move hands the source to scanner; usable only while scanner keeps it alive.
  CountingSource* counter = counting.get();
  zorva::ZorvaCacheParser scanner(std::move(counting));
  scanner.Parse();
  std::printf("Parse: %zu reads, %zu bytes, largest read %zu bytes "
              "(%zu entries, %zu head blocks, %zu block positions)\n",
              counter->reads, counter->bytes, counter->largest,
              scanner.entries().size(), scanner.headBlocks().size(),
              scanner.BlockPositions().size());
  // Kept before Reset() clears it, for the timing line.
  const std::size_t parseReads = counter->reads;
  counter->Reset();
  std::size_t pieces = 0;
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    pieces += zorva::PlanChain(scanner, entry.id).blocks.size();
  }
  std::size_t mostPerPosition = 0;
  for (const zorva::BlockPosition& position : scanner.BlockPositions()) {
    // find() adds no map entry for a position that was never read.
    auto reads = counter->readsAt.find(position.offset);
    if (reads != counter->readsAt.end()) {
      mostPerPosition = std::max(mostPerPosition, reads->second);
    }
  }
  std::printf("Chain search for every title: %zu more reads, %zu pieces "
              "found; reads of one block header in all: at most %zu\n",
              counter->reads, pieces, mostPerPosition);

  if (argc == 4) {
    counter->Reset();
    zorva::SaveSession session(scanner, argv[3], 936);
    std::size_t saved = 0;
    for (const zorva::CacheEntry& entry : scanner.entries()) {
      if (entry.complete && session.ExtractEntry(entry.id).ok()) ++saved;
    }
    // Searched afresh, over counts that still include the scan: a header read once by each gives
    // 2.
    mostPerPosition = 0;
    for (const zorva::BlockPosition& position : scanner.BlockPositions()) {
      auto reads = counter->readsAt.find(position.offset);
      if (reads != counter->readsAt.end()) {
        mostPerPosition = std::max(mostPerPosition, reads->second);
      }
    }
    std::printf("Save of every title: %zu titles, %zu reads; reads of one "
                "block header in all, scan and save: at most %zu\n",
                saved, counter->reads, mostPerPosition);
  }

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(MillisecondsToOpenAndScan(argv[1]));
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    // With the default 21 runs the median is times[10], the true middle; an even number, such as
    // 4, gives times[2], the upper of the two middle ones.
    std::printf("Open and scan, warm: median %.1f ms (%.1f-%.1f ms, %d runs, "
                "%zu reads each)\n",
                times[times.size() / 2], times.front(), times.back(), runs,
                parseReads);
  }
  return 0;
}
