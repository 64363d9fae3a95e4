// The one FLV builder of the tests: streams built tag by tag, with an
// onMetaData whose numbers can be patched once the stream is whole, and the
// H.264 and AAC headers of a real encoder, so that readers and the MP4
// writer take them as real.
#ifndef ZORVA_TESTS_SUPPORT_FLV_BUILDER_H_
#define ZORVA_TESTS_SUPPORT_FLV_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "media/flv_format.h"

namespace zorva::test_support {

using Bytes = std::vector<unsigned char>;

inline void PutBe(Bytes& b, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline void SetBe(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b.at(at + i) = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
}
inline std::uint64_t GetBe(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | b.at(at + i);
  return v;
}
inline Bytes Hex(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    b.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return b;
}
// Bytes that differ from sample to sample, so a sample found at the wrong
// offset does not match.
inline Bytes Payload(std::size_t size, unsigned seed) {
  Bytes b;
  b.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    b.push_back(static_cast<unsigned char>(seed * 31 + i * 7 + 1));
  }
  return b;
}

// ---- Building FLV ------------------------------------------------------

// Appends one tag (header, data, PreviousTagSize) to `b`.
inline void PutFlvTag(Bytes& b, unsigned type, std::uint32_t ms, const Bytes& data) {
  b.push_back(static_cast<unsigned char>(type));
  PutBe(b, data.size(), 3);
  PutBe(b, ms & 0xFFFFFF, 3);
  b.push_back(static_cast<unsigned char>(ms >> 24));
  PutBe(b, 0, 3);  // stream id
  b.insert(b.end(), data.begin(), data.end());
  PutBe(b, data.size() + media::flv::kTagHeaderSize, 4);
}

inline void PutAmfName(Bytes& b, const std::string& name) {
  PutBe(b, name.size(), 2);
  b.insert(b.end(), name.begin(), name.end());
}
inline std::uint64_t DoubleBits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// x264's SPS for 320x240, High profile (with its 00 00 03 escapes).
inline const char kSps320x240[] = "6764000dacd94141fb011000000300100000030320f1429960";
inline const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};

// An AVCDecoderConfigurationRecord holding one SPS and one PPS.
inline Bytes AvcRecord(const Bytes& sps, const Bytes& pps = kPps) {
  Bytes r = {1, sps.at(1), sps.at(2), sps.at(3), 0xFF, 0xE1};
  PutBe(r, sps.size(), 2);
  r.insert(r.end(), sps.begin(), sps.end());
  r.push_back(1);
  PutBe(r, pps.size(), 2);
  r.insert(r.end(), pps.begin(), pps.end());
  return r;
}

inline const Bytes kAacLcStereo44k = {0x12, 0x10};  // object 2, rate index 4, 2 channels
// An MPEG-1 Layer III frame header: 128 kbit/s, 44.1 kHz, stereo.
inline const Bytes kMp3Header = {0xFF, 0xFB, 0x90, 0x00};

class Flv {
 public:
  // The file header with `flags` (4: audio, 1: video) and PreviousTagSize0.
  explicit Flv(unsigned flags = 5) {
    bytes_ = {'F', 'L', 'V', 1, static_cast<unsigned char>(flags), 0, 0, 0, 9};
    PutBe(bytes_, 0, 4);  // PreviousTagSize0
  }

  Flv& Tag(unsigned type, std::uint32_t ms, const Bytes& data) {
    tagAt_.push_back(bytes_.size());
    PutFlvTag(bytes_, type, ms, data);
    return *this;
  }
  // An onMetaData of nothing.
  Flv& Script() { return Tag(media::flv::kScriptTag, 0, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', 5}); }
  // An onMetaData ECMA array of `numbers` (name, value) in order that
  // declares `count` entries (0: as many as given; encoders miscount), with
  // a keyframes object of one file position (0) when `keyframes`. Where
  // each value and the name "keyframes" lie is kept for NumberAt, NameAt
  // and SetNumber ("filepositions" is the position's).
  Flv& Metadata(const std::vector<std::pair<std::string, double>>& numbers,
                bool keyframes = false, std::uint32_t count = 0) {
    Bytes d = {0x02};
    PutAmfName(d, "onMetaData");
    d.push_back(0x08);
    PutBe(d, count ? count : numbers.size(), 4);
    const std::size_t base = bytes_.size() + media::flv::kTagHeaderSize;
    for (const auto& [name, value] : numbers) {
      PutAmfName(d, name);
      d.push_back(0x00);
      numberAt_[name] = base + d.size();
      PutBe(d, DoubleBits(value), 8);
    }
    if (keyframes) {
      nameAt_["keyframes"] = base + d.size() + 2;
      PutAmfName(d, "keyframes");
      d.push_back(0x03);
      PutAmfName(d, "filepositions");
      d.push_back(0x0A);
      PutBe(d, 1, 4);
      d.push_back(0x00);
      numberAt_["filepositions"] = base + d.size();
      PutBe(d, DoubleBits(0), 8);
      PutAmfName(d, "");
      d.push_back(0x09);
    }
    PutAmfName(d, "");
    d.push_back(0x09);
    return Tag(media::flv::kScriptTag, 0, d);
  }
  // Rewrites the onMetaData number `name` (the stream's size, known last).
  Flv& SetNumber(const std::string& name, double value) {
    SetBe(bytes_, NumberAt(name), DoubleBits(value), 8);
    return *this;
  }
  std::size_t NumberAt(const std::string& name) const { return numberAt_.at(name); }
  std::size_t NameAt(const std::string& name) const { return nameAt_.at(name); }

  Flv& AvcHeader(std::uint32_t ms, const Bytes& record = AvcRecord(Hex(kSps320x240))) {
    Bytes d = {media::flv::kKeyframe << 4 | media::flv::kAvc, media::flv::kAvcSequenceHeader, 0, 0, 0};
    d.insert(d.end(), record.begin(), record.end());
    return Tag(media::flv::kVideoTag, ms, d);
  }
  Flv& Video(std::uint32_t ms, std::int32_t cts, bool key, const Bytes& frame) {
    Bytes d = {static_cast<unsigned char>((key ? media::flv::kKeyframe : 2u) << 4 | media::flv::kAvc),
               media::flv::kAvcNalUnits};
    PutBe(d, static_cast<std::uint32_t>(cts) & 0xFFFFFF, 3);
    d.insert(d.end(), frame.begin(), frame.end());
    return Tag(media::flv::kVideoTag, ms, d);
  }
  Flv& AacHeader(std::uint32_t ms, const Bytes& config = kAacLcStereo44k) {
    Bytes d = {media::flv::kAac << 4 | 0x0F, media::flv::kAacSequenceHeader};
    d.insert(d.end(), config.begin(), config.end());
    return Tag(media::flv::kAudioTag, ms, d);
  }
  Flv& Aac(std::uint32_t ms, const Bytes& frame) {
    Bytes d = {media::flv::kAac << 4 | 0x0F, media::flv::kAacRaw};
    d.insert(d.end(), frame.begin(), frame.end());
    return Tag(media::flv::kAudioTag, ms, d);
  }
  Flv& Mp3(std::uint32_t ms, const Bytes& frame, unsigned flags = 0x0F) {
    Bytes d = {static_cast<unsigned char>(media::flv::kMp3 << 4 | flags)};
    d.insert(d.end(), frame.begin(), frame.end());
    return Tag(media::flv::kAudioTag, ms, d);
  }

  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t tagAt(std::size_t i) const { return tagAt_.at(i); }

 private:
  Bytes bytes_;
  std::vector<std::size_t> tagAt_;
  std::map<std::string, std::size_t> numberAt_;
  std::map<std::string, std::size_t> nameAt_;
};

}  // namespace zorva::test_support

#endif  // ZORVA_TESTS_SUPPORT_FLV_BUILDER_H_
