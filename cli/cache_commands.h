// The commands on a cache: list prints its titles, extract saves them.
#ifndef ZORVA_CLI_CACHE_COMMANDS_H_
#define ZORVA_CLI_CACHE_COMMANDS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "cli/command_line.h"

namespace zorva {

int RunList(const Options& options);
// `stderrIsTerminal`: a progress bar is drawn on stderr while a title is
// written.
int RunExtract(const Options& options, bool stderrIsTerminal);
// carve: list or save what a disk image or a displaced cache copy holds.
int RunCarve(const Options& options, bool stderrIsTerminal);

// What carve adds to a listing: where each title's pieces were found.
struct ListAdditions {
  // More members of a title's JSON object: each a key and a JSON value.
  std::function<std::vector<std::pair<std::string, std::string>>(
      const std::string& id)>
      titleFields;
  // Lines printed after the table.
  std::function<void()> afterTable;
  // The offset a block of the container listed was found at.
  std::function<std::uint64_t(std::uint32_t)> blockOffset;
};

// What one run of extract among several saves, and what it adds to each
// title's line and report row.
struct ExtractLimits {
  // The raw ids the run may save; null for every one it would.
  const std::set<std::string>* only = nullptr;
  // The cache named on each report row (a save of several caches).
  std::string cache;
  // Where a title's pieces came from, for its line and row; empty for none.
  std::function<std::string(const std::string& id)> sources;
};

// list and extract on a container already scanned.
int ListScanned(ZorvaCacheParser& scanner, const Options& options,
                const ListAdditions* additions);
int ExtractScanned(const Options& options, ZorvaCacheParser& scanner,
                   const std::filesystem::path& saveDir, bool stderrIsTerminal);

}  // namespace zorva

#endif  // ZORVA_CLI_CACHE_COMMANDS_H_
