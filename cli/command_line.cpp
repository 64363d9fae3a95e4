/*
 * Turns the argument list into Options, refuses combinations that cannot be saved, and settles the
 * exit status. ParseOptions prints nothing: it returns an error text, empty on success, while
 * UsageError prints one and gives the status. The output checks share one flag, so a failed
 * standard output is reported once and still counts when FinishOutput settles the final status.
 */
#include "cli/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/help_text.h"
#include "cli/reports.h"
#include "extract/file_name.h"

namespace zorva {

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zorva-cache: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

std::optional<int> RefuseSaveOptions(const Options& options) {
  if (options.report && !IsReportPath(*options.report)) {
    return UsageError("--report takes a file ending in .csv or .json");
  }
  if (options.all && !options.ids.empty()) {
    return UsageError("--all and --id cannot be combined");
  }
  return std::nullopt;
}

int WorseStatus(int a, int b) {
  // Ranks, not the numbers themselves, decide: a failed title outranks a usage error though its
  // status is the lower number. On a tie the first status is kept.
  auto rank = [](int status) {
    return status == kExitTitleFailed ? 3
           : status == kExitUsage     ? 2
           : status == kExitOutputFailed ? 1
                                         : 0;
  };
  return rank(b) > rank(a) ? b : a;
}

std::string ParseOptions(const std::vector<std::string>& args,
                         Options* options) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Steps i past the value, so the loop does not read it again as an argument. The next argument
    // is taken whatever it looks like, dash or not.
    auto value = [&](const char* flag, std::string* out) -> std::string {
      if (i + 1 >= args.size()) return std::string(flag) + " needs a value";
      *out = args[++i];
      return std::string();
    };
    // The first plain word is the command and later ones are operands. "list a -- -b" gives the
    // command list with operands a and -b; a lone "-" is plain too.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (options->command.empty()) options->command = arg;
      else options->operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      // Returns at once, so arguments after it are not checked.
      options->help = true;
      return std::string();
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--keep-existing") {
      options->keepExistingGiven = true;
    } else if (arg == "--replace") {
      options->replace = true;
    } else if (arg == "--trim") {
      options->trim = true;
    } else if (arg == "--report") {
      std::string path;
      std::string error = value("--report", &path);
      if (!error.empty()) return error;
      options->report = path;
    } else if (arg == "--out") {
      std::string error = value("--out", &options->out);
      if (!error.empty()) return error;
    } else if (arg == "--all") {
      options->all = true;
    } else if (arg == "--merge") {
      options->merge = true;
    } else if (arg == "--join-gaps") {
      options->joinGaps = true;
    } else if (arg == "--to") {
      std::string container;
      std::string error = value("--to", &container);
      if (!error.empty()) return error;
      if (container != "mp4" && container != "native") {
        return "--to takes mp4 or native, not " + container;
      }
      options->toMp4 = container == "mp4";
    } else if (arg == "--codepage") {
      std::string text;
      std::string error = value("--codepage", &text);
      if (!error.empty()) return error;
      options->codePageGiven = true;
      // Has to skip the number parsing below. When the option is repeated, the last one decides,
      // as a number clears this flag again.
      if (text == "auto") {
        options->codePageAuto = true;
        continue;
      }
      char* end = nullptr;
      unsigned long number = std::strtoul(text.c_str(), &end, 10);
      // strtoul accepts leading spaces and signs, so the first character must be a digit: "-1" and
      // " 932" are refused. The end test refuses "932x", and the bound is checked before the cast
      // can shorten the number.
      if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' ||
          number > 65535 ||
          !IsSupportedCodePage(static_cast<unsigned>(number))) {
        return "unsupported code page: " + text +
               " (supported: auto, 874, 932, 936, 949, 950, 1250-1258, 65001)";
      }
      options->codePage = static_cast<unsigned>(number);
      options->codePageAuto = false;
    } else if (arg == "--id") {
      std::string id;
      std::string error = value("--id", &id);
      if (!error.empty()) return error;
      options->ids.push_back(id);
    } else {
      return "unknown option: " + arg;
    }
  }
  // Checked after the loop, so the order of the two flags does not matter.
  if (options->replace && options->keepExistingGiven) {
    return "--replace and --keep-existing cannot both be given";
  }
  return std::string();
}

// Standard output carries the results: a failure to write it is an error
// of its own, or a user would take a cut-off list for the whole one. It is
// told once, as soon as it is seen; the command goes on (a save still
// saves every title and writes its report).
namespace {
bool standardOutputFailed = false;
}  // namespace

void CheckStandardOutput() {
  if (standardOutputFailed) return;
  // Cleared so that an old error is not named: if the stream failed earlier and this flush sets
  // nothing, the message says "write error".
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  standardOutputFailed = true;
  std::fprintf(stderr, "zorva-cache: cannot write standard output: %s\n",
               errno ? std::strerror(errno) : "write error");
}

int FinishOutput(int status) {
  CheckStandardOutput();
  // Replaces a success alone; a status that already tells of a failure is kept.
  return standardOutputFailed && status == kExitOk ? kExitOutputFailed
                                                  : status;
}

}  // namespace zorva
