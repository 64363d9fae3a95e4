#include "media/media_join.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

JoinPlan TrimOnly(MediaFormat format, const MediaInfo& info) {
  JoinPlan plan;
  plan.format = format;
  if (info.trim.length > 0) plan.ranges.push_back({0, 0, info.trim.length});
  plan.patches = info.trim.patches;
  plan.bytesWritten = info.trim.length;
  plan.secondsHeld = info.savedSeconds;
  return plan;
}

// Where run `index` starts in the stream, when the runs so far are whole
// pieces in rising piece order with missing pieces between them.
std::optional<std::uint64_t> RunStart(const std::vector<MediaSegment>& segments,
                                      std::size_t index) {
  const MediaSegment& first = segments[0];
  const MediaSegment& previous = segments[index - 1];
  const MediaSegment& run = segments[index];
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

JoinPlan PlanJoin(const std::vector<MediaSegment>& segments) {
  if (segments.empty()) return JoinPlan{};
  const MediaSegment& first = segments[0];
  StreamBytes firstBytes(first);
  const MediaFormat format = Recognise(firstBytes);
  std::unique_ptr<FormatReader> reader = MakeReader(format, firstBytes);
  const StreamHeader header = reader ? reader->ReadHeader() : StreamHeader{};
  // Nothing to join: the trimmed save of the first run is the whole save.
  if (segments.size() == 1 || !header.valid ||
      (header.totalBytes && !header.live && reader->ExactEnd())) {
    return TrimOnly(format, ReadMedia(first));
  }

  JoinPlan plan;
  plan.format = format;
  const RunCut head = reader->WalkRun(firstBytes, 0, reader->FirstUnit());
  plan.ranges.push_back({0, 0, head.end});
  plan.bytesWritten = head.end;
  bool timed = head.firstMs.has_value();
  bool lossKnown = true;
  std::uint64_t lostMs = 0;
  std::uint32_t endMs = head.endMs;
  bool ended = head.streamEnded;

  // A run where no boundary is confirmed is skipped: the gap grows over it.
  std::size_t lastUsed = 0;
  std::uint64_t skipped = 0;
  for (std::size_t i = 1; i < segments.size() && !ended; ++i) {
    const MediaSegment& run = segments[i];
    const std::optional<std::uint64_t> runStart = RunStart(segments, i);
    StreamBytes runBytes(run);
    const std::optional<std::uint64_t> resume =
        runStart ? reader->Resume(runBytes, *runStart) : std::nullopt;
    const RunCut cut = resume ? reader->WalkRun(runBytes, *runStart, *resume)
                              : RunCut{};
    if (cut.units == 0) {
      if (!plan.stoppedAtPiece) plan.stoppedAtPiece = run.headPiece;
      skipped += run.count;
      continue;
    }
    const MediaSegment& previous = segments[lastUsed];
    JoinGap gap;
    gap.firstMissingPiece = previous.headPiece + previous.count;
    gap.skippedPieces = skipped;
    gap.missingPieces = run.headPiece - gap.firstMissingPiece - skipped;
    // Times carry on across the gap: the jump is the media lost in it.
    if (timed && cut.firstMs && *cut.firstMs >= endMs) {
      gap.secondsLost = (*cut.firstMs - endMs) / 1e3;
      lostMs += *cut.firstMs - endMs;
    } else if (timed) {
      lossKnown = false;
    }
    timed = timed || cut.firstMs.has_value();
    plan.gaps.push_back(gap);
    plan.ranges.push_back({i, *resume, cut.end - *resume});
    plan.bytesWritten += cut.end - *resume;
    plan.stoppedAtPiece.reset();
    lastUsed = i;
    skipped = 0;
    endMs = cut.endMs;
    ended = cut.streamEnded;
  }

  const std::uint32_t heldMs =
      static_cast<std::uint32_t>(endMs > lostMs ? endMs - lostMs : 0);
  if (timed && lossKnown) plan.secondsHeld = heldMs / 1e3;
  // A live stream's header says nothing of its length to correct.
  if (!header.live) {
    plan.patches = reader->JoinPatches(plan.bytesWritten, heldMs, head.end);
  }
  return plan;
}

void ApplyJoinPatches(const JoinPlan& plan, std::uint64_t fileOffset,
                      unsigned char* data, std::size_t size) {
  ApplyTrimPatches(TrimPlan{plan.bytesWritten, plan.patches}, fileOffset, data,
                   size);
}

bool WriteJoin(const std::vector<MediaSegment>& segments, const JoinPlan& plan,
               const WriteBytes& write) {
  std::vector<unsigned char> piece;
  std::uint64_t fileOffset = 0;
  for (const JoinRange& range : plan.ranges) {
    if (range.segment >= segments.size()) return false;
    const MediaSegment& run = segments[range.segment];
    const std::uint64_t size = std::min<std::uint64_t>(
        run.bytes, std::uint64_t{run.count} * run.pieceBytes);
    if (!run.read || run.pieceBytes == 0 || range.offset > size ||
        range.length > size - range.offset) {
      return false;
    }
    piece.resize(run.pieceBytes);
    std::uint64_t at = range.offset;
    const std::uint64_t end = range.offset + range.length;
    while (at < end) {
      const std::size_t index = static_cast<std::size_t>(at / run.pieceBytes);
      const std::size_t within = static_cast<std::size_t>(at % run.pieceBytes);
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(end - at, run.pieceBytes - within));
      const std::size_t got = run.read(index, piece.data());
      // A piece that now reads shorter than planned is not padded.
      if (got < within + take) return false;
      ApplyJoinPatches(plan, fileOffset, piece.data() + within, take);
      if (!write(piece.data() + within, take)) return false;
      at += take;
      fileOffset += take;
    }
  }
  return true;
}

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
  if (!reader || !reader->ReadHeader().valid) return false;
  return reader->Walk(size).end == size;
}

}  // namespace media
}  // namespace zorva
