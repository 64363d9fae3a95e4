#include <unistd.h>

#include "cli/zorva_cache.h"

int main(int argc, char** argv) {
  // POSIX paths are bytes: they pass through untouched.
  std::vector<std::string> args(argv + 1, argv + argc);
  return zorva::RunCommandLine(args, isatty(2) != 0);
}
