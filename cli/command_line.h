// What the cache commands share: their options, parsed once for every
// command, the exit statuses and the check of standard output.
#ifndef ZORVA_CLI_COMMAND_LINE_H_
#define ZORVA_CLI_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

#include "extract/file_name.h"

namespace zorva {

// Exit statuses, as --help and the README list them.
constexpr int kExitOk = 0;
constexpr int kExitTitleFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 3;

struct Options {
  std::string command;
  bool help = false;
  bool json = false;
  // A file already in the folder is kept (the title gets the next free
  // number) unless --replace: names come from the cache, and a cache must
  // not choose which of the user's files to replace.
  bool replace = false;
  bool keepExistingGiven = false;  // --keep-existing, which is the default
  bool trim = false;
  std::optional<std::string> report;
  bool all = false;
  bool joinGaps = false;
  // extract of several caches: each title gathered from all of them.
  bool merge = false;
  bool toMp4 = false;  // --to mp4
  // Found from the cache's names unless --codepage gives a number.
  unsigned codePage = DefaultCodePage();
  bool codePageAuto = true;
  bool codePageGiven = false;  // --codepage on the command line
  std::vector<std::string> ids;
  std::vector<std::string> operands;
  std::string out;  // repair's folder
};

// Prints `message` and the usage; returns the usage error's exit status.
int UsageError(const std::string& message);

// The save options that cannot go together (extract, carve --out), as a
// usage error's exit status.
std::optional<int> RefuseSaveOptions(const Options& options);

// Returns an empty string when the options are valid, else the error.
// An option's value is taken as given, even when it starts with '-'.
std::string ParseOptions(const std::vector<std::string>& args,
                         Options* options);

// The worse of two exit statuses, for a command on several caches: a
// failed title (1) first, then a usage error (2), then failed output (3).
int WorseStatus(int a, int b);

// Flushes standard output; the first time it fails, says so on stderr.
void CheckStandardOutput();
// `status`, or the output error's when standard output failed and nothing
// else did: a failed title is what a user must hear of first.
int FinishOutput(int status);

}  // namespace zorva

#endif  // ZORVA_CLI_COMMAND_LINE_H_
