// Following one title's stream from piece to piece when the pieces' place
// proves nothing: which of several blocks that claim to be the next piece
// carries the stream on. A piece continues the stream when the packets or
// tags of the pieces before it run across the boundary into it and on
// through it, by the same checks a save's walk makes; a first piece when
// its header passes its checks and its units walk.
#ifndef ZORVA_MEDIA_STREAM_FOLLOW_H_
#define ZORVA_MEDIA_STREAM_FOLLOW_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "media/format_reader.h"
#include "media/media_reader.h"

namespace zorva {
namespace media {

// What walking a candidate piece found.
struct PieceFit {
  bool fits = false;
  // Where the walk ended inside the candidate: the end of its last whole
  // unit. More is better when two fit.
  std::uint64_t reach = 0;
  // The stream ends in the piece: by its own end, or, for a stream that
  // does not say its length, where its units stop before the piece does.
  bool ends = false;
};

class StreamFollower {
 public:
  // `head`: the title's first piece alone (count 1). Its header is read
  // and its units walked; see HeadFit.
  explicit StreamFollower(const MediaPieces& head);
  ~StreamFollower();
  StreamFollower(const StreamFollower&) = delete;
  StreamFollower& operator=(const StreamFollower&) = delete;

  MediaFormat format() const { return format_; }
  // Whether the first piece starts a stream: a valid header, and units
  // that walk to the piece's end or the stream's.
  const PieceFit& HeadFit() const { return headFit_; }
  // The stream ended in the pieces accepted: no later piece belongs to it.
  bool Ended() const { return ended_; }

  // Whether `candidate` (one piece) continues the stream from the last
  // piece accepted. Changes nothing.
  PieceFit Try(const MediaPieces& candidate);
  // Whether `candidate`, after missing pieces, resumes the stream: several
  // consecutive units that carry it on, as a join looks for them, then a
  // walk to its end. `pieceIndex` is its place in the title (0 the first).
  PieceFit TryAfterGap(const MediaPieces& candidate, std::uint64_t pieceIndex);
  // Takes `candidate` as the next piece (after Try or TryAfterGap said it
  // fits), so the next Try continues from it.
  void Accept(const MediaPieces& candidate, const PieceFit& fit,
              std::uint64_t pieceIndex);

 private:
  std::unique_ptr<FormatReader> NewReader();
  // Judges a walk of `runBytes` that ended at `cut`; the candidate is the
  // run's last piece, which starts at `candidateAt` in the run.
  PieceFit Judge(const RunCut& cut, std::uint64_t runBytes,
                 std::uint64_t candidateAt, std::uint64_t runStart) const;

  MediaPieces head_;
  std::unique_ptr<StreamBytes> headBytes_;
  MediaFormat format_ = MediaFormat::kNone;
  StreamHeader header_;
  PieceFit headFit_;
  // The last piece accepted, its place, and where its first unit that
  // runs past it starts (in the piece).
  MediaPieces previous_;
  std::uint64_t previousIndex_ = 0;
  std::uint64_t unitAt_ = 0;
  bool ended_ = false;
};

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_STREAM_FOLLOW_H_
