// The --report file of a save: one row per requested title, as CSV or JSON,
// written like a title (an unfinished file first, named once whole) and
// never over the cache or a file the save writes.
#ifndef ZORVA_CLI_REPORTS_H_
#define ZORVA_CLI_REPORTS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cache/byte_source.h"
#include "extract/save_session.h"
#include "media/media_reader.h"

namespace zorva {

// One row of a report.
struct ReportRow {
  std::string id;      // as shown
  std::string name;    // UTF-8
  std::string file;    // the platform's path as UTF-8 (bytes on POSIX); empty when none was written
  std::string status;  // "written" or "failed"
  std::string reason;
  std::uint64_t bytesWritten = 0;
  std::optional<media::MediaInfo> media;
  std::string gaps;  // the gaps a joined title stepped over, in words
  decltype(ExtractResult::gaps) gapList;  // the same, for JSON
  std::optional<double> savedSeconds;  // what a joined file holds
  bool mp4 = false;          // written as MP4
  std::string keptBecause;   // asked for as MP4, kept in its format: why
  // A save of several caches: the cache the title came from (for a merged
  // title, the caches), and which pieces each gave, any conflict and the
  // pieces missing in all of them. Empty for a save of one cache.
  std::string cache;
  std::string sources;
};

// A report path ends in .csv or .json (any case).
bool IsReportPath(const std::string& utf8Path);
bool IsJsonReport(const std::string& utf8Path);

std::string ReportCsv(const std::vector<ReportRow>& rows);
// A CSV cell of text from the cache or the file system: quoted where needed,
// with a leading ' where it begins like a formula.
std::string CsvField(const std::string& raw);
std::string ReportJson(const std::vector<ReportRow>& rows);
// The report in the form its path's extension names.
std::string ReportText(const std::string& utf8Path,
                       const std::vector<ReportRow>& rows);

// Where a report may not go: the cache, and the files of the save.
struct ReportGuard {
  std::optional<FileIdentity> cache;
  std::filesystem::path saveDir;
  // The names (UTF-8) the save's titles get in saveDir.
  std::vector<std::string> titleNames;
};

// Why the report may not be written at `path`, or empty when it may: it
// leads to the cache (its name in any case the file system ignores, a link,
// a hard link) or to a file of the save (the same name in the save folder,
// or a link to it). Asked before anything is written.
std::string WhyReportRefused(const std::filesystem::path& path,
                             const ReportGuard& guard);

// Writes `text` at `path` through an unfinished file in the same folder,
// checked against `guard` once more right before it gets its name and with
// `written` (the titles' files) as well. False with `error` set when it was
// not written; nothing is left behind then.
bool WriteReport(const std::filesystem::path& path, const std::string& text,
                 const ReportGuard& guard,
                 const std::vector<std::filesystem::path>& written,
                 std::string* error);

}  // namespace zorva

#endif  // ZORVA_CLI_REPORTS_H_
