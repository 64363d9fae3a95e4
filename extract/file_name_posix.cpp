#include <errno.h>
#include <iconv.h>

#include <string>

#include "extract/file_name.h"

namespace zorva {

namespace {

std::string IconvName(unsigned codePage) {
  if (codePage == 65001) return "UTF-8";
  if (codePage == 20127) return "ASCII";
  return "CP" + std::to_string(codePage);
}

}  // namespace

unsigned DefaultCodePage() { return 936; }

bool IsSupportedCodePage(unsigned codePage) {
  iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(converter);
  return true;
}

std::string CodePageToUtf8(const std::string& bytes, unsigned codePage,
                           const std::string& replacement) {
  iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    // Unknown code page: keep ASCII, replace the rest.
    std::string ascii;
    for (char byte : bytes) {
      if (static_cast<unsigned char>(byte) < 0x80) ascii += byte;
      else ascii += replacement;
    }
    return ascii;
  }
  std::string utf8;
  char output[256];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* out = output;
    std::size_t outLeft = sizeof output;
    std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    utf8.append(output, static_cast<std::size_t>(out - output));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL (a sequence cut off by the end): skip one byte.
      utf8 += replacement;
      ++in;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return utf8;
}

bool IsReservedDeviceName(const std::string&) { return false; }

std::string ReplaceTrailingDotsAndSpaces(const std::string& utf8Name) {
  return utf8Name;
}

}  // namespace zorva
