#ifndef ZORVA_CLI_HELP_TEXT_H_
#define ZORVA_CLI_HELP_TEXT_H_

namespace zorva {

// The commands' forms, printed with a usage error and before the help.
extern const char kUsage[];
// What each command does, its options and exit statuses.
extern const char kHelp[];

}  // namespace zorva

#endif  // ZORVA_CLI_HELP_TEXT_H_
