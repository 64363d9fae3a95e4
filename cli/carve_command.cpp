// zorva-cache carve: finds a cache's pieces in a disk image (or in a copy
// of a cache whose blocks lie elsewhere than its layout says), lists the
// titles the media confirm, and saves them as extract does.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cache/carve.h"
#include "cache/zorva_cache_parser.h"
#include "cli/cache_commands.h"
#include "cli/cache_titles.h"
#include "cli/json_writer.h"
#include "cli/reports.h"
#include "cli/shown_text.h"
#include "extract/carve_titles.h"

namespace zorva {

namespace {

// Runs before any file is opened, so a bad combination is told without a scan. Without --out,
// carve lists, and options that shape a save are refused rather than passed over; with it, carve
// saves, and the rules shared with other saves apply last. nullopt means go on.
std::optional<int> RefuseOptions(const Options& options) {
  if (options.operands.size() != 1) return UsageError("carve takes one IMAGE");
  if (options.toMp4) return UsageError("--to is for extract and repair");
  if (options.merge) return UsageError("--merge is for extract");
  if (options.out.empty()) {
    if (options.keepExistingGiven || options.replace || options.trim ||
        options.joinGaps || options.all ||
        !options.ids.empty() || options.report) {
      return UsageError("carve saves only with --out DIR");
    }
    return std::nullopt;
  }
  if (options.json) return UsageError("--json lists; it does not go with --out");
  return RefuseSaveOptions(options);
}

std::string Mib(std::uint64_t bytes) {
  char text[32];
  // The divisor is a double, which keeps the fraction: 1572864 bytes gives "1.5".
  std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0));
  return text;
}

// The second of each pair is finished JSON, not text to be quoted, so numbers go in as bare digits
// and lists as whole arrays.
std::vector<std::pair<std::string, std::string>> FoundFields(const CarvedTitle& title) {
  std::vector<std::string> pieces;
  for (const CarvedPiece& piece : title.pieces) {
    pieces.push_back(JsonObject()
                         .Integer("piece", piece.piece)
                         .Integer("offset", piece.offset)
                         .Bool("choice", piece.choice)
                         .Json());
  }
  // A title with no index slot gets null, as its slotOffset then means nothing.
  return {{"found", JsonList(pieces)},
          {"missingPieces", JsonList(title.missingPieces)},
          {"refusedBlocks", std::to_string(title.refused)},
          {"slotOffset", title.indexed ? std::to_string(title.slotOffset) : "null"}};
}

// One line per title: where its pieces lie in the image.
void PrintFound(const std::vector<CarvedTitle>& titles, unsigned codePage) {
  std::printf("\nWhere the pieces were found (byte offsets in the image):\n");
  for (const CarvedTitle& title : titles) {
    std::string line = EscapedId(title.id, codePage) + ":";
    if (title.pieces.empty()) line += " no first piece that starts a stream";
    for (const CarvedPiece& piece : title.pieces) {
      // Piece number, then offset: pieces 0 and 2 found at 4096 and 90112 with piece 1 absent give
      // "0@4096 2@90112; missing 1".
      line += " " + std::to_string(piece.piece) + "@" + std::to_string(piece.offset);
      if (piece.choice) line += "(chosen by the media over another)";
    }
    if (!title.missingPieces.empty()) {
      line += "; missing";
      for (std::uint32_t piece : title.missingPieces) line += " " + std::to_string(piece);
    }
    if (title.refused > 0) {
      line += "; " + std::to_string(title.refused) + " block(s) refused by the media";
    }
    if (title.noRoom) line += "; not saved: more titles than one run holds";
    std::printf("  %s\n", TerminalText(line).c_str());
  }
}

}  // namespace

// The judged pieces are presented as one cache-shaped source, which the ordinary scanner reads;
// from there listing and saving share the code used for a real cache.
int RunCarve(const Options& options, bool stderrIsTerminal) {
  if (std::optional<int> refused = RefuseOptions(options)) return *refused;
  const std::string& imageArg = options.operands[0];
  std::filesystem::path saveDir;
  if (!options.out.empty()) {
    saveDir = std::filesystem::u8path(options.out);
    std::error_code error;
    // The folder is checked before the scan, which reads through the image and can take long. The
    // error_code form gives false on failure instead of throwing.
    if (!std::filesystem::is_directory(saveDir, error)) {
      std::fprintf(stderr, "zorva-cache: %s is not an existing folder\n",
                   TerminalText(options.out).c_str());
      return kExitUsage;
    }
  }
  std::string openError;
  std::unique_ptr<ByteSource> image =
      OpenImageFile(std::filesystem::u8path(imageArg), &openError);
  if (!image) {
    std::fprintf(stderr, "zorva-cache: cannot open image %s: %s\n",
                 TerminalText(imageArg).c_str(), openError.c_str());
    return kExitUsage;
  }
  CarveProgress progress;
  if (stderrIsTerminal) {
    // The carriage return redraws one line in place, and the flush shows it though no newline ends
    // it.
    progress = [](std::uint64_t scanned, std::uint64_t total, std::size_t titles) {
      std::fprintf(stderr, "\rscanned %s of %s MiB, %zu title(s) found", Mib(scanned).c_str(),
                   Mib(total).c_str(), titles);
      std::fflush(stderr);
    };
  }
  const CarveFinds finds = FindCachePieces(*image, 0, progress);
  // Goes back to the line's start and erases it, or the next message would run into the last
  // progress text.
  if (stderrIsTerminal) std::fprintf(stderr, "\r\033[K");
  // A failed read doesn't end the run: pieces found before that byte are still judged, then listed
  // or saved.
  if (finds.readFailed) {
    std::fprintf(stderr,
                 "zorva-cache: %s could be read only up to byte %llu (%s): what "
                 "lies after was not searched\n",
                 TerminalText(imageArg).c_str(),
                 static_cast<unsigned long long>(finds.bytesScanned),
                 finds.systemError ? DescribeSystemError(finds.systemError).c_str()
                                   : "it ended early");
  }
  std::vector<CarvedTitle> titles = JudgeCarvedTitles(*image, finds);
  if (titles.empty()) {
    std::fprintf(stderr, "zorva-cache: %s holds no index slot and no first piece of a cache\n",
                 TerminalText(imageArg).c_str());
    return FinishOutput(kExitTitleFailed);
  }
  // The titles go in by pointer, so this call may mark them; noRoom is read after it for that
  // reason.
  std::unique_ptr<ByteSource> carvedSource = CarvedCache(*image, &titles);
  // One run holds what one cache holds; the rest is named, not hidden.
  std::string left;
  for (const CarvedTitle& title : titles) {
    if (title.noRoom) left += " " + EscapedId(title.id, options.codePage);
  }
  if (!left.empty()) {
    std::fprintf(stderr,
                 "zorva-cache: more titles or pieces were found than one cache "
                 "holds; these are not listed or saved:%s\n",
                 TerminalText(left).c_str());
  }
  // Taken before the move below: the object keeps its address when its ownership passes to the
  // scanner, and blockOffset still needs it. The image is declared earlier, so it outlives both.
  const ByteSource& carved = *carvedSource;
  ZorvaCacheParser scanner(std::move(carvedSource));
  scanner.Parse();
  if (!saveDir.empty()) {
    return ExtractScanned(options, scanner, saveDir, stderrIsTerminal);
  }
  std::map<std::string, const CarvedTitle*> byId;
  // These pointers hold because the vector is not changed from here on. The callbacks below
  // capture locals by reference too, so the additions must not be kept after this function
  // returns.
  for (const CarvedTitle& title : titles) byId[title.id] = &title;
  ListAdditions additions;
  additions.titleFields = [&byId](const std::string& id) {
    auto found = byId.find(id);
    // An id that was not carved adds no members to its JSON object.
    return found == byId.end() ? std::vector<std::pair<std::string, std::string>>{}
                               : FoundFields(*found->second);
  };
  additions.blockOffset = [&carved](std::uint32_t offset) {
    return ImageOffsetOf(carved, offset);
  };
  additions.afterTable = [&titles, &options] { PrintFound(titles, options.codePage); };
  return ListScanned(scanner, options, &additions);
}

}  // namespace zorva
