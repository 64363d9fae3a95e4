// zorva-cache: reads the command line and hands it to its command (list
// and extract on a cache, check and repair on media files).
#include "cli/zorva_cache.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cache_commands.h"
#include "cli/command_line.h"
#include "cli/file_commands.h"
#include "cli/help_text.h"
#include "cli/reports.h"
#include "extract/file_name.h"

namespace zorva {

namespace {

// check and repair, on media files outside any cache.
int RunFileCommand(const Options& options, bool stderrIsTerminal) {
  // RunCommandLine sends just check and repair here, so anything that is not repair is check.
  const bool repair = options.command == "repair";
  if (options.operands.empty()) {
    return UsageError(options.command + " takes one FILE or more");
  }
  if (options.merge) return UsageError("--merge is for extract");
  if (options.trim || options.all || !options.ids.empty() ||
      options.codePageGiven) {
    return UsageError("--trim, --all, --id and --codepage are for a cache");
  }
  // check writes no files, so options that shape repair's output are refused, while --json passes
  // through as its one setting.
  if (!repair) {
    if (options.joinGaps || options.keepExistingGiven || options.replace ||
        options.report.has_value() ||
        !options.out.empty() || options.toMp4) {
      return UsageError("check takes only --json");
    }
    return RunCheck(options.operands, options.json, stderrIsTerminal);
  }
  if (options.json) return UsageError("--json is for list and check");
  if (options.out.empty()) return UsageError("repair needs --out DIR");
  // Tested before RunRepair starts, so a wrong report ending stops the run before any file is
  // repaired.
  if (options.report && !IsReportPath(*options.report)) {
    return UsageError("--report takes a file ending in .csv or .json");
  }
  RepairOptions repairOptions;
  repairOptions.outDir = options.out;
  repairOptions.files = options.operands;
  repairOptions.joinGaps = options.joinGaps;
  repairOptions.toMp4 = options.toMp4;
  // Keeping existing files is the default, and replace alone turns it off; keepExistingGiven does
  // not alter a repair.
  repairOptions.keepExisting = !options.replace;
  // An empty string stands for no report asked for.
  repairOptions.report = options.report.value_or(std::string());
  repairOptions.stderrIsTerminal = stderrIsTerminal;
  return RunRepair(repairOptions);
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args,
                   bool stderrIsTerminal) {
  Options options;
  std::string error = ParseOptions(args, &options);
  if (!error.empty()) return UsageError(error);
  // Handled before the command is looked at, so help works with a missing or unknown command too.
  if (options.help) {
    std::printf("%s\n%s", kUsage, kHelp);
    return FinishOutput(kExitOk);
  }
  if (options.command == "check" || options.command == "repair") {
    return RunFileCommand(options, stderrIsTerminal);
  }
  if (options.command == "carve") return RunCarve(options, stderrIsTerminal);
  // Must come after check, repair and carve, which deal with --out themselves. Everything below
  // refuses it, so --out with no command gets this message and not "no command given".
  if (!options.out.empty()) return UsageError("--out is for repair and carve");
  if (options.command == "list") return RunList(options);
  if (options.command == "extract") {
    return RunExtract(options, stderrIsTerminal);
  }
  if (options.command.empty()) return UsageError("no command given");
  return UsageError("unknown command: " + options.command);
}

}  // namespace zorva
