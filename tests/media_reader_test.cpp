// The media reader on small streams built byte by byte: the header fields
// it takes, the cut and patches of a title with a missing piece, and a
// table of hostile first pieces.
#include "media/media_reader.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/zorva_cache_parser.h"
#include "extract/extract_entry.h"
#include "media/title_media.h"
#include "tests/cache_fixture.h"

namespace zorva {
namespace media {
namespace {

using Bytes = std::vector<unsigned char>;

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

Bytes Saved(const Bytes& stream, const MediaInfo& info) {
  Bytes out(stream.begin(), stream.begin() + info.trim.length);
  ApplyTrimPatches(info.trim, 0, out.data(), out.size());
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
  EXPECT_EQ(GetLe(saved, kAsfHeaderSize + 16, 8), saved.size() - kAsfHeaderSize);
  EXPECT_EQ(GetLe(saved, kAsfHeaderSize + 40, 8), kept);
  // Nothing but those fields changed.
  Bytes unpatched(stream.begin(), stream.begin() + saved.size());
  for (std::size_t at : {kAsfProperties + 40, kAsfProperties + 56, kAsfProperties + 64,
                         kAsfHeaderSize + 16, kAsfHeaderSize + 40}) {
    std::memcpy(&unpatched[at], &saved[at], 8);
  }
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
void PutAmfName(Bytes& b, const std::string& name) {
  PutBe(b, name.size(), 2);
  PutText(b, name);
}

struct FlvMeta {
  bool present = true;
  double duration = 0;
  double fileSize = 0;
  bool keyframes = false;
};

void PutTag(Bytes& b, unsigned type, const Bytes& data, std::uint32_t ms) {
  b.push_back(static_cast<unsigned char>(type));
  PutBe(b, data.size(), 3);
  PutBe(b, ms & 0xFFFFFF, 3);
  b.push_back(static_cast<unsigned char>(ms >> 24));
  PutBe(b, 0, 3);
  b.insert(b.end(), data.begin(), data.end());
  PutBe(b, data.size() + 11, 4);
}

// Header, onMetaData (filesize and duration patched in once known), then
// `tags` video tags of `tagData` bytes, 40 ms apart.
Bytes Flv(std::uint32_t tags, FlvMeta meta = {}, std::uint32_t tagData = 1000,
          std::size_t* fileSizeAt = nullptr, std::size_t* durationAt = nullptr,
          std::size_t* keyframesAt = nullptr) {
  Bytes b = {'F', 'L', 'V', 1, 5};
  PutBe(b, 9, 4);
  PutBe(b, 0, 4);
  std::size_t sizeField = 0, durationField = 0, positionsField = 0, keyName = 0;
  if (meta.present) {
    Bytes d = {0x02};
    PutAmfName(d, "onMetaData");
    d.push_back(0x08);
    PutBe(d, 3, 4);
    PutAmfName(d, "duration");
    d.push_back(0x00);
    durationField = d.size();
    PutDouble(d, meta.duration);
    PutAmfName(d, "filesize");
    d.push_back(0x00);
    sizeField = d.size();
    PutDouble(d, meta.fileSize);
    if (meta.keyframes) {
      keyName = d.size() + 2;
      PutAmfName(d, "keyframes");
      d.push_back(0x03);
      PutAmfName(d, "filepositions");
      d.push_back(0x0A);
      PutBe(d, 1, 4);
      d.push_back(0x00);
      positionsField = d.size();
      PutDouble(d, 0);
      PutAmfName(d, "");
      d.push_back(0x09);
    }
    PutAmfName(d, "");
    d.push_back(0x09);
    const std::size_t base = b.size() + 11;
    PutTag(b, 18, d, 0);
    sizeField += base;
    durationField += base;
    positionsField += base;
    keyName += base;
  }
  for (std::uint32_t i = 0; i < tags; ++i) PutTag(b, 9, Bytes(tagData, 0x17), i * 40);
  if (meta.present && meta.fileSize < 0) {
    SetBe(b, sizeField, 0, 8);
    const double real = static_cast<double>(b.size());
    std::uint64_t bits;
    std::memcpy(&bits, &real, sizeof bits);
    SetBe(b, sizeField, bits, 8);
  }
  if (meta.keyframes) {
    const double last = static_cast<double>(b.size() - 1015);  // the last tag
    std::uint64_t bits;
    std::memcpy(&bits, &last, sizeof bits);
    SetBe(b, positionsField, bits, 8);
  }
  if (fileSizeAt) *fileSizeAt = sizeField;
  if (durationAt) *durationAt = durationField;
  if (keyframesAt) *keyframesAt = keyName;
  return b;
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

TEST(FlvReaderTest, MissingPiecePatchesSizeDurationAndDisablesTheIndex) {
  std::size_t sizeAt = 0, durationAt = 0, keyAt = 0;
  const Bytes stream = Flv(5000, {true, 200.0, -1, true}, 1000, &sizeAt,
                           &durationAt, &keyAt);
  ASSERT_GT(stream.size(), 2 * kPieceBytes);
  const MediaInfo info = Read(stream, 1, 0);
  EXPECT_EQ(info.state, MediaState::kPartial);
  EXPECT_EQ(info.firstMissingPiece, 1u);
  EXPECT_EQ(info.piecesNeeded, 3u);
  EXPECT_LE(info.savedBytes, kPieceBytes);
  EXPECT_GT(info.savedBytes, kPieceBytes - 1015);
  const Bytes saved = Saved(stream, info);
  EXPECT_EQ(GetDouble(saved, sizeAt), static_cast<double>(saved.size()));
  EXPECT_DOUBLE_EQ(GetDouble(saved, durationAt), *info.savedSeconds);
  EXPECT_EQ(std::string(saved.begin() + keyAt, saved.begin() + keyAt + 9), "xeyframes");
  // The saved bytes end with a whole tag: its PreviousTagSize.
  EXPECT_EQ(GetBe(saved, saved.size() - 4, 4), 1011u);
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
  testing::CacheFixture cache;
  cache.Slot(0, "rmtitle", "mms://host/title.rm?x=1");
  cache.Block(4, "rmtitle", 20).Block(9, "rmtitle", 21);
  cache.Put(testing::BlockOffset(4) + kBlockHeaderSize,
            Bytes(stream.begin(), stream.begin() + kPieceBytes));
  cache.Put(testing::BlockOffset(9) + kBlockHeaderSize,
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

}  // namespace
}  // namespace media
}  // namespace zorva
