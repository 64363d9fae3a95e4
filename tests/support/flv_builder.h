// FLV streams built tag by tag for tests, with the H.264 and AAC headers
// of a real encoder, so that readers and the MP4 writer take them as real.
#ifndef ZORVA_TESTS_SUPPORT_FLV_BUILDER_H_
#define ZORVA_TESTS_SUPPORT_FLV_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/flv_format.h"

namespace zorva::testing {

using Bytes = std::vector<unsigned char>;

inline void PutBe(Bytes& b, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(value >> (8 * i)));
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
  Flv() {
    bytes_ = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9};
    PutBe(bytes_, 0, 4);  // PreviousTagSize0
  }

  Flv& Tag(unsigned type, std::uint32_t ms, const Bytes& data) {
    tagAt_.push_back(bytes_.size());
    bytes_.push_back(static_cast<unsigned char>(type));
    PutBe(bytes_, data.size(), 3);
    PutBe(bytes_, ms & 0xFFFFFF, 3);
    bytes_.push_back(static_cast<unsigned char>(ms >> 24));
    PutBe(bytes_, 0, 3);  // stream id
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    PutBe(bytes_, data.size() + media::flv::kTagHeaderSize, 4);
    return *this;
  }
  Flv& Script() { return Tag(media::flv::kScriptTag, 0, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', 5}); }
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
  std::size_t tagAt(std::size_t i) const { return tagAt_.at(i); }

 private:
  Bytes bytes_;
  std::vector<std::size_t> tagAt_;
};

}  // namespace zorva::testing

#endif  // ZORVA_TESTS_SUPPORT_FLV_BUILDER_H_
