// zorva-cache list: one row per title of a cache, as a table or as JSON.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cache/carve.h"
#include "cache/zorva_cache_parser.h"
#include "cli/cache_commands.h"
#include "cli/cache_titles.h"
#include "cli/json_writer.h"
#include "cli/shown_text.h"
#include "cli/title_texts.h"
#include "extract/save_session.h"
#include "extract/save_figures.h"
#include "extract/title_survey.h"

namespace zorva {

namespace {

// Returns JSON text rather than a bare name: kNone becomes the literal null, other kinds a quoted
// string. Callers add it with Value, since Text would quote it a second time.
std::string JsonKind(media::MediaFormat kind) {
  if (kind == media::MediaFormat::kNone) return "null";
  return JsonString(media::FormatName(kind));
}

// Without media info the whole object is a JSON null. Inside it the format goes through TextOrNull
// because FormatName can return a null pointer, which PrintRow shows as a question mark.
std::string MediaJson(const std::optional<media::MediaInfo>& info) {
  if (!info) return "null";
  return JsonObject()
      .TextOrNull("format", media::FormatName(info->format))
      .Integer("totalBytes", info->totalBytes)
      .Number("durationSeconds", info->durationSeconds)
      .Bool("live", info->live)
      .Bool("headerOutOfDate", info->headerOutOfDate)
      .Integer("piecesNeeded", info->piecesNeeded)
      .Integer("firstMissingPiece", info->firstMissingPiece)
      .Integer("savedBytes", info->savedBytes)
      .Number("savedSeconds", info->savedSeconds)
      .Text("state", media::StateName(info->state))
      .Json();
}

// The titles of one scanned cache, printed as list shows them.
class TitleList {
 public:
  // Members are built in the order the class declares them, not the order written here. ids_ takes
  // codePage_ and survey_, so both must stay declared before it. The survey is taken at once, so
  // `scanner` must already have been scanned, and it must outlive the list, which keeps a
  // reference to it.
  TitleList(ZorvaCacheParser& scanner, CodePageGuess codePage,
            const ListAdditions* additions)
      : additions_(additions),
        scanner_(scanner),
        codePage_(codePage.codePage),
        codePageFound_(codePage.fromTexts),
        survey_(SurveyTitles(scanner)),
        ids_(scanner, codePage_, survey_),
        titles_(scanner) {}

  void PrintJson();
  // The JSON object PrintJson prints, without its final line break.
  std::string Json();
  void PrintTable();

 private:
  void PrintRows();
  std::string IndexedJson(const CacheEntry& entry);
  std::string UnindexedJson(const HeadBlock& head);
  // `name` is JSON; `facts` null for an incomplete title.
  std::string TitleJson(const std::string& id, const std::string& name,
                        bool indexed, media::MediaFormat kind,
                        const TitleFacts* facts);
  std::string HeadBlockJson(const HeadBlock& head) const;
  std::string OrphanJson(const OrphanPieces& orphan) const;
  // One row of the table: the facts of a complete title, dashes otherwise.
  void PrintRow(const char* status, const std::string& shownId,
                const TitleFacts* facts, const std::string& name) const;

  // May be null, and each of its hooks may be empty as well, so both are tested before a hook is
  // called.
  const ListAdditions* additions_;
  ZorvaCacheParser& scanner_;
  unsigned codePage_;
  bool codePageFound_;  // found from the names, not given nor a default
  TitleSurvey survey_;
  IdForms ids_;
  // Of yields facts by reference; the pointers given to TitleJson and PrintRow are the addresses
  // of those facts and are not theirs to free.
  TitleFactsCache titles_;
};

// `facts` alone decides whether the title counts as complete. Without it the object says complete
// false, 0 pieces, 0 bytes and a null media, while piecesPresent still lists what the survey has
// under the id.
std::string TitleList::TitleJson(const std::string& id,
                                 const std::string& name, bool indexed,
                                 media::MediaFormat kind,
                                 const TitleFacts* facts) {
  JsonObject object;
  object.Text("id", ids_.Shown(id))
      .Value("name", name)
      .Bool("complete", facts != nullptr)
      .Value("kind", JsonKind(kind))
      .Integer("pieces", facts ? facts->plan.blocks.size() : 0)
      .Integer("bytes", facts ? facts->plan.bytes : 0)
      .Bool("indexed", indexed)
      .Value("piecesPresent", JsonList(survey_.PiecesPresent(id)))
      .Value("media", MediaJson(facts ? facts->media : std::nullopt));
  // Extra fields come after the fixed ones, and their values go in as they are, so the hook must
  // deliver finished JSON, with its strings already quoted.
  if (additions_ && additions_->titleFields) {
    for (const auto& field : additions_->titleFields(id)) {
      object.Value(field.first.c_str(), field.second);
    }
  }
  return object.Json();
}

std::string TitleList::IndexedJson(const CacheEntry& entry) {
  media::MediaFormat kind = media::MediaFormat::kNone;
  // headBlock is an index into headBlocks(), negative when the entry has none. The test has to
  // come before the cast, which would turn -1 into a huge index. An incomplete title keeps kNone
  // even when it has a head block, so its kind prints as null.
  if (entry.complete && entry.headBlock >= 0) {
    kind = scanner_.headBlocks()[static_cast<std::size_t>(entry.headBlock)].kind;
  }
  return TitleJson(entry.id, JsonString(Display(entry.name, codePage_)),
                   /*indexed=*/true, kind,
                   entry.complete ? &titles_.Of(entry.id) : nullptr);
}

// There is no index entry to take a name from, so the JSON gets the literal null, while the table
// shows a name made by OutputName. Facts are passed every time, so these titles come out as
// complete.
std::string TitleList::UnindexedJson(const HeadBlock& head) {
  return TitleJson(head.id, "null", /*indexed=*/false, head.kind,
                   &titles_.Of(head.id));
}

// blockOffset, when given, turns the scanner's offset into the one to show; otherwise the offset
// prints as it was scanned.
std::string TitleList::HeadBlockJson(const HeadBlock& head) const {
  return JsonObject()
      .Text("id", ids_.Shown(head.id))
      .Integer("piece", head.piece)
      .Integer("offset", additions_ && additions_->blockOffset
                             ? additions_->blockOffset(head.offset)
                             : std::uint64_t{head.offset})
      .Value("kind", JsonKind(head.kind))
      .Json();
}

std::string TitleList::OrphanJson(const OrphanPieces& orphan) const {
  return JsonObject()
      .Text("id", ids_.Shown(orphan.id))
      .Value("pieces", JsonList(orphan.pieces))
      .Integer("bytes", orphan.bytes)
      .Json();
}

void TitleList::PrintJson() {
  const std::string out = Json() + "\n";
  std::fputs(out.c_str(), stdout);
}

// Indexed titles come first in the scanner's order, then the unindexed ones in the survey's. The
// headBlocks list covers the scanner's head blocks whether or not the index knows their title.
std::string TitleList::Json() {
  const std::vector<HeadBlock>& heads = scanner_.headBlocks();
  std::vector<std::string> titles;
  for (const CacheEntry& entry : scanner_.entries()) {
    titles.push_back(IndexedJson(entry));
  }
  // The survey stores positions into headBlocks(), not copies, so `heads` must be the list of the
  // same scan.
  for (std::size_t position : survey_.unindexed) {
    titles.push_back(UnindexedJson(heads[position]));
  }
  std::vector<std::string> headBlocks;
  for (const HeadBlock& head : heads) headBlocks.push_back(HeadBlockJson(head));
  std::vector<std::string> orphans;
  for (const OrphanPieces& orphan : survey_.orphanPieces) {
    orphans.push_back(OrphanJson(orphan));
  }
  // The text has to open with a brace directly followed by the first member: ListSeveral cuts that
  // one character off and puts its own "cache" member in front.
  return "{\"entries\": " + JsonLines(titles, 1) +
         ",\n \"headBlocks\": " + JsonLines(headBlocks, 1) +
         ",\n \"orphanPieces\": " + JsonLines(orphans, 1) +
         ",\n \"codePage\": " + std::to_string(codePage_) +
         ",\n \"codePageFound\": " + (codePageFound_ ? "true" : "false") +
         "}";
}

// A dash means there is nothing to tell. A question mark under FORMAT means there are media facts
// but FormatName has no name for the format.
void TitleList::PrintRow(const char* status, const std::string& shownId,
                         const TitleFacts* facts,
                         const std::string& name) const {
  std::string format = "-";
  std::string size = "-";
  std::string duration = "-";
  std::string saved = "-";
  if (facts != nullptr) {
    // The plan's byte count stands when there are no media facts; with them RealBytes replaces it
    // below.
    size = Mib(facts->plan.bytes);
    if (facts->media) {
      const media::MediaInfo& info = *facts->media;
      const char* formatName = media::FormatName(info.format);
      format = formatName ? formatName : "?";
      size = Mib(RealBytes(info));
      // durationSeconds wins over savedSeconds. The test is whether a value is present, not
      // whether it is above zero, so a duration of 0 still counts and does not fall through.
      std::optional<double> seconds = info.durationSeconds
                                           ? info.durationSeconds
                                           : info.savedSeconds;
      if (seconds) duration = Seconds(*seconds) + " s";
      saved = Coverage(info);
    }
  }
  // The widths repeat those of the heading in PrintRows, so change both together. They are minimum
  // widths: "incomplete" fills its 10 columns exactly, and a longer id pushes the rest of its row
  // to the right instead of being cut.
  std::printf("%-10s  %-20s  %-6s  %9s  %8s  %-22s  %s\n", status,
              shownId.c_str(), format.c_str(), size.c_str(), duration.c_str(),
              saved.c_str(), TerminalText(name).c_str());
}

void TitleList::PrintTable() {
  // Both lists must be empty, as a cache with no index entries can still have unindexed titles to
  // show. This way out also skips afterTable.
  if (scanner_.entries().empty() && survey_.unindexed.empty()) {
    std::printf("No titles: the cache's index is empty.\n");
    return;
  }
  if (codePageFound_) {
    std::printf("Names read in code page %u, found from them (--codepage CP "
                "reads them in another).\n",
                codePage_);
  }
  PrintRows();
  if (additions_ && additions_->afterTable) additions_->afterTable();
}

void TitleList::PrintRows() {
  std::printf("%-10s  %-20s  %-6s  %9s  %8s  %-22s  %s\n", "STATUS", "ID",
              "FORMAT", "SIZE(MiB)", "DURATION", "SAVED", "NAME");
  for (const CacheEntry& entry : scanner_.entries()) {
    PrintRow(entry.complete ? "complete" : "incomplete", ids_.Shown(entry.id),
             entry.complete ? &titles_.Of(entry.id) : nullptr,
             Display(entry.name, codePage_));
  }
  // Titles the index lost, by the name extract gives them.
  for (std::size_t position : survey_.unindexed) {
    const TitleFacts& facts = titles_.Of(scanner_.headBlocks()[position].id);
    PrintRow("unindexed", ids_.Shown(facts.plan.headBlock->id), &facts,
             OutputName(facts.plan, codePage_));
  }
}

}  // namespace

// Lists a cache that has already been scanned; `additions` may be null. The code page is settled
// before the list is built, because ids and names are shown through it.
int ListScanned(ZorvaCacheParser& scanner, const Options& options,
                const ListAdditions* additions) {
  TitleList list(scanner, CodePageOf(options, scanner), additions);
  if (options.json) {
    list.PrintJson();
  } else {
    list.PrintTable();
  }
  return FinishOutput(kExitOk);
}

namespace {

// Scans one cache for list; a status when it cannot be listed (the
// reason is on stderr, and in `reason` when given).
std::optional<int> ScanForList(ZorvaCacheParser& scanner,
                               const std::string& cacheArg,
                               std::string* reason = nullptr) {
  // A failure is held back rather than returned at once, since the look at the block positions
  // below may find a more useful reason.
  std::optional<int> failed = ScanCache(scanner, cacheArg);
  // A copy whose blocks do not lie where the layout puts them: bytes lost
  // or added at its start. The search of carve finds them.
  if (scanner.headBlocks().empty() && scanner.Problem() != CacheProblem::kCannotOpen) {
    // The file is opened a second time here, apart from the scanner. If that fails, the scan's own
    // result stands.
    std::string error;
    std::unique_ptr<ByteSource> file =
        OpenCacheFile(std::filesystem::u8path(cacheArg), &error);
    if (file && !BlocksWhereLayoutSays(*file)) {
      std::fprintf(stderr,
                   "zorva-cache: %s does not start where a cache starts: bytes "
                   "were lost or added at its start. Read it with:\n"
                   "  zorva-cache carve %s\n",
                   TerminalText(cacheArg).c_str(), TerminalText(cacheArg).c_str());
      if (reason) {
        *reason = "it does not start where a cache starts: bytes were lost or "
                  "added at its start; zorva-cache carve reads it";
      }
      // The scan may have reported no failure, just no head blocks. The cache still cannot be
      // listed, so a failing status is supplied.
      return failed ? *failed : kExitTitleFailed;
    }
  }
  if (failed && reason) {
    *reason = scanner.ProblemText();
  }
  return failed;
}

// list of several caches: each one's titles under a line naming it, or
// one JSON object holding each one's object.
int ListSeveral(const Options& options) {
  // Gathers the worst status over the caches, so one that cannot be listed shows in the exit
  // status without stopping the others.
  int status = kExitOk;
  std::vector<std::string> objects;
  for (std::size_t i = 0; i < options.operands.size(); ++i) {
    const std::string& cacheArg = options.operands[i];
    if (!options.json) {
      std::printf("%scache %s\n", i == 0 ? "" : "\n",
                  TerminalText(cacheArg).c_str());
    }
    // Each cache gets a scanner of its own. The TitleList below refers to it and, being declared
    // later, is destroyed first.
    ZorvaCacheParser scanner(std::filesystem::u8path(cacheArg));
    std::string reason;
    if (std::optional<int> failed = ScanForList(scanner, cacheArg, &reason)) {
      status = WorseStatus(status, *failed);
      if (options.json) {
        // A failed cache still takes its place in the array, with an error instead of titles, so
        // the objects match the operands one to one.
        objects.push_back("{\"cache\": " + JsonString(cacheArg) +
                          ", \"error\": " + JsonString(reason) + "}");
      } else {
        std::printf("Not listed: see the message on standard error.\n");
      }
      continue;
    }
    TitleList list(scanner, CodePageOf(options, scanner), nullptr);
    if (options.json) {
      // The one-cache object with the cache's path in front.
      objects.push_back("{\"cache\": " + JsonString(cacheArg) + ",\n " +
                        list.Json().substr(1));
    } else {
      list.PrintTable();
    }
    CheckStandardOutput();
  }
  if (options.json) {
    std::string out = "{\"caches\": [";
    for (std::size_t i = 0; i < objects.size(); ++i) {
      // For objects A and B this puts a line break before A, and a comma with a line break before
      // B, so no comma trails.
      out += (i ? ",\n" : "\n") + objects[i];
    }
    out += "\n]}\n";
    std::fputs(out.c_str(), stdout);
  }
  return FinishOutput(status);
}

}  // namespace

// Options of other commands are refused before a cache is opened, rather than ignored. A single
// operand prints the plain object of TitleList::Json; two or more are wrapped in a "caches" array
// by ListSeveral.
int RunList(const Options& options) {
  if (options.operands.empty()) return UsageError("list takes one CACHE or more");
  if (options.keepExistingGiven || options.replace) {
    return UsageError("--keep-existing and --replace are for extract");
  }
  if (options.joinGaps) return UsageError("--join-gaps is for extract");
  if (!options.ids.empty()) return UsageError("--id is for extract");
  if (options.all) return UsageError("--all is for extract");
  if (options.merge) return UsageError("--merge is for extract");
  if (options.trim) return UsageError("--trim is for extract");
  if (options.toMp4) return UsageError("--to is for extract and repair");
  if (options.report) return UsageError("--report is for extract");
  if (options.operands.size() > 1) return ListSeveral(options);
  const std::string& cacheArg = options.operands[0];
  ZorvaCacheParser scanner(std::filesystem::u8path(cacheArg));
  std::optional<int> failed = ScanForList(scanner, cacheArg);
  if (failed) return *failed;
  return ListScanned(scanner, options, nullptr);
}

}  // namespace zorva
