// zorva-cache extract: saves titles of a cache into a folder, one line per
// title, and the --report of the save.
#include <cstdio>
#include <filesystem>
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
#include "extract/save_session.h"
#include "extract/title_survey.h"

namespace zorva {

namespace {

// The options extract refuses, as a usage error's exit status.
std::optional<int> RefuseOptions(const Options& options) {
  if (options.operands.size() != 2) {
    return UsageError("extract takes a CACHE and a DIR");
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

// One run of extract on a scanned cache: the titles saved in turn, a line
// for each, and the rows of the report.
class ExtractRun {
 public:
  ExtractRun(const Options& options, ZorvaCacheParser& scanner,
             const std::filesystem::path& saveDir);

  int Run(bool stderrIsTerminal);

 private:
  static SaveOptions SaveOptionsOf(const Options& options);
  // The report never goes over the cache or a file of this save: refused
  // before anything is written, and its name kept from the titles.
  std::optional<int> RefuseReportPath();
  void FailMissing(const std::string& wanted);
  void SaveTitle(const std::string& id, bool stderrIsTerminal);
  ExtractResult WriteTitle(const std::string& id, const std::string& shownId,
                           bool stderrIsTerminal);
  void NoteWritten(const ExtractResult& result, ReportRow* row);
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
  std::vector<ReportRow> rows_;
  std::vector<std::filesystem::path> written_;  // the titles' files
  TitleFactsCache titles_;
  int failures_ = 0;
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

ExtractRun::ExtractRun(const Options& options, ZorvaCacheParser& scanner,
                       const std::filesystem::path& saveDir)
    : options_(options),
      scanner_(scanner),
      survey_(SurveyTitles(scanner)),
      forms_(scanner, options.codePage, survey_),
      ids_(ResolveIds(scanner, forms_, options.ids, survey_, options.all,
                      &missing_)),
      session_(scanner, saveDir, options.codePage, SaveOptionsOf(options)),
      reportGuard_{scanner.CacheIdentity(), saveDir,
                   session_.PlannedFileNames(ids_)},
      titles_(scanner) {}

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

void ExtractRun::NoteWritten(const ExtractResult& result, ReportRow* row) {
  const std::string gaps = GapsText(result);
  std::printf("written  %s  (%s%u pieces, %llu bytes%s%s%s%s)\n",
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
              gaps.c_str());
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
  if (result.ok()) {
    NoteWritten(result, &row);
  } else {
    NoteFailed(shownId, result, &row);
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
  for (const std::string& id : ids_) {
    SaveTitle(id, stderrIsTerminal);
    // Each line as soon as its title is done: it is the record of what
    // was saved if the run is ended.
    CheckStandardOutput();
  }
  const bool reportWritten = WriteReportFile();
  // A failed title wins over a failed report or standard output.
  const int status = FinishOutput(failures_ ? kExitTitleFailed : kExitOk);
  return reportWritten || status != kExitOk ? status : kExitOutputFailed;
}

}  // namespace

int RunExtract(const Options& options, bool stderrIsTerminal) {
  if (std::optional<int> refused = RefuseOptions(options)) return *refused;
  const std::string& cacheArg = options.operands[0];
  const std::string& dirArg = options.operands[1];
  const std::filesystem::path saveDir = std::filesystem::u8path(dirArg);
  std::error_code error;
  if (!std::filesystem::is_directory(saveDir, error)) {
    std::fprintf(stderr, "zorva-cache: %s is not an existing folder\n",
                 TerminalText(dirArg).c_str());
    return kExitUsage;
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
