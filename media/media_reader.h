// What a title's own stream header says about it: its format, its real
// length and duration, how much of it the cache holds, and how a save cuts
// it to its true end.
//
// A title is its pieces in piece order: the first piece holds the stream's
// header (an ASF header object, an FLV header and onMetaData tag, or the
// RealMedia header chunks), which names the stream's length. The reader
// compares that length with the pieces present and, when it cannot be
// known or is not all there, walks the packets or tags through the present
// bytes to find the last whole one.
//
// Everything read is checked against the bytes given: a hostile first
// piece is ordinary input and yields format-specific "unknown" facts, never
// a read outside the pieces.
#ifndef ZORVA_MEDIA_MEDIA_READER_H_
#define ZORVA_MEDIA_MEDIA_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "media/media_format.h"

namespace zorva {
namespace media {


enum class MediaState {
  kComplete,  // every piece the stream needs is present
  kPartial,   // the stream's declared length is not all held, or a stream
              // of unknown length goes on after a gap
  kUnknown,   // the stream does not say how long it is (live, no metadata)
};

// "complete", "partial", "unknown".
const char* StateName(MediaState state);

// Copies piece `index` of the chain (0 is the title's first piece) into
// `buffer`, which holds a whole piece, and returns how many bytes it copied;
// fewer than a whole piece ends the stream there.
using ReadPiece =
    std::function<std::size_t(std::size_t index, unsigned char* buffer)>;
// Copies `count` bytes from byte `within` of piece `index` into `buffer`
// and returns how many it copied; fewer means the piece ends or cannot be
// read there.
using ReadPiecePart = std::function<std::size_t(
    std::size_t index, std::size_t within, std::size_t count,
    unsigned char* buffer)>;

// The pieces of one title that the cache holds, contiguous from the first.
struct MediaPieces {
  std::uint64_t headPiece = 0;  // piece number of the first piece
  std::size_t count = 0;        // pieces present
  std::uint64_t bytes = 0;      // their bytes; the last piece may be short
  ReadPiece read;
  // Optional, for sources that can read part of a piece: the readers then
  // read only near the bytes they look at, so learning a title's header
  // does not read whole pieces. It must give the same bytes as `read`.
  ReadPiecePart readPart;
  // The size of a whole piece: a cache's, or smaller ones in tests and
  // fuzzing so that streams cross many piece boundaries. Without it (0)
  // nothing can be read.
  std::size_t pieceBytes = 0;
};

// New bytes for a header field, at an offset from the start of the stream.
struct HeaderPatch {
  std::uint64_t offset = 0;
  std::vector<unsigned char> bytes;
};

// How a save writes a title: `head`, then the stream's bytes from
// `keptFrom` up to `length` with the patches applied, then `tail`. A
// complete title is its first `length` bytes as they are; a cut one gets
// its header's sizes, counts and durations patched, unit times moved back
// over the gaps a join crossed, and a seek index rebuilt (appended as
// `tail`, or in a rewritten FLV metadata tag as `head`).
struct TrimPlan {
  std::uint64_t length = 0;
  std::vector<HeaderPatch> patches;  // in rising offsets, none overlapping
  std::uint64_t keptFrom = 0;
  std::vector<unsigned char> head;
  std::vector<unsigned char> tail;

  // The bytes of the written file.
  std::uint64_t FileBytes() const {
    return head.size() + (length - keptFrom) + tail.size();
  }
};

struct MediaInfo {
  MediaFormat format = MediaFormat::kNone;
  std::optional<std::uint64_t> totalBytes;       // the stream's real length
  std::optional<double> durationSeconds;
  bool live = false;
  std::optional<std::uint64_t> piecesNeeded;     // ceil(totalBytes / piece)
  std::optional<std::uint64_t> firstMissingPiece;  // a piece number
  std::uint64_t savedBytes = 0;                  // what a trimmed save writes
  std::optional<double> savedSeconds;
  MediaState state = MediaState::kUnknown;
  // The units run on past the length the header declares; totalBytes and
  // durationSeconds are the stream's.
  bool headerOutOfDate = false;
  TrimPlan trim;
};

// Reads the title's header from its first piece and, where needed, walks
// its packets or tags through the pieces present. savedBytes never exceeds
// pieces.bytes.
MediaInfo ReadMedia(const MediaPieces& pieces);

// Where unit times move back: every unit at or after `from` (an offset in
// the stream being rewritten) by `backMs`. A list of them rises in `from`.
struct TimeShift {
  std::uint64_t from = 0;
  std::uint32_t backMs = 0;
};

// Applies the patches of `plan` that fall inside `data`, which holds the
// stream's bytes from `streamOffset` on, so a save can patch each piece as
// it writes it.
void ApplyTrimPatches(const TrimPlan& plan, std::uint64_t streamOffset,
                      unsigned char* data, std::size_t size);

// Rewrites the first `end` bytes of a stream of a known format into a
// file of their own, as a save does for a cut or joined title: unit times
// at and after each shift moved back, the header's sizes, counts and
// durations set to what the file holds, the seek index rebuilt. Nullopt
// when the stream's format is unknown or its header fails its checks.
// `seconds` receives the media time the file holds, when the units tell.
std::optional<TrimPlan> RebuildStream(const MediaPieces& stream,
                                      std::uint64_t end,
                                      const std::vector<TimeShift>& shifts,
                                      std::optional<double>* seconds);

// Receives the next bytes of a file being written; false stops the write.
using WriteBytes = std::function<bool(const unsigned char* data, std::size_t size)>;

// Writes the file `plan` describes from `stream`, a piece at a time. False
// when a write failed or a piece read shorter than the plan needs.
bool WritePlanned(const MediaPieces& stream, const TrimPlan& plan,
                  const WriteBytes& write);

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_MEDIA_READER_H_
