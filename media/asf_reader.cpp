// ASF: a header object of GUID-tagged objects, then the data object with
// fixed-size packets, then optional index objects; little-endian.
//
// Checked: the header object's size and its children's sizes against the
// header and the bytes present; a File Properties object of full length;
// equal, non-zero minimum and maximum packet sizes; a data object right
// after the header; per packet, its parsing information (error correction
// and length-type bits, the stream-number length type, field sizes within
// the packet). Left unchecked: the payloads inside a packet, the other
// header objects' contents, and whether the declared data object size
// agrees with the packet count. Payloads are read (stream, key-frame bit,
// offset into the media object, presentation time) to find keyframes and
// shift times; a packet whose payloads do not fit it counts as one with
// none. After a gap, a packet slot is trusted only when it and the next
// two packets pass and start with the same error-correction bytes as the
// stream's first packet; in a stream with video the first holds the start
// of a video key frame, wherever in the packet, and the frames kept from
// it on are not older than the video walked so far. After the join the
// payloads that refer to what the gap lost are left out (AfterJoin): those
// before the key frame in its packet, fragments of lost frames, and the
// key frame's leading B-frames; a packet losing some is written again at
// its size with padding in their place.
//
// A cut or joined file gets File Properties' file size, packet count, play
// and send durations set to what it holds, its Broadcast flag cleared and
// Seekable set when a Simple Index Object (one per video stream, an entry
// a second: the packet of the key frame at or before it) follows the
// packets, or when there is no video (players seek audio by send times);
// the data object's size and packet count likewise.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

using Guid = unsigned char[16];
const Guid kFilePropertiesGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9,
                                  0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                  0x0C, 0x20, 0x53, 0x65};
const Guid kDataGuid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kSimpleIndexGuid = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5,
                               0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0,
                               0xC9, 0x03, 0x49, 0xCB};
const Guid kStreamPropertiesGuid = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9,
                                    0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0,
                                    0x0C, 0x20, 0x53, 0x65};
const Guid kVideoMediaGuid = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                              0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kIndexGuid = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                         0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};

constexpr std::uint64_t kHeaderObjectSize = 30;  // GUID, size, count, 2 reserved
constexpr std::uint64_t kObjectHeaderSize = 24;  // GUID, size
constexpr std::uint64_t kDataObjectHeaderSize = 50;

// Fields of the File Properties object.
constexpr std::size_t kFilePropertiesSize = 104;
constexpr std::size_t kFileIdField = 24;
constexpr std::size_t kFileSizeField = 40;
constexpr std::size_t kPacketCountField = 56;
constexpr std::size_t kPlayDurationField = 64;
constexpr std::size_t kSendDurationField = 72;
constexpr std::size_t kPrerollField = 80;
constexpr std::size_t kFlagsField = 88;
constexpr std::size_t kMinPacketField = 92;
constexpr std::size_t kMaxPacketField = 96;
constexpr std::uint32_t kBroadcastFlag = 1;
constexpr std::uint32_t kSeekableFlag = 2;

// Stream Properties: the stream type GUID, and the flags whose low 7 bits
// are the stream number.
constexpr std::size_t kStreamTypeField = 24;
constexpr std::size_t kStreamFlagsField = 72;
constexpr std::size_t kStreamPropertiesMin = kStreamFlagsField + 2;
// A video stream's codec: the compression FourCC of the BITMAPINFOHEADER
// in its type-specific data (after the Stream Properties' 78 bytes, the
// 11-byte video header and 16 bytes of the bitmap header).
constexpr std::size_t kVideoFourCcField = 78 + 11 + 16;
// MPEG-4 Part 2 VOPs: 00 00 01 B6, then the coding type in the top 2 bits.
constexpr unsigned kPVop = 1, kBVop = 2;
// How far into a frame its first VOP header is looked for (after the VOL
// and GOV headers a key frame may carry).
constexpr std::size_t kVopSearch = 256;

bool IsMpeg4Part2(const unsigned char* fourCc) {
  static const char* const kCodes[] = {"FMP4", "MP4S", "M4S2", "MP4V", "XVID",
                                       "DIVX", "DX50", "3IV2", "RMP4"};
  for (const char* code : kCodes) {
    bool same = true;
    for (int i = 0; i < 4; ++i) {
      same = same && std::toupper(fourCc[i]) == code[i];
    }
    if (same) return true;
  }
  return false;
}

// Simple Index Object: header, then 6-byte entries (packet number, count).
constexpr std::size_t kSimpleIndexHeaderSize = 56;
constexpr std::uint64_t kIndexIntervalMs = 1000;
// Payloads are read only in packets up to this size.
constexpr std::uint32_t kLargestParsedPacket = 1 << 20;

// Fields of the data object.
constexpr std::size_t kDataSizeField = 16;
constexpr std::size_t kDataPacketCountField = 40;

// A packet's parsing information is at most 1 + 15 + 2 + 3 * 4 + 6 bytes.
constexpr std::size_t kPacketHeadRead = 36;
// Smaller packets cannot hold a parsing header and one payload.
constexpr std::uint32_t kMinPacketSize = 24;
constexpr int kMaxHeaderObjects = 1024;
constexpr int kMaxTrailingObjects = 16;
// After a gap, this many packets in a row must pass before one is trusted.
constexpr int kResumePackets = 3;
const unsigned char kUsualPacketStart[3] = {0x82, 0x00, 0x00};

bool SameGuid(const unsigned char* bytes, const Guid& guid) {
  return std::memcmp(bytes, guid, sizeof(Guid)) == 0;
}

std::size_t FieldSize(unsigned type) {
  static const std::size_t kSizes[4] = {0, 1, 2, 4};
  return kSizes[type & 3];
}

class AsfReader : public FormatReader {
 public:
  explicit AsfReader(StreamBytes& bytes) : bytes_(bytes) {}

  StreamHeader ReadHeader() override {
    StreamHeader header;
    unsigned char top[kHeaderObjectSize];
    if (!bytes_.Read(0, sizeof top, top)) return header;
    headerSize_ = Le64(top + 16);
    if (headerSize_ < kHeaderObjectSize ||
        !bytes_.Contains(headerSize_, kDataObjectHeaderSize)) {
      return header;
    }
    const std::uint32_t children = Le32(top + 24);
    std::uint64_t at = kHeaderObjectSize;
    bool haveProperties = false;
    for (std::uint32_t i = 0; i < children && i < kMaxHeaderObjects; ++i) {
      unsigned char object[kObjectHeaderSize];
      if (headerSize_ - at < kObjectHeaderSize ||
          !bytes_.Read(at, sizeof object, object)) {
        return header;
      }
      const std::uint64_t size = Le64(object + 16);
      if (size < kObjectHeaderSize || size > headerSize_ - at) return header;
      if (SameGuid(object, kStreamPropertiesGuid) && size >= kStreamPropertiesMin) {
        unsigned char stream[kVideoFourCcField + 4];
        if (bytes_.Read(at, kStreamPropertiesMin, stream) &&
            SameGuid(stream + kStreamTypeField, kVideoMediaGuid)) {
          const std::uint32_t number = Le16(stream + kStreamFlagsField) & 0x7F;
          videoStreams_.push_back(number);
          if (size >= sizeof stream && bytes_.Read(at, sizeof stream, stream) &&
              IsMpeg4Part2(stream + kVideoFourCcField)) {
            mpeg4Streams_.insert(number);
          }
        }
      }
      if (SameGuid(object, kFilePropertiesGuid) && !haveProperties) {
        if (size < kFilePropertiesSize ||
            !bytes_.Read(at, kFilePropertiesSize, properties_)) {
          return header;
        }
        propertiesAt_ = at;
        haveProperties = true;
      }
      at += size;
    }
    if (!haveProperties) return header;

    unsigned char data[kDataObjectHeaderSize];
    if (!bytes_.Read(headerSize_, sizeof data, data) ||
        !SameGuid(data, kDataGuid)) {
      return header;
    }
    dataStart_ = headerSize_ + kDataObjectHeaderSize;
    packetSize_ = Le32(properties_ + kMinPacketField);
    if (packetSize_ < kMinPacketSize ||
        packetSize_ != Le32(properties_ + kMaxPacketField)) {
      return header;
    }
    fileSize_ = Le64(properties_ + kFileSizeField);
    packetCount_ = Le64(properties_ + kPacketCountField);
    prerollMs_ = Le64(properties_ + kPrerollField);
    header.valid = true;
    header.live = (Le32(properties_ + kFlagsField) & kBroadcastFlag) != 0;
    if (header.live) return header;  // size, count and duration not valid
    const std::uint64_t play = Le64(properties_ + kPlayDurationField);
    const double seconds = play / 1e7 - prerollMs_ / 1e3;
    if (play > 0 && seconds > 0) header.durationSeconds = seconds;
    if (fileSize_ >= dataStart_ && packetCount_ > 0) {
      header.totalBytes = fileSize_;
    }
    return header;
  }

  std::optional<std::uint64_t> ExactEnd() override {
    if (fileSize_ > bytes_.size()) return std::nullopt;
    return fileSize_;
  }

  StreamCut Walk(std::uint64_t limit) override {
    StreamCut cut;
    cut.end = std::min(dataStart_, limit);
    if (limit < dataStart_) return cut;
    const std::uint64_t fit = (limit - dataStart_) / packetSize_;
    std::uint64_t endMs = 0;
    cut.units = WalkPackets(
        bytes_, dataStart_, std::min(fit, PacketsLeft(0)),
        [&](std::uint64_t, std::uint64_t, std::uint32_t sendTime, std::uint32_t duration) {
          endMs = std::max<std::uint64_t>(endMs, std::uint64_t{sendTime} + duration);
          return true;
        });
    cut.end = dataStart_ + cut.units * packetSize_;
    // Send times run in media time; the header's play duration adds the
    // preroll to it.
    if (cut.units > 0) cut.seconds = endMs / 1e3;
    // Index objects that follow the last packet belong to the stream.
    for (int i = 0; i < kMaxTrailingObjects; ++i) {
      unsigned char object[kObjectHeaderSize];
      if (limit - cut.end < kObjectHeaderSize ||
          !bytes_.Read(cut.end, sizeof object, object) ||
          !(SameGuid(object, kSimpleIndexGuid) || SameGuid(object, kIndexGuid))) {
        break;
      }
      const std::uint64_t size = Le64(object + 16);
      if (size < kObjectHeaderSize || size > limit - cut.end) break;
      cut.end += size;
    }
    return cut;
  }

  std::uint64_t FirstUnit() override {
    unsigned char start[sizeof kUsualPacketStart];
    usualLayout_ = bytes_.Read(dataStart_, sizeof start, start) &&
                   std::memcmp(start, kUsualPacketStart, sizeof start) == 0;
    return dataStart_;
  }

  RunCut WalkRun(StreamBytes& run, std::uint64_t, std::uint64_t from,
                 bool resumed) override {
    RunCut cut;
    // What the rebuild leaves out after the join is not judged either.
    AfterJoin after(*this);
    if (resumed) after.Start();
    const std::uint64_t fit = from <= run.size() ? (run.size() - from) / packetSize_ : 0;
    bool firstJudged = true;
    // Index objects after the packets are left out: a join renumbers them.
    cut.units = WalkPackets(
        run, from, std::min(fit, PacketsLeft(joinUnits_)),
        [&](std::uint64_t, std::uint64_t at, std::uint32_t sendTime, std::uint32_t duration) {
          if (!cut.firstMs) cut.firstMs = sendTime;
          joinEndMs_ = std::max<std::uint64_t>(joinEndMs_, std::uint64_t{sendTime} + duration);
          Packet packet;
          ReadPayloads(run, at, &packet);
          std::vector<std::uint32_t> judgedMs = JudgedMs(packet, after.Keep(packet));
          // Without video and payload times, the send times order the stream.
          if (judgedMs.empty() && videoStreams_.empty()) judgedMs.push_back(sendTime);
          for (std::uint32_t ms : judgedMs) {
            if (firstJudged) cut.lostMs = judged_.LostBefore(ms);
            firstJudged = false;
            judged_.See(ms);
          }
          return true;
        });
    joinUnits_ += cut.units;
    cut.end = from + cut.units * packetSize_;
    cut.streamEnded = PacketsLeft(joinUnits_) == 0;
    cut.endMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(joinEndMs_, UINT32_MAX));
    return cut;
  }

  std::optional<std::uint64_t> Resume(StreamBytes& run,
                                      std::uint64_t runStart) override {
    if (runStart < dataStart_) return std::nullopt;
    // Packets sit at fixed places: the first whole one in the run, then on.
    const std::uint64_t into = (runStart - dataStart_) % packetSize_;
    std::uint64_t at = into == 0 ? 0 : packetSize_ - into;
    const std::uint64_t needed =
        std::min<std::uint64_t>(kResumePackets, PacketsLeft(joinUnits_));
    if (needed == 0) return std::nullopt;
    const std::uint32_t floor = judged_.last();
    AfterJoin after(*this);
    for (; run.Contains(at, needed * packetSize_); at += packetSize_) {
      const std::uint64_t good = WalkPackets(
          run, at, needed,
          [&](std::uint64_t number, std::uint64_t packetAt, std::uint32_t, std::uint32_t) {
            if (!StartsLikeFirstPacket(run, packetAt)) return false;
            Packet packet;
            ReadPayloads(run, packetAt, &packet);
            if (number == 0) after.Start();
            const std::vector<bool> kept = after.Keep(packet);
            if (number == 0 && !videoStreams_.empty() && !after.keyed()) return false;
            // The video resumed on, and what follows it, is not older than
            // the video walked before the gap (leading B-frames aside).
            if (!videoStreams_.empty()) {
              for (std::uint32_t judged : JudgedMs(packet, kept)) {
                if (judged < floor) return false;
              }
            }
            return true;
          });
      if (good == needed) return at;
    }
    return std::nullopt;
  }

  TrimPlan Rebuild(std::uint64_t end, const std::vector<TimeShift>& shifts,
                   std::optional<double>* seconds) override {
    TrimPlan plan;
    const std::uint64_t packets =
        end >= dataStart_ ? (end - dataStart_) / packetSize_ : 0;
    // Per video stream, its key frames: packet number, packets spanned and
    // presentation time.
    struct KeyFrame {
      std::uint32_t packet;
      std::uint32_t spans;
      std::uint32_t ms;
    };
    std::vector<std::vector<KeyFrame>> keys(videoStreams_.size());
    std::vector<bool> open(videoStreams_.size(), false);
    std::uint64_t endMs = 0;
    // Each shift starts a run resumed after a gap.
    AfterJoin after(*this);
    std::size_t nextJoin = 0;
    std::vector<unsigned char> rewritten;
    const std::uint64_t units = WalkPackets(
        bytes_, dataStart_, packets,
        [&](std::uint64_t number, std::uint64_t at, std::uint32_t sendTime,
            std::uint32_t duration) {
          Packet packet;
          ReadPayloads(bytes_, at, &packet);
          while (nextJoin < shifts.size() && shifts[nextJoin].from <= at) {
            if (shifts[nextJoin++].from == at) after.Start();
          }
          std::vector<bool> kept = after.Keep(packet);
          const std::uint32_t back = ShiftAt(shifts, at);
          const std::uint32_t sent = Shifted(sendTime, back);
          if (std::find(kept.begin(), kept.end(), false) != kept.end()) {
            if (WithoutPayloads(packet, kept, back, &rewritten)) {
              plan.patches.push_back({at, rewritten});
            } else {
              kept.assign(kept.size(), true);
            }
          }
          if (back > 0 && std::find(kept.begin(), kept.end(), false) == kept.end()) {
            plan.patches.push_back({at + packet.sendTimeAt, Le32Bytes(sent)});
            for (std::uint64_t field : packet.timeFields) {
              unsigned char time[4];
              if (bytes_.Read(at + field, sizeof time, time)) {
                plan.patches.push_back({at + field, Le32Bytes(Shifted(Le32(time), back))});
              }
            }
          }
          endMs = std::max<std::uint64_t>(endMs, std::uint64_t{sent} + duration);
          // A key frame spans the packets up to the one that starts its
          // stream's next frame.
          for (std::size_t v = 0; v < keys.size(); ++v) {
            if (!open[v]) continue;
            KeyFrame& last = keys[v].back();
            if (number - last.packet < 0xFFFF) {
              last.spans = static_cast<std::uint32_t>(number - last.packet + 1);
            }
            if (packet.startsOf(videoStreams_[v], kept)) open[v] = false;
          }
          for (std::size_t index : packet.starts) {
            if (!kept[index]) continue;
            const Packet::Payload& start = packet.payloads[index];
            const std::uint32_t ms = Shifted(*start.ms, back);
            if (ms >= prerollMs_) endMs = std::max<std::uint64_t>(endMs, ms - prerollMs_);
            const auto video = std::find(videoStreams_.begin(), videoStreams_.end(), start.stream);
            if (video == videoStreams_.end() || !start.key || number > UINT32_MAX) continue;
            const std::size_t v = static_cast<std::size_t>(video - videoStreams_.begin());
            keys[v].push_back({static_cast<std::uint32_t>(number), 1, ms});
            open[v] = true;
          }
          return true;
        });
    plan.length = dataStart_ + units * packetSize_;
    if (units > 0) *seconds = endMs / 1e3;

    // One Simple Index Object per video stream with key frames.
    std::uint64_t indexed = 0;
    for (const std::vector<KeyFrame>& list : keys) {
      if (list.empty()) continue;
      // An entry a second; a hostile time or preroll must not make the
      // index outgrow the packets it indexes.
      const std::uint64_t entries = (endMs + prerollMs_) / kIndexIntervalMs + 1;
      if (endMs + prerollMs_ < endMs || entries > 4 * units + 3600) continue;
      std::uint32_t maxSpan = 0;
      for (const KeyFrame& key : list) maxSpan = std::max(maxSpan, key.spans);
      std::vector<unsigned char> object(kSimpleIndexGuid, kSimpleIndexGuid + sizeof(Guid));
      auto put = [&object](const std::vector<unsigned char>& bytes) {
        object.insert(object.end(), bytes.begin(), bytes.end());
      };
      put(Le64Bytes(kSimpleIndexHeaderSize + entries * 6));
      object.insert(object.end(), properties_ + kFileIdField,
                    properties_ + kFileIdField + sizeof(Guid));
      put(Le64Bytes(kIndexIntervalMs * 10000));
      put(Le32Bytes(maxSpan));
      put(Le32Bytes(static_cast<std::uint32_t>(entries)));
      std::size_t key = 0;
      for (std::uint64_t i = 0; i < entries; ++i) {
        // Presentation times count the preroll, as the entries' times do.
        const std::uint64_t time = i * kIndexIntervalMs;
        while (key + 1 < list.size() && list[key + 1].ms <= time) ++key;
        put(Le32Bytes(list[key].packet));
        object.push_back(static_cast<unsigned char>(list[key].spans));
        object.push_back(static_cast<unsigned char>(list[key].spans >> 8));
      }
      plan.tail.insert(plan.tail.end(), object.begin(), object.end());
      ++indexed;
    }

    const std::uint64_t fileBytes = plan.length + plan.tail.size();
    std::uint32_t flags = Le32(properties_ + kFlagsField) & ~(kBroadcastFlag | kSeekableFlag);
    // Without video, players seek by the packets' send times, which fixed
    // packet sizes let them find: such a stream stays seekable.
    if (indexed > 0 || videoStreams_.empty()) flags |= kSeekableFlag;
    const std::uint64_t playMs = units > 0 ? endMs + prerollMs_ : 0;
    plan.patches.push_back({propertiesAt_ + kFileSizeField, Le64Bytes(fileBytes)});
    plan.patches.push_back({propertiesAt_ + kPacketCountField, Le64Bytes(units)});
    plan.patches.push_back({propertiesAt_ + kPlayDurationField, Le64Bytes(playMs * 10000)});
    plan.patches.push_back(
        {propertiesAt_ + kSendDurationField, Le64Bytes(units > 0 ? endMs * 10000 : 0)});
    plan.patches.push_back({propertiesAt_ + kFlagsField, Le32Bytes(flags)});
    plan.patches.push_back({headerSize_ + kDataSizeField, Le64Bytes(plan.length - headerSize_)});
    plan.patches.push_back({headerSize_ + kDataPacketCountField, Le64Bytes(units)});
    SortPatches(&plan.patches);
    return plan;
  }

 private:
  // What the payloads of one packet hold; offsets from the packet's start.
  struct Packet {
    // One payload: a media object, or a fragment of one.
    struct Payload {
      std::size_t from = 0, to = 0;  // its bytes, payload header included
      std::uint32_t stream = 0;
      bool key = false;
      std::uint32_t object = 0;  // media object number
      bool starts = false;       // holds the object's first byte
      std::optional<std::uint32_t> ms;  // presentation time, with the preroll
      std::optional<std::size_t> timeField;  // where that time is written
      // For an MPEG-4 Part 2 object's start: its VOP coding type.
      std::optional<unsigned> picture;
    };
    std::vector<Payload> payloads;  // in the packet's order
    // The media objects that start in it with a time: payload indexes.
    std::vector<std::size_t> starts;
    std::vector<std::uint64_t> timeFields;  // 4-byte presentation times
    std::uint64_t sendTimeAt = 0;
    // The parsing information, for a packet written again without some of
    // its payloads: where the length-type flags sit, their value, where the
    // payloads start, and the multiple-payloads length type.
    std::size_t flagsAt = 0;
    unsigned lengthFlags = 0;
    std::size_t payloadsAt = 0;
    unsigned payloadLengthType = 0;
    std::uint32_t packetLength = 0;  // as written; 0 when not given
    bool parsed = false;             // every payload was read

    bool startsOf(std::uint32_t stream, const std::vector<bool>& kept) const {
      for (std::size_t start : starts) {
        if (payloads[start].stream == stream && kept[start]) return true;
      }
      return false;
    }
  };

  // The payloads kept after a join. The packet resumed on holds the start
  // of a video key frame somewhere: what comes before it in the packet is
  // left out. Then each video stream is left out until its own key frame,
  // and frames shown before that key frame (leading B-frames, which refer
  // to frames lost in the gap) until its next; a fragment whose object did
  // not start after the join is the rest of a lost frame and goes too.
  class AfterJoin {
   public:
    explicit AfterJoin(const AsfReader& reader) : reader_(reader) {}
    void Start() {
      active_ = true;
      keyed_ = false;
      streams_.clear();
    }
    // Whether the packet resumed on held the key frame looked for.
    bool keyed() const { return keyed_; }
    // Per payload of `packet`, whether it is kept.
    std::vector<bool> Keep(const Packet& packet) {
      std::vector<bool> kept(packet.payloads.size(), true);
      if (!active_) return kept;
      const bool video = !reader_.videoStreams_.empty();
      for (std::size_t i = 0; i < packet.payloads.size(); ++i) {
        const Packet::Payload& payload = packet.payloads[i];
        Stream& stream = streams_[payload.stream];
        const bool isVideo = reader_.IsVideo(payload.stream);
        if (payload.starts) {
          if (video && !keyed_ && !(isVideo && payload.key && payload.ms)) {
            kept[i] = false;
            continue;
          }
          if (isVideo && payload.key && payload.ms) {
            keyed_ = true;
            // A later key frame's leading frames refer to frames kept.
            stream.leading = !stream.keyMs;
            stream.keyMs = payload.ms;
          } else if (isVideo) {
            // Leading frames: shown before the key frame, by their time
            // or, where times are decode times, as MPEG-4 B-VOPs coded
            // before the first P-VOP after it.
            const bool leading =
                stream.leading && ((payload.ms && *payload.ms < *stream.keyMs) ||
                                   payload.picture == kBVop);
            if (payload.picture == kPVop) stream.leading = false;
            if (!stream.keyMs || leading) {
              stream.object.reset();
              kept[i] = false;
              continue;
            }
          }
          stream.object = payload.object;
        } else if (!stream.object || *stream.object != payload.object) {
          kept[i] = false;
        }
      }
      return kept;
    }

   private:
    struct Stream {
      std::optional<std::uint32_t> object;  // the object kept so far
      std::optional<std::uint32_t> keyMs;   // its last key frame's time
      bool leading = false;  // frames before the key frame may follow it
    };
    const AsfReader& reader_;
    bool active_ = false;
    bool keyed_ = false;
    std::map<std::uint32_t, Stream> streams_;
  };

  // The times, less the preroll, of the stream a join goes by, among the
  // objects kept that start in `packet`.
  std::vector<std::uint32_t> JudgedMs(const Packet& packet,
                                      const std::vector<bool>& kept) const {
    std::vector<std::uint32_t> judged;
    for (std::size_t start : packet.starts) {
      const Packet::Payload& payload = packet.payloads[start];
      if (!kept[start] || (!videoStreams_.empty() && !IsVideo(payload.stream)) ||
          *payload.ms < prerollMs_) {
        continue;
      }
      judged.push_back(static_cast<std::uint32_t>(*payload.ms - prerollMs_));
    }
    return judged;
  }

  // The packet in packetBuffer_, read by ReadPayloads into `packet`, written
  // again with only the payloads `kept` and its times moved back by
  // `backMs`: the payloads left out become padding. False when the packet
  // cannot be so written (then it is kept as it is).
  bool WithoutPayloads(const Packet& packet, const std::vector<bool>& kept,
                       std::uint32_t backMs, std::vector<unsigned char>* out) const {
    const std::vector<unsigned char>& data = packetBuffer_;
    const bool multiple = (packet.lengthFlags & 1) != 0;
    std::size_t count = 0;
    for (bool keep : kept) count += keep ? 1 : 0;
    if (!packet.parsed || (!multiple && count > 0) || count > 0x3F) return false;
    const std::size_t length = packet.packetLength ? packet.packetLength : packetSize_;
    // Multiple payloads with a 2- or 4-byte padding length; the packet
    // length and sequence fields as they were.
    const std::size_t kept32 = FieldSize(packet.lengthFlags >> 5) +
                               FieldSize(packet.lengthFlags >> 1);
    std::size_t body = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i]) body += packet.payloads[i].to - packet.payloads[i].from;
    }
    for (unsigned paddingType : {2u, 3u}) {
      const std::size_t head =
          packet.flagsAt + 2 + kept32 + FieldSize(paddingType) + 6 + 1;
      if (head + body > length) return false;
      const std::size_t padding = length - head - body;
      if (paddingType == 2 && padding > 0xFFFF) continue;
      out->assign(data.begin(), data.end());
      std::size_t p = packet.flagsAt;
      (*out)[p++] = static_cast<unsigned char>(
          (packet.lengthFlags & 0x66) | (paddingType << 3) | 1);
      (*out)[p++] = data[packet.flagsAt + 1];
      std::copy(data.begin() + packet.flagsAt + 2,
                data.begin() + packet.flagsAt + 2 + kept32, out->begin() + p);
      p += kept32;
      for (std::size_t i = 0; i < FieldSize(paddingType); ++i) {
        (*out)[p++] = static_cast<unsigned char>(padding >> (8 * i));
      }
      const std::vector<unsigned char> sent =
          Le32Bytes(Shifted(Le32(&data[packet.sendTimeAt]), backMs));
      std::copy(sent.begin(), sent.end(), out->begin() + p);
      std::copy(data.begin() + packet.sendTimeAt + 4, data.begin() + packet.sendTimeAt + 6,
                out->begin() + p + 4);
      p += 6;
      const unsigned lengthType = multiple ? packet.payloadLengthType : 2;
      (*out)[p++] = static_cast<unsigned char>(lengthType << 6 | count);
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i]) continue;
        const Packet::Payload& payload = packet.payloads[i];
        std::copy(data.begin() + payload.from, data.begin() + payload.to, out->begin() + p);
        if (payload.timeField) {
          const std::size_t field = p + (*payload.timeField - payload.from);
          const std::vector<unsigned char> ms =
              Le32Bytes(Shifted(Le32(&data[*payload.timeField]), backMs));
          std::copy(ms.begin(), ms.end(), out->begin() + field);
        }
        p += payload.to - payload.from;
      }
      std::fill(out->begin() + p, out->begin() + length, 0);
      return true;
    }
    return false;
  }

  bool IsVideo(std::uint32_t stream) const {
    return std::find(videoStreams_.begin(), videoStreams_.end(), stream) !=
           videoStreams_.end();
  }

  // Reads the payloads of the packet at `at`, which passed CheckPacket.
  // One that does not fit leaves the packet with what was read before it.
  void ReadPayloads(StreamBytes& bytes, std::uint64_t at, Packet* packet) {
    if (packetSize_ > kLargestParsedPacket) return;
    std::vector<unsigned char>& data = packetBuffer_;
    data.resize(packetSize_);
    if (!bytes.Read(at, packetSize_, data.data())) return;
    std::size_t p = 0;
    if (data[0] & 0x80) p = 1 + (data[0] & 0x0F);
    packet->flagsAt = p;
    const unsigned lengthFlags = data[p];
    packet->lengthFlags = lengthFlags;
    const unsigned propertyFlags = data[p + 1];
    p += 2;
    // Fields end where the packet does, and once its length is known,
    // where its payloads do: a field or payload that claims more leaves p
    // past neither.
    std::size_t limit = packetSize_;
    auto field = [&](unsigned type, std::uint32_t* value) {
      const std::size_t width = FieldSize(type);
      if (p > limit || width > limit - p) return false;
      *value = 0;
      for (std::size_t i = 0; i < width; ++i) *value |= std::uint32_t{data[p + i]} << (8 * i);
      p += width;
      return true;
    };
    std::uint32_t packetLength = 0, sequence = 0, padding = 0;
    if (!field(lengthFlags >> 5, &packetLength) || !field(lengthFlags >> 1, &sequence) ||
        !field(lengthFlags >> 3, &padding)) {
      return;
    }
    packet->sendTimeAt = p;
    p += 6;
    if (packetLength == 0) packetLength = packetSize_;
    if (packetLength > packetSize_ || padding > packetLength ||
        p > packetLength - padding) {
      return;
    }
    const std::size_t payloadEnd = packetLength - padding;
    packet->packetLength = packetLength;
    limit = payloadEnd;
    const bool multiple = (lengthFlags & 1) != 0;
    std::uint32_t count = 1;
    unsigned lengthType = 0;
    if (multiple) {
      if (p >= payloadEnd) return;
      count = data[p] & 0x3F;
      lengthType = data[p] >> 6;
      ++p;
    }
    packet->payloadsAt = p;
    packet->payloadLengthType = lengthType;
    const unsigned replicatedType = propertyFlags & 3;
    const unsigned offsetType = propertyFlags >> 2;
    const unsigned objectType = propertyFlags >> 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (p >= payloadEnd) return;
      Packet::Payload payload;
      payload.from = p;
      const std::uint32_t stream = data[p] & 0x7F;
      const bool key = (data[p] & 0x80) != 0;
      ++p;
      std::uint32_t object = 0, offset = 0, replicated = 0, length = 0;
      const std::size_t offsetAt = p + FieldSize(objectType);
      if (!field(objectType, &object) || !field(offsetType, &offset) ||
          !field(replicatedType, &replicated) || replicated > payloadEnd - p) {
        return;
      }
      const std::size_t replicatedAt = p;
      p += replicated;
      if (multiple) {
        if (!field(lengthType, &length) || length > payloadEnd - p) return;
      } else {
        length = static_cast<std::uint32_t>(payloadEnd - p);
      }
      if (mpeg4Streams_.count(stream) && offset == 0 && replicated != 1) {
        payload.picture = VopType(&data[p], length);
      }
      p += length;
      payload.to = p;
      payload.stream = stream;
      payload.key = key;
      payload.object = object;
      if (replicated == 1) {
        // Compressed payloads: whole objects; the offset field holds the time.
        payload.starts = true;
        if (FieldSize(offsetType) == 4) {
          payload.ms = offset;
          payload.timeField = offsetAt;
        }
      } else {
        payload.starts = offset == 0;
        if (replicated >= 8) {
          payload.ms = Le32(&data[replicatedAt + 4]);
          payload.timeField = replicatedAt + 4;
        }
      }
      if (payload.timeField) packet->timeFields.push_back(*payload.timeField);
      if (payload.starts && payload.ms) packet->starts.push_back(packet->payloads.size());
      packet->payloads.push_back(payload);
    }
    packet->parsed = true;
  }

  // The coding type of the first VOP among a frame's first bytes.
  static std::optional<unsigned> VopType(const unsigned char* data, std::size_t size) {
    const std::size_t look = std::min<std::size_t>(size, kVopSearch);
    for (std::size_t i = 0; i + 4 < look; ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
        return data[i + 4] >> 6;
      }
    }
    return std::nullopt;
  }

  bool live() const {
    return (Le32(properties_ + kFlagsField) & kBroadcastFlag) != 0;
  }

  // The one walk of packets: up to `count` of them from `at`, stopping at
  // the first that fails CheckPacket or that `visit(number, at, sendTime,
  // duration)` refuses by returning false; `number` counts from 0. Returns
  // the packets walked.
  template <typename Visit>
  std::uint64_t WalkPackets(StreamBytes& bytes, std::uint64_t at, std::uint64_t count,
                            Visit visit) {
    std::uint64_t walked = 0;
    for (; walked < count; ++walked, at += packetSize_) {
      std::uint32_t sendTime = 0, duration = 0;
      if (!CheckPacket(bytes, at, &sendTime, &duration) ||
          !visit(walked, at, sendTime, duration)) {
        break;
      }
    }
    return walked;
  }

  bool CheckPacket(StreamBytes& bytes, std::uint64_t at,
                   std::uint32_t* sendTime, std::uint32_t* duration) {
    unsigned char head[kPacketHeadRead];
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(packetSize_, sizeof head));
    if (!bytes.Read(at, size, head)) return false;
    std::size_t p = 0;
    if (head[0] & 0x80) {
      // Error correction data: no opaque data, type "uncorrected".
      if (head[0] & 0x70) return false;
      p = 1 + (head[0] & 0x0F);
    }
    if (p + 2 > size) return false;
    const unsigned lengthFlags = head[p];
    const unsigned propertyFlags = head[p + 1];
    p += 2;
    if (lengthFlags & 0x80) return false;
    if ((propertyFlags >> 6) != 1) return false;  // one-byte stream numbers
    const std::size_t packetLengthSize = FieldSize(lengthFlags >> 5);
    const std::size_t sequenceSize = FieldSize(lengthFlags >> 1);
    const std::size_t paddingSize = FieldSize(lengthFlags >> 3);
    if (p + packetLengthSize + sequenceSize + paddingSize + 6 > size) return false;
    auto field = [&](std::size_t width) {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{head[p + i]} << (8 * i);
      p += width;
      return value;
    };
    const std::uint32_t packetLength = field(packetLengthSize);
    field(sequenceSize);
    const std::uint32_t padding = field(paddingSize);
    if (packetLength > packetSize_ || padding > packetSize_) return false;
    *sendTime = Le32(head + p);
    *duration = Le16(head + p + 4);
    return true;
  }

  // A packet after a gap must start as the stream's first packet does when
  // that is the usual error-correction layout (0x82 0x00 0x00).
  bool StartsLikeFirstPacket(StreamBytes& bytes, std::uint64_t at) {
    if (!usualLayout_) return true;
    unsigned char start[sizeof kUsualPacketStart];
    return bytes.Read(at, sizeof start, start) &&
           std::memcmp(start, kUsualPacketStart, sizeof start) == 0;
  }

  // Packets the header still allows after `walked` of them.
  std::uint64_t PacketsLeft(std::uint64_t walked) const {
    if (packetCount_ == 0 || live()) return UINT64_MAX;
    return packetCount_ > walked ? packetCount_ - walked : 0;
  }

  StreamBytes& bytes_;
  std::vector<std::uint32_t> videoStreams_;
  std::set<std::uint32_t> mpeg4Streams_;  // MPEG-4 Part 2 video
  std::vector<unsigned char> packetBuffer_;
  JudgedTimes judged_;
  bool usualLayout_ = false;
  std::uint64_t joinUnits_ = 0;
  std::uint64_t joinEndMs_ = 0;
  unsigned char properties_[kFilePropertiesSize] = {};
  std::uint64_t propertiesAt_ = 0;
  std::uint64_t headerSize_ = 0;
  std::uint64_t dataStart_ = 0;
  std::uint32_t packetSize_ = 0;
  std::uint64_t fileSize_ = 0;
  std::uint64_t packetCount_ = 0;
  std::uint64_t prerollMs_ = 0;
};

}  // namespace

std::unique_ptr<FormatReader> MakeAsfReader(StreamBytes& bytes) {
  return std::make_unique<AsfReader>(bytes);
}

}  // namespace media
}  // namespace zorva
