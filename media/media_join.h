// Saving a title across missing pieces: the stream is cut after its last
// whole packet or tag before each gap and resumed at the first boundary
// after it that several consecutive units confirm, so the joined file is a
// stream players walk from its header to its end.
//
// The title arrives as runs of present pieces: the first from the title's
// first piece up to the first gap, then each later run. In a stream with
// video each later run resumes on a video keyframe, so the picture starts
// clean and the sound with it. The units after each gap move back in time
// by the media lost in it, so the file plays as one timeline, and its
// header and seek index are rebuilt for what it holds. Every byte of the
// joined file comes from these runs, except those rewritten: unit times,
// the header's sizes, counts and durations, and the seek index.
#ifndef ZORVA_MEDIA_MEDIA_JOIN_H_
#define ZORVA_MEDIA_MEDIA_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "media/media_reader.h"

namespace zorva {
namespace media {

// One run of pieces present, in piece order: headPiece is its first piece
// number, read(i) copies its i-th piece. Every run but the last holds whole
// pieces; all share the first run's pieceBytes.
using MediaSegment = MediaPieces;

// Bytes of the joined file taken from one run.
struct JoinRange {
  std::size_t segment = 0;  // index into the runs given
  std::uint64_t offset = 0;  // from the run's first byte
  std::uint64_t length = 0;
};

// Pieces the join stepped over: from firstMissingPiece up to the next
// piece written (or the stream's end, atEnd), missingPieces that the cache
// lacks and skippedPieces that it holds but in which no boundary could be
// confirmed.
struct JoinGap {
  std::uint64_t firstMissingPiece = 0;
  std::uint64_t missingPieces = 0;
  std::uint64_t skippedPieces = 0;
  std::optional<double> secondsLost;  // null when the times do not tell
  std::optional<double> atSeconds;    // where it falls in the saved file
  bool atEnd = false;                 // the stream's end is lost
};

// The file is `head`, then the ranges' bytes (the joined stream) from
// `keptFrom` on with the patches applied, then `tail`.
struct JoinPlan {
  MediaFormat format = MediaFormat::kNone;
  std::vector<JoinRange> ranges;  // written in order
  // Offsets in the joined stream, rising: header fields and unit times.
  std::vector<HeaderPatch> patches;
  std::uint64_t keptFrom = 0;
  std::vector<unsigned char> head;  // replaces the stream's first keptFrom bytes
  std::vector<unsigned char> tail;  // a rebuilt seek index
  // Gaps crossed, in file order, then a loss at the end when the stream's
  // end is missing.
  std::vector<JoinGap> gaps;
  std::uint64_t bytesWritten = 0;  // the file's size
  std::optional<double> secondsHeld;
  // The first piece of the runs after the last one written where no
  // boundary could be confirmed: the joined file ends before it. Such
  // runs between written ones count as skipped pieces of a gap.
  std::optional<std::uint64_t> stoppedAtPiece;
};

// Appends to `ranges` the bytes [from, end) of run `segment` less the
// units a resumed walk left out (RunCut::leftOut, in the same offsets), and
// returns how many bytes they hold.
std::uint64_t AppendRunRanges(
    std::size_t segment, std::uint64_t from, std::uint64_t end,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leftOut,
    std::vector<JoinRange>* ranges);

// Plans the joined file. With one run, or when the first run's header
// fails its checks or already holds the whole stream, or when no later run
// can be resumed, the plan is the trimmed save ReadMedia gives for the
// first run alone.
JoinPlan PlanJoin(const std::vector<MediaSegment>& segments);

// The joined stream, the ranges' bytes one after the other, as pieces of
// the first run's size; `segments` must outlive the result.
MediaPieces JoinedStream(const std::vector<MediaSegment>& segments,
                         const std::vector<JoinRange>& ranges);

// Writes the joined file range by range, a piece at a time, with the
// patches applied. False when a write failed or a run read shorter than
// the plan says (nothing else is written then).
bool WriteJoin(const std::vector<MediaSegment>& segments, const JoinPlan& plan,
               const WriteBytes& write);

// The joined file's bytes in memory (tests, small titles).
std::vector<unsigned char> JoinedBytes(const std::vector<MediaSegment>& segments,
                                       const JoinPlan& plan);

// True when `data` is a stream of a known format whose header passes its
// checks and whose packets or tags are all valid from the header to the
// last byte.
bool WalksToItsEnd(const unsigned char* data, std::size_t size);

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_MEDIA_JOIN_H_
