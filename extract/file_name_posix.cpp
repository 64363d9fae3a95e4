#include <errno.h>
#include <iconv.h>

#include <map>
#include <string>

#include "extract/code_page_fixups_posix.h"
#include "extract/file_name.h"

namespace zorva {

namespace {

// One iconv converter per code page, kept for the thread's life: opening
// one costs more than decoding a name.
class Converters {
 public:
  ~Converters() {
    for (const auto& entry : converters_) iconv_close(entry.second);
  }
  // Returns (iconv_t)-1 when iconv lacks the code page.
  iconv_t For(unsigned codePage) {
    auto found = converters_.find(codePage);
    if (found != converters_.end()) return found->second;
    std::string name = "CP" + std::to_string(codePage);
    iconv_t converter = iconv_open("UTF-8", name.c_str());
    converters_[codePage] = converter;
    return converter;
  }

 private:
  std::map<unsigned, iconv_t> converters_;
};

// Converts exactly `size` bytes as one piece of text; false when iconv
// refuses them or needs more.
bool Convert(iconv_t converter, const char* bytes, std::size_t size,
             std::string* utf8) {
  char output[32];
  errno = 0;
  char* in = const_cast<char*>(bytes);
  std::size_t inLeft = size;
  char* out = output;
  std::size_t outLeft = sizeof output;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  bool ok = iconv(converter, &in, &inLeft, &out, &outLeft) !=
                static_cast<std::size_t>(-1) &&
            inLeft == 0;
  // 1255 and 1258 hold a base letter back to combine it with a following
  // mark; Windows never combines, so flush it now.
  ok = ok && iconv(converter, nullptr, nullptr, &out, &outLeft) !=
                 static_cast<std::size_t>(-1);
  if (!ok || out == output) return false;
  utf8->assign(output, static_cast<std::size_t>(out - output));
  return true;
}

bool IsSingleByteCodePage(unsigned codePage) {
  return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

// Windows' character for bytes iconv refuses; its length, or 0.
std::size_t WindowsOnlyCharacter(const unsigned char* bytes, std::size_t size,
                                 unsigned codePage, std::string* utf8) {
  if (size >= 2) {
    unsigned code = bytes[0] << 8 | bytes[1];
    for (const PrivateUseRun& run : kPrivateUseRuns) {
      if (run.codePage == codePage && code >= run.first && code <= run.last) {
        *utf8 = CodePointToUtf8(run.firstPrivateUse + (code - run.first));
        return 2;
      }
    }
  }
  if (codePage == 1255 && bytes[0] == 0xCA) {
    *utf8 = CodePointToUtf8(kHebrewHolamHaserForVav);
    return 1;
  }
  bool controlByte = bytes[0] <= 0x9F;
  if ((IsSingleByteCodePage(codePage) && controlByte) ||
      ((codePage == 932 || codePage == 949) && bytes[0] == 0x80)) {
    *utf8 = CodePointToUtf8(bytes[0]);
    return 1;
  }
  return 0;
}

}  // namespace

unsigned DefaultCodePage() { return 936; }

std::size_t DecodeAnsiCharacter(const char* bytes, std::size_t size,
                                unsigned codePage, std::string* utf8) {
  thread_local Converters converters;
  iconv_t converter = converters.For(codePage);
  if (converter != reinterpret_cast<iconv_t>(-1)) {
    // The code pages are at most two bytes a character.
    for (std::size_t length = 1; length <= 2 && length <= size; ++length) {
      if (Convert(converter, bytes, length, utf8)) return length;
      if (errno != EINVAL) break;
    }
  }
  return WindowsOnlyCharacter(reinterpret_cast<const unsigned char*>(bytes),
                              size, codePage, utf8);
}

bool IsReservedDeviceName(const std::string&) { return false; }

std::string ReplaceTrailingDotsAndSpaces(const std::string& utf8Name) {
  return utf8Name;
}

}  // namespace zorva
