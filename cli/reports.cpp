#include "cli/reports.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <system_error>

#include "cli/json_writer.h"
#include "cli/shown_text.h"
#include "extract/file_name.h"
#include "extract/output_file.h"
#include "extract/output_folder.h"

namespace zorva {

namespace {

std::string LowerExtension(const std::string& utf8Path) {
  std::string extension =
      std::filesystem::u8path(utf8Path).extension().u8string();
  for (char& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return extension;
}


std::string CsvNumber(const std::optional<double>& value) {
  return value ? Number(*value) : std::string();
}

std::string CsvInteger(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

// The gaps of a joined title as JSON objects, or null when not joined.
std::string GapsJson(const ReportRow& row) {
  if (row.gapList.empty()) return "null";
  std::vector<std::string> gaps;
  for (const auto& gap : row.gapList) {
    gaps.push_back(JsonObject()
                       .Integer("firstPiece", gap.firstMissingPiece)
                       .Integer("missingPieces", gap.missingPieces)
                       .Number("atSeconds", gap.atSeconds)
                       .Number("lostSeconds", gap.secondsLost)
                       .Bool("atEnd", gap.atEnd)
                       .Json());
  }
  return JsonList(gaps);
}

// One row of the JSON report.
// The container of the file written: "mp4", or the title's own format.
std::string WrittenAs(const ReportRow& row) {
  if (row.status != "written") return std::string();
  if (row.mp4) return "mp4";
  const char* format = row.media ? media::FormatName(row.media->format) : nullptr;
  return format ? format : "";
}

std::string RowJson(const ReportRow& row) {
  const media::MediaInfo* info = row.media ? &*row.media : nullptr;
  JsonObject title;
  title.Text("id", row.id).Text("name", row.name).TextOrNull("file", row.file);
  // A path that is not UTF-8 (POSIX paths are bytes) shows with U+FFFD
  // above; its bytes follow, escaped as ids are.
  if (!IsValidUtf8(row.file)) {
    title.Text("fileBytes", EscapedId(row.file, 65001));
  }
  const std::optional<std::uint64_t> none;
  const std::optional<double> unknown;
  title.Text("status", row.status)
      .TextOrNull("reason", row.reason)
      .TextOrNull("format", info ? media::FormatName(info->format) : nullptr)
      .TextOrNull("state", info ? media::StateName(info->state) : nullptr)
      .Integer("bytesWritten", row.status == "written"
                                   ? std::optional<std::uint64_t>(row.bytesWritten)
                                   : none)
      .Integer("totalBytes", info ? info->totalBytes : none)
      .Integer("savedBytes",
               info ? std::optional<std::uint64_t>(info->savedBytes) : none)
      .Number("durationSeconds", info ? info->durationSeconds : unknown)
      .Number("savedSeconds", info ? (row.savedSeconds ? row.savedSeconds
                                                       : info->savedSeconds)
                                   : unknown)
      .Integer("firstMissingPiece", info ? info->firstMissingPiece : none)
      .Value("gaps", GapsJson(row))
      .TextOrNull("writtenAs", WrittenAs(row))
      .TextOrNull("keptBecause", row.keptBecause);
  // Only in a save of several caches: which cache, and for a merged
  // title which cache gave which pieces.
  if (!row.cache.empty()) title.Text("cache", row.cache);
  if (!row.sources.empty()) title.Text("sources", row.sources);
  return title.Json();
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

// A cell whose text came from the cache or the file system. One that
// begins like a formula gets a leading ' so that a spreadsheet shows it
// instead of running it (OWASP's rule for CSV injection).
std::string CsvField(const std::string& raw) {
  std::string text = raw;
  if (!text.empty() && std::string("=+-@\t\r").find(text[0]) !=
                           std::string::npos) {
    text.insert(0, 1, '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool IsReportPath(const std::string& utf8Path) {
  std::string extension = LowerExtension(utf8Path);
  return extension == ".json" || extension == ".csv";
}

bool IsJsonReport(const std::string& utf8Path) {
  return LowerExtension(utf8Path) == ".json";
}

std::string ReportCsv(const std::vector<ReportRow>& rows) {
  std::string out =
      "id,name,file,status,reason,format,state,bytesWritten,totalBytes,"
      "savedBytes,durationSeconds,savedSeconds,firstMissingPiece,gaps,"
      "writtenAs,keptBecause";
  // Only a save of several caches has these columns, so a report of one
  // cache reads as it always did.
  bool several = false;
  for (const ReportRow& row : rows) several = several || !row.cache.empty();
  out += several ? ",cache,sources\r\n" : "\r\n";
  for (const ReportRow& row : rows) {
    const media::MediaInfo* info = row.media ? &*row.media : nullptr;
    const char* format = info ? media::FormatName(info->format) : nullptr;
    out += CsvField(row.id) + "," + CsvField(row.name) + "," +
           CsvField(row.file) + "," + row.status + "," +
           CsvField(row.reason) + "," + (format ? format : "") + "," +
           (info ? media::StateName(info->state) : "") + "," +
           (row.status == "written" ? std::to_string(row.bytesWritten) : "") +
           "," + (info ? CsvInteger(info->totalBytes) : "") + "," +
           (info ? std::to_string(info->savedBytes) : "") + "," +
           (info ? CsvNumber(info->durationSeconds) : "") + "," +
           (info ? CsvNumber(row.savedSeconds ? row.savedSeconds
                                               : info->savedSeconds)
                 : "") +
           "," +
           (info ? CsvInteger(info->firstMissingPiece) : "") + "," +
           CsvField(row.gaps) + "," + WrittenAs(row) + "," +
           CsvField(row.keptBecause) +
           (several ? "," + CsvField(row.cache) + "," + CsvField(row.sources)
                    : std::string()) +
           "\r\n";
  }
  return out;
}

std::string ReportJson(const std::vector<ReportRow>& rows) {
  std::vector<std::string> titles;
  for (const ReportRow& row : rows) titles.push_back(RowJson(row));
  return "{\"titles\": " + JsonLines(titles, 1) + "}\n";
}

std::string ReportText(const std::string& utf8Path,
                       const std::vector<ReportRow>& rows) {
  return IsJsonReport(utf8Path) ? ReportJson(rows) : ReportCsv(rows);
}

std::string WhyReportRefused(const std::filesystem::path& path,
                             const ReportGuard& guard) {
  // Identities follow links, and where the file system ignores case any
  // case of a name finds the same file.
  std::optional<FileIdentity> there = IdentifyFile(path);
  if (there && guard.cache && *there == *guard.cache) {
    return "it is the cache file";
  }
  std::optional<FileIdentity> folder = IdentifyFile(FolderOf(path));
  std::optional<FileIdentity> saveDir = IdentifyFile(guard.saveDir);
  const bool inSaveDir = folder && saveDir && *folder == *saveDir;
  const std::string key = FileNameKey(path.filename().u8string());
  for (const std::string& name : guard.titleNames) {
    if (inSaveDir && FileNameKey(name) == key) {
      return "a title of this save is written there";
    }
    std::optional<FileIdentity> title =
        IdentifyFile(guard.saveDir / std::filesystem::u8path(name));
    if (there && title && *there == *title) {
      return "it leads to a title's file of this save";
    }
  }
  return std::string();
}

bool WriteReport(const std::filesystem::path& path, const std::string& text,
                 const ReportGuard& guard,
                 const std::vector<std::filesystem::path>& written,
                 std::string* error) {
  NameError opened = NameError::kNone;
  std::unique_ptr<OutputFolder> folder =
      OutputFolder::Open(FolderOf(path), &opened, error);
  if (!folder) return false;
  OutputFile output;
  if (output.CreateUnfinished(*folder, error) != NameError::kNone ||
      output.Write(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size(), error) != WriteError::kNone ||
      output.Close(error) != WriteError::kNone) {
    output.Discard();
    return false;
  }
  // Asked again right before the rename: a title's file or a link may have
  // come under the report's name during the save.
  std::string refused = WhyReportRefused(path, guard);
  std::optional<FileIdentity> there = IdentifyFile(path);
  for (const std::filesystem::path& file : written) {
    std::optional<FileIdentity> title = IdentifyFile(file);
    if (refused.empty() && there && title && *there == *title) {
      refused = "it leads to a title's file of this save";
    }
  }
  if (!refused.empty()) {
    output.Discard();
    *error = refused;
    return false;
  }
  if (output.Finish(path.filename().u8string(), /*replace=*/true, error) !=
      NameError::kNone) {
    output.Discard();
    return false;
  }
  return true;
}

}  // namespace zorva
