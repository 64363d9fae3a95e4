// The commands on a cache: list prints its titles, extract saves them.
#ifndef ZORVA_CLI_CACHE_COMMANDS_H_
#define ZORVA_CLI_CACHE_COMMANDS_H_

#include "cli/command_line.h"

namespace zorva {

int RunList(const Options& options);
// `stderrIsTerminal`: a progress bar is drawn on stderr while a title is
// written.
int RunExtract(const Options& options, bool stderrIsTerminal);

}  // namespace zorva

#endif  // ZORVA_CLI_CACHE_COMMANDS_H_
