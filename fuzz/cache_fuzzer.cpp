// libFuzzer entry point: each input is checked in a save folder inside a
// private scratch folder, which is removed when the fuzzer exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "fuzz/cache_fuzz_harness.h"

namespace {

std::filesystem::path g_jail;

void RemoveJail() {
  std::error_code ignored;
  std::filesystem::remove_all(g_jail, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (g_jail.empty()) {
    g_jail = std::filesystem::temp_directory_path() /
             ("zorva-fuzz-" + std::to_string(getpid()));
    std::filesystem::remove_all(g_jail);
    std::filesystem::create_directories(g_jail);
    std::atexit(RemoveJail);
  }
  zorva::fuzzing::CheckCacheInput(data, size, g_jail);
  return 0;
}
