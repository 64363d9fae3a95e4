// The seam between the title-level reader and the per-format readers: the
// stream's bytes behind one bounded read, and the three things each format
// knows how to do (read its header, walk its packets or tags, patch its
// header for a cut).
#ifndef ZORVA_MEDIA_FORMAT_READER_H_
#define ZORVA_MEDIA_FORMAT_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/media_reader.h"

namespace zorva {
namespace media {

// The bytes of the pieces present, read a piece at a time. Every read of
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

 private:
  bool Load(std::size_t index);

  const MediaPieces& pieces_;
  std::size_t pieceBytes_;
  std::uint64_t size_;
  std::vector<unsigned char> piece_;
  std::size_t loaded_ = 0;
  std::size_t loadedSize_ = 0;
  bool haveLoaded_ = false;
};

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
};

class FormatReader {
 public:
  virtual ~FormatReader() = default;
  virtual StreamHeader ReadHeader() = 0;
  // The stream's true end when all of it is present, else nullopt. Called
  // only after a valid header that declares a length.
  virtual std::optional<std::uint64_t> ExactEnd() = 0;
  // Walks the units that lie wholly below `limit`, stopping at the first
  // that fails a check.
  virtual StreamCut Walk(std::uint64_t limit) = 0;
  // Header patches that make the first cut.end bytes a stream of their own.
  virtual std::vector<HeaderPatch> Patches(const StreamCut& cut) = 0;

  // Joining runs of pieces across gaps. A run is read through its own
  // StreamBytes; `runStart` is where it sits in the stream. The reader keeps
  // the units and time already walked, so each call continues the last.
  //
  // Where the first unit after the header starts.
  virtual std::uint64_t FirstUnit() = 0;
  // Walks whole units of `run` from `from`, stopping at the first that
  // fails a check or at the stream's own end.
  virtual RunCut WalkRun(StreamBytes& run, std::uint64_t runStart,
                         std::uint64_t from) = 0;
  // The first offset in `run` where several consecutive units pass every
  // check and carry on from the units walked so far, or nullopt.
  virtual std::optional<std::uint64_t> Resume(StreamBytes& run,
                                              std::uint64_t runStart) = 0;
  // Header patches for a joined stream of `bytes` bytes holding `heldMs`
  // of media, whose first run was cut at `firstCut`.
  virtual std::vector<HeaderPatch> JoinPatches(std::uint64_t bytes,
                                               std::uint32_t heldMs,
                                               std::uint64_t firstCut) = 0;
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

std::vector<unsigned char> Be32Bytes(std::uint32_t value);
std::vector<unsigned char> Le64Bytes(std::uint64_t value);
std::vector<unsigned char> BeDoubleBytes(double value);
double BeDouble(const unsigned char* p);

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_FORMAT_READER_H_
