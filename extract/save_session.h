// One save of titles of a scanned cache into a folder: each title written
// as a media file from its chain of pieces, named, and the outcome told.
#ifndef ZORVA_EXTRACT_SAVE_SESSION_H_
#define ZORVA_EXTRACT_SAVE_SESSION_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache/zorva_cache_parser.h"
#include "extract/chain_search.h"
#include "extract/output_file.h"
#include "extract/output_folder.h"
#include "media/media_join.h"
#include "media/media_reader.h"
#include "media/mp4_remux.h"

namespace zorva {

// The file name (UTF-8) the title that `plan` chains is saved under before
// numbering: its index name, or for a title the index lost its id with its
// format's extension, in `codePage` turned into a name any file system
// takes.
std::string OutputName(const ChainPlan& plan, unsigned codePage);
// `name` with the extension of an MP4 file: ".flv" (in any case) becomes
// ".mp4", any other name gets ".mp4" appended.
std::string Mp4Name(const std::string& name);

// Why a title was not written. Every status but kWritten leaves no file of
// the title, neither under its final name nor unfinished.
enum class ExtractStatus {
  kWritten,
  kNoEntry,         // no index entry has the id (no longer in the cache)
  kNotComplete,     // no head block has the id
  kCannotCreate,    // the output file could not be created
  kNameTooLong,     // the file name or path is too long for the platform
  kInvalidName,     // the name holds characters no file name may hold
  kDiskFull,        // the disk is full
  kWriteFailed,     // any other failed write or close
  kReadFailed,      // the cache could not be read
  kCacheChanged,    // a block of the title held another piece after its copy
  kCancelled,       // the progress callback asked to stop
  kNoFreeName,      // every numbered name tried was taken
  kNameChanged,     // the file system gave the file another name
  kFolderGone,      // the save folder was renamed, moved or removed
};

struct ExtractResult {
  ExtractStatus status = ExtractStatus::kNoEntry;
  // The title's file; after a failure, the path it was meant to get, or
  // empty when the failure came before a name was chosen.
  std::filesystem::path file;
  std::uint32_t pieces = 0;
  std::uint64_t bytes = 0;
  bool endsAtEndOfFile = false;
  std::string error;  // one line, for anything but kWritten
  // What the title's stream header says, when the save read it (a trimmed
  // save, or facts handed over with SaveSession::UseMedia); nullopt else.
  std::optional<media::MediaInfo> media;
  // The file was cut to the stream's true end (and patched when partial).
  bool trimmed = false;
  // The title was written as MP4 (its FLV tags' media in MP4 boxes).
  bool mp4 = false;
  // Asked for as MP4 but written in its own format, keptAs: why, in one
  // line.
  std::string keptBecause;
  media::Mp4Refusal keptFor;  // the same, for a front end to word
  media::MediaFormat keptAs = media::MediaFormat::kNone;

  // The file holds only part of the title's stream.
  bool partial() const {
    return ok() && media && media->state == media::MediaState::kPartial;
  }

  // Pieces a joined save stepped over, in file order; empty otherwise.
  // A joined or trimmed save of a partial title ends with the loss at the
  // stream's end, atEnd.
  using Gap = media::JoinGap;
  std::vector<Gap> gaps;
  // The media time the written file holds, when a joined or rewritten
  // save knows it.
  std::optional<double> savedSeconds;
  // A joined file ends before this piece: no later run could be resumed.
  std::optional<std::uint64_t> stoppedAtPiece;

  bool ok() const { return status == ExtractStatus::kWritten; }
};

// Called before the first piece and after each piece with the bytes of the
// title written so far and its total; returning false cancels the title.
using ExtractProgress =
    std::function<bool(std::uint64_t bytesDone, std::uint64_t bytesTotal)>;

// The container a title's file is written in.
enum class Container {
  kNative,  // the title's own format, as the cache holds it
  // MP4 for FLV titles of H.264 video with AAC or MP3 audio (or none),
  // cut at the stream's true end; every other title in its own format.
  kMp4,
};

struct SaveOptions {
  // A title whose file name is taken by a file that was in the folder
  // before the save gets the next free number instead of replacing it.
  bool keepExisting = false;
  // Each title is cut to its stream's true end: a complete or unknown-length
  // title after its last byte, packet or tag, a partial one after its last
  // whole packet or tag with its header's length fields patched. Without
  // it the whole pieces are written, as the cache holds them.
  bool trim = false;

  // A title with missing pieces goes on after each gap with its next
  // present pieces, cut and resumed at packet or tag boundaries.
  bool joinGaps = false;

  Container container = Container::kNative;
};

// One save into one folder. It writes each id at most once and gives two
// titles of the save whose names differ at most in case distinct names, so
// no title of the save overwrites another on any file system. Each title is
// written to an unfinished file first and named only once it is whole; a
// name that leads to the cache file itself is never used. A file that was
// in the folder before is replaced by a whole title of the same name, or,
// with keepExisting, kept beside it.
class SaveSession {
 public:
  // `codePage` is the one the cache's names are written in.
  SaveSession(ZorvaCacheParser& scanner, std::filesystem::path saveDir,
              unsigned codePage, SaveOptions options = {});

  // The code page of the cache's names, as OutputName takes it.
  unsigned codePage() const { return codePage_; }

  ExtractResult ExtractEntry(const std::string& id,
                             const ExtractProgress& progress = {});
  // Saves a title whose index slot was reused, from its first head block,
  // under its id with its kind's extension (ID.rm, ID.asf, ID.flv), by the
  // same naming rules. kNoEntry when the id has a slot or no head block.
  ExtractResult ExtractUnindexed(const std::string& id,
                                 const ExtractProgress& progress = {});

  // Hands over the media facts of `id` read before (by a list), so that the
  // save does not read them again. A trimmed save reads them itself when it
  // has none.
  void UseMedia(const std::string& id, media::MediaInfo info);

  // Writes through `folder` instead of the folder the session opened (a
  // test's stand-in for a file system).
  void UseOutputFolder(std::unique_ptr<OutputFolder> folder);

  // Called before each piece a trimmed or joined save reads to learn a
  // title's media facts or to plan its join (which may be every piece of
  // it), so that a window can handle its messages meanwhile; returning
  // false cancels the title.
  void SetBetweenPieceReads(std::function<bool()> handler) {
    betweenPieceReads_ = std::move(handler);
  }

  // The UTF-8 names of files already in the folder that saving `ids`, in
  // this order, with replacing allowed, would replace. Writes nothing. An
  // id with no slot counts as the unindexed title of that id.
  std::vector<std::string> ExistingFileNames(
      const std::vector<std::string>& ids);
  // The UTF-8 names saving `ids`, in this order, would give their files
  // with this session's options, as the folder is now. Writes nothing.
  std::vector<std::string> PlannedFileNames(
      const std::vector<std::string>& ids);
  // Keeps a title of this save from taking `utf8Name` (another output of
  // the save, such as its report, goes there).
  void ReserveName(const std::string& utf8Name);

 private:
  // The first of `base`, "base (2)", ... that no title of the save took,
  // that does not lead to the cache and, with `keepExisting`, names nothing
  // in the folder. Sets `status` and `error` when no name fits.
  std::optional<std::string> FreeName(const std::string& base,
                                      const std::set<std::string>& used,
                                      bool keepExisting, unsigned* number,
                                      ExtractStatus* status,
                                      std::string* error) const;
  bool LeadsToCache(const std::filesystem::path& path) const;
  // The name each of `ids` would get, empty for a title that gets none.
  std::vector<std::string> PlanNames(const std::vector<std::string>& ids,
                                     bool keepExisting);
  // Writes the planned pieces into `output`; kWritten or the reason.
  // With `trim`, only the plan's first trim->length bytes, patched.
  ExtractStatus WritePieces(const ChainPlan& plan,
                            const media::TrimPlan* trim, OutputFile& output,
                            const ExtractProgress& progress,
                            ExtractResult* result);
  // Writes the title's runs joined across their gaps into `output`, or,
  // without `allRuns`, the first run cut and rewritten; false, with nothing
  // written, when there is nothing to join and `rewrite` is not asked.
  bool JoinRuns(const ChainPlan& plan, bool allRuns, bool rewrite, OutputFile& output,
                const ExtractProgress& progress, ExtractResult* result,
                ExtractStatus* status);
  // What reading a payload's tags for the MP4 through a mapping found.
  enum class Observed { kNo, kYes, kShrank, kRefused };
  // Hands the first `size` bytes of the payload of `block` to the MP4 to
  // read, through a mapping; kNo when it cannot be mapped.
  Observed ObservePayload(std::uint32_t block, std::size_t size);
  // Appends the first `size` bytes of the payload of `block` to `output`,
  // the stream bytes from `at` on, with `patches` applied when given;
  // `observed`: the MP4 has read them already.
  ExtractStatus CopyPayload(std::uint32_t block, std::size_t size,
                            const media::TrimPlan* patches, std::uint64_t at,
                            bool observed, OutputFile& output,
                            ExtractResult* result);
  // After a piece's payload was copied from `block`: whether the block
  // still holds piece `piece` of `id`, read afresh. kWritten, or the
  // reason (kCacheChanged, or kReadFailed when the header cannot be read).
  ExtractStatus CheckBlockKept(std::uint32_t block, const std::string& id,
                               std::uint32_t piece, ExtractResult* result);
  // Names the written file, taking the next number when a name turns out
  // to be taken at the last moment.
  ExtractStatus Publish(const std::string& base, unsigned number,
                        OutputFile& output, ExtractResult* result);
  // Names and writes a planned title.
  ExtractResult Save(const std::string& id, const ChainPlan& plan,
                     const ExtractProgress& progress);
  // One attempt at writing the title: named, written (as MP4 through
  // `remux` when given) and named again. kWritten or the reason.
  ExtractStatus WriteTitle(const std::string& id, const ChainPlan& plan,
                           const std::string& base,
                           const ExtractProgress& progress,
                           ExtractResult* result, OutputFile& output);
  // The status of a write or read the MP4 refused (notMp4_ set when the
  // stream cannot be MP4).
  ExtractStatus Mp4Failed(ExtractResult* result);
  // Starts the MP4 of a title whose FLV will be `flvBytes` long.
  void StartMp4(OutputFile& output, std::uint64_t flvBytes);
  // Writes the MP4's index once its FLV is all in: kWritten, or the reason
  // (with notMp4_ or roomNeeded_ set when the title is to be written again).
  ExtractStatus FinishMp4(ExtractResult* result);
  // Appends the title's next bytes: to the file, or to the MP4 being made.
  ExtractStatus Emit(OutputFile& output, const unsigned char* data,
                     std::size_t size, ExtractResult* result);
  // Whether the title goes out as MP4 under this session's options; when
  // it does not, why (empty for a native save asked for).
  bool SavesAsMp4(const std::string& id, const ChainPlan& plan,
                  media::Mp4Refusal* whyNot);
  // The name a title gets before numbering.
  std::string BaseName(const std::string& id, const ChainPlan& plan);
  ExtractResult& Fail(const std::string& id, ExtractResult& result,
                      OutputFile* output, ExtractStatus status,
                      const std::string& reason);

  ZorvaCacheParser& scanner_;
  std::filesystem::path saveDir_;
  unsigned codePage_;
  SaveOptions options_;
  std::optional<FileIdentity> cacheIdentity_;
  // Why the save folder could not be opened (before folder_, which the
  // constructor opens with them).
  NameError folderFailure_ = NameError::kNone;
  std::string folderError_;
  // The save folder, held open for the session; null when it could not be
  // opened.
  std::unique_ptr<OutputFolder> folder_;
  std::map<std::string, ExtractResult> doneById_;
  std::map<std::string, media::MediaInfo> mediaById_;
  // Whether each title probed fits MP4, and why not.
  std::map<std::string, media::Mp4Fit> mp4FitById_;
  // The title being written goes out as MP4, through remux_ once started,
  // with mp4Room_ kept for its index when a first attempt found it short.
  bool writingMp4_ = false;
  std::unique_ptr<media::FlvToMp4> remux_;
  std::optional<std::uint64_t> mp4Room_;
  // Why the attempt's stream cannot be MP4, or the room its index needs.
  std::optional<media::Mp4Refusal> notMp4_;
  std::optional<std::uint64_t> roomNeeded_;
  // The last write of the MP4: its status and reason.
  ExtractStatus mp4WriteStatus_ = ExtractStatus::kWriteFailed;
  std::string mp4WriteError_;
  std::set<std::string> namesUsed_;  // FileNameKey of each name taken
  // The one payload's room a piece is read into and written from when the
  // system cannot copy it itself or it is patched; made when first needed.
  std::unique_ptr<unsigned char[]> payloadBuffer_;
  // The system copies pieces from the cache into the files itself, until
  // it says it cannot between these files.
  bool systemCopy_ = true;
  std::function<bool()> betweenPieceReads_;
  // Set when betweenPieceReads_ asked to stop the title being saved.
  bool stopRequested_ = false;
  // Reads a piece for facts or a join plan, unless the handler says stop.
  bool MayReadPiece();
};

}  // namespace zorva

#endif  // ZORVA_EXTRACT_SAVE_SESSION_H_
