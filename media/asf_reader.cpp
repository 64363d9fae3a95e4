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
// agrees with the packet count. After a gap, a packet slot is trusted
// only when it and the next two packets pass and start with the same
// error-correction bytes as the stream's first packet.
#include <algorithm>
#include <cstring>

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
const Guid kIndexGuid = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                         0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};

constexpr std::uint64_t kHeaderObjectSize = 30;  // GUID, size, count, 2 reserved
constexpr std::uint64_t kObjectHeaderSize = 24;  // GUID, size
constexpr std::uint64_t kDataObjectHeaderSize = 50;

// Fields of the File Properties object.
constexpr std::size_t kFilePropertiesSize = 104;
constexpr std::size_t kFileSizeField = 40;
constexpr std::size_t kPacketCountField = 56;
constexpr std::size_t kPlayDurationField = 64;
constexpr std::size_t kPrerollField = 80;
constexpr std::size_t kFlagsField = 88;
constexpr std::size_t kMinPacketField = 92;
constexpr std::size_t kMaxPacketField = 96;
constexpr std::uint32_t kBroadcastFlag = 1;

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
    std::uint64_t packets = (limit - dataStart_) / packetSize_;
    if (packetCount_ > 0 && !live()) packets = std::min(packets, packetCount_);
    std::uint64_t endMs = 0;
    for (std::uint64_t i = 0; i < packets; ++i) {
      std::uint32_t sendTime = 0, duration = 0;
      if (!CheckPacket(bytes_, dataStart_ + i * packetSize_, &sendTime, &duration)) {
        break;
      }
      endMs = std::max<std::uint64_t>(endMs, std::uint64_t{sendTime} + duration);
      ++cut.units;
    }
    cut.end = dataStart_ + cut.units * packetSize_;
    // Send times run in media time; the header's play duration adds the
    // preroll to it.
    if (cut.units > 0) {
      lastEndMs_ = endMs;
      cut.seconds = endMs / 1e3;
    }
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

  std::vector<HeaderPatch> Patches(const StreamCut& cut) override {
    // Players trust the duration only when the file size matches.
    const std::uint64_t play =
        cut.units > 0 ? (lastEndMs_ + prerollMs_) * 10000 : 0;
    return {
        {propertiesAt_ + kFileSizeField, Le64Bytes(cut.end)},
        {propertiesAt_ + kPacketCountField, Le64Bytes(cut.units)},
        {propertiesAt_ + kPlayDurationField, Le64Bytes(play)},
        {headerSize_ + kDataSizeField, Le64Bytes(cut.end - headerSize_)},
        {headerSize_ + kDataPacketCountField, Le64Bytes(cut.units)},
    };
  }

  std::uint64_t FirstUnit() override {
    unsigned char start[sizeof kUsualPacketStart];
    usualLayout_ = bytes_.Read(dataStart_, sizeof start, start) &&
                   std::memcmp(start, kUsualPacketStart, sizeof start) == 0;
    return dataStart_;
  }

  RunCut WalkRun(StreamBytes& run, std::uint64_t, std::uint64_t from) override {
    RunCut cut;
    cut.end = from;
    std::uint64_t at = from;
    // Index objects after the packets are left out: a join renumbers them.
    while (run.Contains(at, packetSize_)) {
      if (PacketsLeft() == 0) {
        cut.streamEnded = true;
        break;
      }
      std::uint32_t sendTime = 0, duration = 0;
      if (!CheckPacket(run, at, &sendTime, &duration)) break;
      if (!cut.firstMs) cut.firstMs = sendTime;
      joinEndMs_ = std::max<std::uint64_t>(joinEndMs_, std::uint64_t{sendTime} + duration);
      ++joinUnits_;
      ++cut.units;
      at += packetSize_;
      cut.end = at;
    }
    if (PacketsLeft() == 0) cut.streamEnded = true;
    cut.endMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(joinEndMs_, UINT32_MAX));
    return cut;
  }

  std::optional<std::uint64_t> Resume(StreamBytes& run,
                                      std::uint64_t runStart) override {
    if (runStart < dataStart_) return std::nullopt;
    // Packets sit at fixed places: the first whole one in the run, then on.
    const std::uint64_t into = (runStart - dataStart_) % packetSize_;
    std::uint64_t at = into == 0 ? 0 : packetSize_ - into;
    const std::uint64_t needed = std::min<std::uint64_t>(kResumePackets, PacketsLeft());
    if (needed == 0) return std::nullopt;
    for (; run.Contains(at, needed * packetSize_); at += packetSize_) {
      std::uint64_t good = 0;
      while (good < needed) {
        const std::uint64_t packet = at + good * packetSize_;
        std::uint32_t sendTime = 0, duration = 0;
        if (!StartsLikeFirstPacket(run, packet) ||
            !CheckPacket(run, packet, &sendTime, &duration)) {
          break;
        }
        ++good;
      }
      if (good == needed) return at;
    }
    return std::nullopt;
  }

  std::vector<HeaderPatch> JoinPatches(std::uint64_t bytes, std::uint32_t heldMs,
                                       std::uint64_t) override {
    const std::uint64_t play = joinUnits_ > 0 ? (heldMs + prerollMs_) * 10000 : 0;
    return {
        {propertiesAt_ + kFileSizeField, Le64Bytes(bytes)},
        {propertiesAt_ + kPacketCountField, Le64Bytes(joinUnits_)},
        {propertiesAt_ + kPlayDurationField, Le64Bytes(play)},
        {headerSize_ + kDataSizeField, Le64Bytes(bytes - headerSize_)},
        {headerSize_ + kDataPacketCountField, Le64Bytes(joinUnits_)},
    };
  }

 private:
  bool live() const {
    return (Le32(properties_ + kFlagsField) & kBroadcastFlag) != 0;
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

  // Packets the header still allows after those walked.
  std::uint64_t PacketsLeft() const {
    if (packetCount_ == 0 || live()) return UINT64_MAX;
    return packetCount_ > joinUnits_ ? packetCount_ - joinUnits_ : 0;
  }

  StreamBytes& bytes_;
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
  std::uint64_t lastEndMs_ = 0;
};

}  // namespace

std::unique_ptr<FormatReader> MakeAsfReader(StreamBytes& bytes) {
  return std::make_unique<AsfReader>(bytes);
}

}  // namespace media
}  // namespace zorva
