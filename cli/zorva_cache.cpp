#include "cli/zorva_cache.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "cli/file_commands.h"
#include "cli/media_file.h"
#include "cli/reports.h"
#include "extract/save_session.h"
#include "extract/file_name.h"
#include "extract/output_file.h"
#include "media/media_reader.h"
#include "extract/title_pieces.h"
#include "extract/title_survey.h"

namespace zorva {

namespace {

// Exit statuses, as --help and the README list them.
constexpr int kExitOk = 0;
constexpr int kExitTitleFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 3;

const char kUsage[] =
    "Usage:\n"
    "  zorva-cache list [--json] [--codepage CP] [--] CACHE\n"
    "  zorva-cache extract [--codepage CP] [--keep-existing] [--trim]\n"
    "                      [--join-gaps] [--report FILE.csv|FILE.json]\n"
    "                      [--id ID... | --all] [--] CACHE DIR\n"
    "  zorva-cache check [--json] [--] FILE...\n"
    "  zorva-cache repair [--join-gaps] [--keep-existing]\n"
    "                     [--report FILE.csv|FILE.json] --out DIR [--] FILE...\n"
    "  zorva-cache --help\n";

const char kHelp[] =
    "Recovers the media files (RealMedia, ASF, FLV) held in a .pgf video\n"
    "cache container. The cache file is only read, never changed.\n"
    "\n"
    "list      Prints one row per title the cache's index names, in index\n"
    "          order: status, id, the stream's format, its real size in MiB\n"
    "          and duration as its own header gives them, how much of it a\n"
    "          save holds, and its name. A title is complete when its first\n"
    "          piece is in the cache; only complete titles can be extracted.\n"
    "          SAVED is 100% when the cache holds the whole stream, a share\n"
    "          such as 31% (12.0 of 40.0 s) when a piece of it is missing,\n"
    "          and \"unknown\" when the stream does not say how long it is.\n"
    "          Titles the index lost (a first piece whose id has no index\n"
    "          entry) follow as \"unindexed\", named by the file extract\n"
    "          would write. --json prints {\"entries\": [...],\n"
    "          \"headBlocks\": [...], \"orphanPieces\": [...]} instead;\n"
    "          each entry has a \"media\" object.\n"
    "\n"
    "extract   Writes the titles with the given ids (without --id: every\n"
    "          complete title of the index; with --all: unindexed titles\n"
    "          too) into the existing folder DIR, one file per title, in\n"
    "          index order, unindexed titles after, by chaining its 2 MiB\n"
    "          pieces in piece order. An unindexed title is saved as its id\n"
    "          with .rm, .asf or .flv. Prints one line per title written on stdout; a title\n"
    "          that fails is named on stderr with the reason, and leaves no\n"
    "          file under its name. A title that holds only part of its\n"
    "          stream is written and its line says how much it holds.\n"
    "\n"
    "check     Reads FLV, ASF and RealMedia files already on disk (known by\n"
    "          their content, whatever their names) and prints for each its\n"
    "          format, the duration and size its header declares against\n"
    "          what it really holds (the end and time of its last whole tag\n"
    "          or packet), the bytes after the stream's end, each damaged\n"
    "          stretch (its offset, size and media time), jumps in the\n"
    "          timeline over a second, whether its seek index points at\n"
    "          keyframes, and a verdict: ok, trailing bytes, truncated,\n"
    "          damaged, no index or not media. --json prints a JSON array,\n"
    "          one object per file: file, format, verdict, declaredSeconds,\n"
    "          realSeconds, declaredBytes, realBytes, trailingBytes,\n"
    "          damaged ([{offset, bytes, atSeconds}]) and index (none, valid\n"
    "          or invalid). Exit 0 when every file is ok, else 1.\n"
    "\n"
    "repair    Writes a repaired copy of each FILE into the existing folder\n"
    "          DIR, under the file's own name (never in place: a name that\n"
    "          leads to an input gets the next number). The copy is cut\n"
    "          after the stream's last whole tag or packet; a cut copy gets\n"
    "          its header's sizes, counts and duration set to what was\n"
    "          written and its seek index rebuilt. A damaged file ends\n"
    "          before its first damage unless --join-gaps. A whole stream\n"
    "          is copied byte for byte (its stale bytes left out), and a file\n"
    "          that needs nothing is copied unchanged. Prints one line\n"
    "          per file saying what was done; a file that cannot be repaired\n"
    "          (not media, a damaged header) is named on stderr.\n"
    "\n"
    "Options:\n"
    "  --codepage CP    Windows code page the cache's ids and names are\n"
    "                   written in: 874, 932, 936, 949, 950, 1250-1258 or\n"
    "                   65001 (default 936, simplified Chinese; on Windows\n"
    "                   the system's ANSI code page when it is one of these).\n"
    "  --id ID          Title id to extract, as list shows it; repeat for\n"
    "                   several. In ids, \\xHH stands for a byte that is a\n"
    "                   control character or does not decode, \\\\ for \\.\n"
    "  --keep-existing  A file already in DIR is kept: the title gets the\n"
    "                   next free number instead of replacing it.\n"
    "  --all            Extract every complete title, unindexed ones too.\n"
    "  --join-gaps      A title with missing pieces goes on after each gap\n"
    "                   with its next pieces in the cache: the stream is cut\n"
    "                   after its last whole packet or tag before the gap and\n"
    "                   resumed at the first one after it that checks out,\n"
    "                   and its header's length, counts and duration are\n"
    "                   corrected. The written line names each gap with its\n"
    "                   first missing piece and the seconds it lost. Without\n"
    "                   it a title ends at its first missing piece. For\n"
    "                   repair: damaged stretches are skipped the same way,\n"
    "                   the stream resumed at the first units after each\n"
    "                   that check out, and the times after each moved back\n"
    "                   by the media lost in it.\n"
    "  --json           Machine-readable output for list and check.\n"
    "  --out DIR        The folder repair writes its copies into.\n"
    "  --trim           Cut each file at its stream's true end instead of\n"
    "                   writing whole 2 MiB pieces; a title with a missing\n"
    "                   piece is cut after its last whole packet or tag\n"
    "                   before the gap and its header's length fields are\n"
    "                   set to what was saved.\n"
    "  --report FILE    Also write one row per title (id, name, file, state,\n"
    "                   sizes, seconds, first missing piece, status) to\n"
    "                   FILE, as CSV or JSON by its extension. FILE may not\n"
    "                   be the cache nor a title's file of this save. For\n"
    "                   repair, one row per file (file, output, status,\n"
    "                   verdict, format, sizes, seconds, what was done).\n"
    "  --               Ends the options: what follows is CACHE and DIR.\n"
    "\n"
    "File names: the title's name from the index, with each of \\ / : * ? \"\n"
    "< > | replaced by '_' and bytes that are not valid in the code page\n"
    "replaced by '_'. A name that is empty, \".\" or \"..\" becomes the id with\n"
    ".rm, .asf or .flv. On Windows, a device name (CON, NUL, COM1, ...) gets a\n"
    "leading '_'. When two titles of one run would get the same name, the\n"
    "later gets \" (2)\" (or the next free number) before its extension. Files\n"
    "already in DIR with the same name are replaced, unless --keep-existing.\n"
    "\n"
    "Exit status:\n"
    "  0  every requested title was written completely\n"
    "  1  a title failed (an id that is not in the cache, or an incomplete\n"
    "     title, counts as failed), or CACHE is no cache (empty, too small,\n"
    "     an index that cannot be read)\n"
    "  2  a usage error, a cache that cannot be opened, a DIR that is not\n"
    "     a folder, or a --report that leads to the cache or a title's file\n"
    "  3  standard output or the report could not be written (for example\n"
    "     a full disk, or a pipe closed early); titles are still saved\n";

struct Options {
  std::string command;
  bool help = false;
  bool json = false;
  bool keepExisting = false;
  bool trim = false;
  std::optional<std::string> report;
  bool all = false;
  bool joinGaps = false;
  unsigned codePage = DefaultCodePage();
  std::vector<std::string> ids;
  std::vector<std::string> operands;
  std::string out;  // repair's folder
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zorva-cache: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// Returns an empty string when the options are valid, else the error.
// An option's value is taken as given, even when it starts with '-'.
std::string ParseOptions(const std::vector<std::string>& args,
                         Options* options) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* flag, std::string* out) -> std::string {
      if (i + 1 >= args.size()) return std::string(flag) + " needs a value";
      *out = args[++i];
      return std::string();
    };
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (options->command.empty()) options->command = arg;
      else options->operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      options->help = true;
      return std::string();
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--keep-existing") {
      options->keepExisting = true;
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
    } else if (arg == "--join-gaps") {
      options->joinGaps = true;
    } else if (arg == "--codepage") {
      std::string text;
      std::string error = value("--codepage", &text);
      if (!error.empty()) return error;
      char* end = nullptr;
      unsigned long number = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' ||
          number > 65535 ||
          !IsSupportedCodePage(static_cast<unsigned>(number))) {
        return "unsupported code page: " + text +
               " (supported: 874, 932, 936, 949, 950, 1250-1258, 65001)";
      }
      options->codePage = static_cast<unsigned>(number);
    } else if (arg == "--id") {
      std::string id;
      std::string error = value("--id", &id);
      if (!error.empty()) return error;
      options->ids.push_back(id);
    } else {
      return "unknown option: " + arg;
    }
  }
  return std::string();
}

// Standard output carries the results: a failure to write it is an error
// of its own, or a user would take a cut-off list for the whole one. It is
// told once, as soon as it is seen; the command goes on (a save still
// saves every title and writes its report).
bool standardOutputFailed = false;

void CheckStandardOutput() {
  if (standardOutputFailed) return;
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  standardOutputFailed = true;
  std::fprintf(stderr, "zorva-cache: cannot write standard output: %s\n",
               errno ? std::strerror(errno) : "write error");
}

int FinishOutput(int status) {
  CheckStandardOutput();
  return standardOutputFailed ? kExitOutputFailed : status;
}

std::string JsonKind(media::MediaFormat kind) {
  if (kind == media::MediaFormat::kNone) return "null";
  return JsonString(media::FormatName(kind));
}

// Display text: invalid bytes become U+FFFD.
std::string Display(const std::string& bytes, unsigned codePage) {
  return CodePageToUtf8(bytes, codePage, "\xEF\xBF\xBD");
}

// Text for the terminal: control characters from a cache (C0, DEL and the
// C1 range) could move the cursor or retitle the window, so they show as '?'.
std::string Printable(const std::string& utf8) { return TerminalText(utf8); }

bool IsControlCharacter(const std::string& utf8) {
  unsigned char first = static_cast<unsigned char>(utf8[0]);
  if (first < 0x20 || first == 0x7F) return true;
  return utf8.size() == 2 && first == 0xC2 &&
         static_cast<unsigned char>(utf8[1]) <= 0x9F;
}

// The shown form of an id: its text, with "\xHH" for each byte of a control
// character or of bytes that do not decode, and "\\" for '\', so that it can
// be typed back and never shows two ids alike. `escapeAll` escapes every
// byte above 0x7F as well.
std::string EscapedId(const std::string& id, unsigned codePage,
                      bool escapeAll) {
  std::string shown;
  for (const DecodedCharacter& character : DecodeCodePage(id, codePage)) {
    if (character.valid && character.utf8 == "\\") {
      shown += "\\\\";
    } else if (character.valid && !IsControlCharacter(character.utf8) &&
               !(escapeAll && character.utf8[0] & 0x80)) {
      shown += character.utf8;
    } else {
      for (unsigned char byte : character.bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
      }
    }
  }
  return shown;
}

// The ids of one cache as list shows them and --id takes them. A code page
// with two codes for one character (950 has a few) would show two ids
// alike; those ids show every byte above 0x7F escaped instead.
class IdForms {
 public:
  IdForms(ZorvaCacheParser& scanner, unsigned codePage,
          const TitleSurvey& survey)
      : codePage_(codePage) {
    std::map<std::string, std::set<std::string>> idsByForm;
    for (const CacheEntry& entry : scanner.entries()) {
      idsByForm[EscapedId(entry.id, codePage, false)].insert(entry.id);
    }
    for (const HeadBlock& head : scanner.headBlocks()) {
      idsByForm[EscapedId(head.id, codePage, false)].insert(head.id);
    }
    for (const OrphanPieces& orphan : survey.orphanPieces) {
      idsByForm[EscapedId(orphan.id, codePage, false)].insert(orphan.id);
    }
    for (const auto& form : idsByForm) {
      if (form.second.size() > 1) {
        sharedForm_.insert(form.second.begin(), form.second.end());
      }
    }
  }

  std::string Shown(const std::string& id) const {
    return EscapedId(id, codePage_, sharedForm_.count(id) != 0);
  }

 private:
  unsigned codePage_;
  std::set<std::string> sharedForm_;
};

// One title's chain and media facts, read once per command: reading the
// facts of a partial or unknown-length title reads every piece present.
struct TitleFacts {
  ChainPlan plan;
  std::optional<media::MediaInfo> media;
};

class TitleFactsCache {
 public:
  explicit TitleFactsCache(ZorvaCacheParser& scanner) : scanner_(scanner) {}

  const TitleFacts& Of(const std::string& id) {
    auto found = facts_.find(id);
    if (found != facts_.end()) return found->second;
    TitleFacts& facts = facts_[id];
    facts.plan = PlanChain(scanner_, id);
    // A first piece whose id has no index entry: a title the index lost.
    if (facts.plan.entry == nullptr) {
      facts.plan = PlanUnindexedChain(scanner_, id);
    }
    if (facts.plan.headBlock != nullptr) {
      facts.media = ReadTitleMedia(scanner_, facts.plan);
    }
    return facts;
  }

 private:
  ZorvaCacheParser& scanner_;
  std::map<std::string, TitleFacts> facts_;
};

std::string MediaJson(const std::optional<media::MediaInfo>& info) {
  if (!info) return "null";
  const char* format = media::FormatName(info->format);
  return std::string("{\"format\": ") +
         (format ? JsonString(format) : std::string("null")) +
         ", \"totalBytes\": " + JsonInteger(info->totalBytes) +
         ", \"durationSeconds\": " + JsonNumber(info->durationSeconds) +
         ", \"live\": " + (info->live ? "true" : "false") +
         ", \"piecesNeeded\": " + JsonInteger(info->piecesNeeded) +
         ", \"firstMissingPiece\": " + JsonInteger(info->firstMissingPiece) +
         ", \"savedBytes\": " + std::to_string(info->savedBytes) +
         ", \"savedSeconds\": " + JsonNumber(info->savedSeconds) +
         ", \"state\": " + JsonString(media::StateName(info->state)) + "}";
}

std::string Mib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f",
                static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The stream's real length: declared, or, when it says none, where the
// walk found its end.
std::uint64_t RealBytes(const media::MediaInfo& info) {
  return info.totalBytes ? *info.totalBytes : info.savedBytes;
}

// How much a save holds: "100%", "31% (12.0 of 40.0 s)", or "unknown"
// when the stream gives no length. A partial title never shows 100%.
std::string Coverage(const media::MediaInfo& info) {
  if (info.state == media::MediaState::kComplete) return "100%";
  if (info.state == media::MediaState::kUnknown) return "unknown";
  double part = 0;
  double whole = 0;
  std::string unit;
  if (info.savedSeconds && info.durationSeconds && *info.durationSeconds > 0) {
    part = *info.savedSeconds;
    whole = *info.durationSeconds;
    unit = Seconds(part) + " of " + Seconds(whole) + " s";
  } else if (info.totalBytes) {
    part = static_cast<double>(info.savedBytes);
    whole = static_cast<double>(*info.totalBytes);
    unit = Mib(info.savedBytes) + " of " + Mib(RealBytes(info)) + " MiB";
  } else {
    // A stream of unknown length, with a gap: only what lies before it.
    return "the part before a gap (" + Mib(info.savedBytes) + " MiB" +
           (info.savedSeconds ? ", " + Seconds(*info.savedSeconds) + " s" : "") +
           ")";
  }
  int percent = whole > 0 ? static_cast<int>(100.0 * part / whole) : 0;
  percent = std::max(0, std::min(percent, 99));
  return std::to_string(percent) + "% (" + unit + ")";
}

// Scans the cache; when it cannot be read, says why and gives the exit
// status: 2 when it cannot be opened, 1 when it holds no cache (empty, too
// small, an index that cannot be read, and no first piece in it).
std::optional<int> Parse(ZorvaCacheParser& scanner,
                         const std::string& shownPath) {
  if (!scanner.Parse()) {
    std::fprintf(stderr, "zorva-cache: cannot open cache %s: %s\n",
                 Printable(shownPath).c_str(), scanner.OpenError().c_str());
    return kExitUsage;
  }
  switch (scanner.Problem()) {
    case CacheProblem::kEmpty:
    case CacheProblem::kTooSmall:
      std::fprintf(stderr, "zorva-cache: %s: %s\n",
                   Printable(shownPath).c_str(), scanner.ProblemText().c_str());
      return kExitTitleFailed;
    case CacheProblem::kIndexUnreadable:
      std::fprintf(stderr, "zorva-cache: %s: %s\n",
                   Printable(shownPath).c_str(), scanner.ProblemText().c_str());
      if (scanner.headBlocks().empty()) return kExitTitleFailed;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string JsonNumbers(const std::vector<std::uint32_t>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(numbers[i]);
  }
  return out + "]";
}

void PrintListJson(ZorvaCacheParser& scanner, TitleFactsCache& titles,
                   const IdForms& ids, unsigned codePage,
                   const TitleSurvey& survey) {
  const auto& entries = scanner.entries();
  const auto& heads = scanner.headBlocks();
  std::string out = "{\"entries\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& entry = entries[i];
    media::MediaFormat kind = media::MediaFormat::kNone;
    if (entry.complete && entry.headBlock >= 0) {
      kind = heads[static_cast<std::size_t>(entry.headBlock)].kind;
    }
    std::size_t pieces = 0;
    std::uint64_t bytes = 0;
    std::optional<media::MediaInfo> info;
    if (entry.complete) {
      const TitleFacts& facts = titles.Of(entry.id);
      pieces = facts.plan.blocks.size();
      bytes = facts.plan.bytes;
      info = facts.media;
    }
    out += i ? ",\n  " : "\n  ";
    out += "{\"id\": " + JsonString(ids.Shown(entry.id)) +
           ", \"name\": " + JsonString(Display(entry.name, codePage)) +
           ", \"complete\": " + (entry.complete ? "true" : "false") +
           ", \"kind\": " + JsonKind(kind) +
           ", \"pieces\": " + std::to_string(pieces) +
           ", \"bytes\": " + std::to_string(bytes) +
           ", \"indexed\": true, \"piecesPresent\": " +
           JsonNumbers(survey.PiecesPresent(entry.id)) +
           ", \"media\": " + MediaJson(info) + "}";
  }
  for (std::size_t i = 0; i < survey.unindexed.size(); ++i) {
    const HeadBlock& head = heads[survey.unindexed[i]];
    const TitleFacts& facts = titles.Of(head.id);
    const ChainPlan& plan = facts.plan;
    out += i || !entries.empty() ? ",\n  " : "\n  ";
    out += "{\"id\": " + JsonString(ids.Shown(head.id)) +
           ", \"name\": null, \"complete\": true, \"kind\": " +
           JsonKind(head.kind) +
           ", \"pieces\": " + std::to_string(plan.blocks.size()) +
           ", \"bytes\": " + std::to_string(plan.bytes) +
           ", \"indexed\": false, \"piecesPresent\": " +
           JsonNumbers(survey.PiecesPresent(head.id)) +
           ", \"media\": " + MediaJson(facts.media) + "}";
  }
  out += entries.empty() && survey.unindexed.empty()
             ? "],\n \"headBlocks\": ["
             : "\n ],\n \"headBlocks\": [";
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const HeadBlock& head = heads[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"id\": " + JsonString(ids.Shown(head.id)) +
           ", \"piece\": " + std::to_string(head.piece) +
           ", \"offset\": " + std::to_string(head.offset) +
           ", \"kind\": " + JsonKind(head.kind) + "}";
  }
  out += heads.empty() ? "],\n \"orphanPieces\": [" : "\n ],\n \"orphanPieces\": [";
  for (std::size_t i = 0; i < survey.orphanPieces.size(); ++i) {
    const OrphanPieces& orphan = survey.orphanPieces[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"id\": " + JsonString(ids.Shown(orphan.id)) +
           ", \"pieces\": " + JsonNumbers(orphan.pieces) +
           ", \"bytes\": " + std::to_string(orphan.bytes) + "}";
  }
  out += survey.orphanPieces.empty() ? "]}\n" : "\n ]}\n";
  std::fputs(out.c_str(), stdout);
}

// One row of the table: the facts of a complete title, dashes otherwise.
void PrintTitleRow(const char* status, const std::string& shownId,
                   const TitleFacts* facts, const std::string& name) {
  std::string format = "-";
  std::string size = "-";
  std::string duration = "-";
  std::string saved = "-";
  if (facts != nullptr) {
    size = Mib(facts->plan.bytes);
    if (facts->media) {
      const media::MediaInfo& info = *facts->media;
      const char* formatName = media::FormatName(info.format);
      format = formatName ? formatName : "?";
      size = Mib(RealBytes(info));
      std::optional<double> seconds = info.durationSeconds
                                           ? info.durationSeconds
                                           : info.savedSeconds;
      if (seconds) duration = Seconds(*seconds) + " s";
      saved = Coverage(info);
    }
  }
  std::printf("%-10s  %-20s  %-6s  %9s  %8s  %-22s  %s\n", status,
              shownId.c_str(), format.c_str(), size.c_str(), duration.c_str(),
              saved.c_str(), Printable(name).c_str());
}

void PrintListTable(ZorvaCacheParser& scanner, TitleFactsCache& titles,
                    const IdForms& ids, unsigned codePage,
                    const TitleSurvey& survey) {
  if (scanner.entries().empty() && survey.unindexed.empty()) {
    std::printf("No titles: the cache's index is empty.\n");
    return;
  }
  std::printf("%-10s  %-20s  %-6s  %9s  %8s  %-22s  %s\n", "STATUS", "ID",
              "FORMAT", "SIZE(MiB)", "DURATION", "SAVED", "NAME");
  for (const CacheEntry& entry : scanner.entries()) {
    PrintTitleRow(entry.complete ? "complete" : "incomplete",
                  ids.Shown(entry.id),
                  entry.complete ? &titles.Of(entry.id) : nullptr,
                  Display(entry.name, codePage));
  }
  // Titles the index lost, by the name extract gives them.
  for (std::size_t position : survey.unindexed) {
    const TitleFacts& facts = titles.Of(scanner.headBlocks()[position].id);
    PrintTitleRow("unindexed", ids.Shown(facts.plan.headBlock->id), &facts,
                  OutputName(facts.plan, codePage));
  }
}

int RunList(const Options& options) {
  if (options.operands.size() != 1) return UsageError("list takes one CACHE");
  if (options.keepExisting) return UsageError("--keep-existing is for extract");
  if (options.joinGaps) return UsageError("--join-gaps is for extract");
  if (!options.ids.empty()) return UsageError("--id is for extract");
  if (options.all) return UsageError("--all is for extract");
  if (options.trim) return UsageError("--trim is for extract");
  if (options.report) return UsageError("--report is for extract");
  const std::string& cacheArg = options.operands[0];
  ZorvaCacheParser scanner(std::filesystem::u8path(cacheArg));
  if (std::optional<int> failed = Parse(scanner, cacheArg)) return *failed;
  TitleSurvey survey = SurveyTitles(scanner);
  IdForms ids(scanner, options.codePage, survey);
  TitleFactsCache titles(scanner);
  if (options.json) {
    PrintListJson(scanner, titles, ids, options.codePage, survey);
  } else {
    PrintListTable(scanner, titles, ids, options.codePage, survey);
  }
  return FinishOutput(kExitOk);
}

void DrawProgress(const std::string& label, std::uint64_t done,
                  std::uint64_t total) {
  const int width = 30;
  int filled = total ? static_cast<int>(width * done / total) : width;
  std::fprintf(stderr, "\r[%s%s] %.1f/%.1f MiB %s",
               std::string(filled, '#').c_str(),
               std::string(width - filled, ' ').c_str(),
               static_cast<double>(done) / (1024.0 * 1024.0),
               static_cast<double>(total) / (1024.0 * 1024.0), label.c_str());
  std::fflush(stderr);
}

// The raw ids to extract, each once, in index order whatever the order of
// the --id options (so clashing names are numbered in index order), then
// the unindexed titles asked for (all of them with `all`) in head-block
// order; requested ids that no title has go to `missing`, each once.
std::vector<std::string> ResolveIds(ZorvaCacheParser& scanner,
                                    const IdForms& ids,
                                    const std::vector<std::string>& wanted,
                                    const TitleSurvey& survey, bool all,
                                    std::vector<std::string>* missing) {
  std::set<std::string> requested(wanted.begin(), wanted.end());
  std::set<std::string> found;
  std::set<std::string> chosen;
  std::vector<std::string> ordered;
  for (const CacheEntry& entry : scanner.entries()) {
    bool selected = false;
    if (wanted.empty()) {
      selected = entry.complete;
    } else {
      std::string shown = ids.Shown(entry.id);
      selected = requested.count(shown) != 0;
      if (selected) found.insert(shown);
    }
    if (selected && chosen.insert(entry.id).second) ordered.push_back(entry.id);
  }
  for (std::size_t position : survey.unindexed) {
    const std::string& id = scanner.headBlocks()[position].id;
    bool selected = all;
    if (!wanted.empty()) {
      std::string shown = ids.Shown(id);
      selected = requested.count(shown) != 0;
      if (selected) found.insert(shown);
    }
    if (selected && chosen.insert(id).second) ordered.push_back(id);
  }
  std::set<std::string> reported;
  for (const std::string& id : wanted) {
    if (found.count(id) == 0 && reported.insert(id).second) {
      missing->push_back(id);
    }
  }
  return ordered;
}

// What the written line adds for a title that holds only part of its
// stream.
std::string PartialNote(const media::MediaInfo& info) {
  std::string note = "; partial: holds " + Coverage(info);
  if (info.firstMissingPiece) {
    note += ", piece " + std::to_string(*info.firstMissingPiece) + " missing";
  }
  // A stream of unknown length is partial only when pieces follow a gap.
  if (!info.totalBytes) {
    note += "; the rest lies after a gap that --join-gaps can bridge";
  }
  return note;
}

// "; gap at piece 2: 1 piece missing, 11.9 s lost; end lost from piece 5: ..."
// for a joined title.
std::string GapsText(const ExtractResult& result) {
  std::string text;
  char line[160];
  for (const ExtractResult::Gap& gap : result.gaps) {
    std::snprintf(line, sizeof line, "; %s piece %llu: %llu %s missing",
                  gap.atEnd ? "end lost from" : "gap at",
                  static_cast<unsigned long long>(gap.firstMissingPiece),
                  static_cast<unsigned long long>(gap.missingPieces),
                  gap.missingPieces == 1 ? "piece" : "pieces");
    text += line;
    if (gap.skippedPieces > 0) {
      std::snprintf(line, sizeof line, ", %llu skipped",
                    static_cast<unsigned long long>(gap.skippedPieces));
      text += line;
    }
    if (gap.secondsLost) {
      std::snprintf(line, sizeof line, ", %.1f s lost", *gap.secondsLost);
    } else {
      std::snprintf(line, sizeof line, ", seconds lost unknown");
    }
    text += line;
  }
  if (result.stoppedAtPiece) {
    std::snprintf(line, sizeof line, "; ends before piece %llu",
                  static_cast<unsigned long long>(*result.stoppedAtPiece));
    text += line;
  }
  return text;
}

int RunExtract(const Options& options, bool stderrIsTerminal) {
  if (options.operands.size() != 2) {
    return UsageError("extract takes a CACHE and a DIR");
  }
  if (options.json) return UsageError("--json is for list");
  if (options.report && !IsReportPath(*options.report)) {
    return UsageError("--report takes a file ending in .csv or .json");
  }
  if (options.all && !options.ids.empty()) {
    return UsageError("--all and --id cannot be combined");
  }
  const std::string& cacheArg = options.operands[0];
  const std::string& dirArg = options.operands[1];
  std::filesystem::path saveDir = std::filesystem::u8path(dirArg);
  std::error_code error;
  if (!std::filesystem::is_directory(saveDir, error)) {
    std::fprintf(stderr, "zorva-cache: %s is not an existing folder\n",
                 Printable(dirArg).c_str());
    return kExitUsage;
  }
  ZorvaCacheParser scanner(std::filesystem::u8path(cacheArg));
  if (std::optional<int> failed = Parse(scanner, cacheArg)) return *failed;

  TitleSurvey survey = SurveyTitles(scanner);
  IdForms forms(scanner, options.codePage, survey);
  std::vector<std::string> missing;
  std::vector<std::string> ids =
      ResolveIds(scanner, forms, options.ids, survey, options.all, &missing);
  SaveOptions saveOptions;
  saveOptions.keepExisting = options.keepExisting;
  saveOptions.trim = options.trim;
  saveOptions.joinGaps = options.joinGaps;
  SaveSession session(scanner, saveDir, options.codePage, saveOptions);

  // The report never goes over the cache or a file of this save: refused
  // before anything is written, and its name kept from the titles.
  std::filesystem::path reportPath;
  ReportGuard reportGuard{scanner.CacheIdentity(), saveDir,
                          session.PlannedFileNames(ids)};
  if (options.report) {
    reportPath = std::filesystem::u8path(*options.report);
    std::string refused = WhyReportRefused(reportPath, reportGuard);
    if (!refused.empty()) {
      std::fprintf(stderr, "zorva-cache: --report %s is refused: %s\n",
                   Printable(*options.report).c_str(), refused.c_str());
      return kExitUsage;
    }
    std::error_code ignored;
    if (std::filesystem::equivalent(
            reportPath.parent_path().empty() ? "." : reportPath.parent_path(),
            saveDir, ignored)) {
      session.ReserveName(reportPath.filename().u8string());
    }
  }
  std::vector<ReportRow> rows;
  std::vector<std::filesystem::path> written;
  bool reportWritten = true;
  auto finishReport = [&]() {
    if (!options.report) return;
    std::string reason;
    reportWritten =
        WriteReport(reportPath, ReportText(*options.report, rows), reportGuard,
                    written, &reason);
    if (!reportWritten) {
      std::fprintf(stderr, "zorva-cache: cannot write the report %s: %s\n",
                   Printable(*options.report).c_str(), reason.c_str());
    }
  };
  if (ids.empty() && options.ids.empty()) {
    std::fprintf(stderr, "zorva-cache: no complete title to extract\n");
    finishReport();
    return reportWritten ? kExitOk : kExitOutputFailed;
  }

  int failures = 0;
  for (const std::string& wanted : missing) {
    std::fprintf(stderr, "failed   %s: no title in the index has this id\n",
                 Printable(wanted).c_str());
    ReportRow row;
    row.id = wanted;
    row.status = "failed";
    row.reason = "no title in the index has this id";
    rows.push_back(row);
    ++failures;
  }
  TitleFactsCache titles(scanner);
  for (const std::string& id : ids) {
    std::string shownId = forms.Shown(id);
    // Read right before the title is written, so its pieces are read from
    // the disk once: the facts tell a partial title, with or without trim.
    const TitleFacts& facts = titles.Of(id);
    if (facts.media) session.UseMedia(id, *facts.media);
    ExtractProgress progress;
    if (stderrIsTerminal) {
      progress = [&shownId](std::uint64_t done, std::uint64_t total) {
        DrawProgress(shownId, done, total);
        return true;
      };
    }
    ExtractResult result = survey.IsUnindexed(scanner, id)
                               ? session.ExtractUnindexed(id, progress)
                               : session.ExtractEntry(id, progress);
    if (stderrIsTerminal) std::fprintf(stderr, "\r\033[K");
    ReportRow row;
    row.id = shownId;
    row.name = facts.plan.entry ? Display(facts.plan.entry->name,
                                          options.codePage)
                                : std::string();
    row.media = result.media ? result.media : facts.media;
    if (result.ok()) {
      std::printf("written  %s  (%u pieces, %llu bytes%s%s%s%s)\n",
                  Printable(result.file.u8string()).c_str(), result.pieces,
                  static_cast<unsigned long long>(result.bytes),
                  result.trimmed ? ", trimmed" : "",
                  result.partial() && result.gaps.empty()
                      ? PartialNote(*result.media).c_str()
                      : "",
                  result.endsAtEndOfFile && !result.trimmed
                      ? ", last piece cut at the end of the cache file"
                      : "",
                  GapsText(result).c_str());
      row.file = result.file.u8string();
      written.push_back(result.file);
      row.status = "written";
      row.bytesWritten = result.bytes;
      row.gaps = GapsText(result);
      if (!row.gaps.empty()) row.gaps.erase(0, 2);  // the leading "; "
      row.gapList = result.gaps;
      row.savedSeconds = result.savedSeconds;
    } else {
      row.status = "failed";
      row.reason = result.error;
      std::fprintf(stderr, "failed   %s: %s%s%s\n", shownId.c_str(),
                   result.error.c_str(), result.file.empty() ? "" : ": ",
                   Printable(result.file.u8string()).c_str());
      ++failures;
    }
    rows.push_back(std::move(row));
    // Each line as soon as its title is done: it is the record of what
    // was saved if the run is ended.
    CheckStandardOutput();
  }
  finishReport();
  int status = FinishOutput(failures ? kExitTitleFailed : kExitOk);
  return reportWritten ? status : kExitOutputFailed;
}

// check and repair, on media files outside any cache.
int RunFileCommand(const Options& options) {
  const bool repair = options.command == "repair";
  if (options.operands.empty()) {
    return UsageError(options.command + " takes one FILE or more");
  }
  if (options.trim || options.all || !options.ids.empty() ||
      options.codePage != DefaultCodePage()) {
    return UsageError("--trim, --all, --id and --codepage are for a cache");
  }
  if (!repair) {
    if (options.joinGaps || options.keepExisting || options.report.has_value() ||
        !options.out.empty()) {
      return UsageError("check takes only --json");
    }
    return RunCheck(options.operands, options.json);
  }
  if (options.json) return UsageError("--json is for list and check");
  if (options.out.empty()) return UsageError("repair needs --out DIR");
  if (options.report && !IsReportPath(*options.report)) {
    return UsageError("--report takes a file ending in .csv or .json");
  }
  RepairOptions repairOptions;
  repairOptions.outDir = options.out;
  repairOptions.files = options.operands;
  repairOptions.joinGaps = options.joinGaps;
  repairOptions.keepExisting = options.keepExisting;
  repairOptions.report = options.report.value_or(std::string());
  return RunRepair(repairOptions);
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args,
                   bool stderrIsTerminal) {
  Options options;
  std::string error = ParseOptions(args, &options);
  if (!error.empty()) return UsageError(error);
  if (options.help) {
    std::printf("%s\n%s", kUsage, kHelp);
    return FinishOutput(kExitOk);
  }
  if (options.command == "check" || options.command == "repair") {
    return RunFileCommand(options);
  }
  if (!options.out.empty()) return UsageError("--out is for repair");
  if (options.command == "list") return RunList(options);
  if (options.command == "extract") {
    return RunExtract(options, stderrIsTerminal);
  }
  if (options.command.empty()) return UsageError("no command given");
  return UsageError("unknown command: " + options.command);
}

}  // namespace zorva
