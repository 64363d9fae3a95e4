/*
 * Turns the pieces of a cached title into facts about its stream and into the bytes of a saved
 * file. ReadMedia recognises the format from the first bytes, has a FormatReader check the header,
 * and then settles on a complete, partial or unknown title with a TrimPlan to match. The readers
 * see the pieces through StreamBytes, which keeps one piece or window loaded and lowers its size
 * when a piece reads short. WritePlanned later carries out a plan piece by piece, patching each
 * buffer before it goes out; the patches must by then be in rising offset order.
 */
#include "media/media_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

const unsigned char kAsfHeaderGuid[16] = {
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Rounds up without adding to bytes first, so a length near the 64-bit limit cannot wrap: 10 bytes
// in pieces of 4 give 2 + 1 = 3. The piece size must not be 0.
std::uint64_t PiecesFor(std::uint64_t bytes, std::uint64_t piece) {
  return bytes / piece + (bytes % piece != 0 ? 1 : 0);
}

}  // namespace

// Each signature has its own read, longest first, so a stream too short for the 16-byte one can
// still match a shorter one.
MediaFormat Recognise(StreamBytes& bytes) {
  unsigned char start[16];
  if (bytes.Read(0, sizeof start, start)) {
    if (std::memcmp(start, kAsfHeaderGuid, sizeof start) == 0) {
      return MediaFormat::kAsf;
    }
  }
  if (bytes.Read(0, 4, start)) {
    if (std::memcmp(start, ".RMF", 4) == 0) return MediaFormat::kRealMedia;
  }
  if (bytes.Read(0, 3, start)) {
    if (std::memcmp(start, "FLV", 3) == 0) return MediaFormat::kFlv;
  }
  return MediaFormat::kNone;
}

// Gives null for kNone, which callers must test before using the reader.
std::unique_ptr<FormatReader> MakeReader(MediaFormat format,
                                         StreamBytes& bytes) {
  switch (format) {
    case MediaFormat::kAsf: return MakeAsfReader(bytes);
    case MediaFormat::kFlv: return MakeFlvReader(bytes);
    case MediaFormat::kRealMedia: return MakeRealMediaReader(bytes);
    case MediaFormat::kNone: break;
  }
  return nullptr;
}

const char* StateName(MediaState state) {
  switch (state) {
    case MediaState::kComplete: return "complete";
    case MediaState::kPartial: return "partial";
    case MediaState::kUnknown: break;
  }
  return "unknown";
}

StreamBytes::StreamBytes(const MediaPieces& pieces)
    : pieces_(pieces),
      pieceBytes_(pieces.pieceBytes),
      size_(std::min<std::uint64_t>(pieces.bytes,
                                    std::uint64_t{pieces.count} * pieces.pieceBytes)) {
  // With size 0 no read gets as far as dividing by pieceBytes_, which may be 0 here.
  if (!pieces_.read || pieceBytes_ == 0) size_ = 0;
}

// Enough for the headers the readers look at first, small beside a piece.
constexpr std::size_t kWindowBytes = 256 * 1024;

// Makes the loaded range [loadedFrom_, loadedTo_) cover `within` if the piece reaches that far. It
// reports nothing, so callers must compare `within` with loadedTo_ afterwards. Loading replaces
// the contents of piece_.
void StreamBytes::Load(std::size_t index, std::size_t within) {
  // A piece loaded whole counts as a hit even when `within` lies past its end: reading it again
  // would tell nothing new.
  if (haveLoaded_ && loaded_ == index &&
      (wholeLoaded_ || (within >= loadedFrom_ && within < loadedTo_))) {
    return;
  }
  haveLoaded_ = true;
  loaded_ = index;
  wholeLoaded_ = false;
  if (pieces_.readPart && pieceBytes_ > kWindowBytes) {
    // Windows start at multiples of kWindowBytes: `within` 300000 loads from 262144. The last
    // window of a piece may be smaller.
    const std::size_t from = within - within % kWindowBytes;
    const std::size_t wanted = std::min(kWindowBytes, pieceBytes_ - from);
    piece_.resize(kWindowBytes);
    const std::size_t got =
        std::min(pieces_.readPart(index, from, wanted, piece_.data()), wanted);
    loadedFrom_ = from;
    loadedTo_ = from + got;
    // A full window is enough. A short one falls through to the whole read, which replaces it.
    if (got == wanted) return;
    // Where exactly a piece stops is what the whole read tells.
  }
  piece_.resize(pieceBytes_);
  wholeLoaded_ = true;
  loadedFrom_ = 0;
  loadedTo_ = std::min(pieces_.read(index, piece_.data()), pieceBytes_);
}

// Copies across window and piece edges, one loaded range per turn. On false, `out` may already
// hold the bytes before the failure.
bool StreamBytes::Read(std::uint64_t offset, std::size_t count,
                       unsigned char* out) {
  if (!Contains(offset, count)) return false;
  while (count > 0) {
    const std::size_t index = static_cast<std::size_t>(offset / pieceBytes_);
    const std::size_t within = static_cast<std::size_t>(offset % pieceBytes_);
    Load(index, within);
    // A piece that reads short ends the stream where it stops.
    if (within >= loadedTo_) {
      // With pieces of 100 bytes, piece 2 reading only 40 sets the size to 240. The minimum keeps
      // the size from ever growing back.
      size_ = std::min(size_, std::uint64_t{index} * pieceBytes_ + loadedTo_);
      return false;
    }
    const std::size_t take = std::min(count, loadedTo_ - within);
    std::memcpy(out, piece_.data() + (within - loadedFrom_), take);
    out += take;
    offset += take;
    count -= take;
  }
  return true;
}

// The pointer leads into piece_ and holds only until another load. The count covers just the
// loaded range, so a caller wanting more must ask again at the next offset; on null it is left
// unset.
const unsigned char* StreamBytes::Loaded(std::uint64_t offset, std::size_t* count) {
  if (!Contains(offset, 1)) return nullptr;
  const std::size_t index = static_cast<std::size_t>(offset / pieceBytes_);
  const std::size_t within = static_cast<std::size_t>(offset % pieceBytes_);
  Load(index, within);
  if (within >= loadedTo_) {
    size_ = std::min(size_, std::uint64_t{index} * pieceBytes_ + loadedTo_);
    return nullptr;
  }
  // A piece may hold bytes past the end of the stream it belongs to.
  *count = static_cast<std::size_t>(
      std::min<std::uint64_t>(loadedTo_ - within, size_ - offset));
  return piece_.data() + (within - loadedFrom_);
}

std::vector<unsigned char> Be32Bytes(std::uint32_t value) {
  return {static_cast<unsigned char>(value >> 24),
          static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value)};
}

std::vector<unsigned char> Le32Bytes(std::uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 24)};
}

std::vector<unsigned char> Le64Bytes(std::uint64_t value) {
  std::vector<unsigned char> out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
  return out;
}

// Copies the double's bits into an integer and shifts them out from the top, so the result is
// big-endian whatever the machine's own byte order.
std::vector<unsigned char> BeDoubleBytes(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::vector<unsigned char> out(8);
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(bits >> (8 * (7 - i)));
  }
  return out;
}

double BeDouble(const unsigned char* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

MediaInfo ReadMedia(const MediaPieces& pieces) {
  StreamBytes bytes(pieces);
  const std::uint64_t available = bytes.size();
  MediaInfo info;
  info.format = Recognise(bytes);
  info.savedBytes = available;
  // Until a header proves valid, the plan is every available byte, unpatched.
  info.trim.length = available;
  std::unique_ptr<FormatReader> reader = MakeReader(info.format, bytes);
  if (!reader) return info;

  // A header that fails its checks says nothing: keep the bytes as they are.
  const StreamHeader header = reader->ReadHeader();
  if (!header.valid) return info;
  info.live = header.live;
  info.durationSeconds = header.durationSeconds;

  // A live stream's declared length is not used; it goes to the walk at the end, as does a stream
  // that declares none.
  if (header.totalBytes && !header.live) {
    if (std::optional<std::uint64_t> end = reader->ExactEnd()) {
      info.state = MediaState::kComplete;
      info.totalBytes = *end;
      info.piecesNeeded = PiecesFor(*end, pieces.pieceBytes);
      info.savedBytes = *end;
      info.savedSeconds = header.durationSeconds;
      info.trim = TrimPlan{};
      info.trim.length = *end;
      if (reader->HeaderOutOfDate()) {
        // The stream runs on past its header: all of it is the title, and
        // a trimmed save sets the header from it.
        info.headerOutOfDate = true;
        info.trim = reader->Rebuild(*end, {}, &info.savedSeconds);
        // Must follow Rebuild, since the new head and tail count towards the file's size.
        info.savedBytes = info.trim.FileBytes();
        if (info.savedSeconds) info.durationSeconds = info.savedSeconds;
      }
      return info;
    }
    info.state = MediaState::kPartial;
    info.totalBytes = header.totalBytes;
    info.piecesNeeded = PiecesFor(*header.totalBytes, pieces.pieceBytes);
    // The stream lacks the piece after the last one present, unless every
    // needed piece is there and a damaged unit inside them ends the cut.
    const std::uint64_t gap = available / pieces.pieceBytes;
    // Counts whole pieces only: with pieces of 100, 300 bytes held, 600 needed and headPiece 7,
    // the gap is 3 and the missing piece 10. With 250 bytes held, the short piece itself, 9, is
    // named.
    if (gap < *info.piecesNeeded) info.firstMissingPiece = pieces.headPiece + gap;
    const StreamCut cut = reader->Walk(available);
    info.savedSeconds = cut.seconds;
    info.trim = reader->Rebuild(cut.end, {}, &info.savedSeconds);
    info.savedBytes = info.trim.FileBytes();
    return info;
  }

  // With no usable length to correct, the header stays as it is and the save just stops after the
  // last whole unit.
  info.state = MediaState::kUnknown;
  const StreamCut cut = reader->Walk(available);
  info.savedBytes = cut.end;
  info.savedSeconds = cut.seconds;
  info.trim = TrimPlan{};
  info.trim.length = cut.end;
  return info;
}

void ApplyTrimPatches(const TrimPlan& plan, std::uint64_t streamOffset,
                      unsigned char* data, std::size_t size) {
  const std::uint64_t end = streamOffset + size;
  // Patches rise in offset and do not overlap, so their ends rise too: the
  // first that ends inside or after the data may have started before it
  // (a field, or a whole ASF packet written again, across a piece's edge).
  auto patch = std::lower_bound(
      plan.patches.begin(), plan.patches.end(), streamOffset,
      [](const HeaderPatch& p, std::uint64_t at) { return p.offset + p.bytes.size() <= at; });
  for (; patch != plan.patches.end() && patch->offset < end; ++patch) {
    for (std::size_t i = 0; i < patch->bytes.size(); ++i) {
      const std::uint64_t at = patch->offset + i;
      // The test per byte lets a patch span two calls: 4 bytes at offset 98, in pieces of 100, put
      // two bytes at the end of one piece and two at the start of the next.
      if (at >= streamOffset && at < end) data[at - streamOffset] = patch->bytes[i];
    }
  }
}

// The last shift starting at or before the offset applies alone; shifts are not added up, so
// backMs must hold the whole move. With {100, 500} and {300, 1200}, offset 99 gives 0, 100 gives
// 500 and 300 gives 1200.
std::uint32_t ShiftAt(const std::vector<TimeShift>& shifts, std::uint64_t offset) {
  auto after = std::upper_bound(
      shifts.begin(), shifts.end(), offset,
      [](std::uint64_t at, const TimeShift& shift) { return at < shift.from; });
  return after == shifts.begin() ? 0 : std::prev(after)->backMs;
}

// ApplyTrimPatches finds its first patch by binary search, so it needs this order.
void SortPatches(std::vector<HeaderPatch>* patches) {
  std::stable_sort(patches->begin(), patches->end(),
                   [](const HeaderPatch& a, const HeaderPatch& b) {
                     return a.offset < b.offset;
                   });
}

std::optional<TrimPlan> RebuildStream(const MediaPieces& stream,
                                      std::uint64_t end,
                                      const std::vector<TimeShift>& shifts,
                                      std::optional<double>* seconds) {
  StreamBytes bytes(stream);
  std::unique_ptr<FormatReader> reader = MakeReader(Recognise(bytes), bytes);
  if (!reader || !reader->ReadHeader().valid) return std::nullopt;
  std::optional<double> held;
  // The size is asked for after the header was read, so a short piece met there already limits
  // `end`.
  TrimPlan plan = reader->Rebuild(std::min(end, bytes.size()), shifts, &held);
  if (seconds) *seconds = held;
  return plan;
}

// On false, whatever `write` already took stays written, so the caller is left with an incomplete
// file.
bool WritePlanned(const MediaPieces& stream, const TrimPlan& plan,
                  const WriteBytes& write) {
  if (!plan.head.empty() && !write(plan.head.data(), plan.head.size())) {
    return false;
  }
  const std::uint64_t size = std::min<std::uint64_t>(
      stream.bytes, std::uint64_t{stream.count} * stream.pieceBytes);
  // Checked before the loop, because FileBytes and the loop both rely on keptFrom <= length. A
  // plan that keeps no stream bytes passes without a read function.
  if (plan.keptFrom > plan.length || plan.length > size ||
      (plan.length > plan.keptFrom && (!stream.read || stream.pieceBytes == 0))) {
    return false;
  }
  std::vector<unsigned char> piece(plan.length > plan.keptFrom ? stream.pieceBytes : 0);
  // Only the first and last turns may take part of a piece: from 250 to 420 in pieces of 100, the
  // writes are 50, 100 and 20 bytes.
  for (std::uint64_t at = plan.keptFrom; at < plan.length;) {
    const std::size_t index = static_cast<std::size_t>(at / stream.pieceBytes);
    const std::size_t within = static_cast<std::size_t>(at % stream.pieceBytes);
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>(plan.length - at, stream.pieceBytes - within));
    // A piece that now reads shorter than planned is not padded.
    if (stream.read(index, piece.data()) < within + take) return false;
    // Patch offsets count from the stream's start, not the file's, so `at` is passed without
    // regard to the head's size.
    ApplyTrimPatches(plan, at, piece.data() + within, take);
    if (!write(piece.data() + within, take)) return false;
    at += take;
  }
  return plan.tail.empty() || write(plan.tail.data(), plan.tail.size());
}

}  // namespace media
}  // namespace zorva
