// FLV in, MP4 out. The FLV is read tag by tag as its bytes arrive and goes
// out whole, as it came, behind the room kept for the header boxes: `mdat`
// holds the FLV, and the sample tables point at each tag's audio or video
// payload inside it, so the tag headers between them are bytes no sample
// names. The FLV is thus copied in large writes, as a save copies it,
// instead of a write per sample, and only a few numbers per sample stay in
// memory (where, size, decode time, composition offset, keyframe). Finish
// writes `ftyp` and `moov` into the room, a `free` box over the rest, and
// the `mdat` header just before the FLV:
//
//   0      ftyp | moov | free (slack) | mdat header | the FLV ...
//                                     ^ room - mdat header
//
// Checked per tag: its type, stream id 0 and the PreviousTagSize after it
// (as the FLV reader checks them); in the data, every length against the
// tag's own bytes: the AVC record's parameter sets, the SPS fields read
// for the picture size, the AudioSpecificConfig's fields. Left unchecked:
// the H.264 and AAC frames themselves, which go out as they came.
#include "media/mp4_remux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "media/flv_format.h"
#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

using Bytes = std::vector<unsigned char>;

// Every track counts in FLV's milliseconds.
constexpr std::uint32_t kTimescale = 1000;
// The FLV bytes held back until the room is sized.
constexpr std::uint64_t kSizingBytes = 1 << 20;
// A media tag's first bytes, enough for its codec fields and an MP3 frame
// header; the rest of its payload is passed on without being kept.
constexpr std::size_t kTagHeadBytes = 16;
// The room's margin over the extrapolated `moov`: a quarter, and a few KiB
// for a short stream whose first megabyte tells little.
constexpr double kRoomGrowth = 1.25;
constexpr std::uint64_t kRoomMargin = 4096;
// How far ProbeMp4Fit looks for the first audio and video tags.
constexpr std::uint64_t kProbeBytes = 1 << 20;
constexpr int kProbeTags = 512;
// A sample's length when nothing after it tells (a lone sample).
constexpr std::uint32_t kLoneVideoMs = 40;
constexpr std::uint32_t kLoneAudioMs = 23;
constexpr std::uint32_t kLargest32 = 0xFFFFFFFF;

// ---- Texts for the user ---------------------------------------------

// Seconds as a refusal's detail: "12.3".
std::string SecondsDetail(std::uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms / 1e3);
  return text;
}

// The codec's name as a refusal's detail; empty when it fits MP4.
std::optional<std::string> VideoCodecName(unsigned codecId) {
  switch (codecId) {
    case flv::kAvc: return std::nullopt;
    case flv::kSorensonH263: return "flv1";
    case flv::kScreenVideo:
    case flv::kScreenVideo2: return "screen";
    case flv::kVp6:
    case flv::kVp6Alpha: return "VP6";
    default: return "";
  }
}

std::optional<std::string> AudioCodecName(unsigned soundFormat) {
  switch (soundFormat) {
    case flv::kAac:
    case flv::kMp3:
    case flv::kMp38k: return std::nullopt;
    case flv::kPcmPlatform:
    case flv::kPcmLittleEndian: return "PCM";
    case flv::kAdpcm: return "ADPCM";
    case flv::kNellymoser16k:
    case flv::kNellymoser8k:
    case flv::kNellymoser: return "Nellymoser";
    case flv::kG711ALaw:
    case flv::kG711MuLaw: return "G.711";
    case flv::kSpeex: return "Speex";
    default: return "";
  }
}

struct TagHeader {
  unsigned type = 0;
  std::uint32_t dataSize = 0;
  std::uint32_t ms = 0;
};

enum class TagCheck { kGood, kFiltered, kDamaged };

// The one reading of a tag header, for the probe and the remuxer alike.
TagCheck ReadTagHeader(const unsigned char* head, TagHeader* tag) {
  if (head[0] & flv::kFilteredTag) return TagCheck::kFiltered;
  tag->type = head[0] & flv::kTagTypeMask;
  if ((head[0] & ~(flv::kTagTypeMask | flv::kFilteredTag)) != 0 ||
      (tag->type != flv::kAudioTag && tag->type != flv::kVideoTag &&
       tag->type != flv::kScriptTag) ||
      Be24(head + 8) != 0) {
    return TagCheck::kDamaged;
  }
  tag->dataSize = Be24(head + 1);
  tag->ms = Be24(head + 4) | std::uint32_t{head[7]} << 24;
  return TagCheck::kGood;
}

bool ReadFileHeader(const unsigned char* head, std::uint32_t* dataOffset) {
  if (std::memcmp(head, "FLV", 3) != 0 || head[3] != 1) return false;
  *dataOffset = Be32(head + 5);
  return *dataOffset >= flv::kFileHeaderSize;
}

// ---- Reading H.264 and audio headers --------------------------------

// Bits of a buffer, most significant first; every read checks the end.
class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size)
      : data_(data), bits_(std::uint64_t{size} * 8) {}

  bool Bits(int count, std::uint32_t* value) {
    if (static_cast<std::uint64_t>(count) > bits_ - at_) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++at_) {
      v = v << 1 | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1);
    }
    *value = v;
    return true;
  }
  bool Skip(int count) {
    std::uint32_t ignored;
    return Bits(count, &ignored);
  }
  // Exp-Golomb, as H.264 writes its header fields.
  bool Ue(std::uint32_t* value) {
    int zeros = 0;
    for (std::uint32_t bit = 0;;) {
      if (!Bits(1, &bit)) return false;
      if (bit) break;
      if (++zeros > 31) return false;
    }
    std::uint32_t rest;
    if (!Bits(zeros, &rest)) return false;
    *value = static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + rest);
    return true;
  }
  bool Se(std::int64_t* value) {
    std::uint32_t code;
    if (!Ue(&code)) return false;
    *value = code & 1 ? (std::int64_t{code} + 1) / 2 : -(std::int64_t{code} / 2);
    return true;
  }

 private:
  const unsigned char* data_;
  std::uint64_t bits_;
  std::uint64_t at_ = 0;
};

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The SPS without its emulation-prevention bytes (00 00 03 → 00 00).
Bytes RawSps(const unsigned char* nal, std::size_t size) {
  Bytes raw;
  raw.reserve(size);
  int zeros = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    raw.push_back(nal[i]);
  }
  return raw;
}

bool SkipScalingList(BitReader& bits, int entries) {
  std::int64_t last = 8, next = 8;
  for (int j = 0; j < entries; ++j) {
    if (next != 0) {
      std::int64_t delta;
      if (!bits.Se(&delta)) return false;
      next = ((last + delta) % 256 + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return true;
}

// The displayed picture size an SPS NAL unit declares.
std::optional<PictureSize> ReadSpsSize(const unsigned char* nal, std::size_t size) {
  if (size < 4 || (nal[0] & 0x1F) != 7) return std::nullopt;
  const Bytes raw = RawSps(nal + 1, size - 1);
  BitReader bits(raw.data(), raw.size());
  std::uint32_t profile, unused;
  if (!bits.Bits(8, &profile) || !bits.Skip(16) || !bits.Ue(&unused)) {
    return std::nullopt;
  }
  std::uint32_t chromaFormat = 1, separatePlanes = 0;
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: {
      if (!bits.Ue(&chromaFormat) || chromaFormat > 3) return std::nullopt;
      if (chromaFormat == 3 && !bits.Bits(1, &separatePlanes)) return std::nullopt;
      std::uint32_t scaling;
      if (!bits.Ue(&unused) || !bits.Ue(&unused) || !bits.Skip(1) ||
          !bits.Bits(1, &scaling)) {
        return std::nullopt;
      }
      const int lists = chromaFormat != 3 ? 8 : 12;
      for (int i = 0; scaling && i < lists; ++i) {
        std::uint32_t present;
        if (!bits.Bits(1, &present)) return std::nullopt;
        if (present && !SkipScalingList(bits, i < 6 ? 16 : 64)) return std::nullopt;
      }
      break;
    }
    default: break;
  }
  std::uint32_t pocType;
  if (!bits.Ue(&unused) || !bits.Ue(&pocType)) return std::nullopt;
  if (pocType == 0) {
    if (!bits.Ue(&unused)) return std::nullopt;
  } else if (pocType == 1) {
    std::int64_t ignored;
    std::uint32_t cycle;
    if (!bits.Skip(1) || !bits.Se(&ignored) || !bits.Se(&ignored) ||
        !bits.Ue(&cycle) || cycle > 255) {
      return std::nullopt;
    }
    for (std::uint32_t i = 0; i < cycle; ++i) {
      if (!bits.Se(&ignored)) return std::nullopt;
    }
  } else if (pocType != 2) {
    return std::nullopt;
  }
  std::uint32_t widthMbs, heightUnits, frameMbsOnly, cropping;
  if (!bits.Ue(&unused) || !bits.Skip(1) || !bits.Ue(&widthMbs) ||
      !bits.Ue(&heightUnits) || !bits.Bits(1, &frameMbsOnly)) {
    return std::nullopt;
  }
  if (!frameMbsOnly && !bits.Skip(1)) return std::nullopt;
  if (!bits.Skip(1) || !bits.Bits(1, &cropping)) return std::nullopt;
  std::uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  for (int i = 0; cropping && i < 4; ++i) {
    if (!bits.Ue(&crop[i])) return std::nullopt;
  }
  // Cropping counts in chroma samples, and in field pairs when interlaced.
  const std::uint64_t fieldRows = 2 - frameMbsOnly;
  const bool chroma = separatePlanes == 0 && chromaFormat != 0;
  const std::uint64_t cropX = chroma && chromaFormat != 3 ? 2 : 1;
  const std::uint64_t cropY = (chroma && chromaFormat == 1 ? 2 : 1) * fieldRows;
  const std::uint64_t width = (std::uint64_t{widthMbs} + 1) * 16;
  const std::uint64_t height = (std::uint64_t{heightUnits} + 1) * 16 * fieldRows;
  const std::uint64_t cropWidth = cropX * (std::uint64_t{crop[0]} + crop[1]);
  const std::uint64_t cropHeight = cropY * (std::uint64_t{crop[2]} + crop[3]);
  // The sample entry holds 16-bit sizes.
  if (width > 0xFFFF || height > 0xFFFF || cropWidth >= width ||
      cropHeight >= height) {
    return std::nullopt;
  }
  return PictureSize{static_cast<std::uint32_t>(width - cropWidth),
                     static_cast<std::uint32_t>(height - cropHeight)};
}

// Where the first SPS lies in an AVCDecoderConfigurationRecord, after
// checking that every parameter set the record lists lies inside it.
struct FirstSps {
  std::size_t at = 0;
  std::size_t size = 0;
};

std::optional<FirstSps> CheckAvcRecord(const unsigned char* record, std::size_t size) {
  // version, profile, compatibility, level, length size, SPS count
  if (size < 6 || record[0] != 1 || (record[4] & 3) == 2) return std::nullopt;
  FirstSps first;
  std::size_t at = 6;
  auto parameterSets = [&](unsigned count, bool isSps) {
    for (unsigned i = 0; i < count; ++i) {
      if (size - at < 2) return false;
      const std::size_t length = Be16(record + at);
      at += 2;
      if (length == 0 || size - at < length) return false;
      if (isSps && i == 0) first = {at, length};
      at += length;
    }
    return true;
  };
  const unsigned spsCount = record[5] & 0x1F;
  if (spsCount == 0 || !parameterSets(spsCount, true) || size - at < 1) {
    return std::nullopt;
  }
  const unsigned ppsCount = record[at++];
  if (!parameterSets(ppsCount, false)) return std::nullopt;
  return first;
}

struct AudioFormat {
  std::uint32_t sampleRate = 0;  // 0: not known
  std::uint32_t channels = 0;
};

// Sample rate and channels from an AudioSpecificConfig; fields that say
// "elsewhere" (a channel layout element, a reserved rate) are left 0.
std::optional<AudioFormat> ReadAacConfig(const unsigned char* config, std::size_t size) {
  static const std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100,
                                           32000, 24000, 22050, 16000, 12000,
                                           11025, 8000,  7350};
  BitReader bits(config, size);
  std::uint32_t objectType, rateIndex, channels;
  if (!bits.Bits(5, &objectType)) return std::nullopt;
  if (objectType == 31 && !bits.Skip(6)) return std::nullopt;
  if (!bits.Bits(4, &rateIndex)) return std::nullopt;
  AudioFormat format;
  if (rateIndex == 15) {
    if (!bits.Bits(24, &format.sampleRate)) return std::nullopt;
  } else if (rateIndex < 13) {
    format.sampleRate = kRates[rateIndex];
  }
  if (!bits.Bits(4, &channels)) return std::nullopt;
  static const std::uint32_t kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  if (channels < 8) format.channels = kChannels[channels];
  return format;
}

// Sample rate and channels from an MPEG audio frame header; `mpeg1` says
// which object type the stream is.
std::optional<AudioFormat> ReadMp3Header(const unsigned char* frame, std::size_t size,
                                         bool* mpeg1) {
  if (size < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (frame[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const unsigned layer = (frame[1] >> 1) & 3;
  const unsigned rateIndex = (frame[2] >> 2) & 3;
  if (version == 1 || layer == 0 || rateIndex == 3) return std::nullopt;
  static const std::uint32_t kMpeg1Rates[3] = {44100, 48000, 32000};
  const std::uint32_t divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
  AudioFormat format;
  format.sampleRate = kMpeg1Rates[rateIndex] / divisor;
  format.channels = (frame[3] >> 6) == 3 ? 1 : 2;
  *mpeg1 = version == 3;
  return format;
}

// ---- The samples and their tracks ------------------------------------

struct Sample {
  std::uint32_t size = 0;
  std::uint32_t dts = 0;  // FLV time, ms
  std::int32_t cts = 0;   // composition offset, ms
  bool key = false;
};

// A run of consecutive samples of one track in `mdat`.
struct Chunk {
  std::uint64_t at = 0;  // from the start of the samples' bytes
  std::uint32_t samples = 0;
};

enum class AudioCodec { kNone, kAac, kMp3 };

struct Track {
  bool video = false;
  std::vector<Sample> samples;
  std::vector<Chunk> chunks;
  Bytes config;  // the AVC record or the AudioSpecificConfig
  PictureSize picture;
  AudioCodec codec = AudioCodec::kNone;
  AudioFormat audio;
  bool mpeg1 = true;
  std::uint64_t bytes = 0;
  std::uint32_t largestSample = 0;
};

// A track's times, all in ms. FLV times are presentation times on one
// clock shared by the tracks; MP4 media times start at the first decode
// time, so an edit list puts each track back where it was.
struct TrackTimes {
  std::vector<std::uint32_t> durations;  // per sample
  std::int64_t start = 0;       // earliest presentation time (FLV clock)
  std::uint64_t span = 0;       // earliest to latest presentation end
  std::uint64_t mediaDuration = 0;  // sum of durations
  std::int64_t offsetShift = 0;  // added to every composition offset
  std::uint64_t mediaTime = 0;   // the media edit's start
};

std::uint32_t LoneSampleMs(const Track& track) {
  if (track.video) return kLoneVideoMs;
  if (track.audio.sampleRate == 0) return kLoneAudioMs;
  const std::uint32_t frame = track.codec == AudioCodec::kAac ? 1024 : 1152;
  return std::max<std::uint32_t>(1, frame * 1000 / track.audio.sampleRate);
}

TrackTimes TimesOf(const Track& track) {
  TrackTimes times;
  const std::vector<Sample>& samples = track.samples;
  const std::size_t count = samples.size();
  times.durations.resize(count);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    times.durations[i] = samples[i + 1].dts - samples[i].dts;
  }
  const std::uint32_t before = count >= 2 ? times.durations[count - 2] : 0;
  times.durations[count - 1] = before > 0 ? before : LoneSampleMs(track);
  std::int64_t start = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t pts = std::int64_t{samples[i].dts} + samples[i].cts;
    start = std::min(start, pts);
    end = std::max(end, pts + times.durations[i]);
    times.mediaDuration += times.durations[i];
  }
  times.start = start;
  times.span = static_cast<std::uint64_t>(end - start);
  // A media edit cannot start before the first decode time: a track shown
  // before it is decoded has its offsets raised instead.
  const std::int64_t firstDts = samples[0].dts;
  times.offsetShift = start < firstDts ? firstDts - start : 0;
  times.mediaTime = static_cast<std::uint64_t>(start + times.offsetShift - firstDts);
  return times;
}

// ---- Writing boxes ----------------------------------------------------

// Big-endian fields into a growing buffer, boxes sized when closed.
class BoxWriter {
 public:
  std::size_t Open(const char* type) {
    const std::size_t at = bytes_.size();
    U32(0);
    Type(type);
    return at;
  }
  std::size_t OpenFull(const char* type, unsigned version, std::uint32_t flags) {
    const std::size_t at = Open(type);
    U8(version);
    U24(flags);
    return at;
  }
  void Close(std::size_t at) {
    const std::uint64_t size = bytes_.size() - at;
    if (size > kLargest32) tooLarge_ = true;
    Set32(at, static_cast<std::uint32_t>(size));
  }

  void U8(unsigned v) { bytes_.push_back(static_cast<unsigned char>(v)); }
  void U16(std::uint32_t v) { Put(v, 2); }
  void U24(std::uint32_t v) { Put(v, 3); }
  void U32(std::uint32_t v) { Put(v, 4); }
  void U64(std::uint64_t v) { Put(v, 8); }
  void Type(const char* type) { bytes_.insert(bytes_.end(), type, type + 4); }
  void Data(const unsigned char* data, std::size_t size) {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  void Zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  // `count` 32-bit fields, the i-th `get(i)`: a table in one step.
  template <typename Get>
  void U32s(std::size_t count, Get get) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4 * count);
    unsigned char* out = bytes_.data() + at;
    for (std::size_t i = 0; i < count; ++i, out += 4) {
      const std::uint32_t v = get(i);
      out[0] = static_cast<unsigned char>(v >> 24);
      out[1] = static_cast<unsigned char>(v >> 16);
      out[2] = static_cast<unsigned char>(v >> 8);
      out[3] = static_cast<unsigned char>(v);
    }
  }

  Bytes& bytes() { return bytes_; }
  bool tooLarge() const { return tooLarge_; }

 private:
  void Put(std::uint64_t v, int width) {
    unsigned char field[8];
    for (int i = 0; i < width; ++i) {
      field[i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
    }
    bytes_.insert(bytes_.end(), field, field + width);
  }
  void Set32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  }

  Bytes bytes_;
  bool tooLarge_ = false;
};

void WriteMatrix(BoxWriter& box) {
  static const std::uint32_t kUnity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (std::uint32_t v : kUnity) box.U32(v);
}

bool Needs64(std::uint64_t v) { return v > kLargest32; }

void WriteFtyp(BoxWriter& box) {
  const std::size_t at = box.Open("ftyp");
  box.Type("isom");
  box.U32(512);
  for (const char* brand : {"isom", "iso2", "avc1", "mp41"}) box.Type(brand);
  box.Close(at);
}
constexpr std::uint64_t kFtypSize = 32;

// The fields mvhd and mdhd open with: created and modified (unknown),
// the timescale and the duration, 64-bit wide in version 1.
std::size_t OpenTimedBox(BoxWriter& box, const char* type, std::uint64_t duration) {
  const bool wide = Needs64(duration);
  const std::size_t at = box.OpenFull(type, wide ? 1 : 0, 0);
  if (wide) {
    box.U64(0);
    box.U64(0);
    box.U32(kTimescale);
    box.U64(duration);
  } else {
    box.U32(0);
    box.U32(0);
    box.U32(kTimescale);
    box.U32(static_cast<std::uint32_t>(duration));
  }
  return at;
}

void WriteMvhd(BoxWriter& box, std::uint64_t duration, std::uint32_t nextTrack) {
  const std::size_t at = OpenTimedBox(box, "mvhd", duration);
  box.U32(0x00010000);  // rate 1.0
  box.U16(0x0100);      // volume 1.0
  box.Zeros(10);
  WriteMatrix(box);
  box.Zeros(24);
  box.U32(nextTrack);
  box.Close(at);
}

void WriteTkhd(BoxWriter& box, const Track& track, std::uint32_t id,
               std::uint64_t duration) {
  const bool wide = Needs64(duration);
  const std::size_t at = box.OpenFull("tkhd", wide ? 1 : 0, 3);  // enabled, in movie
  if (wide) {
    box.U64(0);
    box.U64(0);
    box.U32(id);
    box.U32(0);
    box.U64(duration);
  } else {
    box.U32(0);
    box.U32(0);
    box.U32(id);
    box.U32(0);
    box.U32(static_cast<std::uint32_t>(duration));
  }
  box.Zeros(8);
  box.U16(0);  // layer
  box.U16(0);  // alternate group
  box.U16(track.video ? 0 : 0x0100);
  box.U16(0);
  WriteMatrix(box);
  box.U32(track.video ? track.picture.width << 16 : 0);
  box.U32(track.video ? track.picture.height << 16 : 0);
  box.Close(at);
}

// An empty edit for a track that starts late, then the track's media.
void WriteEdits(BoxWriter& box, std::uint64_t delay, const TrackTimes& times) {
  const bool wide = Needs64(delay) || Needs64(times.span) ||
                    times.mediaTime > 0x7FFFFFFF;
  const std::size_t edts = box.Open("edts");
  const std::size_t elst = box.OpenFull("elst", wide ? 1 : 0, 0);
  box.U32(delay > 0 ? 2 : 1);
  auto entry = [&](std::uint64_t duration, std::int64_t mediaTime) {
    if (wide) {
      box.U64(duration);
      box.U64(static_cast<std::uint64_t>(mediaTime));
    } else {
      box.U32(static_cast<std::uint32_t>(duration));
      box.U32(static_cast<std::uint32_t>(mediaTime));
    }
    box.U32(0x00010000);  // rate 1
  };
  if (delay > 0) entry(delay, -1);
  entry(times.span, static_cast<std::int64_t>(times.mediaTime));
  box.Close(elst);
  box.Close(edts);
}

void WriteMdhd(BoxWriter& box, std::uint64_t duration) {
  const std::size_t at = OpenTimedBox(box, "mdhd", duration);
  box.U16(0x55C4);  // "und"
  box.U16(0);
  box.Close(at);
}

void WriteHdlr(BoxWriter& box, bool video) {
  const std::size_t at = box.OpenFull("hdlr", 0, 0);
  box.U32(0);
  box.Type(video ? "vide" : "soun");
  box.Zeros(12);
  const char* name = video ? "VideoHandler" : "SoundHandler";
  box.Data(reinterpret_cast<const unsigned char*>(name), std::strlen(name) + 1);
  box.Close(at);
}

void WriteMediaHeader(BoxWriter& box, bool video) {
  if (video) {
    const std::size_t at = box.OpenFull("vmhd", 0, 1);
    box.Zeros(8);  // graphics mode, colour
    box.Close(at);
  } else {
    const std::size_t at = box.OpenFull("smhd", 0, 0);
    box.Zeros(4);  // balance, reserved
    box.Close(at);
  }
  const std::size_t dinf = box.Open("dinf");
  const std::size_t dref = box.OpenFull("dref", 0, 0);
  box.U32(1);
  const std::size_t url = box.OpenFull("url ", 0, 1);  // in this file
  box.Close(url);
  box.Close(dref);
  box.Close(dinf);
}

void WriteAvc1(BoxWriter& box, const Track& track) {
  const std::size_t at = box.Open("avc1");
  box.Zeros(6);
  box.U16(1);  // data reference
  box.Zeros(16);
  box.U16(track.picture.width);
  box.U16(track.picture.height);
  box.U32(0x00480000);  // 72 dpi
  box.U32(0x00480000);
  box.U32(0);
  box.U16(1);  // frames per sample
  box.Zeros(32);  // compressor name
  box.U16(0x0018);
  box.U16(0xFFFF);
  const std::size_t avcC = box.Open("avcC");
  box.Data(track.config.data(), track.config.size());
  box.Close(avcC);
  box.Close(at);
}

// A descriptor's tag and length, the length in 7-bit groups.
void WriteDescriptorHead(BoxWriter& box, unsigned tag, std::size_t length) {
  box.U8(tag);
  for (int shift = 21; shift > 0; shift -= 7) {
    if (length >> shift) box.U8(0x80 | ((length >> shift) & 0x7F));
  }
  box.U8(length & 0x7F);
}

std::size_t DescriptorSize(std::size_t length) {
  std::size_t head = 2;
  for (int shift = 21; shift > 0; shift -= 7) {
    if (length >> shift) ++head;
  }
  return head + length;
}

// Bits per second: the average, and the most in any one second.
struct Bitrates {
  std::uint32_t average = 0;
  std::uint32_t peak = 0;
};

Bitrates BitratesOf(const Track& track, const TrackTimes& times) {
  Bitrates rates;
  if (times.mediaDuration > 0) {
    rates.average = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kLargest32, track.bytes * 8 * 1000 / times.mediaDuration));
  }
  std::uint64_t second = 0, inSecond = 0, peak = 0;
  for (const Sample& sample : track.samples) {
    if (sample.dts / 1000 != second) {
      second = sample.dts / 1000;
      inSecond = 0;
    }
    inSecond += sample.size;
    peak = std::max(peak, inSecond);
  }
  rates.peak = static_cast<std::uint32_t>(std::min<std::uint64_t>(kLargest32, peak * 8));
  rates.peak = std::max(rates.peak, rates.average);
  return rates;
}

void WriteMp4a(BoxWriter& box, const Track& track, std::uint32_t id,
               const TrackTimes& times) {
  const std::size_t at = box.Open("mp4a");
  box.Zeros(6);
  box.U16(1);  // data reference
  box.Zeros(8);
  box.U16(track.audio.channels);
  box.U16(16);
  box.Zeros(4);
  // 16.16 fixed point: rates above 65535 Hz are left to the decoder config.
  box.U32(track.audio.sampleRate <= 0xFFFF ? track.audio.sampleRate << 16 : 0);

  const bool aac = track.codec == AudioCodec::kAac;
  const std::size_t specific = aac ? DescriptorSize(track.config.size()) : 0;
  const std::size_t decoderConfig = 13 + specific;
  const std::size_t slConfig = DescriptorSize(1);
  const std::size_t es = 3 + DescriptorSize(decoderConfig) + slConfig;
  const Bitrates rates = BitratesOf(track, times);
  const std::size_t esds = box.OpenFull("esds", 0, 0);
  WriteDescriptorHead(box, 0x03, es);  // ES_Descriptor
  box.U16(id);
  box.U8(0);
  WriteDescriptorHead(box, 0x04, decoderConfig);
  // AAC; MPEG-1 audio; MPEG-2 (lower rates) audio.
  box.U8(aac ? 0x40 : track.mpeg1 ? 0x6B : 0x69);
  box.U8(0x05 << 2 | 1);  // audio stream
  box.U24(std::min<std::uint32_t>(track.largestSample, 0xFFFFFF));
  box.U32(rates.peak);
  box.U32(rates.average);
  if (aac) {
    WriteDescriptorHead(box, 0x05, track.config.size());
    box.Data(track.config.data(), track.config.size());
  }
  WriteDescriptorHead(box, 0x06, 1);  // SLConfig
  box.U8(2);
  box.Close(esds);
  box.Close(at);
}

// Pairs of (count, value) for runs of equal values.
template <typename Value, typename Get>
std::vector<std::pair<std::uint32_t, Value>> Runs(std::size_t count, Get get) {
  std::vector<std::pair<std::uint32_t, Value>> runs;
  for (std::size_t i = 0; i < count; ++i) {
    const Value v = get(i);
    if (!runs.empty() && runs.back().second == v) {
      ++runs.back().first;
    } else {
      runs.push_back({1, v});
    }
  }
  return runs;
}

void WriteSampleTables(BoxWriter& box, const Track& track, std::uint32_t id,
                       const TrackTimes& times, std::uint64_t mdatData, bool co64) {
  const std::vector<Sample>& samples = track.samples;
  const std::size_t stbl = box.Open("stbl");

  const std::size_t stsd = box.OpenFull("stsd", 0, 0);
  box.U32(1);
  if (track.video) {
    WriteAvc1(box, track);
  } else {
    WriteMp4a(box, track, id, times);
  }
  box.Close(stsd);

  const auto durations = Runs<std::uint32_t>(
      samples.size(), [&](std::size_t i) { return times.durations[i]; });
  const std::size_t stts = box.OpenFull("stts", 0, 0);
  box.U32(static_cast<std::uint32_t>(durations.size()));
  for (const auto& run : durations) {
    box.U32(run.first);
    box.U32(run.second);
  }
  box.Close(stts);

  const auto offsets = Runs<std::int64_t>(samples.size(), [&](std::size_t i) {
    return std::int64_t{samples[i].cts} + times.offsetShift;
  });
  const bool anyOffset = std::any_of(offsets.begin(), offsets.end(),
                                     [](const auto& run) { return run.second != 0; });
  if (anyOffset) {
    const bool negative = std::any_of(offsets.begin(), offsets.end(),
                                      [](const auto& run) { return run.second < 0; });
    const std::size_t ctts = box.OpenFull("ctts", negative ? 1 : 0, 0);
    box.U32(static_cast<std::uint32_t>(offsets.size()));
    box.U32s(2 * offsets.size(), [&](std::size_t i) {
      const auto& run = offsets[i / 2];
      return i % 2 == 0 ? run.first : static_cast<std::uint32_t>(run.second);
    });
    box.Close(ctts);
  }

  const std::size_t keys = static_cast<std::size_t>(std::count_if(
      samples.begin(), samples.end(), [](const Sample& s) { return s.key; }));
  if (keys != samples.size()) {
    const std::size_t stss = box.OpenFull("stss", 0, 0);
    box.U32(static_cast<std::uint32_t>(keys));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].key) box.U32(static_cast<std::uint32_t>(i + 1));
    }
    box.Close(stss);
  }

  const auto chunkRuns = Runs<std::uint32_t>(
      track.chunks.size(), [&](std::size_t i) { return track.chunks[i].samples; });
  const std::size_t stsc = box.OpenFull("stsc", 0, 0);
  box.U32(static_cast<std::uint32_t>(chunkRuns.size()));
  std::uint32_t firstChunk = 1;
  for (const auto& run : chunkRuns) {
    box.U32(firstChunk);
    box.U32(run.second);
    box.U32(1);  // sample entry
    firstChunk += run.first;
  }
  box.Close(stsc);

  const bool sameSize = std::all_of(samples.begin(), samples.end(), [&](const Sample& s) {
    return s.size == samples[0].size;
  });
  const std::size_t stsz = box.OpenFull("stsz", 0, 0);
  box.U32(sameSize ? samples[0].size : 0);
  box.U32(static_cast<std::uint32_t>(samples.size()));
  if (!sameSize) box.U32s(samples.size(), [&](std::size_t i) { return samples[i].size; });
  box.Close(stsz);

  const std::size_t stco = box.OpenFull(co64 ? "co64" : "stco", 0, 0);
  box.U32(static_cast<std::uint32_t>(track.chunks.size()));
  if (co64) {
    for (const Chunk& chunk : track.chunks) box.U64(mdatData + chunk.at);
  } else {
    box.U32s(track.chunks.size(), [&](std::size_t i) {
      return static_cast<std::uint32_t>(mdatData + track.chunks[i].at);
    });
  }
  box.Close(stco);

  box.Close(stbl);
}

// The tracks that hold samples, in track-id order: video first.
std::vector<const Track*> TracksWithSamples(const Track& video, const Track& audio) {
  std::vector<const Track*> tracks;
  for (const Track* track : {&video, &audio}) {
    if (!track->samples.empty()) tracks.push_back(track);
  }
  return tracks;
}

// `moov` for samples whose bytes start at `mdatData` in the file.
// `origin` is the FLV time the file starts at: its first tag's.
Bytes BuildMoov(const Track& video, const Track& audio, std::uint64_t mdatData,
                bool co64, std::int64_t origin, double* seconds) {
  const std::vector<const Track*> tracks = TracksWithSamples(video, audio);
  std::vector<TrackTimes> times;
  // The FLV's own clock: a track that starts after the first tag keeps its
  // delay; only a frame shown before it moves the start back.
  std::int64_t zero = origin;
  for (const Track* track : tracks) {
    times.push_back(TimesOf(*track));
    zero = std::min(zero, times.back().start);
  }
  std::uint64_t movieDuration = 0;
  for (const TrackTimes& t : times) {
    movieDuration = std::max(movieDuration, static_cast<std::uint64_t>(t.start - zero) + t.span);
  }
  if (seconds) *seconds = movieDuration / 1e3;

  BoxWriter box;
  // Each sample takes at most 28 bytes of tables: one allocation, not a
  // dozen that copy the ones before.
  box.bytes().reserve(4096 + 28 * (video.samples.size() + audio.samples.size()));
  const std::size_t moov = box.Open("moov");
  WriteMvhd(box, movieDuration, static_cast<std::uint32_t>(tracks.size() + 1));
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const Track& track = *tracks[i];
    const TrackTimes& t = times[i];
    const std::uint32_t id = static_cast<std::uint32_t>(i + 1);
    const std::uint64_t delay = static_cast<std::uint64_t>(t.start - zero);
    const std::size_t trak = box.Open("trak");
    WriteTkhd(box, track, id, delay + t.span);
    WriteEdits(box, delay, t);
    const std::size_t mdia = box.Open("mdia");
    WriteMdhd(box, t.mediaDuration);
    WriteHdlr(box, track.video);
    const std::size_t minf = box.Open("minf");
    WriteMediaHeader(box, track.video);
    WriteSampleTables(box, track, id, t, mdatData, co64);
    box.Close(minf);
    box.Close(mdia);
    box.Close(trak);
  }
  box.Close(moov);
  if (box.tooLarge()) return {};
  return std::move(box.bytes());
}

std::uint64_t ChunkCount(const Track& video, const Track& audio) {
  return video.chunks.size() + audio.chunks.size();
}

std::uint64_t LastChunkAt(const Track& video, const Track& audio) {
  std::uint64_t last = 0;
  for (const Track* track : {&video, &audio}) {
    if (!track->chunks.empty()) last = std::max(last, track->chunks.back().at);
  }
  return last;
}

std::uint64_t MdatHeaderSize(std::uint64_t dataBytes) {
  return dataBytes > kLargest32 - 8 ? 16 : 8;
}

// A `free` box fills any slack of 8 bytes or more.
bool SlackFits(std::uint64_t room, std::uint64_t need) {
  return room >= need && (room == need || room - need >= 8);
}

}  // namespace

// ---- The remuxer ------------------------------------------------------

class FlvToMp4::Impl {
 public:
  Impl(std::uint64_t flvBytes, Mp4Output output, std::optional<std::uint64_t> room)
      : flvBytes_(flvBytes), output_(std::move(output)), room_(room) {
    video_.video = true;
  }

  bool Write(const unsigned char* data, std::size_t size) {
    if (!Read(data, size)) return false;
    // The FLV goes out as it came: `mdat` holds it whole.
    if (!roomWritten_) {
      held_.insert(held_.end(), data, data + size);
      return true;
    }
    return Append(data, size);
  }

  bool Observe(const unsigned char* data, std::size_t size) {
    if (size == 0) return !outcome_;  // nothing follows it: no room yet
    if (!Read(data, size)) return false;
    // The caller appends these bytes next: the room must lie before them,
    // sized as Write would size it, so both give the same file.
    if (!roomWritten_) {
      if (room_) return WriteRoom();
      return read_ >= flvBytes_ ? ExactRoom() : SizeRoom();
    }
    return true;
  }

 private:
  // Walks the next bytes of the FLV.
  bool Read(const unsigned char* data, std::size_t size) {
    // A second attempt knows its room from the start.
    if (!outcome_ && room_ && !roomWritten_ && !WriteRoom()) return false;
    while (!outcome_ && size > 0) {
      if (step_ == Step::kSkipToTags) {
        const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(size, skipLeft_));
        Advance(&data, &size, skip);
        skipLeft_ -= skip;
        if (skipLeft_ == 0) Expect(Step::kFirstPreviousSize, flv::kPreviousTagSizeSize);
        continue;
      }
      if (step_ == Step::kTagBody) {
        TakeBody(&data, &size);
        continue;
      }
      if (field_.empty() && size >= need_) {
        // The whole field is here: read where it lies, the common case.
        const unsigned char* field = data;
        Advance(&data, &size, need_);
        TakeStep(field);
        continue;
      }
      const std::size_t take = std::min(size, need_ - field_.size());
      field_.insert(field_.end(), data, data + take);
      Advance(&data, &size, take);
      if (field_.size() == need_) TakeStep(field_.data());
    }
    return !outcome_;
  }

 public:

  Outcome Finish() {
    if (outcome_) return *outcome_;
    if (video_.samples.empty()) {
      Refuse(Mp4Problem::kNoH264Video);
      return *outcome_;
    }
    const std::uint64_t dataBytes = read_;
    const std::uint64_t mdatHeader = MdatHeaderSize(dataBytes);
    if (!room_ && !ExactRoom()) return *outcome_;
    const std::uint64_t room = *room_;
    const bool co64 = !OffsetsFit32(room);
    double seconds = 0;
    const Bytes moov = BuildMoov(video_, audio_, room, co64, Origin(), &seconds);
    if (moov.empty()) {
      Refuse(Mp4Problem::kIndexTooLarge);
      return *outcome_;
    }
    const std::uint64_t need = kFtypSize + moov.size() + mdatHeader;
    if (!SlackFits(room, need)) {
      roomNeeded_ = LeastRoom(need, co64);
      outcome_ = Outcome::kRoomTooSmall;
      return *outcome_;
    }

    BoxWriter head;
    WriteFtyp(head);
    head.Data(moov.data(), moov.size());
    const std::uint64_t slack = room - head.bytes().size() - mdatHeader;
    if (slack > kLargest32) {
      head.U32(1);
      head.Type("free");
      head.U64(slack);
    } else if (slack > 0) {
      head.U32(static_cast<std::uint32_t>(slack));
      head.Type("free");
    }
    BoxWriter mdat;
    if (mdatHeader == 16) {
      mdat.U32(1);
      mdat.Type("mdat");
      mdat.U64(mdatHeader + dataBytes);
    } else {
      mdat.U32(static_cast<std::uint32_t>(mdatHeader + dataBytes));
      mdat.Type("mdat");
    }
    if (!output_.overwrite(0, head.bytes().data(), head.bytes().size()) ||
        !output_.overwrite(room - mdatHeader, mdat.bytes().data(), mdat.bytes().size())) {
      outcome_ = Outcome::kWriteFailed;
      return *outcome_;
    }
    bytesWritten_ = room + dataBytes;
    seconds_ = seconds;
    outcome_ = Outcome::kWritten;
    return *outcome_;
  }

  const std::string& whyNot() const { return whyNot_; }
  const Mp4Refusal& refusal() const { return refusal_; }
  std::uint64_t roomNeeded() const { return roomNeeded_; }
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  std::optional<double> seconds() const { return seconds_; }

 private:
  enum class Step { kFileHeader, kSkipToTags, kFirstPreviousSize, kTagHeader, kTagBody, kPreviousTagSize };

  // Keeps the body bytes the tag's kind needs (all of an AVC or AAC
  // sequence header, the first few of any other) and steps over the rest.
  void TakeBody(const unsigned char** data, std::size_t* size) {
    std::size_t keep = std::min<std::size_t>(tag_.dataSize, kTagHeadBytes);
    if (body_.size() >= 2) {
      const bool avcHeader = tag_.type == flv::kVideoTag &&
                             (body_[0] & 0x0F) == flv::kAvc &&
                             body_[1] == flv::kAvcSequenceHeader;
      const bool aacHeader = tag_.type == flv::kAudioTag &&
                             (body_[0] >> 4) == flv::kAac &&
                             body_[1] == flv::kAacSequenceHeader;
      if (avcHeader || aacHeader) keep = tag_.dataSize;
    }
    if (body_.size() < keep) {
      const std::size_t take = std::min(*size, keep - body_.size());
      body_.insert(body_.end(), *data, *data + take);
      bodySeen_ += take;
      Advance(data, size, take);
    } else {
      const std::size_t skip = static_cast<std::size_t>(
          std::min<std::uint64_t>(*size, tag_.dataSize - bodySeen_));
      bodySeen_ += skip;
      Advance(data, size, skip);
    }
    if (bodySeen_ == tag_.dataSize) TakeStep(nullptr);
  }

  void Advance(const unsigned char** data, std::size_t* size, std::size_t count) {
    *data += count;
    *size -= count;
    read_ += count;
  }

  void Expect(Step step, std::size_t bytes) {
    step_ = step;
    need_ = bytes;
    field_.clear();
    if (step == Step::kTagHeader) tagAt_ = read_;
  }

  bool Refuse(Mp4Problem problem, std::string detail = std::string()) {
    outcome_ = Outcome::kNotMp4;
    refusal_ = {problem, std::move(detail)};
    whyNot_ = Mp4RefusalText(refusal_);
    return false;
  }
  // At the current tag, or at the current tag's time.
  bool RefuseAtTag(Mp4Problem problem) { return Refuse(problem, std::to_string(tagAt_)); }
  bool RefuseAtTime(Mp4Problem problem) { return Refuse(problem, SecondsDetail(tag_.ms)); }
  bool Damaged() { return RefuseAtTag(Mp4Problem::kDamagedTag); }

  // The field or body the current step waited for is whole.
  // `field`: the need_ bytes the step waited for (none for a body).
  void TakeStep(const unsigned char* field) {
    switch (step_) {
      case Step::kFileHeader: {
        std::uint32_t dataOffset;
        if (!ReadFileHeader(field, &dataOffset)) {
          Refuse(Mp4Problem::kNotFlv);
          return;
        }
        skipLeft_ = dataOffset - flv::kFileHeaderSize;
        if (skipLeft_ > 0) {
          step_ = Step::kSkipToTags;
        } else {
          Expect(Step::kFirstPreviousSize, flv::kPreviousTagSizeSize);
        }
        return;
      }
      case Step::kFirstPreviousSize:
        Expect(Step::kTagHeader, flv::kTagHeaderSize);
        return;
      case Step::kTagHeader:
        switch (ReadTagHeader(field, &tag_)) {
          case TagCheck::kFiltered:
            RefuseAtTag(Mp4Problem::kEncrypted);
            return;
          case TagCheck::kDamaged:
            Damaged();
            return;
          case TagCheck::kGood: break;
        }
        body_.clear();
        bodySeen_ = 0;
        if (tag_.dataSize > 0) {
          step_ = Step::kTagBody;
          need_ = tag_.dataSize;
        } else {
          Expect(Step::kPreviousTagSize, flv::kPreviousTagSizeSize);
        }
        return;
      case Step::kTagBody:
        Expect(Step::kPreviousTagSize, flv::kPreviousTagSizeSize);
        return;
      case Step::kPreviousTagSize:
        if (Be32(field) != tag_.dataSize + flv::kTagHeaderSize) {
          Damaged();
          return;
        }
        if (!firstTagMs_) firstTagMs_ = tag_.ms;
        if (!TakeTag()) return;
        if (!room_ && read_ >= kSizingBytes && !SizeRoom()) return;
        Expect(Step::kTagHeader, flv::kTagHeaderSize);
        return;
      case Step::kSkipToTags: return;
    }
  }

  bool TakeTag() {
    if (body_.empty()) return true;
    if (tag_.type == flv::kVideoTag) return TakeVideo();
    if (tag_.type == flv::kAudioTag) return TakeAudio();
    return true;  // script data has no place in MP4
  }

  bool TakeVideo() {
    const unsigned frameType = body_[0] >> 4;
    if (frameType == flv::kInfoFrame) return true;
    if (std::optional<std::string> codec = VideoCodecName(body_[0] & 0x0F)) {
      return Refuse(Mp4Problem::kVideoCodec, *codec);
    }
    if (body_.size() < 2) return RefuseAtTag(Mp4Problem::kVideoTagCutShort);
    const unsigned packetType = body_[1];
    if (packetType == flv::kAvcEndOfSequence) return true;
    if (packetType > flv::kAvcEndOfSequence) return Damaged();
    if (body_.size() < flv::kAvcDataStart) {
      return packetType == flv::kAvcSequenceHeader
                 ? Refuse(Mp4Problem::kAvcHeaderCutShort)
                 : RefuseAtTag(Mp4Problem::kVideoTagCutShort);
    }
    const unsigned char* data = body_.data() + flv::kAvcDataStart;
    // A sequence header is kept whole; of a picture, only its first bytes.
    const std::size_t size = tag_.dataSize - flv::kAvcDataStart;
    if (packetType == flv::kAvcSequenceHeader) {
      const std::optional<FirstSps> sps = CheckAvcRecord(data, size);
      if (!sps) return Refuse(Mp4Problem::kAvcHeaderCutShort);
      if (!video_.config.empty()) {
        if (video_.config.size() == size && std::equal(data, data + size, video_.config.begin())) {
          return true;
        }
        return RefuseAtTime(Mp4Problem::kAvcChanges);
      }
      const std::optional<PictureSize> picture = ReadSpsSize(data + sps->at, sps->size);
      if (!picture) return Refuse(Mp4Problem::kAvcHeaderUnreadable);
      video_.config.assign(data, data + size);
      video_.picture = *picture;
      return true;
    }
    if (video_.config.empty()) {
      return Refuse(Mp4Problem::kVideoBeforeHeader);
    }
    if (size == 0) return true;
    // A signed 24-bit composition time.
    std::int32_t cts = static_cast<std::int32_t>(Be24(body_.data() + 2));
    if (cts & 0x800000) cts -= 0x1000000;
    return TakeSample(video_, cts, frameType == flv::kKeyframe, flv::kAvcDataStart, size);
  }

  bool TakeAudio() {
    const unsigned soundFormat = body_[0] >> 4;
    if (std::optional<std::string> codec = AudioCodecName(soundFormat)) {
      return Refuse(Mp4Problem::kAudioCodec, *codec);
    }
    const AudioCodec codec = soundFormat == flv::kAac ? AudioCodec::kAac : AudioCodec::kMp3;
    if (audio_.codec != AudioCodec::kNone && audio_.codec != codec) {
      return RefuseAtTime(Mp4Problem::kAudioCodecChanges);
    }
    if (audio_.codec == AudioCodec::kNone) {
      audio_.codec = codec;
      // The tag's own flags, until the stream's headers say better.
      audio_.audio.sampleRate = flv::kSoundRates[(body_[0] >> 2) & 3];
      audio_.audio.channels = body_[0] & 1 ? 2 : 1;
    }
    if (codec == AudioCodec::kMp3) {
      const unsigned char* data = body_.data() + flv::kMp3DataStart;
      const std::size_t size = tag_.dataSize - flv::kMp3DataStart;
      if (size == 0) return true;
      if (audio_.samples.empty()) {
        // The frame header lies in the bytes kept.
        if (auto format = ReadMp3Header(data, body_.size() - flv::kMp3DataStart,
                                        &audio_.mpeg1)) {
          audio_.audio = *format;
        }
      }
      return TakeSample(audio_, 0, true, flv::kMp3DataStart, size);
    }
    if (body_.size() < flv::kAacDataStart) return RefuseAtTag(Mp4Problem::kAudioTagCutShort);
    const unsigned packetType = body_[1];
    const unsigned char* data = body_.data() + flv::kAacDataStart;
    const std::size_t size = tag_.dataSize - flv::kAacDataStart;
    if (packetType == flv::kAacSequenceHeader) {
      if (size == 0) return Refuse(Mp4Problem::kAacHeaderEmpty);
      const std::optional<AudioFormat> format = size >= 2 ? ReadAacConfig(data, size) : std::nullopt;
      if (!format) return Refuse(Mp4Problem::kAacHeaderCutShort);
      if (!audio_.config.empty()) {
        if (audio_.config.size() == size && std::equal(data, data + size, audio_.config.begin())) {
          return true;
        }
        return RefuseAtTime(Mp4Problem::kAacChanges);
      }
      audio_.config.assign(data, data + size);
      if (format->sampleRate) audio_.audio.sampleRate = format->sampleRate;
      if (format->channels) audio_.audio.channels = format->channels;
      return true;
    }
    if (packetType != flv::kAacRaw) return Damaged();
    if (audio_.config.empty()) {
      return Refuse(Mp4Problem::kAacBeforeHeader);
    }
    if (size == 0) return true;
    return TakeSample(audio_, 0, true, flv::kAacDataStart, size);
  }

  // The sample whose bytes are the current tag's body from `start` on.
  bool TakeSample(Track& track, std::int32_t cts, bool key, std::size_t start,
                  std::size_t size) {
    if (!track.samples.empty() && tag_.ms < track.samples.back().dts) {
      return RefuseAtTime(track.video ? Mp4Problem::kVideoTimesGoBack
                                      : Mp4Problem::kAudioTimesGoBack);
    }
    track.samples.push_back({static_cast<std::uint32_t>(size), tag_.ms, cts, key});
    // Tag headers lie between any two samples in `mdat`: a chunk each.
    track.chunks.push_back({tagAt_ + flv::kTagHeaderSize + start, 1});
    track.bytes += size;
    track.largestSample = std::max(track.largestSample, static_cast<std::uint32_t>(size));
    return true;
  }

  bool OffsetsFit32(std::uint64_t room) const {
    return room + LastChunkAt(video_, audio_) <= kLargest32;
  }

  // The least room for an index of `need` bytes (ftyp to the mdat header)
  // built with or without 64-bit offsets: where the samples lie changes no
  // box's size, so one build tells both.
  std::uint64_t LeastRoom(std::uint64_t need, bool co64) const {
    const std::uint64_t offsets = 4 * ChunkCount(video_, audio_);
    const std::uint64_t need32 = co64 ? need - offsets : need;
    return OffsetsFit32(need32) ? need32 : need32 + offsets;
  }

  // The room of the whole FLV's index, once all of it was read.
  bool ExactRoom() {
    const Bytes sized = BuildMoov(video_, audio_, 0, false, Origin(), nullptr);
    if (sized.empty()) return Refuse(Mp4Problem::kIndexTooLarge);
    room_ = LeastRoom(kFtypSize + sized.size() + MdatHeaderSize(read_), false);
    return WriteRoom();
  }

  // Sizes the room from the samples of the first megabyte: their `moov`,
  // grown in proportion to the whole FLV, with a margin.
  bool SizeRoom() {
    const std::uint64_t flvBytes = std::max(flvBytes_, read_);
    const bool co64 = flvBytes > kLargest32 / 2;
    const Bytes moov = BuildMoov(video_, audio_, 0, co64, Origin(), nullptr);
    const double grown = static_cast<double>(moov.size()) * (static_cast<double>(flvBytes) / read_);
    // No sample takes more index than four times its tag's bytes: a bound
    // for a first megabyte that tells little.
    const double bound = 4.0 * static_cast<double>(flvBytes);
    room_ = kFtypSize + static_cast<std::uint64_t>(std::min(grown * kRoomGrowth, bound)) +
            kRoomMargin + 16;
    return WriteRoom();
  }

  // Zeros over the room, then the samples held while it was sized.
  bool WriteRoom() {
    // Made when needed: a zeroed array in the program would add its size
    // to the Windows program.
    const Bytes zeros(static_cast<std::size_t>(std::min<std::uint64_t>(*room_, 64 * 1024)));
    for (std::uint64_t left = *room_; left > 0;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      if (!Append(zeros.data(), piece)) return false;
      left -= piece;
    }
    roomWritten_ = true;
    Bytes held;
    held.swap(held_);
    return held.empty() || Append(held.data(), held.size());
  }

  bool Append(const unsigned char* data, std::size_t size) {
    if (output_.append(data, size)) return true;
    outcome_ = Outcome::kWriteFailed;
    whyNot_.clear();
    refusal_ = {};
    return false;
  }

  std::uint64_t flvBytes_;
  Mp4Output output_;
  std::optional<std::uint64_t> room_;
  bool roomWritten_ = false;

  // Reading the FLV.
  Step step_ = Step::kFileHeader;
  std::size_t need_ = flv::kFileHeaderSize;
  std::uint64_t skipLeft_ = 0;
  std::uint64_t read_ = 0;   // FLV bytes taken
  std::uint64_t tagAt_ = 0;  // where the current tag starts
  TagHeader tag_;
  Bytes field_;
  Bytes body_;  // the first bytes of the tag's body (TakeBody)
  // FLV times count from the first tag, which the format puts at 0; a
  // stream cut from a longer one starts where its first tag does.
  std::optional<std::uint32_t> firstTagMs_;
  std::int64_t Origin() const { return firstTagMs_.value_or(0); }
  std::uint64_t bodySeen_ = 0;

  Track video_;
  Track audio_;
  Bytes held_;  // the FLV's first bytes, waiting for the room to be sized

  std::optional<Outcome> outcome_;
  std::string whyNot_;
  Mp4Refusal refusal_;
  std::uint64_t roomNeeded_ = 0;
  std::uint64_t bytesWritten_ = 0;
  std::optional<double> seconds_;
};

FlvToMp4::FlvToMp4(std::uint64_t flvBytes, Mp4Output output,
                   std::optional<std::uint64_t> room)
    : impl_(std::make_unique<Impl>(flvBytes, std::move(output), room)) {}
FlvToMp4::~FlvToMp4() = default;

bool FlvToMp4::Write(const unsigned char* data, std::size_t size) {
  return impl_->Write(data, size);
}
bool FlvToMp4::Observe(const unsigned char* data, std::size_t size) {
  return impl_->Observe(data, size);
}
FlvToMp4::Outcome FlvToMp4::Finish() { return impl_->Finish(); }
const std::string& FlvToMp4::whyNot() const { return impl_->whyNot(); }
const Mp4Refusal& FlvToMp4::refusal() const { return impl_->refusal(); }
std::uint64_t FlvToMp4::roomNeeded() const { return impl_->roomNeeded(); }
std::uint64_t FlvToMp4::bytesWritten() const { return impl_->bytesWritten(); }
std::optional<double> FlvToMp4::seconds() const { return impl_->seconds(); }

// ---- Refusals in words ----------------------------------------------

std::string Mp4RefusalText(const Mp4Refusal& refusal) {
  const std::string& detail = refusal.detail;
  auto codec = [&](const char* kind) {
    return (detail.empty() ? std::string("this ") + kind + " codec"
                           : detail + " " + kind) +
           " has no MP4 form that players accept";
  };
  switch (refusal.problem) {
    case Mp4Problem::kNone: return std::string();
    case Mp4Problem::kNotFlv: return "only FLV with H.264 video can be written as MP4";
    case Mp4Problem::kNoH264Video: return "it holds no H.264 video";
    case Mp4Problem::kVideoCodec: return codec("video");
    case Mp4Problem::kAudioCodec: return codec("audio");
    case Mp4Problem::kEncrypted:
      return detail.empty() ? "its tags are encrypted"
                            : "its tag at byte " + detail + " is encrypted";
    case Mp4Problem::kDamagedTag: return "its tag at byte " + detail + " is damaged";
    case Mp4Problem::kVideoTagCutShort:
      return "its video tag at byte " + detail + " is cut short";
    case Mp4Problem::kAudioTagCutShort:
      return "its audio tag at byte " + detail + " is cut short";
    case Mp4Problem::kAvcHeaderCutShort: return "its H.264 sequence header is cut short";
    case Mp4Problem::kAvcHeaderUnreadable:
      return "its H.264 sequence header cannot be read";
    case Mp4Problem::kAvcChanges: return "the H.264 parameters change at " + detail + " s";
    case Mp4Problem::kVideoBeforeHeader:
      return "its video starts before its H.264 sequence header";
    case Mp4Problem::kAudioCodecChanges: return "its audio codec changes at " + detail + " s";
    case Mp4Problem::kAacHeaderEmpty: return "its AAC sequence header is empty";
    case Mp4Problem::kAacHeaderCutShort: return "its AAC sequence header is cut short";
    case Mp4Problem::kAacChanges: return "the AAC parameters change at " + detail + " s";
    case Mp4Problem::kAacBeforeHeader:
      return "its AAC audio starts before its AAC sequence header";
    case Mp4Problem::kVideoTimesGoBack: return "its video times go back at " + detail + " s";
    case Mp4Problem::kAudioTimesGoBack: return "its audio times go back at " + detail + " s";
    case Mp4Problem::kIndexTooLarge: return "its index is too large for MP4";
    case Mp4Problem::kNoTags: return "the stream holds no tag";
  }
  return std::string();
}

// ---- Probing ----------------------------------------------------------

Mp4Fit ProbeMp4Fit(const MediaPieces& stream) {
  StreamBytes bytes(stream);
  Mp4Fit fit;
  unsigned char head[flv::kFileHeaderSize];
  std::uint32_t dataOffset;
  auto refuse = [&fit](Mp4Problem problem, std::string detail) {
    fit.refusal = {problem, std::move(detail)};
    fit.whyNot = Mp4RefusalText(fit.refusal);
    return fit;
  };
  if (!bytes.Read(0, sizeof head, head) || !ReadFileHeader(head, &dataOffset)) {
    return refuse(Mp4Problem::kNotFlv, "");
  }
  std::optional<unsigned> videoCodec, audioFormat;
  std::uint64_t at = std::uint64_t{dataOffset} + flv::kPreviousTagSizeSize;
  for (int tags = 0; tags < kProbeTags && at < kProbeBytes && !(videoCodec && audioFormat);
       ++tags) {
    unsigned char tagHead[flv::kTagHeaderSize];
    TagHeader tag;
    if (!bytes.Read(at, sizeof tagHead, tagHead)) break;
    const TagCheck check = ReadTagHeader(tagHead, &tag);
    if (check == TagCheck::kFiltered) return refuse(Mp4Problem::kEncrypted, "");
    unsigned char previous[flv::kPreviousTagSizeSize];
    const std::uint64_t dataAt = at + flv::kTagHeaderSize;
    if (check != TagCheck::kGood ||
        !bytes.Read(dataAt + tag.dataSize, sizeof previous, previous) ||
        Be32(previous) != tag.dataSize + flv::kTagHeaderSize) {
      break;
    }
    unsigned char first = 0;
    if (tag.dataSize > 0 && bytes.Read(dataAt, 1, &first)) {
      if (tag.type == flv::kVideoTag && !videoCodec && (first >> 4) != flv::kInfoFrame) {
        videoCodec = first & 0x0F;
      } else if (tag.type == flv::kAudioTag && !audioFormat) {
        audioFormat = first >> 4;
      }
    }
    at = dataAt + tag.dataSize + flv::kPreviousTagSizeSize;
  }
  if (!videoCodec) return refuse(Mp4Problem::kNoH264Video, "");
  if (std::optional<std::string> codec = VideoCodecName(*videoCodec)) {
    return refuse(Mp4Problem::kVideoCodec, *codec);
  }
  if (audioFormat) {
    if (std::optional<std::string> codec = AudioCodecName(*audioFormat)) {
      return refuse(Mp4Problem::kAudioCodec, *codec);
    }
  }
  fit.fits = true;
  return fit;
}

// ---- In memory --------------------------------------------------------

std::optional<std::vector<unsigned char>> FlvToMp4Bytes(const unsigned char* flv,
                                                        std::size_t size,
                                                        std::string* whyNot) {
  Bytes out;
  Mp4Output output;
  output.append = [&out](const unsigned char* data, std::size_t count) {
    out.insert(out.end(), data, data + count);
    return true;
  };
  output.overwrite = [&out](std::uint64_t offset, const unsigned char* data,
                            std::size_t count) {
    if (offset > out.size() || count > out.size() - offset) return false;
    std::copy(data, data + count, out.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  };
  std::optional<std::uint64_t> room;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.clear();
    FlvToMp4 remux(size, output, room);
    remux.Write(flv, size);
    switch (remux.Finish()) {
      case FlvToMp4::Outcome::kWritten: return out;
      case FlvToMp4::Outcome::kRoomTooSmall:
        room = remux.roomNeeded();
        continue;
      case FlvToMp4::Outcome::kNotMp4:
        if (whyNot) *whyNot = remux.whyNot();
        return std::nullopt;
      case FlvToMp4::Outcome::kWriteFailed: break;
    }
    break;
  }
  if (whyNot) whyNot->clear();
  return std::nullopt;
}

}  // namespace media
}  // namespace zorva
