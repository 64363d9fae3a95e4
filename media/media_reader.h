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

namespace zorva {
namespace media {

constexpr std::uint64_t kPieceBytes = 0x200000;  // one cache piece, 2 MiB

enum class MediaFormat { kNone, kAsf, kFlv, kRealMedia };

enum class MediaState {
  kComplete,  // every piece the stream needs is present
  kPartial,   // the stream's declared length is not all held
  kUnknown,   // the stream does not say how long it is (live, no metadata)
};

// "asf", "flv", "rm", or nullptr for kNone.
const char* FormatName(MediaFormat format);
// "complete", "partial", "unknown".
const char* StateName(MediaState state);

// Copies piece `index` of the chain (0 is the title's first piece) into
// `buffer`, which holds a whole piece, and returns how many bytes it copied;
// fewer than a whole piece ends the stream there.
using ReadPiece =
    std::function<std::size_t(std::size_t index, unsigned char* buffer)>;

// The pieces of one title that the cache holds, contiguous from the first.
struct MediaPieces {
  std::uint64_t headPiece = 0;  // piece number of the first piece
  std::size_t count = 0;        // pieces present
  std::uint64_t bytes = 0;      // their bytes; the last piece may be short
  ReadPiece read;
  // The size of a whole piece: a cache's, or smaller ones in tests and
  // fuzzing so that streams cross many piece boundaries.
  std::size_t pieceBytes = kPieceBytes;
};

// New bytes for a header field, at an offset from the start of the stream.
struct HeaderPatch {
  std::uint64_t offset = 0;
  std::vector<unsigned char> bytes;
};

// How a save cuts a title: write the stream's first `length` bytes with the
// patches applied. The patches keep every length in the file unchanged.
struct TrimPlan {
  std::uint64_t length = 0;
  std::vector<HeaderPatch> patches;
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
  TrimPlan trim;
};

// Reads the title's header from its first piece and, where needed, walks
// its packets or tags through the pieces present. savedBytes never exceeds
// pieces.bytes.
MediaInfo ReadMedia(const MediaPieces& pieces);

// Applies the patches of `plan` that fall inside `data`, which holds the
// stream's bytes from `streamOffset` on, so a save can patch each piece as
// it writes it.
void ApplyTrimPatches(const TrimPlan& plan, std::uint64_t streamOffset,
                      unsigned char* data, std::size_t size);

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_MEDIA_READER_H_
