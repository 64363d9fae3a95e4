#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "cli/zorva_cache.h"

namespace {

// A standard stream started closed would give its number to the next file
// opened, the cache or a title's file, and messages would land in it. Hold
// the number with /dev/null opened for reading: writes to it fail, so a
// closed standard output is reported like any other that cannot be written.
void HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  // A reader that goes away (`| head -1`) must not end a save half-way:
  // the failed write is reported and every title is still saved.
  signal(SIGPIPE, SIG_IGN);
  // POSIX paths are bytes: they pass through untouched.
  std::vector<std::string> args(argv + 1, argv + argc);
  return zorva::RunCommandLine(args, isatty(2) != 0);
}
