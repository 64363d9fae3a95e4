// Helpers shared by the hostile-input tests: a save folder watched for
// anything written beside it, and payloads of a fixture.
#ifndef ZORVA_TESTS_HARDENING_HARDENING_SUPPORT_H_
#define ZORVA_TESTS_HARDENING_HARDENING_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/byte_source.h"
#include "extract/save_session.h"
#include "tests/cache_fixture.h"
#include "tests/support/test_support.h"

namespace zorva::test_support {

// A save folder inside a folder of its own, so that a file written beside
// it, above it or below it is seen.
class WatchedSave {
 public:
  WatchedSave();
  const std::filesystem::path& dir() const { return dir_; }
  // Everything under the outer folder that is not a regular file directly
  // inside the save folder, as paths relative to the outer folder.
  std::vector<std::string> StrayItems() const;

 private:
  TempFolder outer_;
  std::filesystem::path dir_;
};

// Reads payloads of a fixture through one source (a fixture's own Payload
// copies all its patches on every call).
class PayloadReader {
 public:
  explicit PayloadReader(const CacheFixture& fixture)
      : source_(fixture.ToSource()) {}
  Bytes Payload(std::uint32_t k);

 private:
  std::unique_ptr<ByteSource> source_;
};

}  // namespace zorva::test_support

#endif  // ZORVA_TESTS_HARDENING_HARDENING_SUPPORT_H_
