// Checking and repairing a media file that is already on disk, outside any
// cache: a recovered FLV, ASF or RealMedia file with stale bytes after the
// stream's end, cut short, or with a damaged stretch inside.
//
// The file is read as one run of bytes by the same per-format readers the
// cache's saves use. Its units (tags or packets) are walked from the
// header; where one fails its checks, the walk resumes at the first place
// after it where several consecutive units pass (the rules of a join across
// missing pieces), up to the stream's declared end. What lies between is a
// damaged stretch; what lies after the stream's end is trailing bytes.
//
// A repair is a plan of byte ranges of the file, which form the repaired
// stream, and the rewrite of that stream a cut or joined cache save gets:
// every byte written comes from the file except the header's sizes, counts
// and durations, unit times moved back over skipped stretches, and the
// rebuilt seek index.
#ifndef ZORVA_MEDIA_MEDIA_CHECK_H_
#define ZORVA_MEDIA_MEDIA_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "media/media_join.h"
#include "media/media_reader.h"

namespace zorva {
namespace media {

// A file's bytes behind one bounded read: `read` copies up to `count` bytes
// at `offset` into `buffer` and returns how many it copied.
struct MediaFile {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, unsigned char* buffer,
                            std::size_t count)>
      read;
  // The readers load the file this many bytes at a time (a cache's piece
  // size reads it as a save from the cache did); smaller in tests and
  // fuzzing so that units cross many boundaries. Without it (0) nothing
  // can be read.
  std::size_t pieceBytes = 0;
};

// [from, to) of the file as pieces the readers can walk; `file` must
// outlive the view.
MediaPieces FileView(const MediaFile& file, std::uint64_t from,
                     std::uint64_t to);

enum class Verdict {
  kOk,
  kTrailingBytes,  // bytes after the stream's end
  kTruncated,      // the file ends before the length its header declares
  kDamaged,        // units inside the stream fail their checks
  kNoIndex,        // no seek index, or one that does not point at keyframes
  kStaleHeader,    // the units run on past the length the header declares
  kNotMedia,       // no FLV, ASF or RealMedia signature
};

enum class IndexState { kNone, kValid, kInvalid };

// "ok", "trailing bytes", "truncated", "damaged", "no index",
// "stale header", "not media".
const char* VerdictName(Verdict verdict);
// "none", "valid", "invalid".
const char* IndexStateName(IndexState state);

// Bytes from `offset` on that failed the unit checks, up to where the walk
// resumed (or the stream's end); `atSeconds` is the media time reached
// before them.
struct DamagedStretch {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  std::optional<double> atSeconds;
  // Media time between the last unit before and the first after; null
  // when the walk did not resume or the times do not tell.
  std::optional<double> secondsLost;
};

// Two units in a row more than a second apart, or going back in time by
// more than a second: players show a stall or a jump there.
struct TimelineJump {
  std::uint64_t offset = 0;  // the later unit
  double fromSeconds = 0;
  double toSeconds = 0;
};

// A file damaged all through has as many stretches and jumps as units:
// the first this many of each are listed, the rest only counted.
constexpr std::size_t kListedStretches = 300;
constexpr std::size_t kListedJumps = 300;

struct FileCheck {
  MediaFormat format = MediaFormat::kNone;
  Verdict verdict = Verdict::kNotMedia;
  std::uint64_t fileBytes = 0;
  bool headerValid = false;
  std::optional<double> declaredSeconds;
  std::optional<std::uint64_t> declaredBytes;
  // The stream as the file holds it: the end of its last whole unit (and
  // of the index objects that follow the units) and the media time there.
  std::uint64_t realBytes = 0;
  std::optional<double> realSeconds;
  std::uint64_t trailingBytes = 0;  // after the stream's end
  // Bytes of a unit cut off by the file's end (truncated files).
  std::uint64_t unfinishedBytes = 0;
  // The file ends before its stream's first unit: a header alone is no
  // stream, and is truncated.
  bool noUnits = false;
  // The units run on past the length the header declares (declaredBytes
  // stays the header's figure; realBytes is where they end).
  bool headerOutOfDate = false;
  // The first kListedStretches damaged stretches in the file, and how
  // many there are and their bytes, listed or not.
  std::vector<DamagedStretch> damaged;
  std::uint64_t damagedCount = 0;
  std::uint64_t damagedBytes = 0;
  // The first kListedJumps timeline jumps in the file, and how many there
  // are in all.
  std::vector<TimelineJump> jumps;
  std::uint64_t jumpCount = 0;
  IndexState index = IndexState::kNone;
};

// Reads the file's header and walks every unit of it. Never reads outside
// [0, file.size).
FileCheck CheckMedia(const MediaFile& file);

// What a repair writes: ranges of the input file (JoinRange with segment
// 0, offsets in the file) one after the other make the repaired stream;
// `file` says how it is written (a rewritten head, the stream with its
// patches, a rebuilt index as its tail); and what it did, for the user.
struct RepairPlan {
  FileCheck check;
  bool repairable = false;  // false: not media or no valid header
  bool unchanged = false;   // the file is written as it is
  std::vector<JoinRange> ranges;
  TrimPlan file;  // offsets in the repaired stream
  bool rewritten = false;     // header, times or index rewritten
  bool indexRebuilt = false;  // a seek index was written for the copy
  std::uint64_t bytesWritten = 0;
  std::optional<double> secondsHeld;
  // Bytes of the file left out: after the stream, damaged, or cut off
  // with the rest of the file at the first damage (without joining).
  std::uint64_t staleBytesCut = 0;
  std::uint64_t unfinishedBytesCut = 0;
  std::size_t stretchesSkipped = 0;
  std::optional<double> secondsLost;  // by the skipped stretches
  // Without joining, a damaged file is cut at its first damage.
  std::optional<std::uint64_t> cutAtDamage;
  std::uint64_t bytesAfterDamageLeft = 0;
};

// Plans the repaired copy of `file`: cut after its last whole unit, with
// its header's sizes, counts and duration set to what is written; with
// `joinGaps` the damaged stretches are skipped and the units after each
// kept, else the copy ends at the first damage. A file that needs nothing
// is planned as itself, unchanged.
RepairPlan PlanRepair(const MediaFile& file, bool joinGaps);

// Writes the plan's file a piece at a time. False when a write failed or
// the file read shorter than planned (the output is then not whole).
bool WriteRepair(const MediaFile& file, const RepairPlan& plan,
                 const WriteBytes& write);

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_MEDIA_CHECK_H_
