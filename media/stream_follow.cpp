#include "media/stream_follow.h"

#include <algorithm>
#include <utility>

namespace zorva {
namespace media {

namespace {

// A walk that stops this close to a piece's end has reached it: the unit
// it stopped at runs on into the next piece. Further from the end the
// stream stops there (its end, or bytes that are not its own).
constexpr std::uint64_t kTailSlack = 256 * 1024;

// `first` then `second`, one piece each, as one run of two pieces.
MediaPieces TwoPieces(const MediaPieces& first, const MediaPieces& second,
                      std::uint64_t headPiece) {
  MediaPieces run;
  run.headPiece = headPiece;
  run.count = 2;
  run.pieceBytes = first.pieceBytes;
  run.bytes = first.pieceBytes + std::min<std::uint64_t>(second.bytes, second.pieceBytes);
  run.read = [first, second](std::size_t index, unsigned char* buffer) -> std::size_t {
    return index == 0 ? first.read(0, buffer) : index == 1 ? second.read(0, buffer) : 0;
  };
  if (first.readPart && second.readPart) {
    run.readPart = [first, second](std::size_t index, std::size_t within,
                                   std::size_t count, unsigned char* buffer) -> std::size_t {
      return index == 0   ? first.readPart(0, within, count, buffer)
             : index == 1 ? second.readPart(0, within, count, buffer)
                          : 0;
    };
  }
  return run;
}

// A piece cut short (by the end of an image) holds the stream only where
// the stream ends in it: elsewhere its walk reaching its end proves
// nothing of the bytes it lacks.
PieceFit ShortUnlessEnding(PieceFit fit, const MediaPieces& piece) {
  if (piece.bytes < piece.pieceBytes && !fit.ends) fit.fits = false;
  return fit;
}

}  // namespace

StreamFollower::StreamFollower(const MediaPieces& head)
    : head_(head), headBytes_(std::make_unique<StreamBytes>(head_)) {
  format_ = Recognise(*headBytes_);
  std::unique_ptr<FormatReader> reader = NewReader();
  if (!reader) return;
  header_ = reader->ReadHeader();
  if (!header_.valid) return;
  const RunCut cut = reader->WalkRun(*headBytes_, 0, reader->FirstUnit(), false);
  headFit_ = ShortUnlessEnding(Judge(cut, head_.bytes, 0, 0), head_);
  if (!headFit_.fits) return;
  previous_ = head_;
  previousIndex_ = 0;
  unitAt_ = cut.end;
  ended_ = headFit_.ends;
}

StreamFollower::~StreamFollower() = default;

std::unique_ptr<FormatReader> StreamFollower::NewReader() {
  std::unique_ptr<FormatReader> reader = MakeReader(format_, *headBytes_);
  if (reader && header_.valid) reader->ReadHeader();
  return reader;
}

PieceFit StreamFollower::Judge(const RunCut& cut, std::uint64_t runBytes,
                               std::uint64_t candidateAt,
                               std::uint64_t runStart) const {
  PieceFit fit;
  // The walk must end inside the candidate: a unit of the stream ran
  // into it and ended there whole.
  if (cut.units == 0 || cut.end <= candidateAt) return fit;
  fit.reach = cut.end - candidateAt;
  const bool declaredEnd = header_.totalBytes && !header_.live &&
                           runStart + cut.end >= *header_.totalBytes;
  if (cut.streamEnded || declaredEnd) {
    fit.fits = true;
    fit.ends = true;
  } else if (runBytes - cut.end <= kTailSlack) {
    fit.fits = true;
  } else if (header_.totalBytes && !header_.live &&
             runStart + runBytes >= *header_.totalBytes &&
             runStart + cut.end + kTailSlack >= *header_.totalBytes) {
    // The piece holds the declared end and the units run up to it; what
    // follows them (an index) is not walked.
    fit.fits = true;
    fit.ends = true;
  } else if (!header_.totalBytes || header_.live) {
    // A stream that does not say its length ends where its units stop.
    fit.fits = true;
    fit.ends = true;
  }
  return fit;
}

PieceFit StreamFollower::Try(const MediaPieces& candidate) {
  if (!headFit_.fits || ended_ || candidate.pieceBytes != head_.pieceBytes ||
      previous_.bytes != previous_.pieceBytes) {
    return PieceFit{};
  }
  const MediaPieces run = TwoPieces(previous_, candidate, previousIndex_);
  StreamBytes runBytes(run);
  std::unique_ptr<FormatReader> reader = NewReader();
  const std::uint64_t runStart = previousIndex_ * head_.pieceBytes;
  const RunCut cut = reader->WalkRun(runBytes, runStart, unitAt_, false);
  return ShortUnlessEnding(Judge(cut, run.bytes, head_.pieceBytes, runStart),
                           candidate);
}

PieceFit StreamFollower::TryAfterGap(const MediaPieces& candidate,
                                     std::uint64_t pieceIndex) {
  if (!headFit_.fits || ended_ || candidate.pieceBytes != head_.pieceBytes) {
    return PieceFit{};
  }
  StreamBytes runBytes(candidate);
  std::unique_ptr<FormatReader> reader = NewReader();
  const std::uint64_t runStart = pieceIndex * head_.pieceBytes;
  const std::optional<std::uint64_t> resume = reader->Resume(runBytes, runStart);
  if (!resume) return PieceFit{};
  const RunCut cut = reader->WalkRun(runBytes, runStart, *resume, true);
  PieceFit fit = ShortUnlessEnding(Judge(cut, candidate.bytes, 0, runStart), candidate);
  // Where the stream resumes tells nothing of the piece before it.
  fit.reach = cut.end;
  return fit;
}

void StreamFollower::Accept(const MediaPieces& candidate, const PieceFit& fit,
                            std::uint64_t pieceIndex) {
  previous_ = candidate;
  previousIndex_ = pieceIndex;
  unitAt_ = fit.reach;
  ended_ = fit.ends;
}

}  // namespace media
}  // namespace zorva
