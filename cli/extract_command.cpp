// zorva-cache extract: saves titles of a cache into a folder, one line per
// title, and the --report of the save.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "cli/cache_commands.h"
#include "cli/cache_titles.h"
#include "cli/progress.h"
#include "cli/reports.h"
#include "cli/shown_text.h"
#include "cli/title_texts.h"
#include "extract/cache_merge.h"
#include "extract/save_session.h"
#include "extract/title_survey.h"

namespace zorva {

namespace {

// The options extract refuses, as a usage error's exit status.
std::optional<int> RefuseOptions(const Options& options) {
  if (options.operands.size() < 2) {
    return UsageError("extract takes a CACHE (or several) and a DIR");
  }
  if (options.merge && options.operands.size() < 3) {
    return UsageError("--merge takes two CACHEs or more and a DIR");
  }
  if (options.json) return UsageError("--json is for list");
  return RefuseSaveOptions(options);
}

// The raw ids to extract, each once, in index order whatever the order of
// the --id options (so clashing names are numbered in index order), then
// the unindexed titles asked for (all of them with `all`) in head-block
// order; requested ids that no title has go to `missing`, each once.
std::vector<std::string> ResolveIds(const ZorvaCacheParser& scanner,
                                    const IdForms& ids,
                                    const std::vector<std::string>& wanted,
                                    const TitleSurvey& survey, bool all,
                                    std::vector<std::string>* missing) {
  std::set<std::string> requested(wanted.begin(), wanted.end());
  std::set<std::string> found;
  std::set<std::string> chosen;
  std::vector<std::string> ordered;
  // Without --id a title is taken when `byDefault`.
  auto consider = [&](const std::string& id, bool byDefault) {
    bool selected = byDefault;
    if (!wanted.empty()) {
      std::string shown = ids.Shown(id);
      selected = requested.count(shown) != 0;
      if (selected) found.insert(shown);
    }
    if (selected && chosen.insert(id).second) ordered.push_back(id);
  };
  for (const CacheEntry& entry : scanner.entries()) {
    consider(entry.id, entry.complete);
  }
  for (std::size_t position : survey.unindexed) {
    consider(scanner.headBlocks()[position].id, all);
  }
  std::set<std::string> reported;
  for (const std::string& id : wanted) {
    if (found.count(id) == 0 && reported.insert(id).second) {
      missing->push_back(id);
    }
  }
  return ordered;
}

// What the saves of one command share, whether of one cache or several:
// the report's rows, the files written and the titles that failed.
struct SaveTally {
  std::vector<ReportRow> rows;
  std::vector<std::filesystem::path> written;  // the titles' files
  int failures = 0;
};

// One run of extract on a scanned cache: the titles saved in turn, a line
// for each, and the rows of the report.
class ExtractRun {
 public:
  ExtractRun(const Options& options, ZorvaCacheParser& scanner,
             const std::filesystem::path& saveDir,
             const ExtractLimits& limits = {}, SaveTally* tally = nullptr);

  int Run(bool stderrIsTerminal);

  // For a command of several caches: each run's report check, then its
  // titles, with the report written once by the command.
  std::optional<int> RefuseReportPath();
  void SaveTitles(bool stderrIsTerminal);
  void FailMissing(const std::string& wanted);
  bool HasTitles() const { return !ids_.empty(); }
  const std::vector<std::string>& Missing() const { return missing_; }
  const ReportGuard& Guard() const { return reportGuard_; }
  // Keeps the titles from the names of files an earlier run of the
  // command wrote, even with --replace.
  void ReserveNames(const std::vector<std::filesystem::path>& files);
  // Prints why nothing is saved; false when there is something to save.
  bool SayNothingToSave() const;

 private:
  static SaveOptions SaveOptionsOf(const Options& options);
  void SaveTitle(const std::string& id, bool stderrIsTerminal);
  ExtractResult WriteTitle(const std::string& id, const std::string& shownId,
                           bool stderrIsTerminal);
  // `sources`: where the pieces came from, or empty.
  void NoteWritten(const ExtractResult& result, const std::string& sources,
                   ReportRow* row);
  void NoteFailed(const std::string& shownId, const ExtractResult& result,
                  ReportRow* row);
  // False when the report was asked for and could not be written.
  bool WriteReportFile();

  const Options& options_;
  ZorvaCacheParser& scanner_;
  TitleSurvey survey_;
  IdForms forms_;
  std::vector<std::string> missing_;  // asked for, but no title has them
  std::vector<std::string> ids_;      // to save, in order
  SaveSession session_;
  ReportGuard reportGuard_;
  SaveTally ownTally_;
  SaveTally& tally_;
  std::vector<ReportRow>& rows_;
  std::vector<std::filesystem::path>& written_;
  TitleFactsCache titles_;
  int& failures_;
  std::string cache_;
  std::function<std::string(const std::string&)> sources_;
};

SaveOptions ExtractRun::SaveOptionsOf(const Options& options) {
  SaveOptions saveOptions;
  saveOptions.keepExisting = !options.replace;
  saveOptions.trim = options.trim;
  saveOptions.joinGaps = options.joinGaps;
  saveOptions.container =
      options.toMp4 ? Container::kMp4 : Container::kNative;
  return saveOptions;
}

// `ids` without those `limits` leaves out.
std::vector<std::string> Limited(std::vector<std::string> ids,
                                 const ExtractLimits& limits) {
  if (!limits.only) return ids;
  std::vector<std::string> kept;
  for (std::string& id : ids) {
    if (limits.only->count(id) != 0) kept.push_back(std::move(id));
  }
  return kept;
}

ExtractRun::ExtractRun(const Options& options, ZorvaCacheParser& scanner,
                       const std::filesystem::path& saveDir,
                       const ExtractLimits& limits, SaveTally* tally)
    : options_(options),
      scanner_(scanner),
      survey_(SurveyTitles(scanner)),
      forms_(scanner, options.codePage, survey_),
      ids_(Limited(ResolveIds(scanner, forms_, options.ids, survey_,
                              options.all, &missing_),
                   limits)),
      session_(scanner, saveDir, options.codePage, SaveOptionsOf(options)),
      reportGuard_{scanner.CacheIdentity(), saveDir,
                   session_.PlannedFileNames(ids_)},
      tally_(tally ? *tally : ownTally_),
      rows_(tally_.rows),
      written_(tally_.written),
      titles_(scanner),
      failures_(tally_.failures),
      cache_(limits.cache),
      sources_(limits.sources) {}

void ExtractRun::ReserveNames(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& file : files) {
    session_.ReserveName(file.filename().u8string());
  }
}

std::optional<int> ExtractRun::RefuseReportPath() {
  if (!options_.report) return std::nullopt;
  const std::filesystem::path reportPath =
      std::filesystem::u8path(*options_.report);
  std::string refused = WhyReportRefused(reportPath, reportGuard_);
  if (!refused.empty()) {
    std::fprintf(stderr, "zorva-cache: --report %s is refused: %s\n",
                 TerminalText(*options_.report).c_str(), refused.c_str());
    return kExitUsage;
  }
  std::error_code ignored;
  if (std::filesystem::equivalent(
          reportPath.parent_path().empty() ? "." : reportPath.parent_path(),
          reportGuard_.saveDir, ignored)) {
    session_.ReserveName(reportPath.filename().u8string());
  }
  return std::nullopt;
}

void ExtractRun::FailMissing(const std::string& wanted) {
  std::fprintf(stderr, "failed   %s: no title in the index has this id\n",
               TerminalText(wanted).c_str());
  ReportRow row;
  row.id = wanted;
  row.status = "failed";
  row.reason = "no title in the index has this id";
  rows_.push_back(row);
  ++failures_;
}

ExtractResult ExtractRun::WriteTitle(const std::string& id,
                                     const std::string& shownId,
                                     bool stderrIsTerminal) {
  ExtractProgress progress;
  if (stderrIsTerminal) {
    progress = [&shownId](std::uint64_t done, std::uint64_t total) {
      DrawProgress(shownId, done, total);
      return true;
    };
  }
  ExtractResult result = survey_.IsUnindexed(scanner_, id)
                             ? session_.ExtractUnindexed(id, progress)
                             : session_.ExtractEntry(id, progress);
  if (stderrIsTerminal) ClearProgress();
  return result;
}

void ExtractRun::NoteWritten(const ExtractResult& result,
                             const std::string& sources, ReportRow* row) {
  const std::string gaps = GapsText(result);
  std::printf("written  %s  (%s%u pieces, %llu bytes%s%s%s%s)%s%s\n",
              TerminalText(result.file.u8string()).c_str(),
              ContainerNote(result).c_str(), result.pieces,
              static_cast<unsigned long long>(result.bytes),
              result.trimmed ? ", trimmed" : "",
              result.partial() && result.gaps.empty()
                  ? PartialNote(*result.media, options_.joinGaps).c_str()
                  : "",
              result.endsAtEndOfFile && !result.trimmed
                  ? ", last piece cut at the end of the cache file"
                  : "",
              gaps.c_str(), sources.empty() ? "" : "  ",
              TerminalText(sources).c_str());
  row->file = result.file.u8string();
  written_.push_back(result.file);
  row->status = "written";
  row->bytesWritten = result.bytes;
  row->gaps = gaps;
  if (!row->gaps.empty()) row->gaps.erase(0, 2);  // the leading "; "
  row->gapList = result.gaps;
  row->savedSeconds = result.savedSeconds;
  row->mp4 = result.mp4;
  row->keptBecause = result.keptBecause;
}

void ExtractRun::NoteFailed(const std::string& shownId,
                            const ExtractResult& result, ReportRow* row) {
  row->status = "failed";
  row->reason = result.error;
  std::fprintf(stderr, "failed   %s: %s%s%s\n", shownId.c_str(),
               result.error.c_str(), result.file.empty() ? "" : ": ",
               TerminalText(result.file.u8string()).c_str());
  ++failures_;
}

void ExtractRun::SaveTitle(const std::string& id, bool stderrIsTerminal) {
  const std::string shownId = forms_.Shown(id);
  // Read right before the title is written, so its pieces are read from
  // the disk once: the facts tell a partial title, with or without trim.
  const TitleFacts& facts = titles_.Of(id);
  if (facts.media) session_.UseMedia(id, *facts.media);
  ExtractResult result = WriteTitle(id, shownId, stderrIsTerminal);
  ReportRow row;
  row.id = shownId;
  row.name = facts.plan.entry
                 ? Display(facts.plan.entry->name, options_.codePage)
                 : std::string();
  row.media = result.media ? result.media : facts.media;
  row.cache = cache_;
  if (sources_) row.sources = sources_(id);
  if (result.ok()) {
    NoteWritten(result, row.sources, &row);
  } else {
    NoteFailed(shownId, result, &row);
    if (!row.sources.empty()) {
      std::fprintf(stderr, "         %s\n", TerminalText(row.sources).c_str());
    }
  }
  rows_.push_back(std::move(row));
}

bool ExtractRun::WriteReportFile() {
  if (!options_.report) return true;
  std::string reason;
  if (WriteReport(std::filesystem::u8path(*options_.report),
                  ReportText(*options_.report, rows_), reportGuard_, written_,
                  &reason)) {
    return true;
  }
  std::fprintf(stderr, "zorva-cache: cannot write the report %s: %s\n",
               TerminalText(*options_.report).c_str(), reason.c_str());
  return false;
}

void ExtractRun::SaveTitles(bool stderrIsTerminal) {
  for (const std::string& id : ids_) {
    SaveTitle(id, stderrIsTerminal);
    // Each line as soon as its title is done: it is the record of what
    // was saved if the run is ended.
    CheckStandardOutput();
  }
}

int ExtractRun::Run(bool stderrIsTerminal) {
  if (std::optional<int> refused = RefuseReportPath()) return *refused;
  if (ids_.empty() && options_.ids.empty()) {
    if (!survey_.unindexed.empty() && !options_.all) {
      std::fprintf(stderr,
                   "zorva-cache: no complete title in the index; the cache "
                   "holds %zu title(s) the index lost: --all saves them\n",
                   survey_.unindexed.size());
    } else {
      std::fprintf(stderr, "zorva-cache: no complete title to extract\n");
    }
    return WriteReportFile() ? kExitOk : kExitOutputFailed;
  }
  for (const std::string& wanted : missing_) FailMissing(wanted);
  SaveTitles(stderrIsTerminal);
  const bool reportWritten = WriteReportFile();
  // A failed title wins over a failed report or standard output.
  const int status = FinishOutput(failures_ ? kExitTitleFailed : kExitOk);
  return reportWritten || status != kExitOk ? status : kExitOutputFailed;
}

// One cache of a command of several, scanned.
struct GivenCache {
  std::string arg;
  std::unique_ptr<ByteSource> file;  // its bytes, for a merge
  std::unique_ptr<ZorvaCacheParser> scanner;
};

// The pieces of a merged title by cache, its conflicts and what no cache
// holds, in one line.
std::string SourcesText(const MergedTitle& title,
                        const std::vector<GivenCache>& caches) {
  // A cache by its file name, or by its path as given when another cache
  // has the same file name (a backup copy of cache.pgf is often cache.pgf).
  auto fileName = [&caches](std::size_t cache) {
    return std::filesystem::u8path(caches[cache].arg).filename().u8string();
  };
  auto name = [&caches, &fileName](std::size_t cache) {
    for (std::size_t other = 0; other < caches.size(); ++other) {
      if (other != cache && fileName(other) == fileName(cache)) return caches[cache].arg;
    }
    return fileName(cache);
  };
  auto range = [](std::uint32_t first, std::uint32_t last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
  };
  std::string text = "pieces";
  for (std::size_t i = 0; i < title.ranges.size(); ++i) {
    const MergedRange& part = title.ranges[i];
    text += std::string(i ? ", " : " ") + range(part.first, part.last) +
            " from " + name(part.cache);
  }
  if (title.ranges.empty()) text += ": no first piece starts a stream the media can follow";
  for (const PieceConflict& conflict : title.conflicts) {
    text += "; piece " + std::to_string(conflict.piece) + " differs in";
    for (std::size_t i = 0; i < conflict.caches.size(); ++i) {
      text += (i ? " and " : " ") + name(conflict.caches[i]);
    }
    if (conflict.taken == PieceConflict::kNone) {
      text += ": no copy carries the stream on";
    } else if (conflict.undecided) {
      text += ": each carries the stream on, so the media cannot tell which "
              "is right; taken from " + name(conflict.taken) + " (check the file)";
    } else {
      text += ": taken from " + name(conflict.taken) + ", whose copy carries the stream on";
    }
  }
  if (!title.missing.empty()) {
    text += "; missing in every cache:";
    for (std::size_t i = 0; i < title.missing.size();) {
      std::size_t j = i;
      while (j + 1 < title.missing.size() && title.missing[j + 1] == title.missing[j] + 1) ++j;
      text += (i ? ", " : " ") + range(title.missing[i], title.missing[j]);
      i = j + 1;
    }
  }
  if (title.noRoom) text += "; not merged: more pieces than one cache holds";
  if (title.savedFrom) text += "; saved from " + name(*title.savedFrom) + " alone";
  return text;
}

// A cache in the save folder is never a title's name, even with --replace.
void KeepCachesFromTitles(const std::vector<GivenCache>& caches,
                          const std::filesystem::path& saveDir, ExtractRun& run) {
  std::vector<std::filesystem::path> inFolder;
  for (const GivenCache& cache : caches) {
    const std::filesystem::path path = std::filesystem::u8path(cache.arg);
    std::error_code error;
    const std::filesystem::path folder =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    if (std::filesystem::equivalent(folder, saveDir, error)) inFolder.push_back(path);
  }
  run.ReserveNames(inFolder);
}

// extract of several caches: each cache's titles in turn into one folder
// (numbered across caches), or with --merge each title gathered from all
// of them first; one report for all.
int ExtractSeveral(const Options& options, const std::filesystem::path& saveDir,
                   bool stderrIsTerminal) {
  const std::vector<std::string> args(options.operands.begin(),
                                      options.operands.end() - 1);
  std::vector<GivenCache> caches;
  int status = kExitOk;
  for (const std::string& arg : args) {
    GivenCache cache;
    cache.arg = arg;
    cache.scanner = std::make_unique<ZorvaCacheParser>(std::filesystem::u8path(arg));
    if (std::optional<int> failed = ScanCache(*cache.scanner, arg)) {
      // A cache that cannot be opened stops the command before anything is
      // written; one that holds no cache is told and the others saved.
      if (*failed == kExitUsage) return kExitUsage;
      status = WorseStatus(status, *failed);
      continue;
    }
    std::string error;
    cache.file = OpenCacheFile(std::filesystem::u8path(arg), &error);
    if (!cache.file) {
      std::fprintf(stderr, "zorva-cache: cannot open cache %s: %s\n",
                   TerminalText(arg).c_str(), error.c_str());
      return kExitUsage;
    }
    caches.push_back(std::move(cache));
  }

  // The runs: the merged titles first, then each cache's own.
  struct Part {
    std::string heading;
    ZorvaCacheParser* scanner;
    ExtractLimits limits;
    Options options;
  };
  std::vector<Part> parts;
  CacheMerge merge;
  std::vector<std::unique_ptr<ZorvaCacheParser>> mergedScanners;
  std::vector<std::set<std::string>> mergedIds;
  std::map<std::string, std::string> sources;
  if (options.merge && caches.size() >= 2) {
    std::vector<MergeInput> inputs;
    for (GivenCache& cache : caches) inputs.push_back({cache.scanner.get(), cache.file.get()});
    merge = MergeCaches(inputs);
    std::string from;
    for (std::size_t i = 0; i < caches.size(); ++i) from += (i ? ", " : "") + caches[i].arg;
    mergedIds.resize(merge.containers.size());
    for (const MergedTitle& title : merge.titles) {
      sources[title.id] = SourcesText(title, caches);
      if (title.savedFrom) {
        std::fprintf(stderr, "zorva-cache: %s: %s\n",
                     TerminalText(EscapedId(title.id, options.codePage)).c_str(),
                     TerminalText(sources[title.id]).c_str());
      } else {
        mergedIds[title.container].insert(title.id);
      }
    }
    for (std::size_t i = 0; i < merge.containers.size(); ++i) {
      mergedScanners.push_back(
          std::make_unique<ZorvaCacheParser>(std::move(merge.containers[i])));
      mergedScanners.back()->Parse();
      Part part{"merged from " + from, mergedScanners.back().get(), {}, options};
      part.limits.only = &mergedIds[i];
      part.limits.cache = from;
      part.limits.sources = [&sources](const std::string& id) {
        auto found = sources.find(id);
        return found == sources.end() ? std::string() : found->second;
      };
      parts.push_back(std::move(part));
    }
  }
  for (std::size_t i = 0; i < caches.size(); ++i) {
    Part part{"cache " + caches[i].arg, caches[i].scanner.get(), {}, options};
    part.limits.cache = caches[i].arg;
    if (options.merge && caches.size() >= 2) part.limits.only = &merge.alone[i];
    parts.push_back(std::move(part));
  }

  SaveTally tally;
  std::vector<std::unique_ptr<ExtractRun>> runs;
  for (Part& part : parts) {
    part.options.codePage = CodePageOf(options, *part.scanner).codePage;
    runs.push_back(std::make_unique<ExtractRun>(part.options, *part.scanner, saveDir,
                                                part.limits, &tally));
    KeepCachesFromTitles(caches, saveDir, *runs.back());
    if (std::optional<int> refused = runs.back()->RefuseReportPath()) return *refused;
  }
  // An id asked for is missing when no cache has it.
  std::set<std::string> missing;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::set<std::string> here(runs[i]->Missing().begin(), runs[i]->Missing().end());
    if (i == 0) {
      missing = here;
    } else {
      std::set<std::string> both;
      for (const std::string& id : missing) {
        if (here.count(id)) both.insert(id);
      }
      missing = both;
    }
  }
  bool any = false;
  for (const auto& run : runs) any = any || run->HasTitles();
  if (!any && options.ids.empty()) {
    std::fprintf(stderr, "zorva-cache: no complete title to extract\n");
  }
  if (!runs.empty()) {
    for (const std::string& id : options.ids) {
      if (missing.count(id)) {
        runs[0]->FailMissing(id);
        missing.erase(id);
      }
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i]->HasTitles()) continue;
    std::printf("%s\n", TerminalText(parts[i].heading).c_str());
    runs[i]->ReserveNames(tally.written);
    runs[i]->SaveTitles(stderrIsTerminal);
  }
  bool reportWritten = true;
  if (options.report && !runs.empty()) {
    std::string reason;
    reportWritten = WriteReport(std::filesystem::u8path(*options.report),
                                ReportText(*options.report, tally.rows),
                                runs[0]->Guard(), tally.written, &reason);
    if (!reportWritten) {
      std::fprintf(stderr, "zorva-cache: cannot write the report %s: %s\n",
                   TerminalText(*options.report).c_str(), reason.c_str());
    }
  }
  if (tally.failures) status = WorseStatus(status, kExitTitleFailed);
  status = FinishOutput(status);
  return reportWritten || status != kExitOk ? status : kExitOutputFailed;
}

}  // namespace

int RunExtract(const Options& options, bool stderrIsTerminal) {
  if (std::optional<int> refused = RefuseOptions(options)) return *refused;
  const std::string& cacheArg = options.operands[0];
  const std::string& dirArg = options.operands.back();
  const std::filesystem::path saveDir = std::filesystem::u8path(dirArg);
  std::error_code error;
  if (!std::filesystem::is_directory(saveDir, error)) {
    std::fprintf(stderr, "zorva-cache: %s is not an existing folder\n",
                 TerminalText(dirArg).c_str());
    return kExitUsage;
  }
  if (options.operands.size() > 2) {
    return ExtractSeveral(options, saveDir, stderrIsTerminal);
  }
  ZorvaCacheParser scanner(std::filesystem::u8path(cacheArg));
  if (std::optional<int> failed = ScanCache(scanner, cacheArg)) return *failed;
  return ExtractScanned(options, scanner, saveDir, stderrIsTerminal);
}

int ExtractScanned(const Options& options, ZorvaCacheParser& scanner,
                   const std::filesystem::path& saveDir, bool stderrIsTerminal) {
  Options resolved = options;
  resolved.codePage = CodePageOf(options, scanner).codePage;
  ExtractRun run(resolved, scanner, saveDir);
  return run.Run(stderrIsTerminal);
}

}  // namespace zorva
