/*
 * Saves titles of a scanned cache as media files in one folder. PlanChain works out which blocks
 * form a title and how many bytes they give, OutputName and ClaimName settle a file name no other
 * title of the session has, and SaveSession::ExtractEntry copies the payloads block by block. The
 * session shares two records between calls: the names claimed so far and the result for each id,
 * so a repeated id gets its first result back. ExistingFileNames predicts names from the same
 * records and has to run before the saves it asks about.
 */
#include "extract/extract_entry.h"

#include <memory>
#include <system_error>

#include "extract/file_name.h"
#include "extract/output_file.h"

namespace zorva {

ChainPlan PlanChain(ZorvaCacheParser& scanner, const std::string& id) {
  ChainPlan plan;
  for (const HeadBlock& head : scanner.headBlocks()) {
    if (head.id == id) {
      plan.headBlock = &head;
      break;
    }
  }
  for (const CacheEntry& entry : scanner.entries()) {
    if (entry.id == id) {
      plan.entry = &entry;
      break;
    }
  }
  // Both are required: the head block says where the walk starts and the entry supplies the name.
  // The caller tells the two failures apart by which pointer is null.
  if (plan.headBlock == nullptr || plan.entry == nullptr) return plan;

  const std::vector<BlockPosition>& positions = scanner.BlockPositions();
  const long count = static_cast<long>(positions.size());
  // Positions lie one stride apart, so a head at kFirstBlockOffset + 3 * kBlockStride has index 3.
  // A head beyond the examined positions leaves the plan without blocks.
  const long headIndex =
      static_cast<long>((plan.headBlock->offset - kFirstBlockOffset) /
                        kBlockStride);
  if (headIndex >= count) return plan;

  // The same walk as reading every header from the file, run on the headers
  // read once: each position is matched only against the expected piece.
  std::uint32_t expected = plan.headBlock->piece;
  long at = headIndex;
  long step = 1;
  // The walk turns back from the last piece found, not from the end it ran into, because the
  // positions between those two were just searched for the same piece.
  long last = headIndex;
  int misses = 0;
  auto outside = [count](long index) { return index < 0 || index >= count; };
  // With the head (piece 0) at index 2 of 5, piece 1 at 4 and piece 2 at 3, the walk passes 3,
  // finds piece 1 at 4, runs into the end, turns and finds piece 2 at 3. It then meets both ends
  // without piece 3 and stops.
  while (misses < 2) {
    const BlockPosition& position = positions[static_cast<std::size_t>(at)];
    if (position.readable && position.piece == expected &&
        position.id == id) {
      plan.blocks.push_back(position.offset);
      ++expected;
      // A find clears the count, so each new piece is searched for in both directions before the
      // walk gives up.
      misses = 0;
      last = at;
    }
    long next = at + step;
    if (outside(next)) {
      ++misses;
      step = -step;
      next = last + step;
      // When the last find sits at the very end, turning leads straight outside, which counts as
      // the second miss. This ends the loop before `at` could index past the vector.
      if (outside(next)) ++misses;
    }
    at = next;
  }

  // A payload that runs past the end of the file is cut there, and the
  // title ends with it: appending later pieces would misplace their bytes.
  const std::uint64_t fileSize = scanner.FileSize();
  for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
    std::uint64_t payload = std::uint64_t{plan.blocks[i]} + kBlockHeaderSize;
    std::uint64_t available = payload < fileSize ? fileSize - payload : 0;
    if (available < kPayloadSize) {
      // A block with at least one payload byte in the file stays as the short last piece; one with
      // none is dropped. Either way `bytes` matches the blocks kept, which ExtractEntry relies on
      // to size its last write.
      plan.blocks.resize(available > 0 ? i + 1 : i);
      plan.bytes += available;
      plan.endsAtEndOfFile = true;
      break;
    }
    plan.bytes += kPayloadSize;
  }
  return plan;
}

SaveSession::SaveSession(ZorvaCacheParser& scanner,
                         std::filesystem::path saveDir, unsigned codePage,
                         SaveOptions options)
    : scanner_(scanner),
      saveDir_(std::move(saveDir)),
      codePage_(codePage),
      options_(options) {}

std::vector<std::string> SaveSession::ExistingFileNames(
    const std::vector<std::string>& ids) {
  std::vector<std::string> existing;
  // The prediction works on a copy, so asking claims nothing. It numbers names as ClaimName does,
  // and so holds when the ids are later saved in the order given here.
  std::set<std::string> used = namesUsed_;
  for (const std::string& id : ids) {
    if (doneById_.count(id) != 0) continue;
    ChainPlan plan = PlanChain(scanner_, id);
    if (plan.entry == nullptr || plan.headBlock == nullptr) continue;
    std::string base = OutputName(plan);
    std::string name = base;
    for (unsigned number = 2; used.count(FileNameKey(name)) != 0; ++number) {
      name = NumberedFileName(base, number);
    }
    used.insert(FileNameKey(name));
    std::error_code error;
    // A failed lookup returns false and the name is left out of the list.
    if (std::filesystem::exists(saveDir_ / std::filesystem::u8path(name),
                                error)) {
      existing.push_back(name);
    }
  }
  return existing;
}

// Needs a plan with both entry and head block. The order matters: path characters are replaced
// first, then the bytes become UTF-8, and the checks on trailing characters and device names see
// the text that will really be used.
std::string SaveSession::OutputName(const ChainPlan& plan) const {
  std::string name = SanitizeFileName(plan.entry->name);
  if (name.empty() || name == "." || name == "..") {
    name = SanitizeFileName(plan.headBlock->id) + "." +
           MediaKindExtension(plan.headBlock->kind);
  }
  std::string utf8 =
      ReplaceTrailingDotsAndSpaces(CodePageToUtf8(name, codePage_, "_"));
  if (IsReservedDeviceName(utf8)) utf8 = "_" + utf8;
  return utf8;
}

std::string SaveSession::ClaimName(const std::string& utf8Name) {
  std::string name = utf8Name;
  for (unsigned number = 2; namesUsed_.count(FileNameKey(name)) != 0;
       ++number) {
    // Numbers are put on the requested name, not on the previous try, so a third "a.mp3" becomes
    // "a (3).mp3" rather than "a (2) (3).mp3".
    name = NumberedFileName(utf8Name, number);
  }
  namesUsed_.insert(FileNameKey(name));
  return name;
}

ExtractResult SaveSession::ExtractEntry(const std::string& id,
                                        const ExtractProgress& progress) {
  auto done = doneById_.find(id);
  // Failures and cancellations are remembered too: asking again in the same session does not
  // retry.
  if (done != doneById_.end()) return done->second;

  ExtractResult result;
  ChainPlan plan = PlanChain(scanner_, id);
  if (plan.entry == nullptr) {
    result.status = ExtractStatus::kNoEntry;
    result.error = "no title in the index has this id";
    return doneById_[id] = result;
  }
  if (plan.headBlock == nullptr) {
    result.status = ExtractStatus::kNotComplete;
    result.error = "incomplete: the first piece is not in the cache";
    return doneById_[id] = result;
  }

  // The name stays claimed even if the save fails later, so a following title with the same name
  // still gets a number.
  std::string name = ClaimName(OutputName(plan));
  // A sanitised name holds no separator, and the fallback replaces "." and
  // "..": the file always lands inside the save folder. Checked once more in
  // case a code page ever maps a byte to a separator.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos) {
    result.status = ExtractStatus::kCannotCreate;
    result.error = "the title's name cannot name a file";
    return doneById_[id] = result;
  }
  result.file = saveDir_ / std::filesystem::u8path(name);

  OutputFile output;
  if (!output.Create(result.file, &result.error)) {
    result.status = ExtractStatus::kCannotCreate;
    return doneById_[id] = result;
  }

  auto buffer = std::make_unique<unsigned char[]>(kPayloadSize);
  // Progress is reported once before any piece, which lets the caller cancel at zero bytes. The
  // file already exists by then and is removed further down.
  if (progress && !progress(0, plan.bytes)) {
    result.status = ExtractStatus::kCancelled;
    result.error = "cancelled";
  } else {
    result.status = ExtractStatus::kWritten;
  }
  for (std::size_t i = 0; result.ok() && i < plan.blocks.size(); ++i) {
    bool last = i + 1 == plan.blocks.size();
    // Only a piece cut by the end of the file is shorter. With three blocks and 100 bytes left in
    // the last, plan.bytes is 2 * kPayloadSize + 100, so at i = 2 the difference is 100.
    std::size_t wanted =
        last && plan.endsAtEndOfFile
            ? static_cast<std::size_t>(plan.bytes - std::uint64_t{kPayloadSize} * i)
            : kPayloadSize;
    PayloadBytes payload =
        scanner_.Payload(plan.blocks[i], wanted, buffer.get());
    if (payload.size < wanted) {
      result.status = ExtractStatus::kReadFailed;
      result.error = "the cache file could not be read";
      break;
    }
    WriteError written = output.Write(payload.data, wanted, &result.error);
    // Asked after the write, since the payload has to hold until its bytes are used. A failure
    // here counts as a read error although the write succeeded, and the output is discarded.
    if (written == WriteError::kNone && !scanner_.PayloadStillInFile()) {
      written = WriteError::kSourceUnreadable;
      result.error = "the cache file could not be read";
    }
    if (written != WriteError::kNone) {
      result.status = written == WriteError::kDiskFull
                          ? ExtractStatus::kDiskFull
                      : written == WriteError::kSourceUnreadable
                          ? ExtractStatus::kReadFailed
                          : ExtractStatus::kWriteFailed;
      break;
    }
    result.pieces += 1;
    result.bytes += wanted;
    // This also runs after the last piece, so a refusal there discards a file that was already
    // complete.
    if (progress && !progress(result.bytes, plan.bytes)) {
      result.status = ExtractStatus::kCancelled;
      result.error = "cancelled";
    }
  }
  std::string closeError;
  // The file is closed on every outcome, before any removal, because Windows can refuse to delete
  // an open file. A close error is reported only if nothing failed earlier, which keeps the first
  // cause.
  if (!output.Close(&closeError) && result.ok()) {
    result.status = ExtractStatus::kWriteFailed;
    result.error = closeError;
  }
  if (!result.ok()) {
    // A cut-off file must not pass for the title.
    std::error_code ignored;
    std::filesystem::remove(result.file, ignored);
    result.pieces = 0;
    result.bytes = 0;
  } else {
    result.endsAtEndOfFile = plan.endsAtEndOfFile;
  }
  return doneById_[id] = result;
}

bool ExtractEntry(const std::string& id, ZorvaCacheParser& scanner,
                  const std::filesystem::path& saveDir) {
  // Each call makes its own session, so names and results are not remembered between calls. Saving
  // several titles that may share a name takes one SaveSession.
  if (saveDir.empty()) return false;
  SaveSession session(scanner, saveDir, DefaultCodePage());
  return session.ExtractEntry(id).ok();
}

}  // namespace zorva
