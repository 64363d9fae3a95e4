// zorva-cache repair: a mended copy of each media file on disk, written
// into a folder the way extract writes titles (an unfinished file named
// only once whole, the same naming rules, existing files kept unless
// --replace). The input files are only read.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cache/byte_source.h"
#include "cli/command_line.h"
#include "cli/file_commands.h"
#include "cli/json_writer.h"
#include "cli/media_file.h"
#include "cli/progress.h"
#include "cli/reports.h"
#include "cli/shown_text.h"
#include "extract/file_name.h"
#include "extract/output_file.h"
#include "extract/output_folder.h"
#include "cli/title_texts.h"
#include "extract/save_session.h"
#include "media/media_check.h"
#include "media/mp4_remux.h"

namespace zorva {
namespace {

// One row per file named on the command line, whatever became of it. RunRepair fills it step by
// step and stores it at each way out, so a row that ends early keeps the defaults of its later
// fields.
struct RepairRow {
  std::string file;    // the input, as given
  std::string output;  // empty when nothing was written
  std::string status;  // "repaired", "unchanged", "skipped" or "failed"
  std::string verdict;
  std::string format;
  std::string done;    // what was done, or why not
  std::uint64_t bytesIn = 0;
  // The length of the copy as it lies on disk: the MP4's own when one was written, otherwise the
  // plan's. Unset when there is no copy.
  std::optional<std::uint64_t> bytesWritten;
  std::optional<double> seconds;
  std::string writtenAs;    // "mp4" or the file's own format
  std::string keptBecause;  // asked for as MP4, kept as it is: why
};

// What the repair did, in words, for the line and the report.
std::string WhatWasDone(const media::RepairPlan& plan) {
  const media::FileCheck& check = plan.check;
  // The two index cases must come before the general answer below, which would hide that a stream
  // called unchanged has no usable seek index.
  if (plan.unchanged && check.index == media::IndexState::kNone) {
    return "unchanged: its stream is whole; it has no seek index";
  }
  if (plan.unchanged && check.index == media::IndexState::kInvalid) {
    return "unchanged: its stream is whole; its seek index does not point "
           "at keyframes";
  }
  if (plan.unchanged) return "unchanged: nothing to repair";
  std::vector<std::string> parts;
  // One buffer serves the parts in turn. Each text is copied into a std::string before the next
  // snprintf, and a text longer than 199 characters would be cut, not overrun.
  char text[200];
  if (check.headerOutOfDate) {
    std::snprintf(text, sizeof text,
                  "kept the %ss that run on past its header's length",
                  UnitName(check.format));
    parts.push_back(text);
  }
  if (plan.staleBytesCut > 0) {
    parts.push_back("cut " + SizeText(plan.staleBytesCut) +
                    " of stale bytes after the stream's end");
  }
  if (plan.unfinishedBytesCut > 0) {
    std::snprintf(text, sizeof text, "cut the unfinished last %s (%llu bytes)",
                  UnitName(check.format),
                  static_cast<unsigned long long>(plan.unfinishedBytesCut));
    parts.push_back(text);
  }
  // Two stretches with 1.5 seconds lost read "skipped 2 damaged stretches, 1.5 s lost". The first
  // half is copied out of `text` before the second is formatted, as both use the same buffer. When
  // the loss is not known, that half is left out.
  if (plan.stretchesSkipped > 0) {
    std::snprintf(text, sizeof text, "skipped %zu damaged %s",
                  plan.stretchesSkipped,
                  plan.stretchesSkipped == 1 ? "stretch" : "stretches");
    std::string part = text;
    if (plan.secondsLost) {
      std::snprintf(text, sizeof text, ", %.1f s lost", *plan.secondsLost);
      part += text;
    }
    parts.push_back(part);
  }
  // Tests whether a position is present, not its value, so damage at byte 0 would be reported too.
  if (plan.cutAtDamage) {
    std::snprintf(text, sizeof text,
                  "cut at the damage at byte %llu: %s after it left out "
                  "(--join-gaps keeps what checks out)",
                  static_cast<unsigned long long>(*plan.cutAtDamage),
                  SizeText(plan.bytesAfterDamageLeft).c_str());
    parts.push_back(text);
  }
  if (plan.rewritten) {
    if (plan.secondsHeld) {
      std::snprintf(text, sizeof text, "header set to %.1f s, %llu bytes",
                    *plan.secondsHeld,
                    static_cast<unsigned long long>(plan.bytesWritten));
    } else {
      std::snprintf(text, sizeof text, "header set to %llu bytes",
                    static_cast<unsigned long long>(plan.bytesWritten));
    }
    parts.push_back(text);
  }
  if (plan.indexRebuilt) {
    parts.push_back(check.index == media::IndexState::kInvalid
                        ? "index rebuilt (the old one did not point at keyframes)"
                        : "index rebuilt");
  }
  std::string out;
  // The separator goes in front of each part but the first, so two parts read "a; b".
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  // Covers a plan that is not marked unchanged and yet gave no part to tell of, so the report's
  // text is not left empty.
  return out.empty() ? "unchanged: nothing to repair" : out;
}

// Meant for a plan that is not repairable. The format is tested first because the next message
// names the format's unit, which makes no sense without a format.
std::string WhyNot(const media::FileCheck& check) {
  if (check.format == media::MediaFormat::kNone) {
    return "not media: no FLV, ASF or RealMedia signature";
  }
  if (check.headerValid && check.noUnits) {
    return std::string("it ends before its first ") + UnitName(check.format) +
           ": nothing to repair";
  }
  return "its header fails its checks: nothing after it can be trusted";
}

// The name rules of extract: trailing dots and spaces are replaced, a
// device name or one like an unfinished file gets a leading '_', clashes in
// one run are numbered.
std::string BaseName(const std::string& input) {
  // Only the last part of the path is kept, so the copies land flat in one folder. The inputs
  // a/x.flv and b/x.flv both give x.flv, and FreeName tells them apart later.
  std::string name =
      std::filesystem::u8path(input).filename().u8string();
  // A path ending in a slash has an empty file name, and "." or ".." would name a folder, so these
  // get a name of their own.
  if (name.empty() || name == "." || name == "..") name = "repaired";
  return GuardedFileName(ReplaceTrailingDotsAndSpaces(name));
}

// Holds what the copies of one run share: the output folder, the names already used and the
// identities of the inputs. Write decides on the container and repeats an attempt when needed;
// WriteOnce carries out one attempt from choosing a name to the final rename. One session must
// serve the whole run, or copies would not know of each other's names.
class RepairSession {
 public:
  // What an MP4 asked for became.
  struct Container {
    bool mp4 = false;          // the copy is an MP4
    std::uint64_t bytes = 0;   // its length
    std::optional<double> seconds;
    std::string keptBecause;   // written as it is instead: why
  };

  // A folder that cannot be opened is not reported here. folder_ then stays null, and each
  // WriteOnce fails with the text kept in folderError_.
  RepairSession(std::filesystem::path dir, bool keepExisting,
                std::vector<FileIdentity> inputs)
      : dir_(std::move(dir)),
        keepExisting_(keepExisting),
        inputs_(std::move(inputs)),
        folder_(OutputFolder::Open(dir_, &folderFailure_, &folderError_)) {}

  // Keeps `utf8Name` in the folder from the copies (the report's name).
  void Reserve(const std::string& utf8Name) { used_.insert(FileNameKey(utf8Name)); }

  // Writes `plan`'s copy of `file` under `base` (numbered when taken);
  // the path written, or nullopt with `error`. With `toMp4` an FLV whose
  // streams fit is written as MP4 under `base` ending in .mp4; any other
  // file is written as it is, with `*keptBecause` saying why.
  std::optional<std::filesystem::path> Write(const std::string& base,
                                             const media::MediaFile& file,
                                             const media::RepairPlan& plan,
                                             bool toMp4, Container* container,
                                             std::string* error) {
    *container = Container();
    std::string* keptBecause = &container->keptBecause;
    bool mp4 = false;
    if (toMp4) {
      // The probe looks at the input as it lies on disk, before the repair. A fit here is not
      // final: the remux may still give up while writing, which comes back as Attempt::notMp4.
      const media::Mp4Fit fit =
          media::ProbeMp4Fit(media::FileView(file, 0, file.size));
      mp4 = fit.fits;
      *keptBecause = fit.whyNot;
    }
    // Empty on the first attempt. It is set once, to the size the remux asked for when its index
    // did not fit.
    std::optional<std::uint64_t> room;
    // Ends after at most three attempts: an MP4, the MP4 again with more room, and the file in its
    // own format. Neither step back can happen twice, since one clears `mp4` and the other sets
    // `room`.
    for (;;) {
      Attempt attempt;
      std::optional<std::filesystem::path> path =
          WriteOnce(mp4 ? Mp4Name(base) : base, file, plan, mp4, room,
                    &attempt, error);
      // Asked before the room: when the streams do not fit an MP4 at all, a larger index would not
      // help.
      if (mp4 && attempt.notMp4) {
        // Written again as it is, under its own name.
        mp4 = false;
        *keptBecause = *attempt.notMp4;
        continue;
      }
      // With `room` already set, a second shortage is not tried again. It falls through and
      // returns nullopt with the error of WriteOnce.
      if (mp4 && attempt.roomNeeded && !room) {
        room = attempt.roomNeeded;
        continue;
      }
      container->mp4 = path && mp4;
      // Filled in only by an MP4 attempt that succeeded. For other copies it stays 0, and the
      // caller takes the length from the plan.
      container->bytes = attempt.bytes;
      container->seconds = attempt.seconds;
      return path;
    }
  }

 private:
  // What an MP4 attempt found that asks for another attempt.
  struct Attempt {
    // Why the streams cannot go into an MP4; set, it makes Write fall back to the file's own
    // format.
    std::optional<std::string> notMp4;
    // The index size the remux reported when its room was too small; Write passes it to the next
    // attempt.
    std::optional<std::uint64_t> roomNeeded;
    std::uint64_t bytes = 0;  // of the MP4 written
    std::optional<double> seconds;
  };

  // Takes a name, fills an unfinished file, closes it and only then gives it the name. Failures
  // after the file is created discard it, so no partial copy is left under a final name. `attempt`
  // tells Write whether another try makes sense.
  std::optional<std::filesystem::path> WriteOnce(
      const std::string& base, const media::MediaFile& file,
      const media::RepairPlan& plan, bool mp4,
      std::optional<std::uint64_t> room, Attempt* attempt,
      std::string* error) {
    // Drops the text of an earlier attempt. The test for an empty error further down would
    // otherwise take it for the reason of this one.
    error->clear();
    unsigned number = 1;
    std::optional<std::string> name = FreeName(base, &number, error);
    if (!name) return std::nullopt;
    // Claimed before writing and given back if the writing fails.
    used_.insert(FileNameKey(*name));
    if (!folder_) {
      *error = folderError_;
      return std::nullopt;
    }
    OutputFile output;
    if (output.CreateUnfinished(*folder_, error) != NameError::kNone) {
      return std::nullopt;
    }
    // Tells a failing output apart from input that cannot be read or converted. Both make
    // WriteRepair return false, but only the second kind may lead to another attempt or to the
    // message about reading.
    bool writeFailed = false;
    const media::WriteBytes toFile = [&](const unsigned char* data,
                                         std::size_t size) {
      if (output.Write(data, size, error) != WriteError::kNone) {
        writeFailed = true;
        return false;
      }
      return true;
    };
    std::unique_ptr<media::FlvToMp4> remux;
    if (mp4) {
      media::Mp4Output sink;
      sink.append = toFile;
      // The remux also writes at given offsets, not just at the end. A failure here sets the same
      // flag as a failed append, so both count as output failures.
      sink.overwrite = [&](std::uint64_t offset, const unsigned char* data,
                           std::size_t size) {
        if (output.WriteAt(offset, data, size, error) != WriteError::kNone) {
          writeFailed = true;
          return false;
        }
        return true;
      };
      remux = std::make_unique<media::FlvToMp4>(plan.bytesWritten,
                                                std::move(sink), room);
    }
    // The repaired stream flows either straight into the output file or through the remux, which
    // passes its MP4 bytes on to the same file by way of the sink. The repair itself is the same
    // in both cases.
    bool whole = media::WriteRepair(
        file, plan,
        remux ? media::WriteBytes([&](const unsigned char* data,
                                      std::size_t size) {
          return remux->Write(data, size);
        })
              : toFile);
    // Finish is called only after the whole stream went through. After a read or write failure
    // there is nothing to complete, and the file is discarded below.
    if (whole && remux) {
      const media::FlvToMp4::Outcome outcome = remux->Finish();
      if (outcome == media::FlvToMp4::Outcome::kRoomTooSmall) {
        attempt->roomNeeded = remux->roomNeeded();
        *error = "the MP4's index did not fit its room";
        whole = false;
      } else if (outcome != media::FlvToMp4::Outcome::kWritten) {
        whole = false;
      } else {
        attempt->bytes = remux->bytesWritten();
        attempt->seconds = remux->seconds();
      }
    }
    // A reason from the remux counts only when the output took every write. On a full disk, say,
    // writing the file again in another format would fail in the same way and hide the real error.
    if (remux && !writeFailed && !remux->whyNot().empty()) {
      attempt->notMp4 = remux->whyNot();
    }
    if (!whole) {
      // With no failed write and no text yet, the input is taken to have ended early. When the
      // remux gave up instead, this text is set too, but Write starts another attempt, which
      // clears it.
      if (!writeFailed && error->empty()) {
        *error = "the file could not be read to its end";
      }
      output.Discard();
      // Gives the name back. Without this, a second MP4 attempt would find its own name used and
      // take a numbered one.
      used_.erase(FileNameKey(*name));
      return std::nullopt;
    }
    if (output.Close(error) != WriteError::kNone) {
      output.Discard();
      return std::nullopt;
    }
    // Only the naming is repeated here; the finished bytes stay as they are. When something takes
    // the name between FreeName and the rename, the number goes up and the next free name is
    // tried.
    for (;;) {
      std::filesystem::path path = dir_ / std::filesystem::u8path(*name);
      // Asked again right before the rename: an input may have been linked
      // under the name meanwhile.
      const NameError named = LeadsToInput(path)
                                  ? NameError::kTaken
                                  : output.Finish(*name, !keepExisting_, error);
      if (named == NameError::kNone) return path;
      // Another number helps only against a taken name. Other errors end the loop, and the file is
      // discarded with `error` left as Finish set it.
      if (named != NameError::kTaken) break;
      ++number;
      name = FreeName(base, &number, error);
      if (!name) break;
      used_.insert(FileNameKey(*name));
    }
    output.Discard();
    return std::nullopt;
  }

  // Compares file identities instead of path texts, so another spelling of a path or a link to an
  // input is recognised. A path with no identity counts as no input.
  bool LeadsToInput(const std::filesystem::path& path) const {
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    if (!identity) return false;
    for (const FileIdentity& input : inputs_) {
      if (input == *identity) return true;
    }
    return false;
  }

  // Finds the next name from `*number` on that breaks none of the rules. The kind of failure is
  // dropped; callers see nullopt and the text in `error`.
  std::optional<std::string> FreeName(const std::string& base,
                                      unsigned* number, std::string* error) {
    NameRules rules;
    rules.dir = dir_;
    // Points at the session's own set, so names claimed by earlier copies and the reserved report
    // name are passed over.
    rules.used = &used_;
    rules.keepExisting = keepExisting_;
    // Never over a file being repaired, whatever the options.
    rules.isProtected = [this](const std::filesystem::path& path) {
      return LeadsToInput(path);
    };
    NameError failure = NameError::kNone;
    return FindFreeName(rules, base, number, &failure, error);
  }

  std::filesystem::path dir_;
  bool keepExisting_;
  std::vector<FileIdentity> inputs_;
  // OutputFolder::Open writes into this and folderError_ while folder_ is being built. Both must
  // stay declared before folder_, or they would be written before they exist.
  NameError folderFailure_ = NameError::kNone;
  std::string folderError_;
  std::unique_ptr<OutputFolder> folder_;  // held for the whole run
  // Keys made by FileNameKey, not the names themselves; inserts and erases must go through the
  // same function to match.
  std::set<std::string> used_;
};


// The columns are tied to the heading by position, so a new field must be added at the same place
// in both. Status, format and writtenAs hold fixed words and go in without CsvField; paths and
// sentences need it because they may contain commas or quotes.
std::string RepairCsv(const std::vector<RepairRow>& rows) {
  std::string out =
      "file,output,status,verdict,format,bytesIn,bytesWritten,seconds,done,"
      "writtenAs,keptBecause\r\n";
  for (const RepairRow& row : rows) {
    // Uses the JSON writer's number text so both reports show the same digits. Its "null" for a
    // missing value becomes an empty field.
    const std::string seconds = JsonNumber(row.seconds);
    out += CsvField(row.file) + "," + CsvField(row.output) + "," + row.status +
           "," + CsvField(row.verdict) + "," + row.format + "," +
           std::to_string(row.bytesIn) + "," +
           (row.bytesWritten ? std::to_string(*row.bytesWritten) : "") + "," +
           (seconds == "null" ? "" : seconds) + "," + CsvField(row.done) +
           "," + row.writtenAs + "," + CsvField(row.keptBecause) + "\r\n";
  }
  return out;
}

std::string RepairJson(const std::vector<RepairRow>& rows) {
  std::vector<std::string> files;
  for (const RepairRow& row : rows) {
    files.push_back(JsonObject()
                        .Text("file", row.file)
                        .TextOrNull("output", row.output)
                        .Text("status", row.status)
                        .Text("verdict", row.verdict)
                        .TextOrNull("format", row.format)
                        .Integer("bytesIn", row.bytesIn)
                        .Integer("bytesWritten", row.bytesWritten)
                        .Number("seconds", row.seconds)
                        .Text("done", row.done)
                        .TextOrNull("writtenAs", row.writtenAs)
                        .TextOrNull("keptBecause", row.keptBecause)
                        .Json());
  }
  return "{\"files\": " + JsonLines(files, 1) + "}\n";
}

// The same identity test as LeadsToInput, for use on the report's path before anything is written.
bool SameFile(const std::filesystem::path& path,
              const std::vector<FileIdentity>& files) {
  const std::optional<FileIdentity> identity = IdentifyFile(path);
  if (!identity) return false;
  for (const FileIdentity& file : files) {
    if (file == *identity) return true;
  }
  return false;
}


}  // namespace

// Repairs the files one after the other; a file that fails gets a row and the run goes on. A bad
// output folder or a report path that is itself an input ends the run before a file is opened for
// repair. The exit status puts failed files first, so a failed file together with a failed report
// gives kExitTitleFailed.
int RunRepair(const RepairOptions& options) {
  const std::filesystem::path dir = std::filesystem::u8path(options.outDir);
  std::error_code ignored;
  if (!std::filesystem::is_directory(dir, ignored)) {
    std::fprintf(stderr, "zorva-cache: %s is not an existing folder\n",
                 TerminalText(options.outDir).c_str());
    return kExitUsage;
  }
  std::vector<FileIdentity> inputs;
  // Gathered for all files before the first copy is written, so the copy of the first input cannot
  // land on the last one. A file without an identity is left out here and handled when its turn
  // comes.
  for (const std::string& file : options.files) {
    if (std::optional<FileIdentity> identity =
            IdentifyFile(std::filesystem::u8path(file))) {
      inputs.push_back(*identity);
    }
  }
  RepairSession session(dir, options.keepExisting, inputs);
  if (!options.report.empty()) {
    const std::filesystem::path report = std::filesystem::u8path(options.report);
    if (SameFile(report, inputs)) {
      std::fprintf(stderr, "zorva-cache: the report %s would replace a file "
                   "being repaired\n", TerminalText(options.report).c_str());
      return kExitUsage;
    }
    std::error_code error;
    // A bare file name has an empty parent path, which stands for the current folder.
    const std::filesystem::path folder =
        report.parent_path().empty() ? "." : report.parent_path();
    // Compares the folders themselves, so "out" and "./out" match. The report's name is kept from
    // the copies only when both share the folder, as elsewhere it cannot clash.
    if (std::filesystem::equivalent(folder, dir, error)) {
      session.Reserve(report.filename().u8string());
    }
  }
  // The inputs and the copies: the report goes over none of them.
  std::vector<std::filesystem::path> writtenPaths;
  for (const std::string& file : options.files) {
    writtenPaths.push_back(std::filesystem::u8path(file));
  }
  std::vector<RepairRow> rows;
  int failures = 0;
  // A file given twice (or under two names) gets one copy.
  std::vector<std::pair<FileIdentity, std::string>> seen;
  for (const std::string& name : options.files) {
    RepairRow row;
    row.file = name;
    const std::string shown = TerminalText(name);
    const std::optional<FileIdentity> identity =
        IdentifyFile(std::filesystem::u8path(name));
    // Matches by identity, so a second spelling of the same file is found. A file without an
    // identity matches nothing and goes on to the opening step.
    const auto before =
        std::find_if(seen.begin(), seen.end(), [&](const auto& entry) {
          return identity && entry.first == *identity;
        });
    // A repeated file gets a row but does not count as a failure, so it leaves the exit status
    // alone.
    if (before != seen.end()) {
      row.status = "skipped";
      row.done = "the same file as " + before->second + ", repaired once";
      std::printf("skipped   %s: %s\n", shown.c_str(), row.done.c_str());
      rows.push_back(row);
      continue;
    }
    if (identity) seen.emplace_back(*identity, name);
    OpenedMediaFile opened;
    std::string error;
    if (!OpenMediaFile(name, &opened, &error)) {
      std::fprintf(stderr, "failed    %s: %s\n", shown.c_str(), error.c_str());
      row.status = "failed";
      row.done = error;
      rows.push_back(row);
      ++failures;
      continue;
    }
    std::optional<ReadProgress> progress;
    // The bar replaces the file's read function, so it has to be set up before PlanRepair starts
    // reading.
    if (options.stderrIsTerminal) {
      progress.emplace(&opened.file, "reading " + shown);
    }
    // The first pass over the file only decides what to do. The copy is made by a second pass in
    // Write, from the same open file.
    const media::RepairPlan plan =
        media::PlanRepair(opened.file, options.joinGaps);
    // The writing pass reads from the start again. Without the restart the bar would still hold
    // the furthest byte of the first pass and could not show the new one moving.
    if (progress) progress->Restart("writing " + shown);
    row.bytesIn = plan.check.fileBytes;
    row.verdict = media::VerdictName(plan.check.verdict);
    // FormatName returns null when the format has no name; the row's format then stays empty.
    if (const char* format = media::FormatName(plan.check.format)) {
      row.format = format;
    }
    if (!plan.repairable) {
      row.status = "failed";
      row.done = WhyNot(plan.check);
      std::fprintf(stderr, "failed    %s: %s\n", shown.c_str(), row.done.c_str());
      rows.push_back(row);
      ++failures;
      continue;
    }
    RepairSession::Container container;
    const std::optional<std::filesystem::path> copy =
        session.Write(BaseName(name), opened.file, plan, options.toMp4,
                      &container, &error);
    // Clears the bar before the result is printed, so the line does not run into it on a terminal.
    progress.reset();
    if (!copy) {
      row.status = "failed";
      row.done = error;
      std::fprintf(stderr, "failed    %s: %s\n", shown.c_str(), error.c_str());
      rows.push_back(row);
      ++failures;
      continue;
    }
    row.output = copy->u8string();
    writtenPaths.push_back(*copy);
    row.status = plan.unchanged ? "unchanged" : "repaired";
    row.done = WhatWasDone(plan);
    // The plan's figures describe the repaired stream in its own format. They are set first and
    // replaced below when the copy became an MP4, whose length differs.
    row.bytesWritten = plan.bytesWritten;
    row.seconds = plan.secondsHeld;
    row.writtenAs = container.mp4 ? "mp4" : row.format;
    row.keptBecause = container.keptBecause;
    std::string note;
    if (container.mp4) {
      note = "MP4 from FLV" +
             (container.seconds ? ", " + Seconds(*container.seconds) + " s"
                                : std::string()) +
             "; ";
      row.bytesWritten = container.bytes;
      // The plan's duration stands when the remux gives none.
      if (container.seconds) row.seconds = container.seconds;
    } else if (!container.keptBecause.empty()) {
      note = "kept as " + FormatTitle(plan.check.format) + ": " +
             container.keptBecause + "; ";
    }
    // An unchanged stream prints as "copied" only when it kept its format; turned into an MP4 it
    // prints as "repaired".
    std::printf("%-9s %s -> %s  (%s%s)\n",
                plan.unchanged && !container.mp4 ? "copied" : "repaired",
                shown.c_str(), TerminalText(row.output).c_str(), note.c_str(),
                row.done.c_str());
    // Brings each result out as soon as its file is done, even when standard output is a pipe or a
    // file and therefore buffered.
    std::fflush(stdout);
    rows.push_back(row);
  }
  bool reportWritten = true;
  if (!options.report.empty()) {
    // Never over an input or a copy, asked once more right before the rename.
    ReportGuard guard;
    guard.saveDir = dir;
    std::string error;
    // The report is written after the last file, from the rows in the order the files were given.
    // A name that IsJsonReport does not accept gets CSV.
    reportWritten = WriteReport(std::filesystem::u8path(options.report),
                                IsJsonReport(options.report)
                                    ? RepairJson(rows)
                                    : RepairCsv(rows),
                                guard, writtenPaths, &error);
    if (!reportWritten) {
      std::fprintf(stderr, "zorva-cache: cannot write the report %s: %s\n",
                   TerminalText(options.report).c_str(), error.c_str());
    }
  }
  // The flush pushes out what is still buffered, and ferror then catches a write that failed
  // earlier in the run, which a successful last flush would not show.
  const bool outputFailed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (outputFailed) {
    std::fprintf(stderr, "zorva-cache: cannot write standard output\n");
  }
  // A file that was not repaired wins over a lost line or report.
  if (failures) return kExitTitleFailed;
  return outputFailed || !reportWritten ? kExitOutputFailed : kExitOk;
}

}  // namespace zorva
