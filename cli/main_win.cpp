#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/zorva_cache.h"

namespace {

// UTF-16 to UTF-8 is lossless, so paths with characters outside the ANSI
// code page survive the trip back to UTF-16 in the file layer.
std::string ToUtf8(const wchar_t* wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr,
                                   nullptr);
  if (length <= 1) return std::string();
  std::string utf8(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr,
                      nullptr);
  return utf8;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));
  return zorva::RunCommandLine(args, _isatty(_fileno(stderr)) != 0);
}
