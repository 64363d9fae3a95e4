#include "cli/zorva_cache.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"
#include "extract/file_name.h"

namespace zorva {

namespace {

const char kUsage[] =
    "Usage:\n"
    "  zorva-cache list [--json] [--codepage CP] CACHE\n"
    "  zorva-cache extract [--codepage CP] [--id ID]... CACHE DIR\n"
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
    "          title, by chaining its 2 MiB pieces in piece order. Prints one\n"
    "          line per title written on stdout; a title that fails is named\n"
    "          on stderr with the reason, and its partial file is removed.\n"
    "\n"
    "Options:\n"
    "  --codepage CP  Windows code page the cache's ids and names are written\n"
    "                 in (default 936, simplified Chinese; on Windows the\n"
    "                 system's ANSI code page). Names are converted from it.\n"
    "  --id ID        Title id to extract; repeat for several.\n"
    "  --json         Machine-readable output for list.\n"
    "\n"
    "File names: the title's name from the index, with each of \\ / : * ? \"\n"
    "< > | replaced by '_' and bytes that are not valid in the code page\n"
    "replaced by '_'. A name that is empty, \".\" or \"..\" becomes the id with\n"
    ".rm, .asf or .flv. On Windows, a device name (CON, NUL, COM1, ...) gets a\n"
    "leading '_'. When two titles of one run would get the same name, the\n"
    "later gets \" (2)\" (or the next free number) before its extension. Files\n"
    "already in DIR with the same name are overwritten.\n"
    "\n"
    "Exit status: 0 when every requested title was written completely, 1 when\n"
    "any failed (an id that is not in the cache, or an incomplete title,\n"
    "counts as failed), 2 for a usage error or a cache that cannot be read.\n";

struct Options {
  std::string command;
  bool json = false;
  unsigned codePage = DefaultCodePage();
  std::vector<std::string> ids;
  std::vector<std::string> operands;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zorva-cache: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Returns an empty string when the options are valid, else the error.
std::string ParseOptions(const std::vector<std::string>& args,
                         Options* options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* flag, std::string* out) -> std::string {
      if (i + 1 >= args.size()) return std::string(flag) + " needs a value";
      *out = args[++i];
      return std::string();
    };
    if (arg == "--json") {
      options->json = true;
    } else if (arg == "--codepage") {
      std::string text;
      std::string error = value("--codepage", &text);
      if (!error.empty()) return error;
      char* end = nullptr;
      unsigned long number = std::strtoul(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || number == 0 || number > 65535 ||
          !IsSupportedCodePage(static_cast<unsigned>(number))) {
        return "unsupported code page: " + text;
      }
      options->codePage = static_cast<unsigned>(number);
    } else if (arg == "--id") {
      std::string id;
      std::string error = value("--id", &id);
      if (!error.empty()) return error;
      options->ids.push_back(id);
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      return "unknown option: " + arg;
    } else if (options->command.empty()) {
      options->command = arg;
    } else {
      options->operands.push_back(arg);
    }
  }
  return std::string();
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

bool Parse(ZorvaCacheParser& scanner, const std::string& shownPath) {
  if (scanner.Parse()) return true;
  std::fprintf(stderr, "zorva-cache: cannot open cache %s: %s\n",
               shownPath.c_str(), scanner.OpenError().c_str());
  return false;
}

int RunList(const Options& options) {
  if (options.operands.size() != 1) return UsageError("list takes one CACHE");
  const std::string& cacheArg = options.operands[0];
  std::filesystem::path cachePath = std::filesystem::u8path(cacheArg);
  ZorvaCacheParser scanner(cachePath);
  if (!Parse(scanner, cacheArg)) return 2;

  const auto& entries = scanner.entries();
  const auto& heads = scanner.headBlocks();
  if (options.json) {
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
      out += "{\"id\": " + JsonString(Display(entry.id, options.codePage)) +
             ", \"name\": " + JsonString(Display(entry.name, options.codePage)) +
             ", \"complete\": " + (entry.complete ? "true" : "false") +
             ", \"kind\": " + JsonKind(kind) +
             ", \"pieces\": " + std::to_string(pieces) +
             ", \"bytes\": " + std::to_string(bytes) + "}";
    }
    out += entries.empty() ? "],\n \"headBlocks\": [" : "\n ],\n \"headBlocks\": [";
    for (std::size_t i = 0; i < heads.size(); ++i) {
      const HeadBlock& head = heads[i];
      out += i ? ",\n  " : "\n  ";
      out += "{\"id\": " + JsonString(Display(head.id, options.codePage)) +
             ", \"piece\": " + std::to_string(head.piece) +
             ", \"offset\": " + std::to_string(head.offset) +
             ", \"kind\": " + JsonKind(head.kind) + "}";
    }
    out += heads.empty() ? "]}\n" : "\n ]}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
  }

  if (entries.empty()) {
    std::printf("No titles: the cache's index is empty.\n");
    return 0;
  }
  std::printf("%-10s  %-20s  %9s  %s\n", "STATUS", "ID", "SIZE(MiB)", "NAME");
  for (const CacheEntry& entry : entries) {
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
                Printable(Display(entry.id, options.codePage)).c_str(),
                size.c_str(),
                Printable(Display(entry.name, options.codePage)).c_str());
  }
  return 0;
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

int RunExtract(const Options& options, bool stderrIsTerminal) {
  if (options.operands.size() != 2) {
    return UsageError("extract takes a CACHE and a DIR");
  }
  const std::string& cacheArg = options.operands[0];
  const std::string& dirArg = options.operands[1];
  std::filesystem::path cachePath = std::filesystem::u8path(cacheArg);
  std::filesystem::path saveDir = std::filesystem::u8path(dirArg);
  std::error_code error;
  if (!std::filesystem::is_directory(saveDir, error)) {
    std::fprintf(stderr, "zorva-cache: %s is not an existing folder\n",
                 dirArg.c_str());
    return 2;
  }
  ZorvaCacheParser scanner(cachePath);
  if (!Parse(scanner, cacheArg)) return 2;

  // Requested ids are UTF-8; the cache's are in its code page.
  std::vector<std::string> ids;
  std::vector<std::string> missing;
  if (options.ids.empty()) {
    for (const CacheEntry& entry : scanner.entries()) {
      if (entry.complete) ids.push_back(entry.id);
    }
    if (ids.empty()) {
      std::fprintf(stderr, "zorva-cache: no complete title to extract\n");
      return 0;
    }
  } else {
    for (const std::string& wanted : options.ids) {
      const CacheEntry* match = nullptr;
      for (const CacheEntry& entry : scanner.entries()) {
        if (entry.id == wanted ||
            Display(entry.id, options.codePage) == wanted) {
          match = &entry;
          break;
        }
      }
      if (match) ids.push_back(match->id);
      else missing.push_back(wanted);
    }
  }

  int failures = 0;
  for (const std::string& wanted : missing) {
    std::fprintf(stderr, "failed   %s: no title in the index has this id\n",
                 Printable(wanted).c_str());
    ++failures;
  }
  SaveSession session(scanner, saveDir, options.codePage);
  for (const std::string& id : ids) {
    std::string shownId = Printable(Display(id, options.codePage));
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
      std::printf("written  %s  (%u pieces, %llu bytes%s)\n",
                  Printable(result.file.u8string()).c_str(), result.pieces,
                  static_cast<unsigned long long>(result.bytes),
                  result.endsAtEndOfFile
                      ? ", last piece cut at the end of the cache file"
                      : "");
    } else {
      std::fprintf(stderr, "failed   %s: %s%s%s\n", shownId.c_str(),
                   result.error.c_str(), result.file.empty() ? "" : ": ",
                   Printable(result.file.u8string()).c_str());
      ++failures;
    }
    std::fflush(stdout);
  }
  return failures ? 1 : 0;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args,
                   bool stderrIsTerminal) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    }
  }
  Options options;
  std::string error = ParseOptions(args, &options);
  if (!error.empty()) return UsageError(error);
  if (options.command == "list") return RunList(options);
  if (options.command == "extract") {
    if (options.json) return UsageError("--json is for list");
    return RunExtract(options, stderrIsTerminal);
  }
  if (options.command.empty()) return UsageError("no command given");
  return UsageError("unknown command: " + options.command);
}

}  // namespace zorva
