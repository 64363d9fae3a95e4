#include "cli/zorva_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"
#include "extract/file_name.h"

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
    "  zorva-cache extract [--codepage CP] [--keep-existing] [--join-gaps]\n"
    "                      [--id ID]... [--] CACHE DIR\n"
    "  zorva-cache --help\n";

const char kHelp[] =
    "Recovers the media files (RealMedia, ASF, FLV) held in a .pgf video\n"
    "cache container. The cache file is only read, never changed.\n"
    "\n"
    "list      Prints one row per title the cache's index names, in index\n"
    "          order: status, id, size in MiB and name. A title is complete\n"
    "          when its first piece is in the cache; only complete titles\n"
    "          can be extracted. The size is what extract would write.\n"
    "          --json prints {\"entries\": [...], \"headBlocks\": [...]}\n"
    "          instead.\n"
    "\n"
    "extract   Writes the titles with the given ids (without --id: every\n"
    "          complete title) into the existing folder DIR, one file per\n"
    "          title, in index order, by chaining its 2 MiB pieces in piece\n"
    "          order. Prints one line per title written on stdout; a title\n"
    "          that fails is named on stderr with the reason, and leaves no\n"
    "          file under its name.\n"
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
    "  --join-gaps      A title with missing pieces goes on after each gap\n"
    "                   with its next pieces in the cache: the stream is cut\n"
    "                   after its last whole packet or tag before the gap and\n"
    "                   resumed at the first one after it that checks out,\n"
    "                   and its header's length, counts and duration are\n"
    "                   corrected. The written line names each gap with its\n"
    "                   first missing piece and the seconds it lost. Without\n"
    "                   it a title ends at its first missing piece.\n"
    "  --json           Machine-readable output for list.\n"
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
    "     title, counts as failed)\n"
    "  2  a usage error, a cache that cannot be opened, or a DIR that is not\n"
    "     a folder\n"
    "  3  standard output could not be written (for example a full disk);\n"
    "     titles are still saved\n";

struct Options {
  std::string command;
  bool help = false;
  bool json = false;
  bool keepExisting = false;
  bool joinGaps = false;
  unsigned codePage = DefaultCodePage();
  std::vector<std::string> ids;
  std::vector<std::string> operands;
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
// of its own, or a user would take a cut-off list for the whole one.
int FinishOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "zorva-cache: cannot write standard output: %s\n",
               errno ? std::strerror(errno) : "write error");
  return kExitOutputFailed;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonKind(MediaKind kind) {
  if (kind == MediaKind::kNone) return "null";
  return JsonString(MediaKindExtension(kind));
}

// Display text: invalid bytes become U+FFFD.
std::string Display(const std::string& bytes, unsigned codePage) {
  return CodePageToUtf8(bytes, codePage, "\xEF\xBF\xBD");
}

// Text for the terminal: control characters from a cache (C0, DEL and the
// C1 range) could move the cursor or retitle the window, so they show as '?'.
std::string Printable(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned char next =
        i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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
  IdForms(ZorvaCacheParser& scanner, unsigned codePage)
      : codePage_(codePage) {
    std::map<std::string, std::set<std::string>> idsByForm;
    for (const CacheEntry& entry : scanner.entries()) {
      idsByForm[EscapedId(entry.id, codePage, false)].insert(entry.id);
    }
    for (const HeadBlock& head : scanner.headBlocks()) {
      idsByForm[EscapedId(head.id, codePage, false)].insert(head.id);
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

bool Parse(ZorvaCacheParser& scanner, const std::string& shownPath) {
  if (scanner.Parse()) return true;
  std::fprintf(stderr, "zorva-cache: cannot open cache %s: %s\n",
               shownPath.c_str(), scanner.OpenError().c_str());
  return false;
}

void PrintListJson(ZorvaCacheParser& scanner, const IdForms& ids,
                   unsigned codePage) {
  const auto& entries = scanner.entries();
  const auto& heads = scanner.headBlocks();
  std::string out = "{\"entries\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& entry = entries[i];
    MediaKind kind = MediaKind::kNone;
    if (entry.complete && entry.headBlock >= 0) {
      kind = heads[static_cast<std::size_t>(entry.headBlock)].kind;
    }
    std::size_t pieces = 0;
    std::uint64_t bytes = 0;
    if (entry.complete) {
      ChainPlan plan = PlanChain(scanner, entry.id);
      pieces = plan.blocks.size();
      bytes = plan.bytes;
    }
    out += i ? ",\n  " : "\n  ";
    out += "{\"id\": " + JsonString(ids.Shown(entry.id)) +
           ", \"name\": " + JsonString(Display(entry.name, codePage)) +
           ", \"complete\": " + (entry.complete ? "true" : "false") +
           ", \"kind\": " + JsonKind(kind) +
           ", \"pieces\": " + std::to_string(pieces) +
           ", \"bytes\": " + std::to_string(bytes) + "}";
  }
  out += entries.empty() ? "],\n \"headBlocks\": [" : "\n ],\n \"headBlocks\": [";
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const HeadBlock& head = heads[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"id\": " + JsonString(ids.Shown(head.id)) +
           ", \"piece\": " + std::to_string(head.piece) +
           ", \"offset\": " + std::to_string(head.offset) +
           ", \"kind\": " + JsonKind(head.kind) + "}";
  }
  out += heads.empty() ? "]}\n" : "\n ]}\n";
  std::fputs(out.c_str(), stdout);
}

void PrintListTable(ZorvaCacheParser& scanner, const IdForms& ids,
                    unsigned codePage) {
  if (scanner.entries().empty()) {
    std::printf("No titles: the cache's index is empty.\n");
    return;
  }
  std::printf("%-10s  %-20s  %9s  %s\n", "STATUS", "ID", "SIZE(MiB)", "NAME");
  for (const CacheEntry& entry : scanner.entries()) {
    std::string size = "-";
    if (entry.complete) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f",
                    static_cast<double>(PlanChain(scanner, entry.id).bytes) /
                        (1024.0 * 1024.0));
      size = text;
    }
    std::printf("%-10s  %-20s  %9s  %s\n",
                entry.complete ? "complete" : "incomplete",
                ids.Shown(entry.id).c_str(), size.c_str(),
                Printable(Display(entry.name, codePage)).c_str());
  }
}

int RunList(const Options& options) {
  if (options.operands.size() != 1) return UsageError("list takes one CACHE");
  if (options.keepExisting) return UsageError("--keep-existing is for extract");
  if (options.joinGaps) return UsageError("--join-gaps is for extract");
  if (!options.ids.empty()) return UsageError("--id is for extract");
  const std::string& cacheArg = options.operands[0];
  ZorvaCacheParser scanner(std::filesystem::u8path(cacheArg));
  if (!Parse(scanner, cacheArg)) return kExitUsage;
  IdForms ids(scanner, options.codePage);
  if (options.json) {
    PrintListJson(scanner, ids, options.codePage);
  } else {
    PrintListTable(scanner, ids, options.codePage);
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
// the --id options (so clashing names are numbered in index order);
// requested ids that no title has go to `missing`, each once.
std::vector<std::string> ResolveIds(ZorvaCacheParser& scanner,
                                    const IdForms& ids,
                                    const std::vector<std::string>& wanted,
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
  std::set<std::string> reported;
  for (const std::string& id : wanted) {
    if (found.count(id) == 0 && reported.insert(id).second) {
      missing->push_back(id);
    }
  }
  return ordered;
}

// "; gap at piece 2: 1 piece missing, 11.9 s lost; ..." for a joined title.
std::string GapsText(const ExtractResult& result) {
  std::string text;
  char line[160];
  for (const ExtractResult::Gap& gap : result.gaps) {
    std::snprintf(line, sizeof line, "; gap at piece %llu: %llu %s missing",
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
  if (!Parse(scanner, cacheArg)) return kExitUsage;

  IdForms forms(scanner, options.codePage);
  std::vector<std::string> missing;
  std::vector<std::string> ids =
      ResolveIds(scanner, forms, options.ids, &missing);
  if (ids.empty() && options.ids.empty()) {
    std::fprintf(stderr, "zorva-cache: no complete title to extract\n");
    return kExitOk;
  }

  int failures = 0;
  for (const std::string& wanted : missing) {
    std::fprintf(stderr, "failed   %s: no title in the index has this id\n",
                 Printable(wanted).c_str());
    ++failures;
  }
  SaveOptions saveOptions;
  saveOptions.keepExisting = options.keepExisting;
  saveOptions.joinGaps = options.joinGaps;
  SaveSession session(scanner, saveDir, options.codePage, saveOptions);
  for (const std::string& id : ids) {
    std::string shownId = forms.Shown(id);
    ExtractProgress progress;
    if (stderrIsTerminal) {
      progress = [&shownId](std::uint64_t done, std::uint64_t total) {
        DrawProgress(shownId, done, total);
        return true;
      };
    }
    ExtractResult result = session.ExtractEntry(id, progress);
    if (stderrIsTerminal) std::fprintf(stderr, "\r\033[K");
    if (result.ok()) {
      std::printf("written  %s  (%u pieces, %llu bytes%s%s)\n",
                  Printable(result.file.u8string()).c_str(), result.pieces,
                  static_cast<unsigned long long>(result.bytes),
                  result.endsAtEndOfFile
                      ? ", last piece cut at the end of the cache file"
                      : "",
                  GapsText(result).c_str());
    } else {
      std::fprintf(stderr, "failed   %s: %s%s%s\n", shownId.c_str(),
                   result.error.c_str(), result.file.empty() ? "" : ": ",
                   Printable(result.file.u8string()).c_str());
      ++failures;
    }
    // Each line as soon as its title is done: it is the record of what
    // was saved if the run is ended.
    std::fflush(stdout);
  }
  return FinishOutput(failures ? kExitTitleFailed : kExitOk);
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
  if (options.command == "list") return RunList(options);
  if (options.command == "extract") {
    return RunExtract(options, stderrIsTerminal);
  }
  if (options.command.empty()) return UsageError("no command given");
  return UsageError("unknown command: " + options.command);
}

}  // namespace zorva
