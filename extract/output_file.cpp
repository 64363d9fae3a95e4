#include "extract/output_file.h"

#include <chrono>
#include <cstdint>
#include <random>

#include "extract/file_name.h"

namespace zorva {

namespace {

constexpr char kUnfinishedPrefix[] = ".zorva-";
constexpr char kUnfinishedSuffix[] = ".part";
constexpr std::size_t kRandomDigits = 16;

}  // namespace

std::string UnfinishedFileName() {
  static std::mt19937_64 generator = [] {
    // The clock joins the device's entropy in case a platform's
    // random_device is a fixed sequence; exclusive creation is what keeps
    // two saves apart, the randomness only spares retries.
    std::random_device device;
    std::seed_seq seed{
        device(), device(), device(), device(),
        static_cast<unsigned>(
            std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<unsigned>(
            std::chrono::system_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  std::uint64_t value = generator();
  static const char kHex[] = "0123456789abcdef";
  std::string name = kUnfinishedPrefix;
  for (std::size_t i = 0; i < kRandomDigits; ++i) {
    name += kHex[(value >> (4 * i)) & 0xF];
  }
  return name + kUnfinishedSuffix;
}

bool IsUnfinishedFileName(const std::string& utf8Name) {
  const std::string prefix = kUnfinishedPrefix;
  const std::string suffix = kUnfinishedSuffix;
  if (utf8Name.size() != prefix.size() + kRandomDigits + suffix.size()) {
    return false;
  }
  if (utf8Name.compare(0, prefix.size(), prefix) != 0 ||
      utf8Name.compare(utf8Name.size() - suffix.size(), suffix.size(),
                       suffix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < prefix.size() + kRandomDigits; ++i) {
    char c = utf8Name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool LooksLikeUnfinishedFileName(const std::string& utf8Name) {
  const std::string key = FileNameKey(utf8Name);
  const std::string prefix = kUnfinishedPrefix;
  const std::string suffix = kUnfinishedSuffix;
  return key.size() >= prefix.size() + suffix.size() &&
         key.compare(0, prefix.size(), prefix) == 0 &&
         key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace zorva
