// Replays the inputs the fuzzer once failed on and its seeds, with the
// fuzzer's own checks, so that every build runs them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/cache_fuzz_harness.h"
#include "tests/cache_fixture.h"
#include "tests/hardening/hardening_support.h"

namespace zorva {
namespace {

using test_support::BuildTreePath;
using test_support::TempFolder;

// Runs every file of `folder` through the fuzzer's checks, saving each.
int ReplayFolder(const std::filesystem::path& folder) {
  int replayed = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(item.path().filename().u8string());
    std::ifstream in(item.path(), std::ios::binary);
    std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    TempFolder jail;
    fuzzing::CheckCacheInput(input.data(), input.size(), jail.path(),
                             fuzzing::SaveMode::kAlways);
    ++replayed;
  }
  return replayed;
}

TEST(FuzzRegressionTest, EveryKeptInputPassesTheFuzzersChecks) {
  std::filesystem::path folder = BuildTreePath(ZORVA_FUZZ_REGRESSIONS);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder.u8string();
  EXPECT_GT(ReplayFolder(folder), 0);
}

// The seeds hold hostile names, shrinking files and bad sectors; here they
// run on every platform the tests run on.
TEST(FuzzRegressionTest, EverySeedPassesTheFuzzersChecks) {
  std::filesystem::path folder = BuildTreePath(ZORVA_FUZZ_SEEDS);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder.u8string();
  EXPECT_GT(ReplayFolder(folder), 10);
}

}  // namespace
}  // namespace zorva
