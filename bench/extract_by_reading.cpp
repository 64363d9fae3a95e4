// Saves every complete title of a cache like `zorva-cache extract`, but with
// the payloads read into the buffer instead of handed over from a mapping of
// the cache: the benchmark times both ways on the same machine.
//   extract_by_reading CACHE DIR
#include <cstdio>
#include <memory>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"

namespace {

// The cache file without its views.
class ReadOnlySource : public zorva::ByteSource {
 public:
  explicit ReadOnlySource(std::unique_ptr<zorva::ByteSource> inner)
      : inner_(std::move(inner)) {}
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override {
    return inner_->ReadAt(offset, buffer, count);
  }
  std::uint64_t Size() const override { return inner_->Size(); }

 private:
  std::unique_ptr<zorva::ByteSource> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extract_by_reading CACHE DIR\n");
    return 2;
  }
  std::string error;
  auto file = zorva::OpenCacheFile(argv[1], &error);
  if (!file) {
    std::fprintf(stderr, "extract_by_reading: %s\n", error.c_str());
    return 2;
  }
  zorva::ZorvaCacheParser scanner(
      std::make_unique<ReadOnlySource>(std::move(file)));
  scanner.Parse();
  zorva::SaveSession session(scanner, argv[2], 936);
  int failed = 0;
  for (const zorva::CacheEntry& entry : scanner.entries()) {
    if (!entry.complete) continue;
    zorva::ExtractResult result = session.ExtractEntry(entry.id);
    if (!result.ok()) {
      std::fprintf(stderr, "extract_by_reading: %s: %s\n", entry.id.c_str(),
                   result.error.c_str());
      failed = 1;
    }
  }
  return failed;
}
