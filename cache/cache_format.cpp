/*
 * Finds a title's name inside a URL field with two scans, both bounded by kUrlReadSize.
 */
#include "cache/cache_format.h"

namespace zorva {

std::string CutTitleName(const unsigned char* urlField) {
  std::size_t slash = kNameSearchStart;
  while (slash < kUrlReadSize && urlField[slash] != '/') ++slash;
  if (slash == kUrlReadSize) return std::string();
  // In "abcdefg/xy?z" the slash is at 7, begin is 8, end stops at 10: "xy".
  std::size_t begin = slash + 1;
  std::size_t end = begin;
  while (end < kUrlReadSize && urlField[end] != '?' && urlField[end] != 0) {
    ++end;
  }
  return std::string(reinterpret_cast<const char*>(urlField) + begin,
                     end - begin);
}

}  // namespace zorva
