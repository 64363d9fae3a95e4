// zorva-cache check: what each media file on disk holds against what its
// header says, and one verdict per file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/file_commands.h"
#include "cli/json_writer.h"
#include "cli/media_file.h"
#include "cli/progress.h"
#include "cli/shown_text.h"
#include "cli/title_texts.h"
#include "media/media_check.h"

namespace zorva {
namespace {

// With no default case, a compiler that warns of unhandled enumerators points here when a format
// is added. kNone gives an empty string.
std::string FormatText(media::MediaFormat format) {
  switch (format) {
    case media::MediaFormat::kFlv: return "FLV";
    case media::MediaFormat::kAsf: return "ASF";
    case media::MediaFormat::kRealMedia: return "RealMedia";
    case media::MediaFormat::kNone: break;
  }
  return "";
}

// An absent length is shown as unknown, not as zero: nullopt gives "? s", 12.34 gives "12.3 s".
std::string Seconds(const std::optional<double>& seconds) {
  if (!seconds) return "? s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", *seconds);
  return text;
}

std::string Bytes(const std::optional<std::uint64_t>& bytes) {
  // Zero counts as a known value and prints "0 bytes".
  return bytes ? std::to_string(*bytes) + " bytes" : std::string("? bytes");
}

// The verdict line comes first, then details from the general to the particular. Two early returns
// stop the report where the later fields would have nothing to rest on: no known signature, or a
// header that fails its checks.
void PrintText(const std::string& name, const media::FileCheck& check) {
  const std::string shown = TerminalText(name);
  std::printf("%s: %s\n", shown.c_str(), media::VerdictName(check.verdict));
  if (check.format == media::MediaFormat::kNone) {
    std::printf("  no FLV, ASF or RealMedia signature\n");
    return;
  }
  if (!check.headerValid) {
    std::printf("  %s, its header fails its checks: nothing after it can be "
                "trusted\n", FormatText(check.format).c_str());
    return;
  }
  // Declared values and measured ones share a line so they can be compared; any of them that is
  // absent shows as a question mark.
  std::printf("  %s; header: %s, %s; holds %s, %s\n",
              FormatText(check.format).c_str(),
              Seconds(check.declaredSeconds).c_str(),
              Bytes(check.declaredBytes).c_str(),
              Seconds(check.realSeconds).c_str(),
              Bytes(check.realBytes).c_str());
  if (check.headerOutOfDate) {
    std::printf("  its %ss run on past the length its header declares: the "
                "header is out of date\n", UnitName(check.format));
  }
  if (check.trailingBytes > 0) {
    std::printf("  %s (%llu bytes) after the stream's end\n",
                SizeText(check.trailingBytes).c_str(),
                static_cast<unsigned long long>(check.trailingBytes));
  }
  // The size comparison keeps the unsigned subtraction below from wrapping. Being smaller than
  // declared is not enough by itself: the verdict must be truncated, or the last unit cut.
  // Declared 1000, file 940 and 15 unfinished bytes give "60 bytes short", then "15 bytes into an
  // unfinished" unit.
  if (check.declaredBytes && check.fileBytes < *check.declaredBytes &&
      (check.verdict == media::Verdict::kTruncated || check.unfinishedBytes > 0)) {
    std::printf("  the file ends %llu bytes short of its declared length",
                static_cast<unsigned long long>(*check.declaredBytes -
                                                check.fileBytes));
    if (check.unfinishedBytes > 0) {
      std::printf(", %llu bytes into an unfinished %s",
                  static_cast<unsigned long long>(check.unfinishedBytes),
                  UnitName(check.format));
    }
    std::printf("\n");
  }
  if (check.noUnits) {
    std::printf("  the file ends before its first %s\n", UnitName(check.format));
  }
  for (const media::DamagedStretch& stretch : check.damaged) {
    std::printf("  damaged at byte %llu (%s): %llu bytes",
                static_cast<unsigned long long>(stretch.offset),
                Seconds(stretch.atSeconds).c_str(),
                static_cast<unsigned long long>(stretch.bytes));
    // The newline is printed in both branches, since the line above is left open for the lost
    // time.
    if (stretch.secondsLost) {
      std::printf(", %.1f s lost\n", *stretch.secondsLost);
    } else {
      std::printf("\n");
    }
  }
  // The list may hold fewer stretches than were counted, so the rest is worked out by subtraction.
  // With 500 counted over 10000 bytes, and 300 listed that cover 6000, this prints 200 more and
  // 4000 bytes, then both totals.
  if (check.damagedCount > check.damaged.size()) {
    std::uint64_t listedBytes = 0;
    for (const media::DamagedStretch& stretch : check.damaged) listedBytes += stretch.bytes;
    std::printf("  and %llu more damaged stretches, %llu bytes (%llu in all, "
                "%llu bytes)\n",
                static_cast<unsigned long long>(check.damagedCount - check.damaged.size()),
                static_cast<unsigned long long>(check.damagedBytes - listedBytes),
                static_cast<unsigned long long>(check.damagedCount),
                static_cast<unsigned long long>(check.damagedBytes));
  }
  for (const media::TimelineJump& jump : check.jumps) {
    std::printf("  timeline jumps from %.1f s to %.1f s at byte %llu\n",
                jump.fromSeconds, jump.toSeconds,
                static_cast<unsigned long long>(jump.offset));
  }
  // The same remainder as for damage, without a byte total, because a jump is a point and has no
  // size.
  if (check.jumpCount > check.jumps.size()) {
    std::printf("  and %llu more timeline jumps (%llu in all)\n",
                static_cast<unsigned long long>(check.jumpCount - check.jumps.size()),
                static_cast<unsigned long long>(check.jumpCount));
  }
  // Stays "none" for any state other than the two tested below.
  const char* index = "none";
  if (check.index == media::IndexState::kValid) index = "valid";
  if (check.index == media::IndexState::kInvalid) {
    index = "invalid (it does not point at keyframes)";
  }
  std::printf("  seek index: %s\n", index);
}

// A value's members without its braces, to print it in parts.
std::string Members(const JsonObject& object) {
  // Relies on the object's text starting and ending with its braces: {"a": 1} becomes "a": 1.
  // Callers put commas beside the result, so they must give at least one member.
  const std::string json = object.Json();
  return json.substr(1, json.size() - 2);
}

// One file's object, printed as it is made. Its lists hold the first few
// hundred stretches and jumps (the counts say how many there are), so a
// file damaged all through prints as much as any other.
void PrintCheckJson(const std::string& name, const media::FileCheck& check,
                    const std::string& error) {
  // The measured size is given as null when the header failed its checks, matching the text
  // report, which stops before it in that case.
  const std::optional<std::uint64_t> realBytes =
      check.headerValid ? std::optional<std::uint64_t>(check.realBytes)
                        : std::nullopt;
  // Opens the object and leaves the damaged array open for the loop below. The later prints close
  // that array, open the jumps array and close the object, so their order is what makes the output
  // valid JSON.
  std::printf("{%s, \"damaged\": [",
              Members(JsonObject()
                          .Text("file", name)
                          .TextOrNull("format", media::FormatName(check.format))
                          .Text("verdict", media::VerdictName(check.verdict))
                          .Number("declaredSeconds", check.declaredSeconds)
                          .Number("realSeconds", check.realSeconds)
                          .Integer("declaredBytes", check.declaredBytes)
                          .Integer("realBytes", realBytes)
                          .Integer("fileBytes", check.fileBytes)
                          .Integer("trailingBytes", check.trailingBytes)
                          .Integer("unfinishedBytes", check.unfinishedBytes)
                          .Bool("headerOutOfDate", check.headerOutOfDate))
                  .c_str());
  for (std::size_t i = 0; i < check.damaged.size(); ++i) {
    const media::DamagedStretch& stretch = check.damaged[i];
    // The separator goes before each element but the first, so an empty list prints as [] and no
    // comma trails.
    std::printf("%s%s", i ? ", " : "",
                JsonObject()
                    .Integer("offset", stretch.offset)
                    .Integer("bytes", stretch.bytes)
                    .Number("atSeconds", stretch.atSeconds)
                    .Number("secondsLost", stretch.secondsLost)
                    .Json()
                    .c_str());
  }
  std::printf("], %s, \"jumps\": [",
              Members(JsonObject()
                          .Integer("damagedCount", check.damagedCount)
                          .Integer("damagedBytes", check.damagedBytes))
                  .c_str());
  for (std::size_t i = 0; i < check.jumps.size(); ++i) {
    const media::TimelineJump& jump = check.jumps[i];
    std::printf("%s%s", i ? ", " : "",
                JsonObject()
                    .Integer("offset", jump.offset)
                    .Number("fromSeconds", jump.fromSeconds)
                    .Number("toSeconds", jump.toSeconds)
                    .Json()
                    .c_str());
  }
  std::printf("], %s}",
              Members(JsonObject()
                          .Integer("jumpCount", check.jumpCount)
                          .Text("index", media::IndexStateName(check.index))
                          .TextOrNull("error", error))
                  .c_str());
}

}  // namespace

// Goes through every file even after a failure, and remembers in allOk whether each verdict was
// ok. A file that does not open keeps a default FileCheck, and its verdict counts like the others;
// in JSON it still gets an object, with the error in it.
int RunCheck(const std::vector<std::string>& files, bool json,
             bool stderrIsTerminal) {
  bool allOk = true;
  if (json) std::printf("[");  // each file's object as soon as it is read
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    OpenedMediaFile opened;
    std::string error;
    media::FileCheck check;
    if (OpenMediaFile(name, &opened, &error)) {
      // Made just for a terminal, and held in an optional so that it is destroyed at the end of
      // this block, before the result is printed. It points into opened, which is declared earlier
      // and so outlives it.
      std::optional<ReadProgress> progress;
      if (stderrIsTerminal) progress.emplace(&opened.file, TerminalText(name));
      check = media::CheckMedia(opened.file);
    } else {
      std::fprintf(stderr, "zorva-cache: cannot open %s: %s\n",
                   TerminalText(name).c_str(), error.c_str());
    }
    if (check.verdict != media::Verdict::kOk) allOk = false;
    if (json) {
      std::printf("%s", JsonLineBefore(i).c_str());
      // The error is empty for a file that opened, and TextOrNull is given it as it stands.
      PrintCheckJson(name, check, error);
    } else if (error.empty()) {
      // In text mode a file that could not be opened has had its line on stderr and prints nothing
      // here.
      PrintText(name, check);
    }
    // Lets a reader of a pipe see each result before the next file, which may be long, is read.
    std::fflush(stdout);
  }
  if (json) std::printf("%s\n", JsonLinesEnd(files.size(), 0).c_str());
  // The stream's error flag stays set, so ferror catches a write that failed at an earlier file
  // even when this last flush succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zorva-cache: cannot write standard output\n");
    // A file found not ok is still the first thing to hear of.
    return allOk ? kExitOutputFailed : kExitTitleFailed;
  }
  return allOk ? kExitOk : kExitTitleFailed;
}

}  // namespace zorva
