// The media reader on small streams built byte by byte: the header fields
// it takes, the cut and patches of a title with a missing piece, and a
// table of hostile first pieces.
#include "media/media_reader.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/zorva_cache_parser.h"
#include "extract/save_session.h"
#include "media/media_join.h"
#include "extract/title_pieces.h"
#include "tests/cache_fixture.h"
#include "tests/support/flv_builder.h"

namespace zorva {
namespace media {
namespace {

using Bytes = std::vector<unsigned char>;

// The cache's piece size, as the pieces of a title come.
constexpr std::uint64_t kPieceBytes = kPayloadSize;

void PutLe(Bytes& b, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void PutBe(Bytes& b, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void SetLe(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
void SetBe(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
}
std::uint64_t GetLe(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}
std::uint64_t GetBe(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | b[at + i];
  return v;
}
void PutText(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
void PutDouble(Bytes& b, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutBe(b, bits, 8);
}
double GetDouble(const Bytes& b, std::size_t at) {
  std::uint64_t bits = GetBe(b, at, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The title as a cache holds it: `present` pieces of the stream, the last
// one short when the stream ends in it.
MediaInfo Read(const Bytes& stream, std::size_t present = SIZE_MAX,
               std::uint64_t headPiece = 7) {
  const std::size_t pieces = (stream.size() + kPieceBytes - 1) / kPieceBytes;
  MediaPieces title;
  title.pieceBytes = kPieceBytes;
  title.headPiece = headPiece;
  title.count = present < pieces ? present : pieces;
  title.bytes = std::min<std::uint64_t>(stream.size(), title.count * kPieceBytes);
  title.read = [&stream, &title](std::size_t index, unsigned char* buffer) {
    EXPECT_LT(index, title.count);
    const std::size_t from = index * kPieceBytes;
    const std::size_t size = std::min<std::size_t>(kPieceBytes, stream.size() - from);
    std::memcpy(buffer, stream.data() + from, size);
    return size;
  };
  return ReadMedia(title);
}

// The file a trimmed save writes of `stream`.
Bytes Saved(const Bytes& stream, const MediaInfo& info) {
  MediaPieces whole;
  whole.count = 1;
  whole.bytes = stream.size();
  whole.pieceBytes = stream.size();
  whole.read = [&stream](std::size_t, unsigned char* buffer) {
    std::memcpy(buffer, stream.data(), stream.size());
    return stream.size();
  };
  Bytes out;
  EXPECT_TRUE(WritePlanned(whole, info.trim, [&out](const unsigned char* data,
                                                    std::size_t size) {
    out.insert(out.end(), data, data + size);
    return true;
  }));
  return out;
}

// ---- ASF -------------------------------------------------------------
const unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const unsigned char kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                           0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

constexpr std::size_t kAsfProperties = 30;        // File Properties object
constexpr std::size_t kAsfHeaderSize = 30 + 104;  // where the data object starts
constexpr std::size_t kAsfFirstPacket = kAsfHeaderSize + 50;

// A header object holding only File Properties, `packets` packets of
// `packetSize` bytes, 40 ms apart, and a 40-byte simple index.
Bytes Asf(std::uint32_t packets, std::uint32_t packetSize = 4096,
          bool broadcast = false, std::uint32_t prerollMs = 3000) {
  Bytes b(kAsfHeader, kAsfHeader + 16);
  PutLe(b, kAsfHeaderSize, 8);
  PutLe(b, 1, 4);                 // one child object
  PutLe(b, 0x0201, 2);            // reserved
  b.insert(b.end(), kAsfFileProperties, kAsfFileProperties + 16);
  PutLe(b, 104, 8);
  b.resize(b.size() + 16);        // file id
  const std::uint64_t fileSize = kAsfFirstPacket + std::uint64_t{packets} * packetSize + 40;
  PutLe(b, broadcast ? 0 : fileSize, 8);             // +40 file size
  PutLe(b, 0, 8);                                    // +48 creation date
  PutLe(b, broadcast ? 0 : packets, 8);              // +56 packet count
  PutLe(b, broadcast ? 0 : (packets * 40ull + prerollMs) * 10000, 8);  // +64 play
  PutLe(b, 0, 8);                                    // +72 send duration
  PutLe(b, prerollMs, 8);                            // +80 preroll
  PutLe(b, broadcast ? 3 : 2, 4);                    // +88 flags
  PutLe(b, packetSize, 4);                           // +92 min packet
  PutLe(b, packetSize, 4);                           // +96 max packet
  PutLe(b, 1000000, 4);                              // +100 bit rate
  b.insert(b.end(), kAsfData, kAsfData + 16);
  PutLe(b, broadcast ? 0 : 50 + std::uint64_t{packets} * packetSize, 8);
  b.resize(b.size() + 16);                           // file id
  PutLe(b, broadcast ? 0 : packets, 8);
  PutLe(b, 0x0101, 2);
  for (std::uint32_t i = 0; i < packets; ++i) {
    const std::size_t at = b.size();
    // error correction 82 00 00, length flags: padding as a word, properties 5D
    b.insert(b.end(), {0x82, 0x00, 0x00, 0x10, 0x5D});
    PutLe(b, 0, 2);                 // padding
    PutLe(b, i * 40, 4);            // send time
    PutLe(b, 40, 2);                // duration
    b.resize(at + packetSize, 0xAB);
  }
  b.insert(b.end(), kAsfSimpleIndex, kAsfSimpleIndex + 16);
  PutLe(b, 40, 8);
  b.resize(b.size() + 16);
  return b;
}

TEST(AsfReaderTest, CompleteStreamEndsAtItsFileSize) {
  Bytes stream = Asf(10);
  const std::size_t size = stream.size();
  stream.resize(size + 5000, 0);  // what fills the rest of the last piece
  const MediaInfo info = Read(stream);
  EXPECT_EQ(info.format, MediaFormat::kAsf);
  EXPECT_EQ(info.state, MediaState::kComplete);
  EXPECT_EQ(info.totalBytes, size);
  EXPECT_EQ(info.piecesNeeded, 1u);
  EXPECT_FALSE(info.firstMissingPiece);
  EXPECT_DOUBLE_EQ(*info.durationSeconds, 0.4);
  EXPECT_EQ(info.savedBytes, size);
  EXPECT_EQ(info.trim.length, size);
  EXPECT_TRUE(info.trim.patches.empty());
  EXPECT_FALSE(info.live);
}

TEST(AsfReaderTest, MissingPieceCutsAtTheLastWholePacketAndPatchesTheHeader) {
  const std::uint32_t packetSize = 4096;
  const Bytes stream = Asf(1600, packetSize);  // 6.25 MiB: four pieces
  const MediaInfo info = Read(stream, 1, 7);
  const std::uint64_t kept = (kPieceBytes - kAsfFirstPacket) / packetSize;
  EXPECT_EQ(info.state, MediaState::kPartial);
  EXPECT_EQ(info.piecesNeeded, 4u);
  EXPECT_EQ(info.firstMissingPiece, 8u);
  EXPECT_EQ(info.savedBytes, kAsfFirstPacket + kept * packetSize);
  EXPECT_DOUBLE_EQ(*info.savedSeconds, kept * 0.04);
  const Bytes saved = Saved(stream, info);
  ASSERT_EQ(saved.size(), info.savedBytes);
  EXPECT_EQ(GetLe(saved, kAsfProperties + 40, 8), saved.size());
  EXPECT_EQ(GetLe(saved, kAsfProperties + 56, 8), kept);
  EXPECT_EQ(GetLe(saved, kAsfProperties + 64, 8), (kept * 40 + 3000) * 10000);
  EXPECT_EQ(GetLe(saved, kAsfProperties + 72, 8), kept * 40 * 10000);
  EXPECT_EQ(GetLe(saved, kAsfHeaderSize + 16, 8), saved.size() - kAsfHeaderSize);
  EXPECT_EQ(GetLe(saved, kAsfHeaderSize + 40, 8), kept);
  // No video, so no index; its packets of one size still seek by their
  // send times: Seekable, not Broadcast.
  EXPECT_EQ(GetLe(saved, kAsfProperties + 88, 4) & 3, 2u);
  // Nothing but those fields changed.
  Bytes unpatched(stream.begin(), stream.begin() + saved.size());
  for (std::size_t at : {kAsfProperties + 40, kAsfProperties + 56, kAsfProperties + 64,
                         kAsfProperties + 72, kAsfHeaderSize + 16, kAsfHeaderSize + 40}) {
    std::memcpy(&unpatched[at], &saved[at], 8);
  }
  std::memcpy(&unpatched[kAsfProperties + 88], &saved[kAsfProperties + 88], 4);
  EXPECT_TRUE(unpatched == saved);
}

TEST(AsfReaderTest, BroadcastStreamIsWalkedToItsLastPacketAndIndex) {
  Bytes stream = Asf(20, 4096, /*broadcast=*/true);
  const std::size_t size = stream.size();
  stream.resize(size + 9000, 0);
  const MediaInfo info = Read(stream);
  EXPECT_TRUE(info.live);
  EXPECT_EQ(info.state, MediaState::kUnknown);
  EXPECT_FALSE(info.totalBytes);
  EXPECT_FALSE(info.durationSeconds);
  EXPECT_FALSE(info.piecesNeeded);
  EXPECT_EQ(info.savedBytes, size);
  EXPECT_DOUBLE_EQ(*info.savedSeconds, 0.8);
  EXPECT_TRUE(info.trim.patches.empty());
}

// ---- FLV -------------------------------------------------------------
using test_support::PutAmfName;

struct FlvMeta {
  bool present = true;
  double duration = 0;
  double fileSize = 0;
  bool keyframes = false;
};

void PutTag(Bytes& b, unsigned type, const Bytes& data, std::uint32_t ms) {
  test_support::PutFlvTag(b, type, ms, data);
}

// Header, onMetaData (declaring three entries; filesize and the keyframe
// position patched in once known), then `tags` video tags of `tagData`
// bytes, 40 ms apart.
Bytes Flv(std::uint32_t tags, FlvMeta meta = {}, std::uint32_t tagData = 1000,
          std::size_t* fileSizeAt = nullptr, std::size_t* durationAt = nullptr,
          std::size_t* keyframesAt = nullptr) {
  test_support::Flv flv;
  if (meta.present) {
    flv.Metadata({{"duration", meta.duration}, {"filesize", meta.fileSize}},
                 meta.keyframes, 3);
  }
  for (std::uint32_t i = 0; i < tags; ++i) flv.Tag(9, i * 40, Bytes(tagData, 0x17));
  if (meta.present && meta.fileSize < 0) {
    flv.SetNumber("filesize", static_cast<double>(flv.size()));
  }
  if (meta.keyframes) {
    flv.SetNumber("filepositions", static_cast<double>(flv.size() - 1015));  // the last tag
  }
  if (fileSizeAt) *fileSizeAt = meta.present ? flv.NumberAt("filesize") : 0;
  if (durationAt) *durationAt = meta.present ? flv.NumberAt("duration") : 0;
  if (keyframesAt) *keyframesAt = meta.keyframes ? flv.NameAt("keyframes") : 0;
  return flv.bytes();
}

TEST(FlvReaderTest, MetadataGivesSizeAndDuration) {
  Bytes stream = Flv(50, {true, 2.0, -1});  // -1: the real size
  const std::size_t size = stream.size();
  stream.resize(size + 3000, 0);
  const MediaInfo info = Read(stream);
  EXPECT_EQ(info.format, MediaFormat::kFlv);
  EXPECT_EQ(info.state, MediaState::kComplete);
  EXPECT_EQ(info.totalBytes, size);
  EXPECT_DOUBLE_EQ(*info.durationSeconds, 2.0);
  EXPECT_EQ(info.savedBytes, size);
}

// Metadata written early says less than the tags hold: the tags decide,
// so the title is whole at its real length, and its trimmed save keeps
// every tag with the header set from them. Cut off inside a tag, the
// stream is partial.
TEST(FlvReaderTest, TagsThatRunPastTheDeclaredSizeBelongToTheTitle) {
  const Bytes real = Flv(50, {true, 2.0, -1});
  const double early = static_cast<double>(real.size() / 2 + 321);
  Bytes stream = Flv(50, {true, 1.0, early});
  ASSERT_EQ(stream.size(), real.size());
  const std::size_t size = stream.size();
  stream.resize(size + 3000, 0);
  const MediaInfo info = Read(stream);
  EXPECT_EQ(info.state, MediaState::kComplete);
  EXPECT_TRUE(info.headerOutOfDate);
  EXPECT_EQ(info.totalBytes, size);
  ASSERT_TRUE(info.durationSeconds);
  EXPECT_DOUBLE_EQ(*info.durationSeconds, 49 * 0.04);
  const Bytes saved = Saved(stream, info);
  EXPECT_EQ(saved.size(), info.savedBytes);
  const MediaInfo again = Read(saved);
  EXPECT_EQ(again.state, MediaState::kComplete);
  EXPECT_FALSE(again.headerOutOfDate);
  EXPECT_EQ(again.totalBytes, saved.size());

  const Bytes cutOff(stream.begin(), stream.begin() + size - 100);
  const MediaInfo cut = Read(cutOff);
  EXPECT_EQ(cut.state, MediaState::kPartial);
  EXPECT_FALSE(cut.headerOutOfDate);
}

TEST(FlvReaderTest, WithoutMetadataTheTagsAreWalked) {
  FlvMeta none;
  none.present = false;
  Bytes stream = Flv(50, none);
  const std::size_t size = stream.size();
  stream.resize(size + 3000, 0);
  const MediaInfo info = Read(stream);
  EXPECT_EQ(info.state, MediaState::kUnknown);
  EXPECT_FALSE(info.live);
  EXPECT_FALSE(info.totalBytes);
  EXPECT_EQ(info.savedBytes, size);
  EXPECT_DOUBLE_EQ(*info.savedSeconds, 49 * 0.04);
}

TEST(FlvReaderTest, ZeroDurationMarksALiveRecording) {
  Bytes stream = Flv(50, {true, 0, 0});
  const std::size_t size = stream.size();
  const MediaInfo info = Read(stream);
  EXPECT_TRUE(info.live);
  EXPECT_EQ(info.state, MediaState::kUnknown);
  EXPECT_EQ(info.savedBytes, size);
}

TEST(FlvReaderTest, MissingPieceRewritesSizeDurationAndTheKeyframeIndex) {
  std::size_t sizeAt = 0, durationAt = 0, keyAt = 0;
  const Bytes stream = Flv(5000, {true, 200.0, -1, true}, 1000, &sizeAt,
                           &durationAt, &keyAt);
  ASSERT_GT(stream.size(), 2 * kPieceBytes);
  const MediaInfo info = Read(stream, 1, 0);
  EXPECT_EQ(info.state, MediaState::kPartial);
  EXPECT_EQ(info.firstMissingPiece, 1u);
  EXPECT_EQ(info.piecesNeeded, 3u);
  EXPECT_LE(info.trim.length, kPieceBytes);
  EXPECT_GT(info.trim.length, kPieceBytes - 1015);
  const Bytes saved = Saved(stream, info);
  ASSERT_EQ(saved.size(), info.savedBytes);
  // The saved file reads as a whole stream of its own.
  const MediaInfo reread = Read(saved);
  EXPECT_EQ(reread.state, MediaState::kComplete);
  EXPECT_EQ(reread.totalBytes, saved.size());
  ASSERT_TRUE(reread.durationSeconds);
  EXPECT_DOUBLE_EQ(*reread.durationSeconds, *info.savedSeconds);
  // Its index lists keyframe tags of the saved file, the last one its last.
  const std::string name = "filepositions";
  auto found = std::search(saved.begin(), saved.end(), name.begin(), name.end());
  ASSERT_NE(found, saved.end());
  const std::size_t arrayAt = static_cast<std::size_t>(found - saved.begin()) + name.size();
  ASSERT_EQ(saved[arrayAt], 0x0A);
  const std::size_t count = GetBe(saved, arrayAt + 1, 4);
  EXPECT_GT(count, 0u);
  double last = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double position = GetDouble(saved, arrayAt + 5 + i * 9 + 1);
    const std::size_t at = static_cast<std::size_t>(position);
    ASSERT_LT(at + 12, saved.size());
    EXPECT_EQ(saved[at], 9);
    EXPECT_EQ(saved[at + 11] >> 4, 1);
    last = position;
  }
  EXPECT_EQ(static_cast<std::size_t>(last), saved.size() - 1015);
}

// The rebuilt index lists the tags that hold keyframe pictures: not the
// AVC sequence header before them, and nothing at all in a stream without
// video, whose old index goes (a check would call an empty one invalid).
TEST(FlvReaderTest, TheRebuiltIndexListsOnlyKeyframePictures) {
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "H.264" : "audio only");
    FlvMeta meta{true, 200.0, 0, true};
    std::size_t sizeAt = 0;
    Bytes stream = Flv(0, meta, 1000, &sizeAt);
    // AVC: a sequence header marked as a keyframe, then pictures.
    if (video) PutTag(stream, 9, {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1E}, 0);
    for (std::uint32_t i = 0; i < 5000; ++i) {
      if (video) {
        Bytes picture(1000, 0x33);
        picture[0] = i % 25 == 0 ? 0x17 : 0x27;
        picture[1] = 1;  // NAL units
        PutTag(stream, 9, picture, i * 40);
      } else {
        PutTag(stream, 8, Bytes(1000, 0xAF), i * 40);
      }
    }
    const double size = static_cast<double>(stream.size());
    std::uint64_t bits;
    std::memcpy(&bits, &size, sizeof bits);
    SetBe(stream, sizeAt, bits, 8);
    const MediaInfo info = Read(stream, 1, 0);
    ASSERT_EQ(info.state, MediaState::kPartial);
    const Bytes saved = Saved(stream, info);
    ASSERT_EQ(saved.size(), info.savedBytes);
    const std::string name = "filepositions";
    auto found = std::search(saved.begin(), saved.end(), name.begin(), name.end());
    const std::string keyframes = "keyframes";
    if (!video) {
      EXPECT_EQ(found, saved.end());
      EXPECT_EQ(std::search(saved.begin(), saved.end(), keyframes.begin(), keyframes.end()),
                saved.end());
      // The array of the metadata counts its properties still right.
      EXPECT_EQ(Read(saved).state, MediaState::kComplete);
      continue;
    }
    ASSERT_NE(found, saved.end());
    const std::size_t arrayAt = static_cast<std::size_t>(found - saved.begin()) + name.size();
    const std::size_t count = GetBe(saved, arrayAt + 1, 4);
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at =
          static_cast<std::size_t>(GetDouble(saved, arrayAt + 5 + i * 9 + 1));
      ASSERT_LT(at + 13, saved.size());
      EXPECT_EQ(saved[at], 9);
      EXPECT_EQ(saved[at + 11], 0x17);
      EXPECT_EQ(saved[at + 12], 1) << "entry " << i << " is not a picture";
    }
  }
}

// ---- RealMedia -------------------------------------------------------
constexpr std::size_t kRmProp = 18;
constexpr std::size_t kRmMdpr = kRmProp + 50;
constexpr std::size_t kRmData = kRmMdpr + 46;

// .RMF, PROP, one MDPR, DATA with `packets` packets of `packetSize` bytes
// 40 ms apart; DATA's size is overstated by its own header, as some muxers
// write it, and the data ends with an eight-byte zero marker.
Bytes Rm(std::uint32_t packets, std::uint32_t packetSize = 1000, bool live = false) {
  Bytes b;
  PutText(b, ".RMF");
  PutBe(b, 18, 4);
  PutBe(b, 0, 2);
  PutBe(b, 0, 4);
  PutBe(b, 4, 4);
  PutText(b, "PROP");
  PutBe(b, 50, 4);
  PutBe(b, 0, 2);
  for (int i = 0; i < 4; ++i) PutBe(b, 1000, 4);     // bit rates, packet sizes
  PutBe(b, live ? 0 : packets, 4);                    // +26 packet count
  PutBe(b, live ? 0 : packets * 40, 4);               // +30 duration
  PutBe(b, 0, 4);                                     // +34 preroll
  PutBe(b, 0, 4);                                     // +38 index offset
  PutBe(b, kRmData, 4);                               // +42 data offset
  PutBe(b, 1, 2);                                     // +46 streams
  PutBe(b, live ? 7 : 3, 2);                          // +48 flags
  PutText(b, "MDPR");
  PutBe(b, 46, 4);
  PutBe(b, 0, 2);
  PutBe(b, 0, 2);                                     // stream number
  for (int i = 0; i < 6; ++i) PutBe(b, 0, 4);         // rates, sizes, start, preroll
  PutBe(b, live ? 0 : packets * 40, 4);               // +36 duration
  PutBe(b, 0, 2);                                     // empty names
  PutBe(b, 0, 4);
  PutText(b, "DATA");
  PutBe(b, 18 + std::uint64_t{packets} * packetSize + 18, 4);
  PutBe(b, 0, 2);
  PutBe(b, live ? 0 : packets, 4);
  PutBe(b, 0, 4);
  for (std::uint32_t i = 0; i < packets; ++i) {
    const std::size_t at = b.size();
    PutBe(b, 0, 2);
    PutBe(b, packetSize, 2);
    PutBe(b, 0, 2);
    PutBe(b, i * 40, 4);
    PutBe(b, 2, 2);
    b.resize(at + packetSize, 0x5A);
  }
  b.resize(b.size() + 8, 0);
  return b;
}

TEST(RealMediaReaderTest, PacketsGiveTheTrueEndOfAnOverstatedDataChunk) {
  Bytes stream = Rm(30);
  const std::size_t size = stream.size();
  stream.resize(size + 4000, 0);
  const MediaInfo info = Read(stream);
  EXPECT_EQ(info.format, MediaFormat::kRealMedia);
  EXPECT_EQ(info.state, MediaState::kComplete);
  EXPECT_EQ(info.totalBytes, size);
  EXPECT_EQ(info.savedBytes, size);
  EXPECT_DOUBLE_EQ(*info.durationSeconds, 1.2);
}

TEST(RealMediaReaderTest, MissingPiecePatchesPropDataAndEveryStream) {
  const Bytes stream = Rm(5000);
  const MediaInfo info = Read(stream, 2, 100);
  const std::uint64_t kept = (2 * kPieceBytes - kRmData - 18) / 1000;
  EXPECT_EQ(info.state, MediaState::kPartial);
  EXPECT_EQ(info.firstMissingPiece, 102u);
  EXPECT_EQ(info.savedBytes, kRmData + 18 + kept * 1000);
  const Bytes saved = Saved(stream, info);
  EXPECT_EQ(GetBe(saved, kRmProp + 26, 4), kept);
  EXPECT_EQ(GetBe(saved, kRmProp + 30, 4), (kept - 1) * 40);
  EXPECT_EQ(GetBe(saved, kRmProp + 38, 4), 0u);
  EXPECT_EQ(GetBe(saved, kRmData + 4, 4), saved.size() - kRmData);
  EXPECT_EQ(GetBe(saved, kRmData + 10, 4), kept);
  EXPECT_EQ(GetBe(saved, kRmMdpr + 36, 4), (kept - 1) * 40);
}

TEST(RealMediaReaderTest, AStreamCountOfZeroDoesNotEndTheWalk) {
  // Players read the packets whatever PROP counts; so does the walk, up to
  // the streams the MDPR chunks name.
  Bytes stream = Rm(5000);
  SetBe(stream, kRmProp + 46, 0, 2);
  const MediaInfo whole = Read(stream);
  EXPECT_EQ(whole.state, MediaState::kComplete);
  EXPECT_EQ(whole.savedBytes, stream.size());
  const MediaInfo cut = Read(stream, 2, 100);
  EXPECT_EQ(cut.state, MediaState::kPartial);
  EXPECT_EQ(cut.savedBytes, kRmData + 18 + (2 * kPieceBytes - kRmData - 18) / 1000 * 1000);
  EXPECT_GT(*cut.savedSeconds, 80.0);
}

TEST(RealMediaReaderTest, LiveStreamIsWalked) {
  Bytes stream = Rm(30, 1000, /*live=*/true);
  const std::size_t size = stream.size();
  const MediaInfo info = Read(stream);
  EXPECT_TRUE(info.live);
  EXPECT_EQ(info.state, MediaState::kUnknown);
  EXPECT_EQ(info.savedBytes, size);
  EXPECT_DOUBLE_EQ(*info.savedSeconds, 29 * 0.04);
}

// ---- Patches and hostile input ---------------------------------------
TEST(TrimPatchTest, PatchesApplyPieceByPiece) {
  TrimPlan plan;
  plan.length = 20;
  plan.patches = {{3, {1, 2, 3, 4}}, {12, {9}}};
  unsigned char first[5] = {}, second[10] = {};
  ApplyTrimPatches(plan, 0, first, sizeof first);
  ApplyTrimPatches(plan, 5, second, sizeof second);
  EXPECT_EQ(first[3], 1);
  EXPECT_EQ(first[4], 2);
  EXPECT_EQ(second[0], 3);
  EXPECT_EQ(second[1], 4);
  EXPECT_EQ(second[7], 9);
}

// A whole packet written again is a long patch: the part of it past a
// piece's start is applied to that piece, however far back it began.
TEST(TrimPatchTest, ALongPatchReachesIntoTheNextPiece) {
  TrimPlan plan;
  plan.length = 4000;
  plan.patches = {{10, {5}}, {100, Bytes(3200, 0xAB)}, {3400, {7}}};
  Bytes piece(1000, 0);
  ApplyTrimPatches(plan, 3000, piece.data(), piece.size());
  EXPECT_EQ(std::count(piece.begin(), piece.begin() + 300, 0xAB), 300);
  EXPECT_EQ(piece[300], 0);
  EXPECT_EQ(piece[400], 7);
}

// The same stream split into small pieces: reads that cross piece
// boundaries give the same facts.
TEST(PieceBoundaryTest, SmallPiecesGiveTheSameFacts) {
  FlvMeta none;
  none.present = false;
  const std::vector<Bytes> streams = {Asf(40, 100), Flv(40, none), Rm(40, 100, true)};
  for (const Bytes& stream : streams) {
    const MediaInfo whole = Read(stream);
    for (std::size_t pieceBytes : {64, 100, 333}) {
      SCOPED_TRACE(pieceBytes);
      MediaPieces title;
      title.pieceBytes = pieceBytes;
      title.count = (stream.size() + pieceBytes - 1) / pieceBytes;
      title.bytes = stream.size();
      title.read = [&](std::size_t index, unsigned char* buffer) {
        const std::size_t from = index * pieceBytes;
        const std::size_t size = std::min(pieceBytes, stream.size() - from);
        std::memcpy(buffer, stream.data() + from, size);
        return size;
      };
      const MediaInfo split = ReadMedia(title);
      EXPECT_EQ(split.state, whole.state);
      EXPECT_EQ(split.totalBytes, whole.totalBytes);
      EXPECT_EQ(split.savedBytes, whole.savedBytes);
      EXPECT_EQ(split.savedSeconds, whole.savedSeconds);
    }
  }
}

// A title of a scanned cache: its chain, as extraction finds it, read.
TEST(TitleMediaTest, ChainWithAMissingPieceIsPartial) {
  const Bytes stream = Rm(5000);  // three pieces
  test_support::CacheFixture cache;
  cache.Slot(0, "rmtitle", "mms://host/title.rm?x=1");
  cache.Block(4, "rmtitle", 20).Block(9, "rmtitle", 21);
  cache.Put(test_support::BlockOffset(4) + kBlockHeaderSize,
            Bytes(stream.begin(), stream.begin() + kPieceBytes));
  cache.Put(test_support::BlockOffset(9) + kBlockHeaderSize,
            Bytes(stream.begin() + kPieceBytes, stream.begin() + 2 * kPieceBytes));
  ZorvaCacheParser scanner(cache.ToSource());
  ASSERT_TRUE(scanner.Parse());
  const ChainPlan plan = PlanChain(scanner, "rmtitle");
  ASSERT_EQ(plan.blocks.size(), 2u);
  const std::optional<MediaInfo> info = ReadTitleMedia(scanner, plan);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, MediaState::kPartial);
  EXPECT_EQ(info->firstMissingPiece, 22u);
  EXPECT_EQ(info->savedBytes, Read(stream, 2).savedBytes);
  EXPECT_FALSE(ReadTitleMedia(scanner, PlanChain(scanner, "absent")));
}

struct HostileCase {
  const char* name;
  Bytes stream;
  MediaFormat format;
  MediaState state;
  bool headerRead;  // duration or length taken from the header
};

Bytes With(Bytes b, void (*damage)(Bytes&)) {
  damage(b);
  return b;
}

std::vector<HostileCase> HostileCases() {
  return {
      {"asf header size past the end",
       With(Asf(3), [](Bytes& b) { SetLe(b, 16, 1ull << 40, 8); }),
       MediaFormat::kAsf, MediaState::kUnknown, false},
      {"asf child size wraps around",
       With(Asf(3), [](Bytes& b) { SetLe(b, kAsfProperties + 16, ~0ull, 8); }),
       MediaFormat::kAsf, MediaState::kUnknown, false},
      {"asf child size zero",
       With(Asf(3), [](Bytes& b) { SetLe(b, kAsfProperties + 16, 0, 8); }),
       MediaFormat::kAsf, MediaState::kUnknown, false},
      {"asf zero packet size",
       With(Asf(3), [](Bytes& b) { SetLe(b, kAsfProperties + 92, 0, 4); SetLe(b, kAsfProperties + 96, 0, 4); }),
       MediaFormat::kAsf, MediaState::kUnknown, false},
      {"asf packet sizes differ",
       With(Asf(3), [](Bytes& b) { SetLe(b, kAsfProperties + 96, 8192, 4); }),
       MediaFormat::kAsf, MediaState::kUnknown, false},
      {"asf file properties cut short",
       With(Asf(3), [](Bytes& b) { b.resize(kAsfProperties + 60); }),
       MediaFormat::kAsf, MediaState::kUnknown, false},
      {"asf file size past the pieces",
       With(Asf(3), [](Bytes& b) { SetLe(b, kAsfProperties + 40, 1ull << 62, 8); }),
       MediaFormat::kAsf, MediaState::kPartial, true},
      {"asf data object missing",
       With(Asf(3), [](Bytes& b) { b[kAsfHeaderSize] ^= 0xFF; }),
       MediaFormat::kAsf, MediaState::kUnknown, false},
      {"asf payload fields past the payloads' end",
       // Many payloads of small packets; each packet's padding leaves room
       // for only the first payload's stream number, and its replicated
       // length then claims more than the packet holds.
       With(Asf(3, 64), [](Bytes& b) {
         SetLe(b, kAsfProperties + 40, 1ull << 40, 8);  // partial: the save is rebuilt
         for (std::size_t at = kAsfFirstPacket; at + 64 <= b.size() - 40; at += 64) {
           b[at + 3] = 0x11;               // many payloads, padding as a word
           SetLe(b, at + 5, 64 - 15, 2);   // payloads end after 15 bytes
           b[at + 13] = 0x81;              // one payload, lengths as words
         }
       }),
       MediaFormat::kAsf, MediaState::kPartial, true},
      {"flv data offset past the end",
       With(Flv(3), [](Bytes& b) { SetBe(b, 5, 0xFFFFFFF0u, 4); }),
       MediaFormat::kFlv, MediaState::kUnknown, false},
      {"flv tag size past the end",
       With(Flv(3, {false}), [](Bytes& b) { SetBe(b, 14, 0xFFFFFF, 3); }),
       MediaFormat::kFlv, MediaState::kUnknown, false},
      {"flv endless chain of empty tags",
       [] { Bytes b = Flv(0, {false}); for (int i = 0; i < 100000; ++i) PutTag(b, 8, {}, 0); return b; }(),
       MediaFormat::kFlv, MediaState::kUnknown, false},
      {"flv metadata nested too deep",
       [] { Bytes d = {0x02}; PutAmfName(d, "onMetaData");
            for (int i = 0; i < 100; ++i) { d.push_back(0x03); PutAmfName(d, "a"); }
            d.push_back(0x00); PutDouble(d, 1);
            Bytes b = Flv(0, {false}); PutTag(b, 18, d, 0); return b; }(),
       MediaFormat::kFlv, MediaState::kUnknown, false},
      {"flv strict array longer than its tag",
       [] { Bytes d = {0x02}; PutAmfName(d, "onMetaData"); d.push_back(0x0A); PutBe(d, 0xFFFFFFFF, 4);
            Bytes b = Flv(0, {false}); PutTag(b, 18, d, 0); return b; }(),
       MediaFormat::kFlv, MediaState::kUnknown, false},
      {"flv filesize not a number",
       Flv(3, {true, 1.0, std::nan("")}), MediaFormat::kFlv, MediaState::kUnknown, true},
      {"flv filesize beyond 2^53",
       Flv(3, {true, 1.0, 1e300}), MediaFormat::kFlv, MediaState::kUnknown, true},
      {"flv previous tag size wrong",
       With(Flv(3, {false}), [](Bytes& b) { b[b.size() - 1] ^= 1; }),
       MediaFormat::kFlv, MediaState::kUnknown, false},
      {"rm chunk size zero",
       With(Rm(3), [](Bytes& b) { SetBe(b, kRmProp + 4, 0, 4); }),
       MediaFormat::kRealMedia, MediaState::kUnknown, false},
      {"rm chunk size past the end",
       With(Rm(3), [](Bytes& b) { SetBe(b, kRmMdpr + 4, 0x7FFFFFFF, 4); }),
       MediaFormat::kRealMedia, MediaState::kUnknown, false},
      {"rm prop too short",
       With(Rm(3), [](Bytes& b) { SetBe(b, kRmProp + 4, 20, 4); }),
       MediaFormat::kRealMedia, MediaState::kUnknown, false},
      {"rm no data chunk",
       With(Rm(3), [](Bytes& b) { b.resize(kRmData); }),
       MediaFormat::kRealMedia, MediaState::kUnknown, false},
      {"rm zero packet length",
       With(Rm(3), [](Bytes& b) { SetBe(b, kRmData + 18 + 1000 + 2, 0, 2); }),
       MediaFormat::kRealMedia, MediaState::kPartial, true},
      {"rm packet of an unknown stream",
       With(Rm(3), [](Bytes& b) { SetBe(b, kRmData + 18 + 4, 9, 2); }),
       MediaFormat::kRealMedia, MediaState::kPartial, true},
      {"rm file header size wraps",
       With(Rm(3), [](Bytes& b) { SetBe(b, 4, 0xFFFFFFFF, 4); }),
       MediaFormat::kRealMedia, MediaState::kUnknown, false},
      {"no signature", Bytes(100, 0x41), MediaFormat::kNone, MediaState::kUnknown, false},
      {"asf signature alone", Bytes(kAsfHeader, kAsfHeader + 16), MediaFormat::kAsf,
       MediaState::kUnknown, false},
      {"flv signature alone", Bytes{'F', 'L', 'V'}, MediaFormat::kFlv, MediaState::kUnknown, false},
      {"rm signature alone", Bytes{'.', 'R', 'M', 'F'}, MediaFormat::kRealMedia,
       MediaState::kUnknown, false},
  };
}

TEST(HostileMediaTest, EveryDamageIsReadWithoutTrustingIt) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    const MediaInfo info = Read(c.stream);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.state, c.state);
    EXPECT_EQ(info.durationSeconds.has_value() || info.totalBytes.has_value(), c.headerRead);
    EXPECT_LE(info.savedBytes, c.stream.size());
    EXPECT_EQ(info.trim.length, info.savedBytes);
    for (const HeaderPatch& patch : info.trim.patches) {
      EXPECT_LE(patch.offset + patch.bytes.size(), info.savedBytes);
    }
  }
}

TEST(HostileMediaTest, PieceThatReadsShortEndsTheWalk) {
  FlvMeta none;
  none.present = false;
  const Bytes stream = Flv(3000, none);
  MediaPieces title;
  title.pieceBytes = kPieceBytes;
  title.count = 2;
  title.bytes = 2 * kPieceBytes;
  title.read = [&stream](std::size_t index, unsigned char* buffer) {
    if (index > 0) return std::size_t{100};  // a bad sector
    std::memcpy(buffer, stream.data(), kPieceBytes);
    return static_cast<std::size_t>(kPieceBytes);
  };
  const MediaInfo info = ReadMedia(title);
  EXPECT_EQ(info.state, MediaState::kUnknown);
  EXPECT_LE(info.savedBytes, kPieceBytes + 100);
  EXPECT_GT(info.savedBytes, kPieceBytes - 1015);
}

// ---- Joining across missing pieces ------------------------------------
constexpr std::size_t kSmallPiece = 16384;
constexpr std::uint64_t kJoinHead = 7;

// The runs a cache holds of `stream` in pieces of `pieceBytes` when the
// pieces listed (0 is the first) are missing. Each run reads only its own
// pieces.
std::vector<MediaSegment> Runs(const Bytes& stream, std::vector<std::size_t> missing,
                               std::size_t pieceBytes = kSmallPiece) {
  const std::size_t pieces = (stream.size() + pieceBytes - 1) / pieceBytes;
  std::vector<MediaSegment> runs;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    if (std::find(missing.begin(), missing.end(), piece) != missing.end()) continue;
    if (runs.empty() || runs.back().headPiece + runs.back().count != kJoinHead + piece) {
      MediaSegment run;
      run.headPiece = kJoinHead + piece;
      run.pieceBytes = pieceBytes;
      runs.push_back(run);
    }
    MediaSegment& run = runs.back();
    ++run.count;
    run.bytes += std::min(pieceBytes, stream.size() - piece * pieceBytes);
  }
  for (MediaSegment& run : runs) {
    const std::size_t first = static_cast<std::size_t>(run.headPiece - kJoinHead);
    const std::size_t count = run.count;
    run.read = [&stream, first, count, pieceBytes](std::size_t index,
                                                  unsigned char* buffer) {
      EXPECT_LT(index, count);
      if (index >= count) return std::size_t{0};
      const std::size_t from = (first + index) * pieceBytes;
      const std::size_t size = std::min(pieceBytes, stream.size() - from);
      std::memcpy(buffer, stream.data() + from, size);
      return size;
    };
  }
  return runs;
}

// The joined file is the plan's head, then the stream's bytes its ranges
// name from keptFrom on, equal but inside the patches (header fields and
// unit times), then the plan's tail (a rebuilt index).
void ExpectFromTheStream(const Bytes& stream, const std::vector<MediaSegment>& runs,
                         const JoinPlan& plan, const Bytes& joined) {
  ASSERT_EQ(joined.size(), plan.bytesWritten);
  ASSERT_FALSE(plan.ranges.empty());
  Bytes taken;
  for (const JoinRange& range : plan.ranges) {
    ASSERT_LT(range.segment, runs.size());
    const MediaSegment& run = runs[range.segment];
    ASSERT_LE(range.offset + range.length, run.bytes);
    const std::size_t source =
        static_cast<std::size_t>((run.headPiece - kJoinHead) * run.pieceBytes + range.offset);
    taken.insert(taken.end(), stream.begin() + source, stream.begin() + source + range.length);
  }
  ASSERT_LE(plan.keptFrom, taken.size());
  std::vector<bool> patched(taken.size(), false);
  std::uint64_t previous = 0;
  for (const HeaderPatch& patch : plan.patches) {
    ASSERT_GE(patch.offset, previous);
    ASSERT_LE(patch.offset + patch.bytes.size(), taken.size());
    for (std::size_t i = 0; i < patch.bytes.size(); ++i) patched[patch.offset + i] = true;
    previous = patch.offset + patch.bytes.size();
  }
  ASSERT_EQ(joined.size(), plan.head.size() + taken.size() - plan.keptFrom + plan.tail.size());
  EXPECT_TRUE(std::equal(plan.head.begin(), plan.head.end(), joined.begin()));
  std::size_t at = plan.head.size();
  for (std::size_t i = plan.keptFrom; i < taken.size(); ++i, ++at) {
    if (!patched[i]) {
      ASSERT_EQ(joined[at], taken[i]) << "at " << at;
    }
  }
  EXPECT_TRUE(std::equal(plan.tail.begin(), plan.tail.end(), joined.begin() + at));
}

struct JoinCase {
  const char* name;
  Bytes stream;
  double seconds;  // where the last unit's time ends
};

std::vector<JoinCase> JoinCases() {
  FlvMeta meta;
  meta.duration = 4;
  meta.fileSize = -1;  // the real size
  meta.keyframes = true;
  // ASF packets end at 40 ms each; FLV and RealMedia times are the last
  // unit's start.
  return {{"asf", Asf(40), 40 * 0.040},
          {"flv", Flv(100, meta), 99 * 0.040},
          {"rm", Rm(100), 99 * 0.040}};
}

TEST(MediaJoinTest, OneAndTwoMissingPiecesJoinIntoAWalkableStream) {
  for (const JoinCase& c : JoinCases()) {
    for (const std::vector<std::size_t>& missing :
         {std::vector<std::size_t>{2}, std::vector<std::size_t>{2, 4}}) {
      SCOPED_TRACE(std::string(c.name) + " missing " + std::to_string(missing.size()));
      const std::vector<MediaSegment> runs = Runs(c.stream, missing);
      const JoinPlan plan = PlanJoin(runs);
      const Bytes joined = JoinedBytes(runs, plan);
      EXPECT_TRUE(WalksToItsEnd(joined.data(), joined.size()));
      ExpectFromTheStream(c.stream, runs, plan, joined);
      EXPECT_FALSE(plan.stoppedAtPiece);
      ASSERT_EQ(plan.gaps.size(), missing.size());
      ASSERT_EQ(plan.ranges.size(), missing.size() + 1);
      double lost = 0;
      for (std::size_t i = 0; i < missing.size(); ++i) {
        EXPECT_EQ(plan.gaps[i].firstMissingPiece, kJoinHead + missing[i]);
        EXPECT_EQ(plan.gaps[i].missingPieces, 1u);
        ASSERT_TRUE(plan.gaps[i].secondsLost);
        EXPECT_GT(*plan.gaps[i].secondsLost, 0);
        lost += *plan.gaps[i].secondsLost;
      }
      ASSERT_TRUE(plan.secondsHeld);
      EXPECT_NEAR(*plan.secondsHeld + lost, c.seconds, 1e-6);
      // The stream before the first gap is kept up to its last whole unit.
      EXPECT_GT(plan.ranges[0].length, 2 * kSmallPiece - 5000);
      EXPECT_LE(plan.ranges[0].length, 2 * kSmallPiece);
      // The joined file says what it holds.
      const MediaInfo reread = Read(joined);
      EXPECT_EQ(reread.state, MediaState::kComplete);
      EXPECT_EQ(reread.totalBytes, joined.size());
      ASSERT_TRUE(reread.durationSeconds);
      // ASF's duration ends after the last packet's own 40 ms.
      EXPECT_NEAR(*reread.durationSeconds, *plan.secondsHeld, 0.05);
    }
  }
}

// A live broadcast says neither its length nor its packets in PROP; a
// join still rebuilds the keyframe index of its video stream after the
// packets, and the joined file walks from its header through that index.
TEST(MediaJoinTest, LiveVideoStreamJoinsIntoAWalkableStream) {
  Bytes stream = Rm(100, 1000, /*live=*/true);
  // The MDPR names its stream "video/": the mime follows the empty name.
  const std::size_t mimeSizeAt = kRmMdpr + 41;
  const std::string mime = "video/";
  stream[mimeSizeAt] = static_cast<unsigned char>(mime.size());
  stream.insert(stream.begin() + mimeSizeAt + 1, mime.begin(), mime.end());
  SetBe(stream, kRmMdpr + 4, 46 + mime.size(), 4);
  SetBe(stream, kRmProp + 42, kRmData + mime.size(), 4);
  const std::vector<MediaSegment> runs = Runs(stream, {2});
  const JoinPlan plan = PlanJoin(runs);
  ASSERT_EQ(plan.gaps.size(), 1u);
  EXPECT_FALSE(plan.tail.empty()) << "no index rebuilt";
  const Bytes joined = JoinedBytes(runs, plan);
  ExpectFromTheStream(stream, runs, plan, joined);
  EXPECT_TRUE(WalksToItsEnd(joined.data(), joined.size()));
  EXPECT_TRUE(Read(joined).live);
}

TEST(MediaJoinTest, OneRunOrACompleteStreamIsTheTrimmedSave) {
  for (const JoinCase& c : JoinCases()) {
    SCOPED_TRACE(c.name);
    for (const std::vector<std::size_t>& missing :
         {std::vector<std::size_t>{}, std::vector<std::size_t>{3, 4, 5, 6, 7, 8, 9, 10}}) {
      const std::vector<MediaSegment> runs = Runs(c.stream, missing);
      const JoinPlan plan = PlanJoin(runs);
      ASSERT_EQ(runs.size(), 1u);
      const MediaInfo info = ReadMedia(runs[0]);
      EXPECT_EQ(plan.bytesWritten, info.savedBytes);
      EXPECT_EQ(plan.patches.size(), info.trim.patches.size());
      EXPECT_EQ(JoinedBytes(runs, plan), Saved(c.stream, info));
      // A loss at the end is a gap of its own.
      if (missing.empty()) {
        EXPECT_TRUE(plan.gaps.empty());
      } else {
        ASSERT_EQ(plan.gaps.size(), 1u);
        EXPECT_TRUE(plan.gaps[0].atEnd);
        EXPECT_EQ(plan.gaps[0].firstMissingPiece, kJoinHead + 3);
        ASSERT_TRUE(plan.gaps[0].secondsLost);
        ASSERT_TRUE(plan.secondsHeld);
        EXPECT_NEAR(*plan.secondsHeld + *plan.gaps[0].secondsLost, c.seconds, 0.05);
      }
    }
  }
}

TEST(MediaJoinTest, PatchesApplyWhereverTheWriteSplitsTheFile) {
  const Bytes stream = Rm(100);
  const std::vector<MediaSegment> runs = Runs(stream, {2});
  const JoinPlan plan = PlanJoin(runs);
  const Bytes joined = JoinedBytes(runs, plan);
  Bytes written;
  std::size_t calls = 0;
  EXPECT_TRUE(WriteJoin(runs, plan, [&](const unsigned char* data, std::size_t size) {
    written.insert(written.end(), data, data + size);
    ++calls;
    return true;
  }));
  EXPECT_EQ(written, joined);
  EXPECT_GT(calls, plan.ranges.size());  // a piece at a time
  // A failed write stops the save.
  EXPECT_FALSE(WriteJoin(runs, plan, [](const unsigned char*, std::size_t) { return false; }));
}

// Damage right after a gap: a boundary that looks valid must not be taken
// on its own, and the joined file still holds only the stream's bytes.
struct AfterGapCase {
  const char* name;
  Bytes stream;
  // Damages the bytes of piece 3 (piece 2 is missing); returns the offset,
  // in the run, where the join must resume, or SIZE_MAX when no boundary
  // in the piece may be trusted.
  std::size_t (*damage)(Bytes& stream);
};

// The first whole packet, tag or packet header of piece 3.
constexpr std::size_t kAsfSmallPacket = 1024;
std::size_t AsfSlotAfter(std::size_t at) {
  return (at - kAsfFirstPacket + kAsfSmallPacket - 1) / kAsfSmallPacket *
             kAsfSmallPacket + kAsfFirstPacket;
}
constexpr std::size_t kFlvTag = 1015;  // Flv(): 11 + 1000 + 4
std::size_t FlvTagAfter(const Bytes& b, std::size_t at) {
  const std::size_t first = b.size() - 100 * kFlvTag;
  return first + (at - first + kFlvTag - 1) / kFlvTag * kFlvTag;
}
std::size_t RmPacketAfter(std::size_t at) {
  const std::size_t first = kRmData + 18;
  return first + (at - first + 999) / 1000 * 1000;
}
constexpr std::size_t kRunStart = 3 * kSmallPiece;

std::vector<AfterGapCase> AfterGapCases() {
  FlvMeta meta;
  meta.fileSize = -1;
  meta.duration = 4;
  return {
      {"asf slot not a packet", Asf(160, kAsfSmallPacket), [](Bytes& b) {
         const std::size_t slot = AsfSlotAfter(kRunStart);
         b[slot] = 0x00;
         return slot + kAsfSmallPacket - kRunStart;
       }},
      {"asf packet of another layout", Asf(160, kAsfSmallPacket), [](Bytes& b) {
         const std::size_t slot = AsfSlotAfter(kRunStart);
         b[slot + 1] = 0x01;  // error correction data that is not 00 00
         return slot + kAsfSmallPacket - kRunStart;
       }},
      {"asf second packet damaged", Asf(160, kAsfSmallPacket), [](Bytes& b) {
         const std::size_t slot = AsfSlotAfter(kRunStart);
         b[slot + kAsfSmallPacket + 3] = 0x80;  // length flags with a reserved bit
         return slot + 2 * kAsfSmallPacket - kRunStart;
       }},
      {"flv fake tag before the first real one", Flv(100, meta), [](Bytes& b) {
         // One whole, valid-looking tag inside a real tag's data: the tag
         // after it is not valid.
         Bytes fake;
         PutTag(fake, 9, Bytes(20, 0x17), 4000);
         std::copy(fake.begin(), fake.end(), b.begin() + kRunStart);
         return FlvTagAfter(b, kRunStart) - kRunStart;
       }},
      {"flv chain of two fake tags", Flv(100, meta), [](Bytes& b) {
         Bytes fake;
         PutTag(fake, 9, Bytes(20, 0x17), 4000);
         PutTag(fake, 9, Bytes(20, 0x17), 4000);
         std::copy(fake.begin(), fake.end(), b.begin() + kRunStart);
         return FlvTagAfter(b, kRunStart) - kRunStart;
       }},
      {"flv tag going back in time", Flv(100, meta), [](Bytes& b) {
         const std::size_t tag = FlvTagAfter(b, kRunStart);
         SetBe(b, tag + 4, 0, 3);  // time 0
         return tag + kFlvTag - kRunStart;
       }},
      {"flv tag that is not a keyframe", Flv(100, meta), [](Bytes& b) {
         const std::size_t tag = FlvTagAfter(b, kRunStart);
         b[tag + 11] = 0x27;  // an inter frame
         return tag + kFlvTag - kRunStart;
       }},
      {"rm fake chain of three headers", Rm(100), [](Bytes& b) {
         for (std::size_t i = 0; i < 3; ++i) {
           const std::size_t at = kRunStart + i * 12;
           SetBe(b, at, 0, 2);
           SetBe(b, at + 2, 12, 2);
           SetBe(b, at + 4, 0, 2);
           SetBe(b, at + 6, 3000, 4);
           SetBe(b, at + 10, 2, 2);
         }
         return RmPacketAfter(kRunStart + 36) - kRunStart;
       }},
      {"rm unknown stream number", Rm(100), [](Bytes& b) {
         const std::size_t packet = RmPacketAfter(kRunStart);
         SetBe(b, packet + 4, 1, 2);
         return packet + 1000 - kRunStart;
       }},
      {"rm run of zeros", Rm(100), [](Bytes& b) {
         std::fill(b.begin() + kRunStart, b.begin() + kRunStart + kSmallPiece, 0);
         return SIZE_MAX;
       }},
      {"asf run of packet starts", Asf(160, kAsfSmallPacket), [](Bytes& b) {
         for (std::size_t at = kRunStart; at + 3 <= kRunStart + kSmallPiece; at += 3) {
           b[at] = 0x82, b[at + 1] = 0, b[at + 2] = 0;
         }
         return SIZE_MAX;
       }},
      {"flv run of empty tags", Flv(100, meta), [](Bytes& b) {
         // Endless tags of no data, each valid but no keyframe.
         Bytes fake;
         while (fake.size() + 15 <= kSmallPiece) PutTag(fake, 9, Bytes(), 4000);
         std::fill(b.begin() + kRunStart, b.begin() + kRunStart + kSmallPiece, 0);
         std::copy(fake.begin(), fake.end(), b.begin() + kRunStart);
         return SIZE_MAX;
       }},
  };
}

TEST(MediaJoinTest, DamageAfterAGapIsNotTrusted) {
  for (AfterGapCase c : AfterGapCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t resume = c.damage(c.stream);
    // Piece 3 stands alone so that its run ends where its damage may.
    const std::vector<MediaSegment> runs = Runs(c.stream, {2, 4});
    const JoinPlan plan = PlanJoin(runs);
    const Bytes joined = JoinedBytes(runs, plan);
    ExpectFromTheStream(c.stream, runs, plan, joined);
    EXPECT_TRUE(WalksToItsEnd(joined.data(), joined.size()));
    ASSERT_GE(plan.ranges.size(), 1u);
    if (resume == SIZE_MAX) {
      // Piece 3 is skipped: one gap from piece 2 to piece 5.
      EXPECT_FALSE(plan.stoppedAtPiece);
      ASSERT_EQ(plan.ranges.size(), 2u);
      EXPECT_EQ(plan.ranges[1].segment, 2u);
      ASSERT_EQ(plan.gaps.size(), 1u);
      EXPECT_EQ(plan.gaps[0].firstMissingPiece, kJoinHead + 2);
      EXPECT_EQ(plan.gaps[0].missingPieces, 2u);
      EXPECT_EQ(plan.gaps[0].skippedPieces, 1u);
      // With no run after it, the join ends before it.
      std::vector<std::size_t> rest = {2};
      for (std::size_t p = 4; p * kSmallPiece < c.stream.size(); ++p) rest.push_back(p);
      const std::vector<MediaSegment> alone = Runs(c.stream, rest);
      const JoinPlan ended = PlanJoin(alone);
      EXPECT_EQ(ended.stoppedAtPiece, kJoinHead + 3);
      EXPECT_EQ(ended.ranges.size(), 1u);
      // What follows piece 1 is lost: one gap at the end, piece 3 in it.
      ASSERT_EQ(ended.gaps.size(), 1u);
      EXPECT_TRUE(ended.gaps[0].atEnd);
      EXPECT_EQ(ended.gaps[0].firstMissingPiece, kJoinHead + 2);
      EXPECT_EQ(ended.gaps[0].skippedPieces, 1u);
      const Bytes cut = JoinedBytes(alone, ended);
      EXPECT_TRUE(WalksToItsEnd(cut.data(), cut.size()));
    } else {
      ASSERT_GE(plan.ranges.size(), 2u);
      EXPECT_EQ(plan.ranges[1].segment, 1u);
      EXPECT_EQ(plan.ranges[1].offset, resume);
      EXPECT_EQ(plan.gaps[0].skippedPieces, 0u);
    }
  }
}

TEST(MediaJoinTest, RunsThatDoNotFollowEachOtherAreNotJoined) {
  const Bytes stream = Rm(100);
  std::vector<MediaSegment> runs = Runs(stream, {2});
  runs[1].headPiece = runs[0].headPiece + 1;  // no gap between them
  JoinPlan plan = PlanJoin(runs);
  EXPECT_EQ(plan.stoppedAtPiece, runs[1].headPiece);
  EXPECT_EQ(plan.ranges.size(), 1u);
  runs = Runs(stream, {2});
  runs[1].pieceBytes = kSmallPiece / 2;
  plan = PlanJoin(runs);
  EXPECT_EQ(plan.ranges.size(), 1u);
  EXPECT_TRUE(WalksToItsEnd(JoinedBytes(runs, plan).data(), plan.bytesWritten));
}

TEST(MediaJoinTest, WalkerFindsABrokenBoundary) {
  for (const JoinCase& c : JoinCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<MediaSegment> runs = Runs(c.stream, {2});
    const JoinPlan plan = PlanJoin(runs);
    Bytes joined = JoinedBytes(runs, plan);
    ASSERT_TRUE(WalksToItsEnd(joined.data(), joined.size()));
    // Simply appending the next run after the cut does not walk.
    Bytes appended(joined.begin(), joined.begin() + plan.ranges[0].length);
    appended.insert(appended.end(), c.stream.begin() + 3 * kSmallPiece,
                    c.stream.begin() + 3 * kSmallPiece + 5000);
    EXPECT_FALSE(WalksToItsEnd(appended.data(), appended.size()));
    joined.pop_back();
    EXPECT_FALSE(WalksToItsEnd(joined.data(), joined.size()));
  }
}

}  // namespace
}  // namespace media
}  // namespace zorva
