/*
 * Gives a command what it needs before it prints or saves: a scan result, a code page and each
 * title's facts. ScanCache comes first, because the other two read what the scan found. A status
 * from it ends the command; nullopt lets it go on.
 */
#include "cli/cache_titles.h"

#include <cstdio>

#include "cli/command_line.h"
#include "cli/shown_text.h"
#include "extract/title_pieces.h"

namespace zorva {

std::optional<int> ScanCache(ZorvaCacheParser& scanner,
                             const std::string& shownPath) {
  if (!scanner.Parse()) {
    std::fprintf(stderr, "zorva-cache: cannot open cache %s: %s\n",
                 TerminalText(shownPath).c_str(), scanner.OpenError().c_str());
    return kExitUsage;
  }
  switch (scanner.Problem()) {
    case CacheProblem::kEmpty:
    case CacheProblem::kTooSmall:
      std::fprintf(stderr, "zorva-cache: %s: %s\n",
                   TerminalText(shownPath).c_str(),
                   scanner.ProblemText().c_str());
      return kExitTitleFailed;
    case CacheProblem::kIndexUnreadable:
      std::fprintf(stderr, "zorva-cache: %s: %s\n",
                   TerminalText(shownPath).c_str(),
                   scanner.ProblemText().c_str());
      // Without an index, titles can still be found from their head blocks, so the command ends
      // here just when there are none.
      if (scanner.headBlocks().empty()) return kExitTitleFailed;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

CodePageGuess CodePageOf(const Options& options,
                         const ZorvaCacheParser& scanner) {
  if (!options.codePageAuto) return CodePageGuess{options.codePage, false};
  return GuessCodePage(scanner);
}

const TitleFacts& TitleFactsCache::Of(const std::string& id) {
  auto found = facts_.find(id);
  if (found != facts_.end()) return found->second;
  // Map nodes stay put as later ids are added, so references handed out earlier remain good.
  TitleFacts& facts = facts_[id];
  facts.plan = PlanChain(scanner_, id);
  if (facts.plan.entry == nullptr) {
    facts.plan = PlanUnindexedChain(scanner_, id);
  }
  // With no head block, media stays empty, and that answer is kept too.
  if (facts.plan.headBlock != nullptr) {
    facts.media = ReadTitleMedia(scanner_, facts.plan);
  }
  return facts;
}

}  // namespace zorva
