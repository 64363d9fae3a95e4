// FLV by name: a 9-byte file header ("FLV", version 1, flags, the offset
// of the first tag), a 4-byte PreviousTagSize of 0, then tags. A tag is an
// 11-byte header (type, 24-bit data size, 24-bit time in ms with a fourth
// byte above it, 24-bit stream id), its data, and a 4-byte PreviousTagSize
// that repeats the tag's whole size; all fields are big-endian.
//
// A video tag's data opens with frameType << 4 | codecId; for H.264 the
// next byte is the AVCPacketType and three more hold the composition time.
// An audio tag's data opens with soundFormat << 4 | rate << 2 | size << 1
// | stereo; for AAC the next byte is the AACPacketType.
#ifndef ZORVA_MEDIA_FLV_FORMAT_H_
#define ZORVA_MEDIA_FLV_FORMAT_H_

#include <cstddef>

namespace zorva {
namespace media {
namespace flv {

constexpr std::size_t kFileHeaderSize = 9;
constexpr std::size_t kTagHeaderSize = 11;
constexpr std::size_t kPreviousTagSizeSize = 4;
// The smallest tag: a header with no data, then its PreviousTagSize.
constexpr std::size_t kSmallestTag = kTagHeaderSize + kPreviousTagSizeSize;
static_assert(kSmallestTag == 15, "an empty tag takes 15 bytes");

// A tag's type byte: the type in its low 5 bits; bit 5 marks data that is
// filtered (encrypted) and cannot be read as it stands.
constexpr unsigned kAudioTag = 8, kVideoTag = 9, kScriptTag = 18;
constexpr unsigned kTagTypeMask = 0x1F;
constexpr unsigned kFilteredTag = 0x20;

// Video: frame types (the first byte's top 4 bits) and codec ids.
constexpr unsigned kKeyframe = 1;
constexpr unsigned kInfoFrame = 5;  // a command, not a picture
enum VideoCodec : unsigned {
  kSorensonH263 = 2, kScreenVideo = 3, kVp6 = 4, kVp6Alpha = 5,
  kScreenVideo2 = 6, kAvc = 7,
};
// H.264 video tags: the AVCPacketType and where the samples' bytes start
// (after the codec byte, the packet type and the composition time).
enum AvcPacketType : unsigned {
  kAvcSequenceHeader = 0, kAvcNalUnits = 1, kAvcEndOfSequence = 2,
};
constexpr std::size_t kAvcDataStart = 5;

// Audio: sound formats (the first byte's top 4 bits).
enum SoundFormat : unsigned {
  kPcmPlatform = 0, kAdpcm = 1, kMp3 = 2, kPcmLittleEndian = 3,
  kNellymoser16k = 4, kNellymoser8k = 5, kNellymoser = 6, kG711ALaw = 7,
  kG711MuLaw = 8, kAac = 10, kSpeex = 11, kMp38k = 14,
};
enum AacPacketType : unsigned { kAacSequenceHeader = 0, kAacRaw = 1 };
constexpr std::size_t kAacDataStart = 2;
constexpr std::size_t kMp3DataStart = 1;
// The rate field (bits 2-3) in Hz; 5.5 kHz is written 5512.
constexpr unsigned kSoundRates[4] = {5512, 11025, 22050, 44100};

}  // namespace flv
}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_FLV_FORMAT_H_
