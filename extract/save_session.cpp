#include "extract/save_session.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "extract/file_name.h"
#include "extract/mapped_range.h"
#include "extract/output_file.h"
#include "extract/title_pieces.h"
#include "media/media_join.h"

namespace zorva {

namespace {

// A sanitised name holds no separator, and the fallback replaces "." and
// "..": the file always lands inside the save folder. Checked once more in
// case a code page ever maps a byte to a separator.
bool CanNameAFile(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

ExtractStatus StatusOf(NameError error) {
  switch (error) {
    case NameError::kTooLong: return ExtractStatus::kNameTooLong;
    case NameError::kInvalidName: return ExtractStatus::kInvalidName;
    case NameError::kDiskFull: return ExtractStatus::kDiskFull;
    case NameError::kNameChanged: return ExtractStatus::kNameChanged;
    case NameError::kFolderGone: return ExtractStatus::kFolderGone;
    default: return ExtractStatus::kCannotCreate;
  }
}

ExtractStatus StatusOf(WriteError error) {
  switch (error) {
    case WriteError::kDiskFull: return ExtractStatus::kDiskFull;
    default: return ExtractStatus::kWriteFailed;
  }
}

bool PatchTouches(const media::TrimPlan& trim, std::uint64_t from,
                  std::size_t size) {
  for (const media::HeaderPatch& patch : trim.patches) {
    if (patch.offset < from + size && patch.offset + patch.bytes.size() > from) {
      return true;
    }
  }
  return false;
}

constexpr char kCancelled[] = "cancelled";
constexpr char kUnreadable[] = "the cache file could not be read";
constexpr char kChanged[] = "the cache changed during the save";

}  // namespace

SaveSession::SaveSession(ZorvaCacheParser& scanner,
                         std::filesystem::path saveDir, unsigned codePage,
                         SaveOptions options)
    : scanner_(scanner),
      saveDir_(std::move(saveDir)),
      codePage_(codePage),
      options_(options),
      cacheIdentity_(scanner.CacheIdentity()),
      folder_(OutputFolder::Open(saveDir_, &folderFailure_, &folderError_)) {}

void SaveSession::UseOutputFolder(std::unique_ptr<OutputFolder> folder) {
  folder_ = std::move(folder);
}

namespace {

// Whether `utf8Name` ends in an extension players take for `format`.
bool HasExtensionOf(const std::string& utf8Name, media::MediaFormat format) {
  const std::size_t dot = utf8Name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = utf8Name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  switch (format) {
    case media::MediaFormat::kFlv: return extension == "flv";
    case media::MediaFormat::kAsf:
      return extension == "asf" || extension == "wmv" || extension == "wma";
    case media::MediaFormat::kRealMedia:
      return extension == "rm" || extension == "rmvb" || extension == "ra";
    default: return true;
  }
}

}  // namespace

std::string OutputName(const ChainPlan& plan, unsigned codePage) {
  // A title the index lost has no name: it falls back to its id.
  std::string name =
      plan.entry != nullptr ? SanitizeFileName(plan.entry->name) : "";
  const media::MediaFormat format = plan.headBlock != nullptr
                                        ? plan.headBlock->kind
                                        : media::MediaFormat::kNone;
  if (name.empty() || name == "." || name == "..") {
    const char* extension = media::FormatName(format);
    name = SanitizeFileName(plan.headBlock->id) + "." +
           (extension != nullptr ? extension : "");
  }
  // A name from the cache is data: it may not reorder what is shown, hide
  // the file (a leading dot), or make it something other than its stream
  // (run.bat becomes run.bat.flv).
  std::string utf8 = ReplaceControlAndFormatCharacters(
      CodePageToUtf8(name, codePage, "_"), "_");
  if (utf8[0] == '.') utf8[0] = '_';
  utf8 = ReplaceTrailingDotsAndSpaces(utf8);
  if (!HasExtensionOf(utf8, format)) {
    utf8 += std::string(".") + media::FormatName(format);
  }
  return GuardedFileName(utf8);
}

std::string Mp4Name(const std::string& name) {
  const std::size_t dot = name.size() >= 4 ? name.size() - 4 : name.size();
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".flv" ? name.substr(0, dot) + ".mp4" : name + ".mp4";
}

bool SaveSession::SavesAsMp4(const std::string& id, const ChainPlan& plan,
                             media::Mp4Refusal* whyNot) {
  *whyNot = {};
  if (options_.container != Container::kMp4) return false;
  if (plan.headBlock == nullptr) return false;
  if (plan.headBlock->kind != media::MediaFormat::kFlv) {
    whyNot->problem = media::Mp4Problem::kNotFlv;
    return false;
  }
  auto known = mp4FitById_.find(id);
  if (known == mp4FitById_.end()) {
    // Only the first tags are read: the title's first piece, in part.
    known = mp4FitById_
                .emplace(id, media::ProbeMp4Fit(TitlePieces(scanner_, plan)))
                .first;
  }
  *whyNot = known->second.refusal;
  return known->second.fits;
}

std::string SaveSession::BaseName(const std::string& id,
                                  const ChainPlan& plan) {
  media::Mp4Refusal whyNot;
  const std::string base = OutputName(plan, codePage_);
  return SavesAsMp4(id, plan, &whyNot) ? Mp4Name(base) : base;
}

bool SaveSession::LeadsToCache(const std::filesystem::path& path) const {
  // Links are followed and, where the file system ignores case, any case
  // of the cache's name leads to it as well.
  return cacheIdentity_ && IdentifyFile(path) == cacheIdentity_;
}

std::optional<std::string> SaveSession::FreeName(
    const std::string& base, const std::set<std::string>& used,
    bool keepExisting, unsigned* number, ExtractStatus* status,
    std::string* error) const {
  NameRules rules;
  rules.dir = saveDir_;
  rules.used = &used;
  rules.keepExisting = keepExisting;
  rules.isProtected = [this](const std::filesystem::path& path) {
    return LeadsToCache(path);
  };
  NameError failure = NameError::kNone;
  std::optional<std::string> name =
      FindFreeName(rules, base, number, &failure, error);
  if (!name) {
    *status = failure == NameError::kTaken ? ExtractStatus::kNoFreeName
                                           : StatusOf(failure);
  }
  return name;
}

std::vector<std::string> SaveSession::PlanNames(
    const std::vector<std::string>& ids, bool keepExisting) {
  std::vector<std::string> names;
  std::set<std::string> used = namesUsed_;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    names.emplace_back();
    if (doneById_.count(id) != 0 || !seen.insert(id).second) continue;
    ChainPlan plan = PlanChain(scanner_, id);
    if (plan.entry == nullptr) plan = PlanUnindexedChain(scanner_, id);
    if (plan.headBlock == nullptr) continue;
    std::string base = BaseName(id, plan);
    if (!CanNameAFile(base)) continue;
    unsigned number = 1;
    ExtractStatus status;
    std::string error;
    std::optional<std::string> name =
        FreeName(base, used, keepExisting, &number, &status, &error);
    if (!name) continue;
    used.insert(FileNameKey(*name));
    names.back() = *name;
  }
  return names;
}

std::vector<std::string> SaveSession::ExistingFileNames(
    const std::vector<std::string>& ids) {
  std::vector<std::string> existing;
  for (const std::string& name : PlanNames(ids, /*keepExisting=*/false)) {
    if (name.empty()) continue;
    // A rename replaces anything but a folder; a link is replaced itself.
    std::error_code ignored;
    std::filesystem::file_status there = std::filesystem::symlink_status(
        saveDir_ / std::filesystem::u8path(name), ignored);
    if (std::filesystem::exists(there) &&
        !std::filesystem::is_directory(there)) {
      existing.push_back(name);
    }
  }
  return existing;
}

std::vector<std::string> SaveSession::PlannedFileNames(
    const std::vector<std::string>& ids) {
  std::vector<std::string> planned;
  for (std::string& name : PlanNames(ids, options_.keepExisting)) {
    if (!name.empty()) planned.push_back(std::move(name));
  }
  return planned;
}

void SaveSession::ReserveName(const std::string& utf8Name) {
  namesUsed_.insert(FileNameKey(utf8Name));
}

ExtractResult& SaveSession::Fail(const std::string& id, ExtractResult& result,
                                 OutputFile* output, ExtractStatus status,
                                 const std::string& reason) {
  // A cut-off file must not pass for the title, nor stay behind.
  if (output != nullptr) output->Discard();
  result.status = status;
  result.error = reason;
  result.pieces = 0;
  result.bytes = 0;
  result.endsAtEndOfFile = false;
  result.gaps.clear();
  result.stoppedAtPiece.reset();
  return doneById_[id] = result;
}

void SaveSession::UseMedia(const std::string& id, media::MediaInfo info) {
  mediaById_[id] = std::move(info);
}

namespace {

// One thread that runs one job at a time for the save loop: a piece's tags
// are read on it while the piece before is copied. Kept for the title, so
// no thread is started per piece.
template <typename Result>
class SideWorker {
 public:
  SideWorker() = default;
  ~SideWorker() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  void Start(std::function<Result()> job) {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      result_.reset();
    }
    busy_ = true;
    wake_.notify_all();
  }
  bool busy() const { return busy_; }
  // Waits for the job Start gave.
  Result Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return result_.has_value(); });
    busy_ = false;
    return *result_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || job_; });
      if (quit_) return;
      std::function<Result()> job = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      Result done = job();
      lock.lock();
      result_ = done;
      wake_.notify_all();
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<Result()> job_;
  std::optional<Result> result_;
  bool quit_ = false;
  bool busy_ = false;
};

}  // namespace

ExtractStatus SaveSession::WritePieces(const ChainPlan& plan,
                                       const media::TrimPlan* trim,
                                       OutputFile& output,
                                       const ExtractProgress& progress,
                                       ExtractResult* result) {
  // The reader never cuts past the bytes present; a plan from another
  // reading of the cache is held to the chain all the same.
  const std::uint64_t total =
      trim ? std::min(trim->length, plan.bytes) : plan.bytes;
  if (progress && !progress(0, total)) {
    result->error = kCancelled;
    return ExtractStatus::kCancelled;
  }
  // An MP4 is its FLV and the room for its index, a few KiB a MiB.
  output.Reserve(writingMp4_ ? total + total / 64 : total);
  if (writingMp4_) StartMp4(output, total);
  // Joined on every way out: the piece read ahead touches only the MP4's
  // tables, never the file.
  SideWorker<Observed> ahead;
  std::uint64_t left = total;
  if (!plan.blocks.empty()) scanner_.PrefetchPayload(plan.blocks[0]);
  for (std::size_t i = 0; i < plan.blocks.size() && left > 0; ++i) {
    const std::uint32_t block = plan.blocks[i];
    // The next piece comes in from the disk while this one is copied.
    if (i + 1 < plan.blocks.size() && left > kPayloadSize) {
      scanner_.PrefetchPayload(plan.blocks[i + 1]);
    }
    std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(left, kPayloadSize));
    const std::uint64_t at = result->bytes;
    const bool patched = trim && PatchTouches(*trim, at, wanted);
    // An MP4 reads each piece's tags through a mapping before the system
    // copies it: this piece's were read on the other core while the one
    // before was copied, or are read now.
    Observed seen = Observed::kNo;
    if (ahead.busy()) {
      seen = ahead.Take();
    } else if (writingMp4_ && !patched && systemCopy_) {
      seen = ObservePayload(block, wanted);
    }
    if (seen == Observed::kShrank) {
      // The cache shrank: the MP4 cannot go on, nor can the title.
      result->error = kUnreadable;
      return ExtractStatus::kReadFailed;
    }
    if (seen == Observed::kRefused) return Mp4Failed(result);
    if (seen == Observed::kYes && i + 1 < plan.blocks.size() && left > wanted) {
      const std::uint32_t nextBlock = plan.blocks[i + 1];
      const std::size_t nextWanted = static_cast<std::size_t>(
          std::min<std::uint64_t>(left - wanted, kPayloadSize));
      if (!(trim && PatchTouches(*trim, at + wanted, nextWanted))) {
        ahead.Start([this, nextBlock, nextWanted] {
          return ObservePayload(nextBlock, nextWanted);
        });
      }
    }
    const ExtractStatus copied =
        CopyPayload(block, wanted, patched ? trim : nullptr, at,
                    seen == Observed::kYes, output, result);
    if (copied != ExtractStatus::kWritten) return copied;
    const ExtractStatus kept = CheckBlockKept(
        block, plan.headBlock->id,
        plan.headBlock->piece + static_cast<std::uint32_t>(i), result);
    if (kept != ExtractStatus::kWritten) return kept;
    result->pieces += 1;
    result->bytes += wanted;
    left -= wanted;
    if (progress && !progress(result->bytes, total)) {
      result->error = kCancelled;
      return ExtractStatus::kCancelled;
    }
  }
  return ExtractStatus::kWritten;
}

SaveSession::Observed SaveSession::ObservePayload(std::uint32_t block,
                                                 std::size_t size) {
  MappedRange view(scanner_.CacheDescriptor(),
                   std::uint64_t{block} + kBlockHeaderSize, size);
  if (view.data() == nullptr) return Observed::kNo;
  bool shrank = false;
  const bool read =
      view.Read([&] { return remux_->Observe(view.data(), size); }, &shrank);
  if (shrank) return Observed::kShrank;
  return read ? Observed::kYes : Observed::kRefused;
}

ExtractStatus SaveSession::CopyPayload(std::uint32_t block, std::size_t size,
                                       const media::TrimPlan* patches,
                                       std::uint64_t at, bool observed,
                                       OutputFile& output,
                                       ExtractResult* result) {
  const std::uint64_t payload = std::uint64_t{block} + kBlockHeaderSize;
  // A piece as the cache holds it is copied by the system, never passing
  // through the program: one copy instead of two, measured faster here
  // even from payloads that start off the page boundaries. An MP4 copies
  // so only the pieces whose tags it has read through a mapping.
  if (!patches && systemCopy_ && (!writingMp4_ || observed)) {
    std::size_t done = 0;
    bool unsupported = false;
    const WriteError written =
        output.CopyFrom(scanner_.CacheDescriptor(), payload, size, &done,
                        &unsupported, &result->error);
    if (!unsupported) {
      if (written != WriteError::kNone) return StatusOf(written);
      // A cache that shrank gives a short copy.
      if (done < size) {
        result->error = kUnreadable;
        return ExtractStatus::kReadFailed;
      }
      return ExtractStatus::kWritten;
    }
    systemCopy_ = false;  // these files cannot: the buffer from now on
  }
  if (!payloadBuffer_) {
    // Not zeroed: every byte written from it was read into it first, and
    // zeroing 2 MiB only touches memory the first read would.
    payloadBuffer_.reset(new unsigned char[kPayloadSize]);
  }
  if (scanner_.ReadPayload(block, size, payloadBuffer_.get()) < size) {
    result->error = kUnreadable;
    return ExtractStatus::kReadFailed;
  }
  // Patches go on the copy of the piece, never on the cache.
  if (patches) {
    media::ApplyTrimPatches(*patches, at, payloadBuffer_.get(), size);
  }
  if (observed) {
    // The MP4 has read these bytes already; they go to the file as they are.
    const WriteError written =
        output.Write(payloadBuffer_.get(), size, &result->error);
    return written == WriteError::kNone ? ExtractStatus::kWritten
                                        : StatusOf(written);
  }
  return Emit(output, payloadBuffer_.get(), size, result);
}

ExtractStatus SaveSession::Mp4Failed(ExtractResult* result) {
  // A stream that turned out not to fit MP4 is saved again as it is.
  if (remux_->refusal().problem != media::Mp4Problem::kNone) {
    notMp4_ = remux_->refusal();
    return ExtractStatus::kWriteFailed;
  }
  result->error = mp4WriteError_;
  return mp4WriteStatus_;
}

ExtractStatus SaveSession::Emit(OutputFile& output, const unsigned char* data,
                                std::size_t size, ExtractResult* result) {
  if (!remux_) {
    const WriteError written = output.Write(data, size, &result->error);
    return written == WriteError::kNone ? ExtractStatus::kWritten
                                        : StatusOf(written);
  }
  if (remux_->Write(data, size)) return ExtractStatus::kWritten;
  return Mp4Failed(result);
}

bool SaveSession::MayReadPiece() {
  if (stopRequested_) return false;
  if (betweenPieceReads_ && !betweenPieceReads_()) stopRequested_ = true;
  return !stopRequested_;
}

ExtractStatus SaveSession::CheckBlockKept(std::uint32_t block,
                                          const std::string& id,
                                          std::uint32_t piece,
                                          ExtractResult* result) {
  // The scan's header is what chained the block to the title; a client
  // that reused the block since then has put another title's bytes there.
  const BlockPosition now = scanner_.RereadBlockHeader(block);
  if (!now.readable) {
    result->error = kUnreadable;
    return ExtractStatus::kReadFailed;
  }
  if (now.id != id || now.piece != (piece & 0xFFFF)) {
    result->error = kChanged;
    return ExtractStatus::kCacheChanged;
  }
  return ExtractStatus::kWritten;
}

bool SaveSession::JoinRuns(const ChainPlan& plan, bool allRuns, bool rewrite,
                           OutputFile& output,
                           const ExtractProgress& progress,
                           ExtractResult* result, ExtractStatus* status) {
  bool endsAtEndOfFile = false;
  std::vector<ChainRun> runs = PlanChainRuns(scanner_, plan, &endsAtEndOfFile);
  if (runs.empty()) return false;
  if (!allRuns) runs.resize(1);
  // Copies into the join's own buffer; a short read makes the plan or the
  // write stop.
  const std::vector<media::MediaSegment> segments =
      RunSegments(scanner_, runs, [this] { return MayReadPiece(); });
  const media::JoinPlan joinPlan = media::PlanJoin(segments);
  if (stopRequested_) {
    result->error = kCancelled;
    *status = ExtractStatus::kCancelled;
    return true;
  }
  // A title whole in its first run is saved as it is.
  if (joinPlan.gaps.empty() && !joinPlan.stoppedAtPiece && !rewrite) return false;
  const media::JoinPlan& join = joinPlan;

  if (progress && !progress(0, join.bytesWritten)) {
    result->error = kCancelled;
    *status = ExtractStatus::kCancelled;
    return true;
  }
  if (writingMp4_) {
    output.Reserve(join.bytesWritten + join.bytesWritten / 64);
    StartMp4(output, join.bytesWritten);
  }
  ExtractStatus failed = ExtractStatus::kWritten;
  const bool whole = media::WriteJoin(
      segments, join,
      [&](const unsigned char* data, std::size_t size) {
        const ExtractStatus written = Emit(output, data, size, result);
        if (written != ExtractStatus::kWritten) {
          failed = written;
          return false;
        }
        result->bytes += size;
        if (progress && !progress(result->bytes, join.bytesWritten)) {
          result->error = kCancelled;
          failed = ExtractStatus::kCancelled;
          return false;
        }
        return true;
      });
  if (!whole || result->bytes != join.bytesWritten) {
    if (stopRequested_) {
      result->error = kCancelled;
      failed = ExtractStatus::kCancelled;
    } else if (failed == ExtractStatus::kWritten) {
      result->error = kUnreadable;
      failed = ExtractStatus::kReadFailed;
    }
    *status = failed;
    return true;
  }
  for (const media::JoinRange& range : join.ranges) {
    if (range.length == 0 || range.segment >= runs.size()) continue;
    const std::uint64_t first = range.offset / kPayloadSize;
    const std::uint64_t last = (range.offset + range.length - 1) / kPayloadSize;
    result->pieces += static_cast<std::uint32_t>(last - first + 1);
    // Every piece the join copied, once the whole file is written.
    const ChainRun& run = runs[range.segment];
    for (std::uint64_t k = first; k <= last && k < run.blocks.size(); ++k) {
      const ExtractStatus kept = CheckBlockKept(
          run.blocks[static_cast<std::size_t>(k)], plan.headBlock->id,
          run.firstPiece + static_cast<std::uint32_t>(k), result);
      if (kept != ExtractStatus::kWritten) {
        *status = kept;
        return true;
      }
    }
  }
  // A cut save without --join-gaps tells its loss as a partial title does.
  if (allRuns) result->gaps = join.gaps;
  result->savedSeconds = join.secondsHeld;
  result->stoppedAtPiece = join.stoppedAtPiece;
  result->endsAtEndOfFile = endsAtEndOfFile && !join.stoppedAtPiece;
  *status = ExtractStatus::kWritten;
  return true;
}

ExtractStatus SaveSession::Publish(const std::string& base, unsigned number,
                                   OutputFile& output, ExtractResult* result) {
  for (;;) {
    // Asked again right before the rename: the cache may have been linked
    // under the name while the title was written.
    NameError named =
        LeadsToCache(result->file)
            ? NameError::kTaken
            : output.Finish(result->file.filename().u8string(),
                            !options_.keepExisting, &result->error);
    if (named == NameError::kNone) return ExtractStatus::kWritten;
    if (named != NameError::kTaken) return StatusOf(named);
    ++number;
    ExtractStatus status = ExtractStatus::kCannotCreate;
    std::optional<std::string> name =
        FreeName(base, namesUsed_, options_.keepExisting, &number, &status,
                 &result->error);
    if (!name) return status;
    namesUsed_.insert(FileNameKey(*name));
    result->file = saveDir_ / std::filesystem::u8path(*name);
  }
}

ExtractResult SaveSession::ExtractEntry(const std::string& id,
                                        const ExtractProgress& progress) {
  auto done = doneById_.find(id);
  if (done != doneById_.end()) return done->second;

  ExtractResult result;
  ChainPlan plan = PlanChain(scanner_, id);
  if (plan.entry == nullptr) {
    return Fail(id, result, nullptr, ExtractStatus::kNoEntry,
                "no title in the index has this id");
  }
  if (plan.headBlock == nullptr) {
    return Fail(id, result, nullptr, ExtractStatus::kNotComplete,
                "incomplete: the first piece is not in the cache");
  }
  return Save(id, plan, progress);
}

ExtractResult SaveSession::ExtractUnindexed(const std::string& id,
                                            const ExtractProgress& progress) {
  auto done = doneById_.find(id);
  if (done != doneById_.end()) return done->second;

  ExtractResult result;
  ChainPlan plan = PlanUnindexedChain(scanner_, id);
  if (plan.headBlock == nullptr) {
    return Fail(id, result, nullptr, ExtractStatus::kNoEntry,
                "no title without an index slot has this id");
  }
  return Save(id, plan, progress);
}

void SaveSession::StartMp4(OutputFile& output, std::uint64_t flvBytes) {
  media::Mp4Output sink;
  sink.append = [this, &output](const unsigned char* data, std::size_t size) {
    const WriteError written = output.Write(data, size, &mp4WriteError_);
    mp4WriteStatus_ = StatusOf(written);
    return written == WriteError::kNone;
  };
  sink.overwrite = [this, &output](std::uint64_t offset,
                                   const unsigned char* data,
                                   std::size_t size) {
    const WriteError written =
        output.WriteAt(offset, data, size, &mp4WriteError_);
    mp4WriteStatus_ = StatusOf(written);
    return written == WriteError::kNone;
  };
  remux_ = std::make_unique<media::FlvToMp4>(flvBytes, std::move(sink),
                                             mp4Room_);
}

ExtractStatus SaveSession::FinishMp4(ExtractResult* result) {
  if (!remux_) {
    // Nothing reached the MP4: the stream held no tag to write.
    notMp4_ = media::Mp4Refusal{media::Mp4Problem::kNoTags, std::string()};
    return ExtractStatus::kWriteFailed;
  }
  switch (remux_->Finish()) {
    case media::FlvToMp4::Outcome::kWritten:
      result->mp4 = true;
      result->bytes = remux_->bytesWritten();
      if (remux_->seconds()) result->savedSeconds = remux_->seconds();
      return ExtractStatus::kWritten;
    case media::FlvToMp4::Outcome::kRoomTooSmall:
      roomNeeded_ = remux_->roomNeeded();
      return ExtractStatus::kWriteFailed;
    case media::FlvToMp4::Outcome::kNotMp4:
      notMp4_ = remux_->refusal();
      return ExtractStatus::kWriteFailed;
    case media::FlvToMp4::Outcome::kWriteFailed:
      break;
  }
  result->error = mp4WriteError_;
  return mp4WriteStatus_;
}

ExtractStatus SaveSession::WriteTitle(const std::string& id,
                                      const ChainPlan& plan,
                                      const std::string& base,
                                      const ExtractProgress& progress,
                                      ExtractResult* result,
                                      OutputFile& output) {
  unsigned number = 1;
  ExtractStatus status = ExtractStatus::kCannotCreate;
  std::string reason;
  std::optional<std::string> name = FreeName(
      base, namesUsed_, options_.keepExisting, &number, &status, &reason);
  if (!name) {
    result->file = saveDir_ / std::filesystem::u8path(base);
    result->error = reason;
    return status;
  }
  namesUsed_.insert(FileNameKey(*name));
  result->file = saveDir_ / std::filesystem::u8path(*name);

  NameError created = folderFailure_;
  if (folder_) {
    created = output.CreateUnfinished(*folder_, &reason);
  } else {
    reason = folderError_;
  }
  if (created != NameError::kNone) {
    result->error = reason;
    return StatusOf(created);
  }
  stopRequested_ = false;
  // An MP4 holds the stream up to its true end, as a trimmed save does.
  const bool trimming = options_.trim || writingMp4_;
  auto known = mediaById_.find(id);
  if (known != mediaById_.end()) {
    result->media = known->second;
  } else if (trimming) {
    result->media =
        ReadTitleMedia(scanner_, plan, [this] { return MayReadPiece(); });
    if (stopRequested_) {
      result->error = kCancelled;
      return ExtractStatus::kCancelled;
    }
  }
  const media::TrimPlan* trim =
      trimming && result->media ? &result->media->trim : nullptr;
  // A cut title is written through the join, which rewrites its header,
  // times and index; with --join-gaps over every run, else the first.
  const bool cut = trim && result->media->state == media::MediaState::kPartial;
  const bool joined = (options_.joinGaps || cut) &&
                      JoinRuns(plan, options_.joinGaps, cut, output, progress,
                               result, &status);
  if (!joined) {
    result->endsAtEndOfFile = plan.endsAtEndOfFile;
    status = WritePieces(plan, trim, output, progress, result);
  }
  if (status == ExtractStatus::kWritten && writingMp4_) {
    status = FinishMp4(result);
  }
  if (status == ExtractStatus::kWritten) {
    const WriteError closed = output.Close(&result->error);
    if (closed != WriteError::kNone) status = StatusOf(closed);
  }
  if (status == ExtractStatus::kWritten) {
    status = Publish(base, number, output, result);
  }
  if (status == ExtractStatus::kWritten) {
    const bool crossedGap =
        std::any_of(result->gaps.begin(), result->gaps.end(),
                    [](const ExtractResult::Gap& gap) { return !gap.atEnd; });
    // Only what was cut or patched counts: a stream that runs to the
    // chain's end was written as it is.
    const bool trimCut =
        trim != nullptr && (trim->length < plan.bytes || !trim->patches.empty());
    result->trimmed = (trimCut || joined) && !crossedGap;
  }
  return status;
}

ExtractResult SaveSession::Save(const std::string& id, const ChainPlan& plan,
                                const ExtractProgress& progress) {
  media::Mp4Refusal keptFor;
  writingMp4_ = SavesAsMp4(id, plan, &keptFor);
  mp4Room_.reset();
  for (;;) {
    ExtractResult result;
    if (!CanNameAFile(OutputName(plan, codePage_))) {
      return Fail(id, result, nullptr, ExtractStatus::kCannotCreate,
                  "the title's name cannot name a file");
    }
    const std::string base = writingMp4_ ? Mp4Name(OutputName(plan, codePage_))
                                         : OutputName(plan, codePage_);
    OutputFile output;
    notMp4_.reset();
    roomNeeded_.reset();
    const ExtractStatus status =
        WriteTitle(id, plan, base, progress, &result, output);
    remux_.reset();
    const bool again = writingMp4_ && (notMp4_ || (roomNeeded_ && !mp4Room_));
    if (again) {
      // The attempt's file goes, and its name with it: the title is
      // written again, with the room its index needs or as it is.
      output.Discard();
      namesUsed_.erase(FileNameKey(result.file.filename().u8string()));
      if (notMp4_) {
        keptFor = *notMp4_;
        writingMp4_ = false;
      } else {
        mp4Room_ = roomNeeded_;
      }
      continue;
    }
    writingMp4_ = false;
    if (status != ExtractStatus::kWritten) {
      if (roomNeeded_) result.error = "the MP4's index did not fit its room";
      return Fail(id, result, &output, status, result.error);
    }
    result.status = ExtractStatus::kWritten;
    result.error.clear();
    if (keptFor.problem != media::Mp4Problem::kNone) {
      result.keptFor = keptFor;
      result.keptBecause = media::Mp4RefusalText(keptFor);
      result.keptAs = plan.headBlock->kind;
    }
    return doneById_[id] = result;
  }
}

}  // namespace zorva
