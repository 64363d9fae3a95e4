// RealMedia: big-endian chunks (id, size, version): .RMF, PROP, MDPR per
// stream, CONT, then DATA with its packets, then optional INDX chunks.
//
// Checked: every header chunk's size against the bytes present, up to
// DATA; a PROP and an MDPR long enough for the fields used; per packet,
// its version (0 or 1), its length (at least its own header, within the
// bytes present) and its stream number (below PROP's stream count); INDX
// chunks by id and size, read by their entry count where the size leaves
// the entries out. Left unchecked: packet payloads, timestamps going
// backwards, DATA's pointer to a further DATA chunk, and PROP's data
// offset, which the chunk walk finds anyway. After a gap, a packet header
// is trusted only when it starts a chain of four whose times do not go
// back; in a stream with video, the chain must start with a video keyframe.
#include <algorithm>
#include <cstring>

#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

constexpr std::size_t kChunkHeaderSize = 10;  // id, size, version
constexpr std::size_t kFileHeaderSize = 18;   // .RMF with its versions
constexpr int kMaxHeaderChunks = 256;
constexpr int kMaxIndexChunks = 64;

// PROP fields, from the chunk's start.
constexpr std::size_t kPropSize = 50;
constexpr std::size_t kPropPacketCount = 26;
constexpr std::size_t kPropDuration = 30;
constexpr std::size_t kPropIndexOffset = 38;
constexpr std::size_t kPropStreamCount = 46;
constexpr std::size_t kPropFlags = 48;
constexpr std::uint32_t kLiveFlag = 4;

// MDPR: its duration follows stream number, bit rates, packet sizes,
// start time and preroll.
constexpr std::size_t kMdprDuration = 36;
constexpr std::size_t kMdprMinSize = kMdprDuration + 4;

// DATA: size, version, packet count, next DATA chunk.
constexpr std::size_t kDataHeaderSize = 18;
constexpr std::size_t kDataPacketCount = 10;

constexpr std::size_t kPacketHeaderSize = 12;  // version 0; version 1 has 13
constexpr std::size_t kIndexHeaderSize = 20;
constexpr std::size_t kEndMarkerSize = 8;
// After a gap, this many packet headers in a row must pass before one is
// trusted.
constexpr int kResumePackets = 4;
constexpr unsigned kKeyframeFlag = 2;  // version 0 packets' flags
constexpr std::size_t kIndexEntrySize = 14;  // version, time, offset, packet
// MDPR: stream number, then after the duration the stream name and mime
// type, each with a one-byte length.
constexpr std::size_t kMdprStreamNumber = 10;
constexpr std::size_t kMdprNameSize = 40;
const char kVideoMime[] = "video/";
// Streams allowed when neither PROP nor the MDPR chunks count them.
constexpr std::uint32_t kAnyStreams = 64;

class RealMediaReader : public FormatReader {
 public:
  explicit RealMediaReader(StreamBytes& bytes) : bytes_(bytes) {}

  StreamHeader ReadHeader() override {
    StreamHeader header;
    unsigned char chunk[kFileHeaderSize];
    if (!bytes_.Read(0, kFileHeaderSize, chunk)) return header;
    std::uint64_t at = Be32(chunk + 4);
    if (at < kChunkHeaderSize) return header;
    bool haveProp = false;
    for (int i = 0; i < kMaxHeaderChunks; ++i) {
      if (!bytes_.Read(at, kChunkHeaderSize, chunk)) return header;
      const std::uint32_t size = Be32(chunk + 4);
      if (size < kChunkHeaderSize) return header;
      // DATA runs on into pieces that may be missing; the others must be here.
      const bool isData = std::memcmp(chunk, "DATA", 4) == 0;
      if (!isData && !bytes_.Contains(at, size)) return header;
      if (std::memcmp(chunk, "PROP", 4) == 0 && !haveProp) {
        unsigned char prop[kPropSize];
        if (size < kPropSize || !bytes_.Read(at, kPropSize, prop)) return header;
        propAt_ = at;
        packetCount_ = Be32(prop + kPropPacketCount);
        durationMs_ = Be32(prop + kPropDuration);
        indexOffset_ = Be32(prop + kPropIndexOffset);
        streamCount_ = Be16(prop + kPropStreamCount);
        live_ = (Be16(prop + kPropFlags) & kLiveFlag) != 0;
        haveProp = true;
      } else if (std::memcmp(chunk, "MDPR", 4) == 0) {
        if (size < kMdprMinSize) return header;
        mdprAt_.push_back(at);
        ReadStreamKind(at, size);
      } else if (isData) {
        unsigned char data[kDataHeaderSize];
        if (size < kDataHeaderSize || !bytes_.Read(at, sizeof data, data)) {
          return header;
        }
        dataAt_ = at;
        dataSize_ = size;
        if (packetCount_ == 0) packetCount_ = Be32(data + kDataPacketCount);
        break;
      }
      at += size;
    }
    if (!haveProp || dataAt_ == 0) return header;
    streamLimit_ = std::max<std::uint32_t>(streamCount_, static_cast<std::uint32_t>(mdprAt_.size()));
    if (streamLimit_ == 0) streamLimit_ = kAnyStreams;
    header.valid = true;
    header.live = live_;
    if (live_) return header;
    if (durationMs_ > 0) header.durationSeconds = durationMs_ / 1e3;
    if (packetCount_ > 0) {
      // A lower bound: the index's own length is known only once it is read.
      header.totalBytes = std::max<std::uint64_t>(dataAt_ + dataSize_, indexOffset_);
    }
    return header;
  }

  // Some muxers overstate DATA's size and write no index: the packets, all
  // of those PROP counts, say where the stream really ends.
  std::optional<std::uint64_t> ExactEnd() override {
    const StreamCut cut = Walk(bytes_.size());
    if (cut.units < packetCount_) return std::nullopt;
    if (indexOffset_ == 0) return cut.end;
    std::uint64_t end = cut.end;
    std::uint64_t at = indexOffset_;
    for (int i = 0; i < kMaxIndexChunks && at >= cut.end; ++i) {
      unsigned char chunk[kIndexHeaderSize];
      if (!bytes_.Read(at, sizeof chunk, chunk)) {
        // The index lies in bytes the cache does not hold.
        if (at >= bytes_.size()) return std::nullopt;
        break;
      }
      if (std::memcmp(chunk, "INDX", 4) != 0 || Be32(chunk + 4) < kIndexHeaderSize) break;
      const std::uint64_t size = RealMediaIndexChunkBytes(chunk);
      if (!bytes_.Contains(at, size)) return std::nullopt;
      end = std::max(end, at + size);
      const std::uint32_t next = Be32(chunk + 16);
      if (next <= at) break;
      at = next;
    }
    return end;
  }

  StreamCut Walk(std::uint64_t limit) override {
    StreamCut cut;
    const std::uint64_t start = dataAt_ + kDataHeaderSize;
    cut.end = std::min(start, limit);
    std::uint32_t lastMs = 0;
    // Every packet takes 12 bytes at least, so the walk ends within the limit.
    const std::uint64_t at =
        WalkPackets(bytes_, start, limit, PacketsLeft(0), [&](const Packet& packet) {
          lastMs = std::max(lastMs, packet.ms);
          ++cut.units;
          return true;
        });
    if (cut.units == 0) return cut;
    cut.end = at;
    cut.seconds = lastMs / 1e3;
    // Some muxers end the data with eight zero bytes.
    if (EndMarkerAt(bytes_, at, limit)) cut.end = at + kEndMarkerSize;
    return cut;
  }

  std::uint64_t FirstUnit() override { return dataAt_ + kDataHeaderSize; }

  RunCut WalkRun(StreamBytes& run, std::uint64_t, std::uint64_t from, bool) override {
    RunCut cut;
    bool firstJudged = true;
    const std::uint64_t at = WalkPackets(
        run, from, run.size(), PacketsLeft(joinUnits_), [&](const Packet& packet) {
          if (!cut.firstMs) cut.firstMs = packet.ms;
          joinLastMs_ = std::max(joinLastMs_, packet.ms);
          if (packet.video || videoStreams_.empty()) {
            if (firstJudged) {
              // Audio that writes 0 for every time tells no loss.
              const bool untimed = packet.ms == 0 && judged_.last() == 0;
              cut.lostMs = untimed ? std::nullopt : judged_.LostBefore(packet.ms);
            }
            firstJudged = false;
            judged_.See(packet.ms);
          }
          ++cut.units;
          return true;
        });
    joinUnits_ += cut.units;
    cut.end = at;
    cut.endMs = joinLastMs_;
    // The end marker, or the last packet PROP counts, ends the stream.
    if (joinUnits_ > 0 && EndMarkerAt(run, at, run.size())) {
      cut.end = at + kEndMarkerSize;
      cut.streamEnded = true;
    }
    if (PacketsLeft(joinUnits_) == 0) cut.streamEnded = true;
    return cut;
  }

  std::optional<std::uint64_t> Resume(StreamBytes& run, std::uint64_t) override {
    const std::uint64_t needed =
        std::min<std::uint64_t>(kResumePackets, PacketsLeft(joinUnits_));
    if (needed == 0) return std::nullopt;
    const bool video = !videoStreams_.empty();
    // Packets lie anywhere: try every offset where a packet header could
    // start, as ReadPacket's first checks tell: version 0 or 1, a length
    // that holds the header, a stream number's high byte that may be below
    // the streams' count. Byte by byte, so that the search goes fast.
    const unsigned streamsHigh = (streamLimit_ - 1) >> 8;
    auto couldStart = [streamsHigh](const unsigned char* head) {
      return (head[0] == 0) & (head[1] <= 1) &
             ((head[2] != 0) | (head[3] >= kPacketHeaderSize + head[1])) &
             (head[4] <= streamsHigh);
    };
    for (std::optional<std::uint64_t> next = run.Find(0, kPacketHeaderSize, couldStart);
         next; next = run.Find(*next + 1, kPacketHeaderSize, couldStart)) {
      const std::uint64_t at = *next;
      std::uint32_t videoMs = judged_.last();
      std::uint64_t good = 0;
      WalkPackets(run, at, run.size(), needed, [&](const Packet& packet) {
        if (good == 0 && video && !(packet.video && packet.keyframe)) return false;
        if (packet.video) {
          if (packet.ms < videoMs) return false;
          videoMs = packet.ms;
        }
        ++good;
        return true;
      });
      if (good == needed) return at;
    }
    return std::nullopt;
  }

  TrimPlan Rebuild(std::uint64_t end, const std::vector<TimeShift>& shifts,
                   std::optional<double>* seconds) override {
    TrimPlan plan;
    struct IndexEntry {
      std::uint32_t ms;
      std::uint32_t offset;
      std::uint32_t packet;
    };
    std::vector<std::vector<IndexEntry>> index(videoStreams_.size());
    const std::uint64_t start = dataAt_ + kDataHeaderSize;
    std::uint32_t units = 0, lastMs = 0;
    const std::uint64_t at =
        WalkPackets(bytes_, start, end, UINT64_MAX, [&](const Packet& packet) {
          const std::uint32_t back = ShiftAt(shifts, packet.at);
          const std::uint32_t ms = Shifted(packet.ms, back);
          if (back > 0) plan.patches.push_back({packet.at + 6, Be32Bytes(ms)});
          lastMs = std::max(lastMs, ms);
          if (packet.video && packet.keyframe && packet.at <= UINT32_MAX) {
            const std::size_t slot = static_cast<std::size_t>(
                std::find(videoStreams_.begin(), videoStreams_.end(), packet.stream) -
                videoStreams_.begin());
            index[slot].push_back({ms, static_cast<std::uint32_t>(packet.at), units});
          }
          ++units;
          return true;
        });
    plan.length = at;
    if (units > 0) *seconds = lastMs / 1e3;
    bool indexedAny = false;
    for (const std::vector<IndexEntry>& entries : index) indexedAny = indexedAny || !entries.empty();
    // Some muxers end the data with eight zero bytes; players read them as
    // the end, so they stay only where no index follows.
    if (!indexedAny && units > 0 && EndMarkerAt(bytes_, at, end)) {
      plan.length = at + kEndMarkerSize;
    }

    // One INDX chunk per video stream with keyframes, chained.
    std::vector<std::size_t> indexed;
    for (std::size_t i = 0; i < index.size(); ++i) {
      if (!index[i].empty()) indexed.push_back(i);
    }
    std::uint64_t chunkAt = plan.length;
    for (std::size_t n = 0; n < indexed.size(); ++n) {
      const std::vector<IndexEntry>& entries = index[indexed[n]];
      const std::uint64_t size = kIndexHeaderSize + entries.size() * kIndexEntrySize;
      const std::uint64_t next = n + 1 < indexed.size() ? chunkAt + size : 0;
      if (chunkAt + size > UINT32_MAX) break;
      auto put = [&plan](const std::vector<unsigned char>& bytes) {
        plan.tail.insert(plan.tail.end(), bytes.begin(), bytes.end());
      };
      auto put16 = [&plan](std::uint32_t value) {
        plan.tail.push_back(static_cast<unsigned char>(value >> 8));
        plan.tail.push_back(static_cast<unsigned char>(value));
      };
      plan.tail.insert(plan.tail.end(), {'I', 'N', 'D', 'X'});
      put(Be32Bytes(static_cast<std::uint32_t>(size)));
      put16(0);
      put(Be32Bytes(static_cast<std::uint32_t>(entries.size())));
      put16(videoStreams_[indexed[n]]);
      put(Be32Bytes(static_cast<std::uint32_t>(next)));
      for (const IndexEntry& entry : entries) {
        put16(0);
        put(Be32Bytes(entry.ms));
        put(Be32Bytes(entry.offset));
        put(Be32Bytes(entry.packet));
      }
      chunkAt += size;
    }
    const std::uint32_t indexAt =
        plan.tail.empty() ? 0 : static_cast<std::uint32_t>(plan.length);
    plan.patches.push_back({propAt_ + kPropPacketCount, Be32Bytes(units)});
    plan.patches.push_back({propAt_ + kPropDuration, Be32Bytes(lastMs)});
    plan.patches.push_back({propAt_ + kPropIndexOffset, Be32Bytes(indexAt)});
    plan.patches.push_back(
        {dataAt_ + 4, Be32Bytes(static_cast<std::uint32_t>(plan.length - dataAt_))});
    plan.patches.push_back({dataAt_ + kDataPacketCount, Be32Bytes(units)});
    // Players take the duration from the streams' own headers.
    for (std::uint64_t mdpr : mdprAt_) {
      plan.patches.push_back({mdpr + kMdprDuration, Be32Bytes(lastMs)});
    }
    SortPatches(&plan.patches);
    return plan;
  }

 private:
  struct Packet {
    std::uint64_t at = 0;
    std::uint32_t length = 0;
    std::uint32_t ms = 0;
    std::uint32_t stream = 0;
    bool video = false;
    bool keyframe = false;
  };

  // Notes the stream number of the MDPR at `at` when its mime type is
  // video; a chunk too short to tell is kept as a stream of unknown kind.
  void ReadStreamKind(std::uint64_t at, std::uint32_t size) {
    unsigned char head[kMdprNameSize + 1];
    if (size < sizeof head || !bytes_.Read(at, sizeof head, head)) return;
    const std::uint64_t mimeSizeAt = at + kMdprNameSize + 1 + head[kMdprNameSize];
    unsigned char mimeSize = 0;
    char mime[sizeof kVideoMime - 1];
    if (mimeSizeAt + 1 + sizeof mime > at + size ||
        !bytes_.Read(mimeSizeAt, 1, &mimeSize) || mimeSize < sizeof mime ||
        !bytes_.Read(mimeSizeAt + 1, sizeof mime, reinterpret_cast<unsigned char*>(mime))) {
      return;
    }
    if (std::memcmp(mime, kVideoMime, sizeof mime) == 0) {
      videoStreams_.push_back(Be16(head + kMdprStreamNumber));
    }
  }

  bool IsVideo(std::uint32_t stream) const {
    return std::find(videoStreams_.begin(), videoStreams_.end(), stream) !=
           videoStreams_.end();
  }

  // A packet at `at` that lies wholly below `limit` and in `bytes`.
  bool ReadPacket(StreamBytes& bytes, std::uint64_t at, std::uint64_t limit,
                  Packet* packet) {
    unsigned char head[kPacketHeaderSize];
    if (at > limit || limit - at < kPacketHeaderSize ||
        !bytes.Read(at, sizeof head, head)) {
      return false;
    }
    const std::uint32_t version = Be16(head);
    packet->at = at;
    packet->length = Be16(head + 2);
    if (version > 1 || packet->length < kPacketHeaderSize + version ||
        packet->length > limit - at || !bytes.Contains(at, packet->length) ||
        Be16(head + 4) >= streamLimit_) {
      return false;
    }
    packet->stream = Be16(head + 4);
    packet->video = IsVideo(packet->stream);
    packet->ms = Be32(head + 6);
    packet->keyframe = version == 0 && (head[11] & kKeyframeFlag) != 0;
    return true;
  }

  // The one walk of packets: up to `count` of them from `at`, each whole
  // below `limit`, stopping at the first that fails ReadPacket or that
  // `visit(packet)` refuses by returning false. Returns where the walk
  // stopped.
  template <typename Visit>
  std::uint64_t WalkPackets(StreamBytes& bytes, std::uint64_t at, std::uint64_t limit,
                            std::uint64_t count, Visit visit) {
    Packet packet;
    for (std::uint64_t walked = 0;
         walked < count && ReadPacket(bytes, at, limit, &packet) && visit(packet);
         ++walked) {
      at += packet.length;
    }
    return at;
  }

  // The eight zero bytes some muxers end the data with, at `at` and below
  // `limit`.
  static bool EndMarkerAt(StreamBytes& bytes, std::uint64_t at, std::uint64_t limit) {
    unsigned char marker[kEndMarkerSize];
    static const unsigned char kZeros[kEndMarkerSize] = {};
    return at <= limit && limit - at >= kEndMarkerSize &&
           bytes.Read(at, sizeof marker, marker) &&
           std::memcmp(marker, kZeros, sizeof marker) == 0;
  }

  // Packets PROP still allows after `walked` of them.
  std::uint64_t PacketsLeft(std::uint64_t walked) const {
    if (live_ || packetCount_ == 0) return UINT64_MAX;
    return packetCount_ > walked ? packetCount_ - walked : 0;
  }

  StreamBytes& bytes_;
  std::uint64_t joinUnits_ = 0;
  std::uint32_t joinLastMs_ = 0;
  std::uint64_t propAt_ = 0;
  std::uint64_t dataAt_ = 0;
  std::uint32_t dataSize_ = 0;
  std::vector<std::uint64_t> mdprAt_;
  std::uint32_t packetCount_ = 0;
  std::uint32_t durationMs_ = 0;
  std::uint32_t indexOffset_ = 0;
  std::uint32_t streamCount_ = 0;
  std::uint32_t streamLimit_ = 0;
  std::vector<std::uint32_t> videoStreams_;
  JudgedTimes judged_;
  bool live_ = false;
};

}  // namespace

std::unique_ptr<FormatReader> MakeRealMediaReader(StreamBytes& bytes) {
  return std::make_unique<RealMediaReader>(bytes);
}

}  // namespace media
}  // namespace zorva
