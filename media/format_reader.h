// The seam between the title-level reader and the per-format readers: the
// stream's bytes behind one bounded read, and the three things each format
// knows how to do (read its header, walk its packets or tags, patch its
// header for a cut).
#ifndef ZORVA_MEDIA_FORMAT_READER_H_
#define ZORVA_MEDIA_FORMAT_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "media/media_reader.h"

namespace zorva {
namespace media {

// The bytes of the pieces present, read a piece at a time, or a window of
// a piece at a time where the pieces can be read in part. Every read of
// the per-format readers goes through Read, the one place that decides
// whether a range lies inside the bytes present.
class StreamBytes {
 public:
  explicit StreamBytes(const MediaPieces& pieces);

  std::uint64_t size() const { return size_; }
  // True when [offset, offset + count) lies inside the bytes present.
  bool Contains(std::uint64_t offset, std::uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  // Copies `count` bytes at `offset` into `out`; false, with `out` not to be
  // used, when any of them lies outside the bytes present or its piece
  // cannot be read.
  bool Read(std::uint64_t offset, std::size_t count, unsigned char* out);

  // The first offset from `from` on whose `span` bytes lie inside the
  // bytes present and pass `plausible(bytes)`; nullopt when none does. The
  // loaded bytes are tested where they lie, so a search for the next unit
  // over noise or zeros goes at the speed of reading them; a reader then
  // confirms what it finds with its own checks. `span` is at most
  // kMaxFindSpan.
  template <typename Plausible>
  std::optional<std::uint64_t> Find(std::uint64_t from, std::size_t span,
                                    Plausible plausible);
  static constexpr std::size_t kMaxFindSpan = 64;

 private:
  // The loaded bytes from `offset` on, loading them first: how many lie
  // in one buffer goes to `*count` (at least 1); nullptr when `offset` is
  // not among the bytes present.
  const unsigned char* Loaded(std::uint64_t offset, std::size_t* count);

  // Loads the bytes of piece `index` around byte `within`: its window, or
  // the whole piece. A piece that reads short is loaded as far as it goes.
  void Load(std::size_t index, std::size_t within);

  const MediaPieces& pieces_;
  std::size_t pieceBytes_;
  std::uint64_t size_;
  std::vector<unsigned char> piece_;
  std::size_t loaded_ = 0;
  // The bytes of piece `loaded_` held in piece_: [loadedFrom_, loadedTo_).
  std::size_t loadedFrom_ = 0;
  std::size_t loadedTo_ = 0;
  bool wholeLoaded_ = false;  // the whole piece, as far as it reads
  bool haveLoaded_ = false;
};

template <typename Plausible>
std::optional<std::uint64_t> StreamBytes::Find(std::uint64_t from, std::size_t span,
                                               Plausible plausible) {
  if (span == 0 || span > kMaxFindSpan) return std::nullopt;
  // Positions are tested in blocks with no early exit, which the compiler
  // turns into vector compares when `plausible` compares single bytes
  // without branching; a block with a hit is searched again.
  constexpr std::size_t kBlock = 32;
  std::uint64_t at = from;
  while (Contains(at, span)) {
    std::size_t count = 0;
    const unsigned char* bytes = Loaded(at, &count);
    if (bytes == nullptr) return std::nullopt;
    if (count >= span) {
      const std::size_t positions = count - span + 1;
      std::size_t i = 0;
      for (; i + kBlock <= positions; i += kBlock) {
        unsigned char any = 0;
        for (std::size_t k = 0; k < kBlock; ++k) {
          any |= static_cast<unsigned char>(plausible(bytes + i + k));
        }
        if (any != 0) break;
      }
      for (; i < positions; ++i) {
        if (plausible(bytes + i)) return at + i;
      }
      at += positions;
    } else {
      // The spans that run on into the next piece: tested from one copy
      // of the bytes on both sides, so neither piece is loaded twice.
      unsigned char across[2 * kMaxFindSpan];
      const std::size_t copied = static_cast<std::size_t>(
          std::min<std::uint64_t>(2 * span - 1, size_ - at));
      if (!Read(at, copied, across)) return std::nullopt;
      for (std::size_t i = 0; i + span <= copied; ++i) {
        if (plausible(across + i)) return at + i;
      }
      at += copied - span + 1;
    }
  }
  return std::nullopt;
}

// What a format's header declares.
struct StreamHeader {
  bool valid = false;  // the header's own fields passed their checks
  std::optional<std::uint64_t> totalBytes;
  std::optional<double> durationSeconds;
  bool live = false;
};

// Where a walk of packets or tags ended.
struct StreamCut {
  std::uint64_t end = 0;    // end of the last whole unit (or the header)
  std::uint64_t units = 0;  // whole units before `end`
  std::optional<double> seconds;  // media time reached
};

// What a walk of one run of present pieces found, in that run's own
// offsets. Times are media milliseconds.
struct RunCut {
  std::uint64_t end = 0;     // end of the last whole unit
  std::uint64_t units = 0;   // whole units from the walk's start to `end`
  std::optional<std::uint32_t> firstMs;  // the first unit's time
  std::uint32_t endMs = 0;   // where the last unit's time ends
  bool streamEnded = false;  // the stream's own end was reached
  // Media lost before this run, judged by the stream that orders it (the
  // video when there is one): how far its first time lies beyond one
  // frame after the last time walked before. Null when the times do not
  // tell (no time seen on one side).
  std::optional<std::uint32_t> lostMs;
  // Whole units walked that a resumed run leaves out of the file, as
  // [from, to) in the run's offsets, rising: frames shown before the
  // keyframe resumed on, which refer to frames lost in the gap.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> leftOut;
};

// The times of the stream a join and a seek index go by: the video
// stream's when there is one, else every unit's.
class JudgedTimes {
 public:
  void See(std::uint32_t ms) {
    if (have_ && ms > last_ && (step_ == 0 || ms - last_ < step_)) {
      step_ = ms - last_;
    }
    if (!have_ || ms > last_) last_ = ms;
    have_ = true;
  }
  bool have() const { return have_; }
  std::uint32_t last() const { return last_; }
  // The shortest rise seen between two times: a frame.
  std::uint32_t step() const { return step_; }
  // The media lost when the next time seen is `ms`, or null.
  std::optional<std::uint32_t> LostBefore(std::uint32_t ms) const {
    if (!have_) return std::nullopt;
    const std::uint64_t expected = std::uint64_t{last_} + step_;
    return ms > expected ? static_cast<std::uint32_t>(ms - expected) : 0;
  }

 private:
  bool have_ = false;
  std::uint32_t last_ = 0;
  std::uint32_t step_ = 0;
};

// The shift for a unit at `offset`: that of the last entry at or before it.
std::uint32_t ShiftAt(const std::vector<TimeShift>& shifts, std::uint64_t offset);
// Puts patches in rising offsets, as a save applies them.
void SortPatches(std::vector<HeaderPatch>* patches);
// A time moved back by `backMs`, never below zero.
inline std::uint32_t Shifted(std::uint32_t ms, std::uint32_t backMs) {
  return ms > backMs ? ms - backMs : 0;
}

class FormatReader {
 public:
  virtual ~FormatReader() = default;
  virtual StreamHeader ReadHeader() = 0;
  // The stream's true end when all of it is present, else nullopt: where
  // the header's length or packet count ends the stream (FLV: or where
  // its tags end, when they chain on past it), and the bytes up to there
  // are present. Called after a valid header; without a declared length
  // it says nullopt (or, for RealMedia, where PROP's packets end).
  virtual std::optional<std::uint64_t> ExactEnd() = 0;
  // After ExactEnd: whether the units ran on past the length the header
  // declares (the header is out of date, and the units set the end).
  virtual bool HeaderOutOfDate() const { return false; }
  // Walks the units that lie wholly below `limit`, stopping at the first
  // that fails a check.
  virtual StreamCut Walk(std::uint64_t limit) = 0;

  // Rewrites the stream's first `end` bytes (its header, then whole
  // units) into a file of their own: unit times at and after each shift
  // moved back, the header's sizes, counts and durations set to what the
  // file holds, and its seek index rebuilt for it. `seconds` receives the
  // media time the file holds when the units tell it. Called after a
  // valid header.
  virtual TrimPlan Rebuild(std::uint64_t end,
                           const std::vector<TimeShift>& shifts,
                           std::optional<double>* seconds) = 0;

  // Joining runs of pieces across gaps. A run is read through its own
  // StreamBytes; `runStart` is where it sits in the stream. The reader keeps
  // the units and time already walked, so each call continues the last.
  //
  // Where the first unit after the header starts.
  virtual std::uint64_t FirstUnit() = 0;
  // Walks whole units of `run` from `from`, stopping at the first that
  // fails a check or at the stream's own end. `resumed`: `from` is where
  // Resume found the stream again after a gap, so what refers to units
  // lost in it is left out (RunCut::leftOut) and not judged.
  virtual RunCut WalkRun(StreamBytes& run, std::uint64_t runStart,
                         std::uint64_t from, bool resumed) = 0;
  // The first offset in `run` where a run of consecutive units passes
  // every check and carries on the stream: in a stream with video it
  // starts with a video keyframe whose time lies after the video walked so
  // far; without video, at the first such run of valid units. Nullopt when
  // there is none.
  virtual std::optional<std::uint64_t> Resume(StreamBytes& run,
                                              std::uint64_t runStart) = 0;
};

// The format the stream's first bytes announce.
MediaFormat Recognise(StreamBytes& bytes);
// The reader for `format`, or nullptr for kNone.
std::unique_ptr<FormatReader> MakeReader(MediaFormat format, StreamBytes& bytes);

std::unique_ptr<FormatReader> MakeAsfReader(StreamBytes& bytes);
std::unique_ptr<FormatReader> MakeFlvReader(StreamBytes& bytes);
std::unique_ptr<FormatReader> MakeRealMediaReader(StreamBytes& bytes);

// Fixed-width fields of a buffer already read.
inline std::uint32_t Be16(const unsigned char* p) {
  return std::uint32_t{p[0]} << 8 | p[1];
}
inline std::uint32_t Be24(const unsigned char* p) {
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}
inline std::uint32_t Be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | Be24(p + 1);
}
inline std::uint32_t Le16(const unsigned char* p) {
  return std::uint32_t{p[1]} << 8 | p[0];
}
inline std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[1]} << 8 | p[0];
}
inline std::uint64_t Le64(const unsigned char* p) {
  return std::uint64_t{Le32(p + 4)} << 32 | Le32(p);
}

// A RealMedia INDX chunk's bytes, from its 20-byte header (id, size,
// version, entry count, stream, next INDX): its size, or, where the size
// leaves out the 14-byte entries (some writers count the header alone),
// the header and the entries it counts.
inline std::uint64_t RealMediaIndexChunkBytes(const unsigned char* head) {
  const std::uint64_t entries = 20 + std::uint64_t{Be32(head + 10)} * 14;
  const std::uint64_t size = Be32(head + 4);
  return size < entries ? entries : size;
}

std::vector<unsigned char> Be32Bytes(std::uint32_t value);
std::vector<unsigned char> Le32Bytes(std::uint32_t value);
std::vector<unsigned char> Le64Bytes(std::uint64_t value);
std::vector<unsigned char> BeDoubleBytes(double value);
double BeDouble(const unsigned char* p);

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_FORMAT_READER_H_
