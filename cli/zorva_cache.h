#ifndef ZORVA_CLI_ZORVA_CACHE_H_
#define ZORVA_CLI_ZORVA_CACHE_H_

#include <string>
#include <vector>

namespace zorva {

// Runs the command line; `args` are UTF-8, without the program name.
// Returns the process exit code.
int RunCommandLine(const std::vector<std::string>& args, bool stderrIsTerminal);

}  // namespace zorva

#endif  // ZORVA_CLI_ZORVA_CACHE_H_
