// What list and extract read of a cache before they print or save: the
// scan, with its failure told, and each title's chain and media facts.
#ifndef ZORVA_CLI_CACHE_TITLES_H_
#define ZORVA_CLI_CACHE_TITLES_H_

#include <map>
#include <optional>
#include <string>

#include "cache/zorva_cache_parser.h"
#include "cli/command_line.h"
#include "extract/chain_search.h"
#include "extract/code_page_guess.h"
#include "media/media_reader.h"

namespace zorva {

// Scans the cache; when it cannot be read, says why and gives the exit
// status: 2 when it cannot be opened, 1 when it holds no cache (empty, too
// small, an index that cannot be read, and no first piece in it).
std::optional<int> ScanCache(ZorvaCacheParser& scanner,
                             const std::string& shownPath);

// The code page the scanned cache's ids and names are read in: the one
// --codepage gives, else the one they were found to be written in
// (`fromTexts` false when given, or when they are ASCII alone).
CodePageGuess CodePageOf(const Options& options,
                         const ZorvaCacheParser& scanner);

// One title's chain and media facts, read once per command: reading the
// facts of a partial or unknown-length title reads every piece present.
struct TitleFacts {
  ChainPlan plan;
  std::optional<media::MediaInfo> media;
};

class TitleFactsCache {
 public:
  explicit TitleFactsCache(ZorvaCacheParser& scanner) : scanner_(scanner) {}

  // Indexed or not: a first piece whose id has no index entry is a title
  // the index lost.
  const TitleFacts& Of(const std::string& id);

 private:
  ZorvaCacheParser& scanner_;
  std::map<std::string, TitleFacts> facts_;
};

}  // namespace zorva

#endif  // ZORVA_CLI_CACHE_TITLES_H_
