/*
 * Plans and writes one save from the runs of pieces held of a stream, leaving out the bytes
 * between them. A plan is a list of byte ranges, each naming a run by its place in `segments`, so
 * the writer must be given the same list the planner saw. JoinedStream lays those ranges end to
 * end as one stream of pieces; planning hands it to RebuildStream for the head, patches and tail,
 * and writing copies from it. When no later run can be joined, the plan falls back to the trimmed
 * first run. A separate check tells whether a finished file's units reach exactly to its last
 * byte.
 */
#include "media/media_join.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <cstdint>

#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

// Rounds up without adding to `bytes` first, which could overflow: 10 bytes in pieces of 4 make 2
// + 1 = 3. `piece` must not be 0.
std::uint64_t PiecesFor(std::uint64_t bytes, std::uint64_t piece) {
  return bytes / piece + (bytes % piece != 0 ? 1 : 0);
}

// The file's length is not carried over: the plan's ranges hold it, so the caller must make them
// add up to `file.length`.
void TakeFile(const TrimPlan& file, JoinPlan* plan) {
  plan->patches = file.patches;
  plan->keptFrom = file.keptFrom;
  plan->head = file.head;
  plan->tail = file.tail;
  plan->bytesWritten = file.FileBytes();
}

// The loss at the stream's end when a header that tells its length says
// more pieces than the runs from `fromPiece` on hold.
std::optional<JoinGap> EndGap(const std::vector<MediaSegment>& segments,
                              const StreamHeader& header, std::uint64_t fromPiece,
                              std::optional<double> heldBeforeShift,
                              std::optional<double> atSeconds) {
  // Runs held past `fromPiece` count as skipped, the rest as missing. With 1000 bytes in pieces of
  // 100 from piece 0, the end is piece 10; from piece 4, a run holding pieces 6 and 7 gives 2
  // skipped and 4 missing. `heldBeforeShift` is on the header's timeline, `atSeconds` on the saved
  // copy's.
  const MediaSegment& first = segments[0];
  if (!header.totalBytes || header.live || first.pieceBytes == 0) return std::nullopt;
  const std::uint64_t endPiece =
      first.headPiece + PiecesFor(*header.totalBytes, first.pieceBytes);
  if (fromPiece >= endPiece) return std::nullopt;
  JoinGap gap;
  gap.atEnd = true;
  gap.firstMissingPiece = fromPiece;
  for (const MediaSegment& run : segments) {
    const std::uint64_t from = std::max(run.headPiece, fromPiece);
    const std::uint64_t to = std::min<std::uint64_t>(run.headPiece + run.count, endPiece);
    if (to > from) gap.skippedPieces += to - from;
  }
  gap.missingPieces = endPiece - fromPiece - gap.skippedPieces;
  if (header.durationSeconds && heldBeforeShift) {
    gap.secondsLost = std::max(0.0, *header.durationSeconds - *heldBeforeShift);
  }
  gap.atSeconds = atSeconds;
  return gap;
}

// Uses the first run alone; the other runs matter only for the gap at the end, where they count as
// skipped.
JoinPlan TrimOnly(const std::vector<MediaSegment>& segments, MediaFormat format,
                  const StreamHeader& header) {
  const MediaInfo info = ReadMedia(segments[0]);
  JoinPlan plan;
  plan.format = format;
  if (info.trim.length > 0) plan.ranges.push_back({0, 0, info.trim.length});
  TakeFile(info.trim, &plan);
  plan.secondsHeld = info.savedSeconds;
  if (info.state == MediaState::kPartial) {
    const MediaSegment& first = segments[0];
    // Only whole pieces count as present, so a piece the trim cuts through is where the gap starts
    // when the reader names no missing piece.
    const std::uint64_t present = first.pieceBytes ? info.trim.length / first.pieceBytes : 0;
    const std::uint64_t from =
        info.firstMissingPiece ? *info.firstMissingPiece : first.headPiece + present;
    if (std::optional<JoinGap> gap =
            EndGap(segments, header, from, info.savedSeconds, info.savedSeconds)) {
      plan.gaps.push_back(*gap);
    }
  }
  return plan;
}

// Where run `index` starts in the stream, when the runs so far are whole
// pieces in rising piece order with missing pieces between them.
std::optional<std::uint64_t> RunStart(const std::vector<MediaSegment>& segments,
                                      std::size_t index) {
  const MediaSegment& first = segments[0];
  const MediaSegment& previous = segments[index - 1];
  const MediaSegment& run = segments[index];
  // The previous run must be full to its last piece, or its bytes would not tell where the gap
  // begins. The order test comes before the subtraction, which would otherwise wrap. With pieces
  // of 100, a first run at piece 5 and this one at piece 9, the start is 400.
  const std::uint64_t piece = first.pieceBytes;
  if (run.pieceBytes != piece || !run.read || run.count == 0 ||
      previous.bytes != std::uint64_t{previous.count} * piece ||
      run.headPiece <= previous.headPiece ||
      run.headPiece - previous.headPiece <= previous.count) {
    return std::nullopt;
  }
  const std::uint64_t pieces = run.headPiece - first.headPiece;
  if (pieces > UINT64_MAX / piece) return std::nullopt;
  return pieces * piece;
}

}  // namespace

// The returned reader refers to `segments`, which must outlive it, but holds its own copy of
// `ranges`. The first run's piece size is used for every run.
MediaPieces JoinedStream(const std::vector<MediaSegment>& segments,
                         const std::vector<JoinRange>& ranges) {
  MediaPieces stream;
  if (segments.empty()) return stream;
  stream.pieceBytes = segments[0].pieceBytes;
  stream.headPiece = segments[0].headPiece;
  for (const JoinRange& range : ranges) stream.bytes += range.length;
  if (stream.pieceBytes == 0) return stream;
  stream.count = static_cast<std::size_t>(PiecesFor(stream.bytes, stream.pieceBytes));
  // One piece of a run held at a time: the walks read in order.
  // Reads go in order too, and a repaired file may have a range per few
  // units: each read starts at the range the last one started in.
  struct Held {
    // SIZE_MAX matches no run, so the first read always loads a piece.
    std::size_t segment = SIZE_MAX, index = 0, size = 0;
    std::vector<unsigned char> bytes;
    std::size_t range = 0;
    std::uint64_t rangeAt = 0;  // where that range starts in the stream
  };
  // Shared, so copies of the reader function go on using the same held piece and range.
  auto held = std::make_shared<Held>();
  stream.read = [&segments, ranges, held, piece = stream.pieceBytes](
                    std::size_t index, unsigned char* buffer) -> std::size_t {
    const std::uint64_t from = std::uint64_t{index} * piece;
    // A read before the remembered range cannot be found by going forward, so the search starts
    // again at the first range.
    if (from < held->rangeAt) {
      held->range = 0;
      held->rangeAt = 0;
    }
    std::uint64_t rangeAt = held->rangeAt;  // where the range starts in the stream
    std::size_t filled = 0;
    bool found = false;
    for (std::size_t r = held->range; r < ranges.size(); ++r) {
      const JoinRange& range = ranges[r];
      const std::uint64_t rangeEnd = rangeAt + range.length;
      // The range holding the read's first byte is remembered, not the last one used, because the
      // next read may still begin inside it.
      if (!found && from < rangeEnd) {
        held->range = r;
        held->rangeAt = rangeAt;
        found = true;
      }
      while (filled < piece && from + filled >= rangeAt && from + filled < rangeEnd) {
        // Maps a stream position back to its run. With pieces of 100 and ranges of 150 bytes from
        // run 0 and 200 bytes at offset 30 of run 1, piece 1 takes bytes 100 to 149 of run 0, then
        // 30 to 79 of run 1.
        const std::uint64_t source = range.offset + (from + filled - rangeAt);
        const MediaSegment& run = segments[range.segment];
        const std::size_t runIndex = static_cast<std::size_t>(source / piece);
        const std::size_t within = static_cast<std::size_t>(source % piece);
        if (held->segment != range.segment || held->index != runIndex) {
          held->bytes.resize(piece);
          held->segment = range.segment;
          held->index = runIndex;
          held->size = std::min(run.read(runIndex, held->bytes.data()), piece);
        }
        // A copy stops at whichever comes first: the end of the output piece, of the range, or of
        // the source piece.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(
            {piece - filled, rangeEnd - (from + filled), piece - within}));
        // A source piece that came back short ends the read here, so the caller gets fewer bytes
        // rather than stale ones from the buffer.
        if (within + take > held->size) return filled;
        std::memcpy(buffer + filled, held->bytes.data() + within, take);
        filled += take;
      }
      rangeAt = rangeEnd;
      if (filled == piece) break;
    }
    return filled;
  };
  return stream;
}

// Keeps [from, end) less the stretches in `leftOut`, which must be in rising order, and returns
// the bytes kept. From 100 to 500 without [200, 250) gives two ranges, 100 and 250 bytes long, and
// returns 350.
std::uint64_t AppendRunRanges(
    std::size_t segment, std::uint64_t from, std::uint64_t end,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leftOut,
    std::vector<JoinRange>* ranges) {
  std::uint64_t bytes = 0;
  std::uint64_t at = from;
  auto take = [&](std::uint64_t to) {
    if (to > at) {
      ranges->push_back({segment, at, to - at});
      bytes += to - at;
    }
  };
  for (const auto& [outFrom, outTo] : leftOut) {
    // A stretch that is empty, overlaps an earlier one or passes the end is ignored whole, not
    // clipped.
    if (outFrom < at || outTo > end || outTo <= outFrom) continue;
    take(outFrom);
    at = outTo;
  }
  take(end);
  return bytes;
}

JoinPlan PlanJoin(const std::vector<MediaSegment>& segments) {
  if (segments.empty()) return JoinPlan{};
  const MediaSegment& first = segments[0];
  StreamBytes firstBytes(first);
  const MediaFormat format = Recognise(firstBytes);
  std::unique_ptr<FormatReader> reader = MakeReader(format, firstBytes);
  // Without a reader the header stays invalid, and the test below returns before the null reader
  // is used.
  const StreamHeader header = reader ? reader->ReadHeader() : StreamHeader{};
  // Nothing to join: the trimmed save of the first run is the whole save.
  if (segments.size() == 1 || !header.valid ||
      (header.totalBytes && !header.live && reader->ExactEnd())) {
    return TrimOnly(segments, format, header);
  }

  JoinPlan plan;
  plan.format = format;
  // The first range starts at byte 0, not at the first unit, so that the header is kept.
  const RunCut head = reader->WalkRun(firstBytes, 0, reader->FirstUnit(), false);
  plan.ranges.push_back({0, 0, head.end});
  std::uint64_t streamBytes = head.end;
  bool timed = head.firstMs.has_value();
  bool lossKnown = true;
  std::uint64_t lostMs = 0;
  // Stays on the source's timeline; `lostMs` is taken off where a time in the saved copy is
  // wanted.
  std::uint32_t endMs = head.endMs;
  bool ended = head.streamEnded;
  std::vector<TimeShift> shifts;

  // A run where no boundary is confirmed is skipped: the gap grows over it.
  std::size_t lastUsed = 0;
  std::uint64_t skipped = 0;
  for (std::size_t i = 1; i < segments.size() && !ended; ++i) {
    const MediaSegment& run = segments[i];
    const std::optional<std::uint64_t> runStart = RunStart(segments, i);
    StreamBytes runBytes(run);
    const std::optional<std::uint64_t> resume =
        runStart ? reader->Resume(runBytes, *runStart) : std::nullopt;
    const RunCut cut = resume ? reader->WalkRun(runBytes, *runStart, *resume, true)
                              : RunCut{};
    // A run that does not fit, does not resume or yields no units adds nothing to the stream, but
    // its pieces are counted so the next gap does not call them missing.
    if (cut.units == 0) {
      if (!plan.stoppedAtPiece) plan.stoppedAtPiece = run.headPiece;
      skipped += run.count;
      continue;
    }
    const MediaSegment& previous = segments[lastUsed];
    JoinGap gap;
    // The gap is measured from the last run used. If that ended before piece 10, a skipped run
    // held 3 pieces and this one starts at 20, then 20 - 10 - 3 = 7 pieces are missing.
    gap.firstMissingPiece = previous.headPiece + previous.count;
    gap.skippedPieces = skipped;
    gap.missingPieces = run.headPiece - gap.firstMissingPiece - skipped;
    gap.atSeconds = (endMs > lostMs ? endMs - lostMs : 0) / 1e3;
    // The stream that orders the units tells the media lost in the gap.
    if (cut.lostMs) {
      gap.secondsLost = *cut.lostMs / 1e3;
      lostMs += *cut.lostMs;
    } else if (timed) {
      // One gap of unknown length makes the total held unknown, so `secondsHeld` is left unset at
      // the end.
      lossKnown = false;
    }
    timed = timed || cut.firstMs.has_value();
    plan.gaps.push_back(gap);
    // Each shift carries the whole loss so far, and is recorded before `streamBytes` grows so that
    // it points at the run's first byte. Losses of 5000 and then 2000 ms give shifts of 5000 and
    // 7000.
    shifts.push_back({streamBytes, static_cast<std::uint32_t>(
                                       std::min<std::uint64_t>(lostMs, UINT32_MAX))});
    streamBytes += AppendRunRanges(i, *resume, cut.end, cut.leftOut, &plan.ranges);
    // A later run joined after all, so only runs skipped after the last join leave a stopping
    // place.
    plan.stoppedAtPiece.reset();
    lastUsed = i;
    skipped = 0;
    endMs = std::max(endMs, cut.endMs);
    ended = cut.streamEnded;
  }
  // No run resumed: the save is the trimmed one, with where it stopped.
  if (plan.gaps.empty()) {
    JoinPlan trimmed = TrimOnly(segments, format, header);
    trimmed.stoppedAtPiece = plan.stoppedAtPiece;
    return trimmed;
  }

  const MediaPieces joined = JoinedStream(segments, plan.ranges);
  std::optional<double> held;
  const std::optional<TrimPlan> file = RebuildStream(joined, streamBytes, shifts, &held);
  if (!file) return TrimOnly(segments, format, header);
  // The rebuild keeps whole units only: the ranges end where it does.
  std::uint64_t keep = file->length;
  for (std::size_t r = 0; r < plan.ranges.size(); ++r) {
    // Ranges of 100, 50 and 80 bytes with 130 to keep become 100 and 30, and the last is dropped.
    if (keep <= plan.ranges[r].length) {
      plan.ranges[r].length = keep;
      plan.ranges.resize(keep > 0 || r == 0 ? r + 1 : r);
      break;
    }
    keep -= plan.ranges[r].length;
  }
  TakeFile(*file, &plan);
  if (timed && lossKnown) plan.secondsHeld = held;
  if (!ended) {
    const MediaSegment& last = segments[lastUsed];
    std::optional<double> before;
    // Adds the lost time back to compare with the header's duration: 55 seconds held and 5 lost
    // reach second 60 of the source.
    if (held) before = *held + lostMs / 1e3;
    if (std::optional<JoinGap> gap =
            EndGap(segments, header, last.headPiece + last.count, before, held)) {
      plan.gaps.push_back(*gap);
    }
  }
  return plan;
}

bool WriteJoin(const std::vector<MediaSegment>& segments, const JoinPlan& plan,
               const WriteBytes& write) {
  // Every range must lie inside its run before a byte is written.
  for (const JoinRange& range : plan.ranges) {
    if (range.segment >= segments.size()) return false;
    const MediaSegment& run = segments[range.segment];
    const std::uint64_t size = std::min<std::uint64_t>(
        run.bytes, std::uint64_t{run.count} * run.pieceBytes);
    // Comparing the length with what is left after the offset avoids a sum that could overflow.
    if (!run.read || run.pieceBytes == 0 || run.pieceBytes != segments[0].pieceBytes ||
        range.offset > size || range.length > size - range.offset) {
      return false;
    }
  }
  const MediaPieces joined = JoinedStream(segments, plan.ranges);
  TrimPlan file;
  file.length = joined.bytes;
  file.patches = plan.patches;
  file.keptFrom = std::min(plan.keptFrom, joined.bytes);
  file.head = plan.head;
  file.tail = plan.tail;
  return WritePlanned(joined, file, write);
}

// A plan whose ranges do not fit the runs gives an empty result, since nothing is written before
// that check.
std::vector<unsigned char> JoinedBytes(const std::vector<MediaSegment>& segments,
                                       const JoinPlan& plan) {
  std::vector<unsigned char> out;
  out.reserve(static_cast<std::size_t>(plan.bytesWritten));
  WriteJoin(segments, plan, [&out](const unsigned char* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
    return true;
  });
  return out;
}

bool WalksToItsEnd(const unsigned char* data, std::size_t size) {
  if (size == 0) return false;
  // The whole buffer is presented as a single piece, so the reader needs no index; an empty buffer
  // was turned away because the piece size would be 0.
  MediaPieces file;
  file.count = 1;
  file.bytes = size;
  file.pieceBytes = size;
  file.read = [data, size](std::size_t, unsigned char* buffer) {
    std::memcpy(buffer, data, size);
    return size;
  };
  StreamBytes bytes(file);
  std::unique_ptr<FormatReader> reader = MakeReader(Recognise(bytes), bytes);
  if (!reader) return false;
  const StreamHeader header = reader->ReadHeader();
  if (!header.valid) return false;
  if (reader->Walk(size).end == size) return true;
  // Packets, then a seek index the walk does not take in. A live stream's
  // header names no length, but its packets and index still end it.
  return (header.totalBytes || header.live) &&
         reader->ExactEnd() == std::optional<std::uint64_t>(size);
}

}  // namespace media
}  // namespace zorva
