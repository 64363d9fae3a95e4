// zorva-cache check: what each media file on disk holds against what its
// header says, and one verdict per file.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/file_commands.h"
#include "cli/media_file.h"
#include "media/media_check.h"

namespace zorva {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotOk = 1;
constexpr int kExitOutputFailed = 3;

const char* UnitName(media::MediaFormat format) {
  return format == media::MediaFormat::kFlv ? "tag" : "packet";
}

std::string FormatText(media::MediaFormat format) {
  switch (format) {
    case media::MediaFormat::kFlv: return "FLV";
    case media::MediaFormat::kAsf: return "ASF";
    case media::MediaFormat::kRealMedia: return "RealMedia";
    case media::MediaFormat::kNone: break;
  }
  return "";
}

std::string Seconds(const std::optional<double>& seconds) {
  if (!seconds) return "? s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", *seconds);
  return text;
}

std::string Bytes(const std::optional<std::uint64_t>& bytes) {
  return bytes ? std::to_string(*bytes) + " bytes" : std::string("? bytes");
}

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
  std::printf("  %s; header: %s, %s; holds %s, %s\n",
              FormatText(check.format).c_str(),
              Seconds(check.declaredSeconds).c_str(),
              Bytes(check.declaredBytes).c_str(),
              Seconds(check.realSeconds).c_str(),
              Bytes(check.realBytes).c_str());
  if (check.trailingBytes > 0) {
    std::printf("  %s (%llu bytes) after the stream's end\n",
                SizeText(check.trailingBytes).c_str(),
                static_cast<unsigned long long>(check.trailingBytes));
  }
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
  for (const media::DamagedStretch& stretch : check.damaged) {
    std::printf("  damaged at byte %llu (%s): %llu bytes",
                static_cast<unsigned long long>(stretch.offset),
                Seconds(stretch.atSeconds).c_str(),
                static_cast<unsigned long long>(stretch.bytes));
    if (stretch.secondsLost) {
      std::printf(", %.1f s lost\n", *stretch.secondsLost);
    } else {
      std::printf("\n");
    }
  }
  for (const media::TimelineJump& jump : check.jumps) {
    std::printf("  timeline jumps from %.1f s to %.1f s at byte %llu\n",
                jump.fromSeconds, jump.toSeconds,
                static_cast<unsigned long long>(jump.offset));
  }
  const char* index = "none";
  if (check.index == media::IndexState::kValid) index = "valid";
  if (check.index == media::IndexState::kInvalid) {
    index = "invalid (it does not point at keyframes)";
  }
  std::printf("  seek index: %s\n", index);
}

std::string JsonInteger(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string("null");
}

std::string JsonObject(const std::string& name, const media::FileCheck& check,
                       const std::string& error) {
  const char* format = media::FormatName(check.format);
  const bool media = check.headerValid;
  std::string damaged = "[";
  for (std::size_t i = 0; i < check.damaged.size(); ++i) {
    const media::DamagedStretch& stretch = check.damaged[i];
    damaged += std::string(i ? ", " : "") + "{\"offset\": " +
               std::to_string(stretch.offset) + ", \"bytes\": " +
               std::to_string(stretch.bytes) + ", \"atSeconds\": " +
               JsonSeconds(stretch.atSeconds) + ", \"secondsLost\": " +
               JsonSeconds(stretch.secondsLost) + "}";
  }
  damaged += "]";
  std::string jumps = "[";
  for (std::size_t i = 0; i < check.jumps.size(); ++i) {
    const media::TimelineJump& jump = check.jumps[i];
    jumps += std::string(i ? ", " : "") + "{\"offset\": " +
             std::to_string(jump.offset) + ", \"fromSeconds\": " +
             JsonSeconds(jump.fromSeconds) + ", \"toSeconds\": " +
             JsonSeconds(jump.toSeconds) + "}";
  }
  jumps += "]";
  return "{\"file\": " + JsonText(name) + ", \"format\": " +
         (format ? JsonText(format) : std::string("null")) +
         ", \"verdict\": " + JsonText(media::VerdictName(check.verdict)) +
         ", \"declaredSeconds\": " + JsonSeconds(check.declaredSeconds) +
         ", \"realSeconds\": " + JsonSeconds(check.realSeconds) +
         ", \"declaredBytes\": " + JsonInteger(check.declaredBytes) +
         ", \"realBytes\": " +
         (media ? std::to_string(check.realBytes) : std::string("null")) +
         ", \"fileBytes\": " + std::to_string(check.fileBytes) +
         ", \"trailingBytes\": " + std::to_string(check.trailingBytes) +
         ", \"unfinishedBytes\": " + std::to_string(check.unfinishedBytes) +
         ", \"damaged\": " + damaged + ", \"jumps\": " + jumps +
         ", \"index\": " + JsonText(media::IndexStateName(check.index)) +
         ", \"error\": " +
         (error.empty() ? std::string("null") : JsonText(error)) + "}";
}

}  // namespace

int RunCheck(const std::vector<std::string>& files, bool json) {
  bool allOk = true;
  if (json) std::printf("[");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    OpenedMediaFile opened;
    std::string error;
    media::FileCheck check;
    if (OpenMediaFile(name, &opened, &error)) {
      check = media::CheckMedia(opened.file);
    } else {
      std::fprintf(stderr, "zorva-cache: cannot open %s: %s\n",
                   TerminalText(name).c_str(), error.c_str());
    }
    if (check.verdict != media::Verdict::kOk) allOk = false;
    if (json) {
      std::printf("%s\n  %s", i ? "," : "", JsonObject(name, check, error).c_str());
    } else if (error.empty()) {
      PrintText(name, check);
    }
    std::fflush(stdout);
  }
  if (json) std::printf(files.empty() ? "]\n" : "\n]\n");
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zorva-cache: cannot write standard output\n");
    return kExitOutputFailed;
  }
  return allOk ? kExitOk : kExitNotOk;
}

}  // namespace zorva
