// Saving a title across missing pieces: the stream is cut after its last
// whole packet or tag before each gap and resumed at the first boundary
// after it that several consecutive units confirm, so the joined file is a
// stream players walk from its header to its end.
//
// The title arrives as runs of present pieces: the first from the title's
// first piece up to the first gap, then each later run. Every byte of the
// joined file comes from these runs, except the header fields patched in
// place to describe what was joined (its length, unit counts, duration).
#ifndef ZORVA_MEDIA_MEDIA_JOIN_H_
#define ZORVA_MEDIA_MEDIA_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
// piece written, missingPieces that the cache lacks and skippedPieces that
// it holds but in which no boundary could be confirmed.
struct JoinGap {
  std::uint64_t firstMissingPiece = 0;
  std::uint64_t missingPieces = 0;
  std::uint64_t skippedPieces = 0;
  std::optional<double> secondsLost;  // null when the times do not tell
};

struct JoinPlan {
  MediaFormat format = MediaFormat::kNone;
  std::vector<JoinRange> ranges;  // written in order
  // Offsets in the joined file; they all fall in the first run's bytes.
  std::vector<HeaderPatch> patches;
  std::vector<JoinGap> gaps;
  std::uint64_t bytesWritten = 0;
  std::optional<double> secondsHeld;
  // The first piece of the runs after the last one written where no
  // boundary could be confirmed: the joined file ends before it. Such
  // runs between written ones count as skipped pieces of a gap.
  std::optional<std::uint64_t> stoppedAtPiece;
};

// Plans the joined file. With one run, or when the first run's header
// fails its checks, is live, or already holds the whole stream, the plan
// is the trimmed save ReadMedia gives for the first run alone.
JoinPlan PlanJoin(const std::vector<MediaSegment>& segments);

// Applies the plan's patches that fall inside `data`, which holds the
// joined file's bytes from `fileOffset` on.
void ApplyJoinPatches(const JoinPlan& plan, std::uint64_t fileOffset,
                      unsigned char* data, std::size_t size);

// Receives the joined file's next bytes; false stops the write.
using WriteBytes = std::function<bool(const unsigned char* data, std::size_t size)>;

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
