// Saves every complete title of a cache like `zorva-cache extract`, but with
// each payload handed to write() from a mapping of the cache instead of read
// into the buffer: the benchmark times both ways on the same machine.
//   extract_mapped CACHE DIR
#include <cstdio>
#include <memory>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extract_mapped CACHE DIR\n");
    return 2;
  }
  std::string error;
  auto file = zorva::OpenCacheFile(argv[1], &error,
                                   zorva::PayloadAccess::kMapped);
  if (!file) {
    std::fprintf(stderr, "extract_mapped: %s\n", error.c_str());
    return 2;
  }
  zorva::ZorvaCacheParser scanner(std::move(file));
  scanner.Parse();
  zorva::SaveSession session(scanner, argv[2], 936);
  int failed = 0;
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    if (!entry.complete) continue;
    zorva::ExtractResult result = session.ExtractEntry(entry.id);
    if (!result.ok()) {
      std::fprintf(stderr, "extract_mapped: %s: %s\n", entry.id.c_str(),
                   result.error.c_str());
      failed = 1;
    }
  }
  return failed;
}
