// Faults that need Windows: device names as the cache path.
#include <gtest/gtest.h>

#include "cache/zorva_cache_parser.h"

namespace zorva {
namespace {

TEST(SpecialFileTest, CacheThatIsADeviceIsRefusedAtOnce) {
  for (const char* device : {"NUL", "CON", "C:\\some\\folder\\nul.pgf"}) {
    SCOPED_TRACE(device);
    ZorvaCacheParser scanner{std::filesystem::path(device)};
    EXPECT_FALSE(scanner.Parse());
    EXPECT_FALSE(scanner.OpenError().empty());
    EXPECT_TRUE(scanner.entries().empty());
  }
}

}  // namespace
}  // namespace zorva
