// The commands on media files already on disk, outside any cache: check
// tells what is wrong with each, repair writes a mended copy of each.
#ifndef ZORVA_CLI_FILE_COMMANDS_H_
#define ZORVA_CLI_FILE_COMMANDS_H_

#include <string>
#include <vector>

namespace zorva {

// Prints each file's verdict, as text or (with `json`) a JSON array.
// Returns 0 when every file is ok, 1 otherwise, 3 when standard output
// could not be written.
int RunCheck(const std::vector<std::string>& files, bool json,
             bool stderrIsTerminal);

struct RepairOptions {
  std::string outDir;
  std::vector<std::string> files;
  bool joinGaps = false;
  bool keepExisting = false;
  bool toMp4 = false;  // FLV of H.264 written as MP4
  std::string report;  // FILE.csv or FILE.json, or empty
  bool stderrIsTerminal = false;  // a progress bar is drawn there
};

// Writes a repaired copy of each file into outDir. Returns 0 when every
// copy was written, 1 when one was not, 2 when outDir is not a folder, 3
// when standard output or the report could not be written.
int RunRepair(const RepairOptions& options);

}  // namespace zorva

#endif  // ZORVA_CLI_FILE_COMMANDS_H_
