/*
 * Builds the short phrases that describe a title's size, coverage, container and gaps. Small
 * number formatters feed the coverage text, which in turn feeds the note for partial titles. The
 * fragments are made to be joined: the container note ends with "; " because it opens a line,
 * while the partial and gap notes begin with it because they follow other text.
 */
#include "cli/title_texts.h"

#include <cstdio>

#include "extract/save_figures.h"

namespace zorva {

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

std::string Coverage(const media::MediaInfo& info) {
  const SavedShare share = ShareSaved(info);
  const std::string percent = std::to_string(share.percent) + "% (";
  // The share's measure picks the unit, since seconds, bytes or neither may be known. Only the
  // seconds and bytes cases use the percentage; the case before a gap leaves the switch, as it has
  // no total to compare with.
  switch (share.measure) {
    case SavedShare::Measure::kWhole:
      return "100%";
    case SavedShare::Measure::kUnknown:
      return "unknown";
    case SavedShare::Measure::kSeconds:
      return percent + Seconds(share.saved) + " of " + Seconds(share.total) +
             " s)";
    case SavedShare::Measure::kBytes:
      return percent + Mib(info.savedBytes) + " of " + Mib(RealBytes(info)) +
             " MiB)";
    case SavedShare::Measure::kBeforeGap:
      break;
  }
  return "the part before a gap (" + Mib(info.savedBytes) + " MiB" +
         (info.savedSeconds ? ", " + Seconds(*info.savedSeconds) + " s" : "") +
         ")";
}

const char* UnitName(media::MediaFormat format) {
  // Every format other than FLV, kNone included, counts in packets.
  return format == media::MediaFormat::kFlv ? "tag" : "packet";
}

std::string PartialNote(const media::MediaInfo& info, bool joinGapsGiven) {
  std::string note = "; partial: holds " + Coverage(info);
  // Tests that a value is present, not that it is nonzero, so a missing piece 0 is still named.
  if (info.firstMissingPiece) {
    note += ", piece " + std::to_string(*info.firstMissingPiece) + " missing";
  }
  // A stream of unknown length is partial only when pieces follow a gap.
  if (!info.totalBytes) {
    note += joinGapsGiven
                ? "; the rest lies after a gap that no later piece could be "
                  "joined across"
                : "; the rest lies after a gap that --join-gaps can bridge";
  }
  return note;
}

std::string ContainerNote(const ExtractResult& result) {
  if (result.mp4) {
    return "MP4 from FLV" +
           (result.savedSeconds ? ", " + Seconds(*result.savedSeconds) + " s"
                                : std::string()) +
           "; ";
  }
  // An MP4 result has already returned, so a reason here belongs to a title that kept its format.
  if (result.keptBecause.empty()) return std::string();
  return "kept as " + FormatTitle(result.keptAs) + ": " + result.keptBecause +
         "; ";
}

std::string FormatTitle(media::MediaFormat format) {
  switch (format) {
    case media::MediaFormat::kRealMedia: return "RealMedia";
    case media::MediaFormat::kAsf: return "ASF";
    case media::MediaFormat::kFlv: return "FLV";
    case media::MediaFormat::kNone: break;
  }
  // Reached for kNone; worded so that "kept as its format: ..." still reads as a sentence.
  return "its format";
}

std::string GapsText(const ExtractResult& result) {
  std::string text;
  char line[160];
  for (const auto& gap : result.gaps) {
    // A gap with first missing piece 2 and one piece missing gives "; gap at piece 2: 1 piece
    // missing". The casts make the arguments match %llu whatever type the counts have.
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
    // An unknown loss is stated in words, so it can't be taken for a loss of 0.0 s.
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

}  // namespace zorva
