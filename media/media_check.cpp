#include "media/media_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

constexpr std::uint64_t kJumpMs = 1000;

// Times of two units in a row that are more than a second apart.
bool Jumps(std::uint32_t fromMs, std::uint32_t toMs) {
  return std::uint64_t{toMs} > fromMs + kJumpMs ||
         std::uint64_t{fromMs} > toMs + kJumpMs;
}

// ---- Seek indexes -------------------------------------------------------
//
// Each format's index is read only as far as telling whether it points at
// keyframes: FLV's onMetaData keyframes.filepositions, ASF's Simple Index
// object after the data object, RealMedia's INDX chunks. Every position is
// checked against the stream's bytes and must start a keyframe's unit.

constexpr unsigned kFlvVideoTag = 9;
constexpr unsigned kFlvScriptTag = 18;
constexpr std::size_t kFlvTagHeaderSize = 11;

// The tag at `at` is a whole video tag that starts a keyframe.
bool FlvKeyframeAt(StreamBytes& bytes, std::uint64_t at, std::uint64_t end) {
  unsigned char head[kFlvTagHeaderSize + 1];
  if (at > end || end - at < sizeof head || !bytes.Read(at, sizeof head, head)) {
    return false;
  }
  const std::uint32_t dataSize = Be24(head + 1);
  unsigned char previous[4];
  return head[0] == kFlvVideoTag && Be24(head + 8) == 0 && dataSize > 0 &&
         end - at >= kFlvTagHeaderSize + std::uint64_t{dataSize} + 4 &&
         bytes.Read(at + kFlvTagHeaderSize + dataSize, 4, previous) &&
         Be32(previous) == dataSize + kFlvTagHeaderSize &&
         (head[kFlvTagHeaderSize] >> 4) == 1;
}

// Finds `needle` in `data` from `from`; npos when absent.
std::size_t Find(const std::vector<unsigned char>& data, const std::string& needle,
                 std::size_t from) {
  if (needle.size() > data.size()) return std::string::npos;
  for (std::size_t i = from; i + needle.size() <= data.size(); ++i) {
    if (std::memcmp(&data[i], needle.data(), needle.size()) == 0) return i;
  }
  return std::string::npos;
}

IndexState FlvIndex(StreamBytes& bytes, std::uint64_t end) {
  unsigned char head[9];
  if (!bytes.Read(0, sizeof head, head)) return IndexState::kNone;
  const std::uint64_t tag = std::uint64_t{Be32(head + 5)} + 4;
  unsigned char tagHead[kFlvTagHeaderSize];
  if (!bytes.Read(tag, sizeof tagHead, tagHead) || tagHead[0] != kFlvScriptTag) {
    return IndexState::kNone;
  }
  const std::uint32_t dataSize = Be24(tagHead + 1);
  std::vector<unsigned char> data(dataSize);
  if (!bytes.Read(tag + kFlvTagHeaderSize, dataSize, data.data())) {
    return IndexState::kNone;
  }
  // The names as AMF0 writes them: a 16-bit length, then the text.
  const std::size_t keyframes = Find(data, std::string("\x00\x09keyframes", 11), 0);
  if (keyframes == std::string::npos) return IndexState::kNone;
  const std::size_t positions =
      Find(data, std::string("\x00\x0d" "filepositions\x0a", 16), keyframes);
  if (positions == std::string::npos) return IndexState::kInvalid;
  std::size_t at = positions + 16;
  if (data.size() - at < 4) return IndexState::kInvalid;
  const std::uint32_t count = Be32(&data[at]);
  at += 4;
  if (count == 0 || count > (data.size() - at) / 9) return IndexState::kInvalid;
  for (std::uint32_t i = 0; i < count; ++i, at += 9) {
    if (data[at] != 0) return IndexState::kInvalid;  // a number
    const double position = BeDouble(&data[at + 1]);
    if (!std::isfinite(position) || position < 0 ||
        position >= static_cast<double>(end) ||
        std::floor(position) != position ||
        !FlvKeyframeAt(bytes, static_cast<std::uint64_t>(position), end)) {
      return IndexState::kInvalid;
    }
  }
  return IndexState::kValid;
}

const unsigned char kAsfDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66,
                                        0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                        0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfSimpleIndexGuid[16] = {
    0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
    0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
constexpr std::size_t kAsfDataHeaderSize = 50;
constexpr std::size_t kAsfSimpleIndexEntries = 56;  // entries start here
// A packet is read whole for its payloads, up to this size.
constexpr std::size_t kAsfPacketRead = 65536;

std::size_t AsfFieldSize(unsigned type) {
  static const std::size_t kSizes[4] = {0, 1, 2, 4};
  return kSizes[type & 3];
}

// Whether the ASF packet in `packet` (its first bytes) holds a payload
// marked as a keyframe.
bool AsfPacketHasKeyframe(const unsigned char* packet, std::size_t size) {
  std::size_t p = 0;
  auto need = [&](std::size_t count) { return count <= size - std::min(p, size); };
  if (!need(1)) return false;
  if (packet[0] & 0x80) p = 1 + (packet[0] & 0x0F);
  if (!need(2)) return false;
  const unsigned lengthFlags = packet[p];
  const unsigned propertyFlags = packet[p + 1];
  p += 2 + AsfFieldSize(lengthFlags >> 5) + AsfFieldSize(lengthFlags >> 1) +
       AsfFieldSize(lengthFlags >> 3) + 6;
  if (!need(1)) return false;
  if ((lengthFlags & 1) == 0) return (packet[p] & 0x80) != 0;
  const unsigned payloadFlags = packet[p++];
  const std::size_t objectSize = AsfFieldSize(propertyFlags >> 4);
  const std::size_t offsetSize = AsfFieldSize(propertyFlags >> 2);
  const std::size_t replicatedSize = AsfFieldSize(propertyFlags);
  const std::size_t lengthSize = AsfFieldSize(payloadFlags >> 6);
  for (unsigned i = 0; i < (payloadFlags & 0x3F); ++i) {
    if (!need(1)) return false;
    if (packet[p] & 0x80) return true;
    p += 1 + objectSize + offsetSize;
    if (!need(replicatedSize)) return false;
    std::uint32_t replicated = 0;
    for (std::size_t b = 0; b < replicatedSize; ++b) {
      replicated |= std::uint32_t{packet[p + b]} << (8 * b);
    }
    p += replicatedSize + replicated;
    if (!need(lengthSize)) return false;
    std::uint32_t length = 0;
    for (std::size_t b = 0; b < lengthSize; ++b) {
      length |= std::uint32_t{packet[p + b]} << (8 * b);
    }
    p += lengthSize + length;
  }
  return false;
}

// The send time of the ASF packet in `packet` (its first bytes).
bool AsfSendTime(const unsigned char* packet, std::size_t size,
                 std::uint32_t* ms) {
  std::size_t p = 0;
  if (size < 1) return false;
  if (packet[0] & 0x80) p = 1 + (packet[0] & 0x0F);
  if (size < p + 2) return false;
  const unsigned lengthFlags = packet[p];
  p += 2 + AsfFieldSize(lengthFlags >> 5) + AsfFieldSize(lengthFlags >> 1) +
       AsfFieldSize(lengthFlags >> 3);
  if (size < p + 4) return false;
  *ms = Le32(packet + p);
  return true;
}

// The size of the ASF packets and where the first starts, from the data
// object; false when it does not tell.
bool AsfPackets(StreamBytes& bytes, std::uint64_t* firstPacket,
                std::uint64_t* packetSize) {
  unsigned char top[30];
  if (!bytes.Read(0, sizeof top, top)) return false;
  const std::uint64_t headerSize = Le64(top + 16);
  unsigned char data[kAsfDataHeaderSize];
  if (!bytes.Read(headerSize, sizeof data, data) ||
      std::memcmp(data, kAsfDataGuid, 16) != 0) {
    return false;
  }
  const std::uint64_t dataSize = Le64(data + 16);
  const std::uint64_t packets = Le64(data + 40);
  if (dataSize < kAsfDataHeaderSize || packets == 0 ||
      (dataSize - kAsfDataHeaderSize) % packets != 0) {
    return false;
  }
  *packetSize = (dataSize - kAsfDataHeaderSize) / packets;
  *firstPacket = headerSize + kAsfDataHeaderSize;
  return *packetSize > 0;
}

IndexState AsfIndex(StreamBytes& bytes, std::uint64_t end) {
  unsigned char top[30];
  if (!bytes.Read(0, sizeof top, top)) return IndexState::kNone;
  const std::uint64_t headerSize = Le64(top + 16);
  unsigned char data[kAsfDataHeaderSize];
  if (!bytes.Read(headerSize, sizeof data, data) ||
      std::memcmp(data, kAsfDataGuid, 16) != 0) {
    return IndexState::kNone;
  }
  const std::uint64_t dataSize = Le64(data + 16);
  const std::uint64_t packets = Le64(data + 40);
  if (dataSize < kAsfDataHeaderSize || packets == 0 ||
      (dataSize - kAsfDataHeaderSize) % packets != 0) {
    return IndexState::kNone;
  }
  const std::uint64_t packetSize = (dataSize - kAsfDataHeaderSize) / packets;
  const std::uint64_t firstPacket = headerSize + kAsfDataHeaderSize;
  if (packetSize == 0 || headerSize > end || dataSize > end - headerSize) {
    return IndexState::kNone;
  }
  std::uint64_t at = headerSize + dataSize;
  for (int objects = 0; objects < 16; ++objects) {
    unsigned char object[24];
    if (end - at < sizeof object || !bytes.Read(at, sizeof object, object)) break;
    const std::uint64_t size = Le64(object + 16);
    if (size < sizeof object || size > end - at) break;
    if (std::memcmp(object, kAsfSimpleIndexGuid, 16) == 0) {
      unsigned char head[kAsfSimpleIndexEntries];
      if (size < sizeof head || !bytes.Read(at, sizeof head, head)) {
        return IndexState::kInvalid;
      }
      const std::uint32_t count = Le32(head + 52);
      if (count == 0 || count > (size - sizeof head) / 6) return IndexState::kInvalid;
      std::uint32_t lastPacket = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char entry[6];
        if (!bytes.Read(at + sizeof head + 6ull * i, sizeof entry, entry)) {
          return IndexState::kInvalid;
        }
        const std::uint32_t packet = Le32(entry);
        if (packet >= packets || packet < lastPacket) return IndexState::kInvalid;
        // Entries repeat the packet of the last keyframe: test each once.
        if (i > 0 && packet == lastPacket) continue;
        lastPacket = packet;
        const std::size_t read = static_cast<std::size_t>(
            std::min<std::uint64_t>(packetSize, kAsfPacketRead));
        std::vector<unsigned char> bytesOfPacket(read);
        if (!bytes.Read(firstPacket + packet * packetSize, read,
                        bytesOfPacket.data()) ||
            !AsfPacketHasKeyframe(bytesOfPacket.data(), read)) {
          return IndexState::kInvalid;
        }
      }
      return IndexState::kValid;
    }
    at += size;
  }
  return IndexState::kNone;
}

IndexState RealMediaIndex(StreamBytes& bytes, std::uint64_t end) {
  unsigned char chunk[18];
  if (!bytes.Read(0, sizeof chunk, chunk)) return IndexState::kNone;
  std::uint64_t at = Be32(chunk + 4);
  std::uint64_t indexAt = 0;
  std::uint32_t streams = 0;
  for (int i = 0; i < 256 && indexAt == 0; ++i) {
    if (!bytes.Read(at, 10, chunk)) return IndexState::kNone;
    const std::uint32_t size = Be32(chunk + 4);
    if (size < 10 || std::memcmp(chunk, "DATA", 4) == 0) return IndexState::kNone;
    if (std::memcmp(chunk, "PROP", 4) == 0) {
      unsigned char prop[50];
      if (size < sizeof prop || !bytes.Read(at, sizeof prop, prop)) {
        return IndexState::kNone;
      }
      indexAt = Be32(prop + 38);
      streams = Be16(prop + 46);
      if (indexAt == 0) return IndexState::kNone;
    }
    at += size;
  }
  if (indexAt == 0) return IndexState::kNone;
  // The chain of INDX chunks, one per stream.
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char head[20];
    if (indexAt >= end || !bytes.Read(indexAt, sizeof head, head) ||
        std::memcmp(head, "INDX", 4) != 0) {
      return IndexState::kInvalid;
    }
    const std::uint64_t size = RealMediaIndexChunkBytes(head);
    const std::uint32_t count = Be32(head + 10);
    if (Be32(head + 4) < sizeof head || size > end - indexAt ||
        count > (size - sizeof head) / 14) {
      return IndexState::kInvalid;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      unsigned char entry[14];
      unsigned char packet[12];
      if (!bytes.Read(indexAt + sizeof head + 14ull * i, sizeof entry, entry)) {
        return IndexState::kInvalid;
      }
      const std::uint64_t packetAt = Be32(entry + 6);
      if (packetAt >= end || !bytes.Read(packetAt, sizeof packet, packet) ||
          Be16(packet) > 1 || Be16(packet + 2) < 12 ||
          Be16(packet + 4) >= streams ||
          (Be16(packet) == 0 && (packet[11] & 2) == 0)) {
        return IndexState::kInvalid;
      }
    }
    const std::uint32_t next = Be32(head + 16);
    if (next == 0) return IndexState::kValid;
    if (next <= indexAt) return IndexState::kInvalid;
    indexAt = next;
  }
  return IndexState::kInvalid;
}

// The end of the index objects (ASF) or INDX chunks (RealMedia) that lie
// one after the other from `at`, each whole below `limit`; `at` when none.
std::uint64_t IndexObjectsEnd(MediaFormat format, StreamBytes& bytes,
                              std::uint64_t at, std::uint64_t limit) {
  static const unsigned char kAsfIndexGuid[16] = {
      0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
      0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
  for (int objects = 0; objects < 64 && at < limit; ++objects) {
    unsigned char head[24];
    std::uint64_t size = 0;
    if (format == MediaFormat::kAsf) {
      if (limit - at < 24 || !bytes.Read(at, 24, head) ||
          (std::memcmp(head, kAsfSimpleIndexGuid, 16) != 0 &&
           std::memcmp(head, kAsfIndexGuid, 16) != 0)) {
        break;
      }
      size = Le64(head + 16);
    } else if (format == MediaFormat::kRealMedia) {
      if (limit - at < 20 || !bytes.Read(at, 20, head) ||
          std::memcmp(head, "INDX", 4) != 0 || Be32(head + 4) < 20) {
        break;
      }
      size = RealMediaIndexChunkBytes(head);
    } else {
      break;
    }
    if (size < 20 || size > limit - at) break;
    at += size;
  }
  return at;
}

IndexState CheckIndex(MediaFormat format, StreamBytes& bytes, std::uint64_t end) {
  switch (format) {
    case MediaFormat::kFlv: return FlvIndex(bytes, end);
    case MediaFormat::kAsf: return AsfIndex(bytes, end);
    case MediaFormat::kRealMedia: return RealMediaIndex(bytes, end);
    case MediaFormat::kNone: break;
  }
  return IndexState::kNone;
}

// ---- Walking the file ---------------------------------------------------

// A stretch of whole units; the first run starts at 0 with the header.
struct UnitRun {
  std::uint64_t from = 0;   // the run's first byte (0: the header)
  std::uint64_t first = 0;  // its first unit
  std::uint64_t end = 0;
  std::uint64_t units = 0;
  std::optional<std::uint32_t> firstMs;
  std::uint32_t endMs = 0;
  // Media lost before the run, by the stream that orders the units.
  std::optional<std::uint32_t> lostMs;
  // Units of the run a repair leaves out (file offsets).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> leftOut;
};

void NoteStretch(FileCheck* check, const DamagedStretch& stretch) {
  ++check->damagedCount;
  check->damagedBytes += stretch.bytes;
  if (check->damaged.size() < kListedStretches) check->damaged.push_back(stretch);
}

void NoteJump(FileCheck* check, const TimelineJump& jump) {
  ++check->jumpCount;
  if (check->jumps.size() < kListedJumps) check->jumps.push_back(jump);
}

// The units of a run already walked, read again for their times only:
// two in a row more than a second apart are a jump.
// `asfSize` is the ASF packets' size, 0 when the data object does not tell.
void FindJumps(MediaFormat format, StreamBytes& bytes, std::uint64_t from,
               std::uint64_t end, std::uint64_t asfSize, FileCheck* check) {
  std::optional<std::uint32_t> lastMs;
  if (format == MediaFormat::kAsf && asfSize == 0) return;
  std::uint64_t at = from;
  while (at < end) {
    std::uint32_t ms = 0;
    std::uint64_t next = 0;
    bool timed = true;
    unsigned char head[kFlvTagHeaderSize + 1];
    if (format == MediaFormat::kFlv) {
      if (end - at < kFlvTagHeaderSize + 4 || !bytes.Read(at, kFlvTagHeaderSize, head)) break;
      next = at + kFlvTagHeaderSize + Be24(head + 1) + 4;
      ms = Be24(head + 4) | std::uint32_t{head[7]} << 24;
      timed = head[0] != kFlvScriptTag;
    } else if (format == MediaFormat::kRealMedia) {
      if (end - at < 12 || !bytes.Read(at, 12, head) || Be16(head + 2) < 12) break;
      next = at + Be16(head + 2);
      ms = Be32(head + 6);
    } else if (format == MediaFormat::kAsf) {
      unsigned char packet[40];
      const std::size_t read =
          static_cast<std::size_t>(std::min<std::uint64_t>(asfSize, sizeof packet));
      if (end - at < asfSize || !bytes.Read(at, read, packet) ||
          !AsfSendTime(packet, read, &ms)) {
        break;
      }
      next = at + asfSize;
    } else {
      break;
    }
    if (timed) {
      if (lastMs && Jumps(*lastMs, ms)) {
        NoteJump(check, {at, *lastMs / 1e3, ms / 1e3});
      }
      lastMs = ms;
    }
    at = next;
  }
}

// Whether a unit that passes its checks is known to be whole up to its
// last byte: an FLV tag is, by the size that follows it; an ASF or
// RealMedia packet is checked by its header only, so the packet before a
// damaged stretch may hold its first damaged bytes.
bool UnitEndIsChecked(MediaFormat format) { return format == MediaFormat::kFlv; }

// The views a walk hands the readers load this many bytes at a time: a
// walk makes one or more per damaged stretch, so each must cost little.
constexpr std::size_t kViewChunk = 16 * 1024;

// [from, to) of the file as pieces of their own, read through `source`,
// the walk's one buffer of the file. Lives only while a reader uses it.
class RangeView {
 public:
  RangeView(StreamBytes& source, std::size_t pieceBytes, std::uint64_t from,
            std::uint64_t to)
      : pieces_(Pieces(source, pieceBytes, from, to)), bytes_(pieces_) {}
  RangeView(const RangeView&) = delete;
  RangeView& operator=(const RangeView&) = delete;

  StreamBytes& bytes() { return bytes_; }

 private:
  static MediaPieces Pieces(StreamBytes& source, std::size_t pieceBytes,
                            std::uint64_t from, std::uint64_t to) {
    MediaPieces view;
    const std::size_t chunk = std::min(pieceBytes, kViewChunk);
    to = std::min(to, source.size());
    from = std::min(from, to);
    view.pieceBytes = chunk;
    view.bytes = to - from;
    if (chunk == 0) return view;
    view.count = static_cast<std::size_t>(view.bytes / chunk +
                                          (view.bytes % chunk != 0 ? 1 : 0));
    view.read = [&source, from, to, chunk](std::size_t index,
                                           unsigned char* buffer) -> std::size_t {
      const std::uint64_t at = from + std::uint64_t{index} * chunk;
      if (at >= to) return 0;
      std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk, to - at));
      if (source.Read(at, wanted, buffer)) return wanted;
      // A file that reads short: as far as it goes.
      if (!source.Contains(at, 1)) return 0;
      wanted = static_cast<std::size_t>(
          std::min<std::uint64_t>(wanted, source.size() - at));
      return source.Read(at, wanted, buffer) ? wanted : 0;
    };
    return view;
  }

  MediaPieces pieces_;
  StreamBytes bytes_;
};

// One file walked. Its memory is bounded whatever the file holds: two
// piece buffers of the file, small views released as the walk moves on,
// and the runs of whole units found.
class FileWalk {
 public:
  explicit FileWalk(const MediaFile& file)
      : file_(file),
        whole_(FileView(file, 0, file.size)),
        bytes_(whole_),
        viewSource_(whole_) {
    Walk();
  }
  FileWalk(const FileWalk&) = delete;
  FileWalk& operator=(const FileWalk&) = delete;

  const FileCheck& check() const { return check_; }
  // A deque: a file damaged all through has a run per few units, and a
  // vector would hold twice as many at its growth.
  using Runs = std::deque<UnitRun>;
  const Runs& runs() const { return runs_; }
  // Lets the runs go once a plan holds what it needs of them.
  void ReleaseRuns() { Runs().swap(runs_); }
  std::uint64_t lostMs() const { return lostMs_; }
  bool lossKnown() const { return lossKnown_; }
  bool timed() const { return timed_; }

 private:
  void Walk();
  // The runs of whole units from the header on and where each ends: the
  // walk resumes after each unit that fails as a join does after a gap.
  // Sets `*ended` when the stream's own end was reached and `*indexEnd`
  // when index objects fill the rest up to `limit`.
  Runs FindRuns(std::uint64_t limit, bool* ended,
                std::optional<std::uint64_t>* indexEnd);
  // The end of `run` without its last unit (a fresh walk of it alone).
  std::uint64_t WithoutLastUnit(const UnitRun& run);
  // [from, to) of the file, for a reader's walk or resume.
  RangeView ViewOf(std::uint64_t from, std::uint64_t to) {
    return RangeView(viewSource_, file_.pieceBytes, from, to);
  }

  const MediaFile& file_;
  MediaPieces whole_;
  StreamBytes bytes_;
  // What the views read through: apart from bytes_, so that the readers'
  // reads of the header and the views' of the units do not take turns
  // loading the same buffer.
  StreamBytes viewSource_;
  std::unique_ptr<FormatReader> cutter_;  // the header, ExactEnd and Walk
  std::unique_ptr<FormatReader> joiner_;  // the kept runs, walked in order
  FileCheck check_;
  Runs runs_;
  std::uint64_t lostMs_ = 0;
  bool lossKnown_ = true;
  bool timed_ = false;
};

FileWalk::Runs FileWalk::FindRuns(std::uint64_t limit, bool* ended,
                                  std::optional<std::uint64_t>* indexEnd) {
  const FileCheck& check = check_;
  Runs runs;
  std::unique_ptr<FormatReader> scout = MakeReader(check.format, bytes_);
  scout->ReadHeader();
  const std::uint64_t firstUnit = scout->FirstUnit();
  const RunCut head = scout->WalkRun(ViewOf(0, limit).bytes(), 0, firstUnit, false);
  runs.push_back({0, firstUnit, head.end, head.units, head.firstMs, head.endMs,
                  std::nullopt, {}});
  std::uint64_t at = head.end;
  // A stream that ends before its declared length (RealMedia's end marker
  // is eight zero bytes, which overwritten bytes may well be) ends only
  // when nothing after it resumes.
  bool endMark = head.streamEnded;
  *ended = check.declaredBytes && at == *check.declaredBytes;
  while (!*ended && at < limit) {
    if (endMark && !check.declaredBytes) {
      *ended = true;
      break;
    }
    RangeView rest = ViewOf(at, limit);
    const std::optional<std::uint64_t> resume = scout->Resume(rest.bytes(), at);
    const RunCut cut =
        resume ? scout->WalkRun(rest.bytes(), at, *resume, true) : RunCut{};
    if (cut.units == 0 && endMark) {
      *ended = true;
      break;
    }
    if (cut.units == 0) {
      // Index objects after the last packet belong to the stream.
      const std::uint64_t objectsEnd = IndexObjectsEnd(check.format, bytes_, at, limit);
      if (objectsEnd > at && objectsEnd == limit) *indexEnd = objectsEnd;
      break;
    }
    runs.push_back({at + *resume, at + *resume, at + cut.end, cut.units,
                    cut.firstMs, cut.endMs, std::nullopt, {}});
    at += cut.end;
    endMark = cut.streamEnded;
    *ended = check.declaredBytes && at == *check.declaredBytes;
  }
  if (at >= limit && endMark) *ended = true;
  return runs;
}

std::uint64_t FileWalk::WithoutLastUnit(const UnitRun& run) {
  std::uint64_t end = run.end;
  // Each walk stops a byte short of the last: the first drops what follows
  // the last unit (an end marker), if anything, the next the unit.
  for (int tries = 0; tries < 3 && run.units > 0 && end > run.first; ++tries) {
    std::unique_ptr<FormatReader> fresh = MakeReader(check_.format, bytes_);
    fresh->ReadHeader();
    const std::uint64_t firstUnit = fresh->FirstUnit();
    const RunCut cut = fresh->WalkRun(ViewOf(run.from, end - 1).bytes(), run.from,
                                      run.from == 0 ? firstUnit : run.first - run.from,
                                      run.from != 0);
    end = run.from + cut.end;
    if (cut.units < run.units) break;
  }
  return end;
}

void FileWalk::Walk() {
  FileCheck& check = check_;
  check.fileBytes = bytes_.size();
  check.format = Recognise(bytes_);
  cutter_ = MakeReader(check.format, bytes_);
  if (!cutter_) {
    check.verdict = Verdict::kNotMedia;
    return;
  }
  const StreamHeader header = cutter_->ReadHeader();
  if (!header.valid) {
    // A signature with a header that fails its checks: nothing can be
    // walked, so nothing of it can be trusted.
    check.verdict = Verdict::kDamaged;
    NoteStretch(&check, {0, check.fileBytes, std::nullopt, std::nullopt});
    return;
  }
  check.headerValid = true;
  check.declaredSeconds = header.durationSeconds;
  if (!header.live) check.declaredBytes = header.totalBytes;
  // A header out of date names less than its units hold: the units set
  // the end the walk looks for, and the header's own figure is given back
  // once the walk is done.
  const std::optional<std::uint64_t> headerBytes = check.declaredBytes;
  if (check.declaredBytes && *check.declaredBytes <= bytes_.size()) {
    const std::optional<std::uint64_t> end = cutter_->ExactEnd();
    if (end && cutter_->HeaderOutOfDate()) {
      check.headerOutOfDate = true;
      check.declaredBytes = *end;
    }
  }
  // Units are looked for up to the stream's declared end: beyond it lie
  // stale bytes, which may well hold units of another stream.
  const std::uint64_t size = bytes_.size();
  const std::uint64_t limit =
      check.declaredBytes ? std::min(*check.declaredBytes, size) : size;

  bool ended = false;
  std::optional<std::uint64_t> indexEnd;
  Runs found = FindRuns(limit, &ended, &indexEnd);
  const std::uint64_t walkEnd = found.back().end;
  // Where nothing after the last run checks out in a file that holds its
  // declared length, the stream is damaged to its end. In a file shorter
  // than its header says, that is the unit the file's end cut off; a
  // stream that does not say its length ends there.
  const bool damagedTail = !ended && !indexEnd && check.declaredBytes &&
                           size >= *check.declaredBytes && walkEnd < limit;
  if (indexEnd) ended = true;

  // A packet before a damaged stretch is trusted only up to its header.
  // The runs left are kept in place, as there may be one per unit.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const bool beforeDamage = i + 1 < found.size() || damagedTail;
    if (beforeDamage && !UnitEndIsChecked(check.format)) {
      found[i].end = WithoutLastUnit(found[i]);
    }
    if (i == 0 || found[i].end > found[i].first) found[kept++] = found[i];
  }
  found.resize(kept);
  found.shrink_to_fit();
  runs_ = std::move(found);

  // The runs kept, walked once more in order: the media lost before each
  // is judged from the units kept before it.
  // Read once: the header lies in another piece than most runs.
  std::uint64_t asfFirst = 0, asfSize = 0;
  if (check.format == MediaFormat::kAsf && !AsfPackets(bytes_, &asfFirst, &asfSize)) {
    asfSize = 0;
  }
  joiner_ = MakeReader(check.format, bytes_);
  joiner_->ReadHeader();
  const std::uint64_t firstUnit = joiner_->FirstUnit();
  std::uint32_t endMs = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    UnitRun& run = runs_[i];
    const RunCut cut =
        joiner_->WalkRun(ViewOf(run.from, run.end).bytes(), run.from,
                         i == 0 ? firstUnit : run.first - run.from, i > 0);
    run.end = run.from + cut.end;
    run.units = cut.units;
    run.firstMs = cut.firstMs;
    run.lostMs = cut.lostMs;
    run.leftOut.clear();
    for (const auto& [outFrom, outTo] : cut.leftOut) {
      run.leftOut.push_back({run.from + outFrom, run.from + outTo});
    }
    if (i > 0) {
      const UnitRun& before = runs_[i - 1];
      DamagedStretch stretch{before.end, run.first - before.end, std::nullopt,
                             std::nullopt};
      if (timed_) stretch.atSeconds = endMs / 1e3;
      // The media lost: how far the stream that orders the units (the
      // video, when there is one) jumps beyond one frame.
      if (cut.lostMs) {
        stretch.secondsLost = *cut.lostMs / 1e3;
        lostMs_ += *cut.lostMs;
      } else if (timed_) {
        lossKnown_ = false;
      }
      if (timed_ && cut.firstMs && Jumps(endMs, *cut.firstMs)) {
        NoteJump(&check, {run.first, endMs / 1e3, *cut.firstMs / 1e3});
      }
      NoteStretch(&check, stretch);
    }
    timed_ = timed_ || cut.firstMs.has_value();
    endMs = std::max(endMs, cut.endMs);
    run.endMs = cut.endMs;
    // The jumps inside the run lie after the one before it: in the file's
    // order, so the first listed are the first in the file.
    FindJumps(check.format, bytes_, run.first, run.end, asfSize, &check);
  }
  const std::uint64_t unitsEnd = runs_.back().end;
  if (damagedTail) {
    DamagedStretch stretch{unitsEnd, limit - unitsEnd, std::nullopt, std::nullopt};
    if (timed_) stretch.atSeconds = endMs / 1e3;
    NoteStretch(&check, stretch);
  }
  if (timed_) check.realSeconds = endMs / 1e3;

  // The stream's end: its declared one when every unit was found (index
  // objects included), else the end of its last whole unit and the index
  // objects that follow it.
  std::optional<std::uint64_t> exactEnd;
  if (check.declaredBytes && ended) exactEnd = cutter_->ExactEnd();
  if (exactEnd && *exactEnd >= unitsEnd) {
    check.realBytes = *exactEnd;
  } else if (indexEnd) {
    check.realBytes = *indexEnd;
  } else if (check.damaged.empty()) {
    check.realBytes = std::max(unitsEnd, cutter_->Walk(limit).end);
  } else {
    check.realBytes = unitsEnd;
  }
  check.index = CheckIndex(check.format, bytes_, check.realBytes);

  const bool truncated = check.declaredBytes && !ended && size < *check.declaredBytes;
  const std::uint64_t streamEnd = damagedTail ? limit : std::max(check.realBytes, walkEnd);
  if (truncated) {
    check.unfinishedBytes = size - check.realBytes;
  } else {
    check.trailingBytes = size - std::min(size, streamEnd);
  }
  std::uint64_t units = 0;
  for (const UnitRun& run : runs_) units += run.units;
  check.noUnits = units == 0 && !indexEnd;
  check.declaredBytes = headerBytes;
  if (!check.damaged.empty()) {
    check.verdict = Verdict::kDamaged;
  } else if (truncated || check.noUnits) {
    check.verdict = Verdict::kTruncated;
  } else if (check.headerOutOfDate) {
    check.verdict = Verdict::kStaleHeader;
  } else if (check.trailingBytes > 0) {
    check.verdict = Verdict::kTrailingBytes;
  } else if (check.index != IndexState::kValid) {
    check.verdict = Verdict::kNoIndex;
  } else {
    check.verdict = Verdict::kOk;
  }
}

}  // namespace

MediaPieces FileView(const MediaFile& file, std::uint64_t from,
                     std::uint64_t to) {
  MediaPieces view;
  const std::size_t piece = file.pieceBytes;
  to = std::min(to, file.size);
  from = std::min(from, to);
  view.pieceBytes = piece;
  view.bytes = to - from;
  if (piece == 0 || !file.read) return view;
  view.count = static_cast<std::size_t>(view.bytes / piece +
                                        (view.bytes % piece != 0 ? 1 : 0));
  // Part of a piece: the readers then load a window at a time, which a
  // long walk or search reads faster than whole pieces (it stays in the
  // processor's cache) and which costs less memory.
  view.readPart = [&file, from, to, piece](std::size_t index, std::size_t within,
                                           std::size_t count, unsigned char* buffer) {
    const std::uint64_t at = from + std::uint64_t{index} * piece + within;
    if (within >= piece || at >= to) return std::size_t{0};
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>({count, piece - within, to - at}));
    std::size_t got = 0;
    while (got < wanted) {
      const std::size_t read = file.read(at + got, buffer + got, wanted - got);
      if (read == 0 || read > wanted - got) break;
      got += read;
    }
    return got;
  };
  view.read = [readPart = view.readPart, piece](std::size_t index,
                                                unsigned char* buffer) {
    return readPart(index, 0, piece, buffer);
  };
  return view;
}


const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk: return "ok";
    case Verdict::kTrailingBytes: return "trailing bytes";
    case Verdict::kTruncated: return "truncated";
    case Verdict::kDamaged: return "damaged";
    case Verdict::kNoIndex: return "no index";
    case Verdict::kStaleHeader: return "stale header";
    case Verdict::kNotMedia: break;
  }
  return "not media";
}

const char* IndexStateName(IndexState state) {
  switch (state) {
    case IndexState::kValid: return "valid";
    case IndexState::kInvalid: return "invalid";
    case IndexState::kNone: break;
  }
  return "none";
}

FileCheck CheckMedia(const MediaFile& file) {
  FileWalk walk(file);
  return walk.check();
}

namespace {

// Rewrites the stream the plan's ranges form, as a cut or joined save is
// rewritten, and keeps only the ranges' bytes the rewrite keeps.
bool RewriteStream(const MediaFile& file, const std::vector<TimeShift>& shifts,
                   RepairPlan* plan) {
  const std::vector<MediaSegment> segments = {FileView(file, 0, file.size)};
  const MediaPieces stream = JoinedStream(segments, plan->ranges);
  std::uint64_t streamBytes = 0;
  for (const JoinRange& range : plan->ranges) streamBytes += range.length;
  std::optional<double> held;
  const std::optional<TrimPlan> rebuilt =
      RebuildStream(stream, streamBytes, shifts, &held);
  if (!rebuilt) return false;
  std::uint64_t keep = rebuilt->length;
  for (std::size_t r = 0; r < plan->ranges.size(); ++r) {
    if (keep <= plan->ranges[r].length) {
      plan->ranges[r].length = keep;
      plan->ranges.resize(keep > 0 || r == 0 ? r + 1 : r);
      break;
    }
    keep -= plan->ranges[r].length;
  }
  plan->file = *rebuilt;
  plan->bytesWritten = rebuilt->FileBytes();
  plan->secondsHeld = held;
  plan->rewritten = true;
  plan->indexRebuilt = !rebuilt->tail.empty() || !rebuilt->head.empty();
  return true;
}

}  // namespace

RepairPlan PlanRepair(const MediaFile& file, bool joinGaps) {
  FileWalk walk(file);
  RepairPlan plan;
  plan.check = walk.check();
  const FileCheck& check = plan.check;
  // A header alone plays nothing: there is nothing to repair.
  if (!check.headerValid || check.noUnits) return plan;
  plan.repairable = true;
  plan.staleBytesCut = check.trailingBytes;

  const bool damaged = !check.damaged.empty();
  if (!damaged && check.verdict != Verdict::kTruncated && !check.headerOutOfDate) {
    // The stream is whole: only what follows its end goes, and the rest,
    // its own index included, is kept byte for byte. An index that points
    // elsewhere than at keyframes makes seeks land nowhere: it is rebuilt
    // as a cut stream's is.
    plan.ranges.push_back({0, 0, check.realBytes});
    if (check.index == IndexState::kInvalid && RewriteStream(file, {}, &plan)) {
      return plan;
    }
    plan.ranges.assign(1, {0, 0, check.realBytes});
    plan.unchanged = check.trailingBytes == 0;
    plan.file = TrimPlan{};
    plan.file.length = check.realBytes;
    plan.bytesWritten = check.realBytes;
    plan.secondsHeld = check.realSeconds;
    return plan;
  }

  std::vector<TimeShift> shifts;
  if (damaged && joinGaps && walk.runs().size() > 1) {
    // Every run of whole units, the times after each stretch moved back by
    // the media lost in it.
    std::uint64_t streamBytes = 0;
    std::uint64_t lostMs = 0;
    plan.ranges.reserve(walk.runs().size());
    shifts.reserve(walk.runs().size() - 1);
    for (const UnitRun& run : walk.runs()) {
      if (streamBytes > 0) {
        lostMs += run.lostMs.value_or(0);
        shifts.push_back({streamBytes, static_cast<std::uint32_t>(
                                           std::min<std::uint64_t>(lostMs, UINT32_MAX))});
      }
      streamBytes += AppendRunRanges(0, run.from, run.end, run.leftOut, &plan.ranges);
    }
    plan.stretchesSkipped = walk.runs().size() - 1;
    if (walk.timed() && walk.lossKnown()) plan.secondsLost = walk.lostMs() / 1e3;
    walk.ReleaseRuns();
  } else {
    // Cut after the last whole unit before the damage or the file's end.
    plan.ranges.push_back({0, 0, walk.runs()[0].end});
    plan.unfinishedBytesCut = check.unfinishedBytes;
    if (damaged) plan.cutAtDamage = check.damaged.front().offset;
  }
  if (!RewriteStream(file, shifts, &plan)) {
    plan.repairable = false;
    plan.ranges.clear();
    return plan;
  }
  if (!shifts.empty() && !walk.lossKnown()) plan.secondsHeld.reset();
  if (plan.cutAtDamage) {
    const std::uint64_t streamBytes =
        check.fileBytes - check.trailingBytes - check.unfinishedBytes;
    const std::uint64_t kept = plan.ranges.empty() ? 0 : plan.ranges[0].length;
    plan.bytesAfterDamageLeft = streamBytes > kept ? streamBytes - kept : 0;
  }
  return plan;
}

bool WriteRepair(const MediaFile& file, const RepairPlan& plan,
                 const WriteBytes& write) {
  for (const JoinRange& range : plan.ranges) {
    if (range.segment != 0 || range.offset > file.size ||
        range.length > file.size - range.offset) {
      return false;
    }
  }
  const std::vector<MediaSegment> segments = {FileView(file, 0, file.size)};
  const MediaPieces stream = JoinedStream(segments, plan.ranges);
  std::uint64_t written = 0;
  const bool whole = WritePlanned(
      stream, plan.file, [&](const unsigned char* data, std::size_t size) {
        written += size;
        return write(data, size);
      });
  return whole && written == plan.bytesWritten;
}

}  // namespace media
}  // namespace zorva
