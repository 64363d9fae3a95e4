// Saving titles with Container::kMp4: an H.264 FLV title's MP4 keeps the
// FLV save of the same title whole in its mdat, so each MP4 is checked
// against that save and its samples against the frames the stream was
// built from; every other title must come out as its native save would.
#include "extract/save_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "extract/mapped_range.h"
#endif

#include "tests/cache_fixture.h"
#include "tests/support/flv_builder.h"
#include "tests/support/mp4_boxes.h"

namespace zorva {
namespace {

using media::MediaFormat;
using test_support::Box;
using test_support::Bytes;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::Flv;
using test_support::kAsfStart;
using test_support::kRealMediaStart;
using test_support::ReadWholeFile;
using test_support::TempFolder;
using test_support::TrackView;

constexpr std::uint32_t kAbsent = 0xFFFFFFFF;  // a piece the cache lacks

// ---- Streams ------------------------------------------------------------

// An H.264 stream (AAC beside it when `audioBytes` > 0), interleaved by
// time as a muxer writes it; `frames` receives each video frame so the
// MP4's samples can be found again.
Flv H264Stream(int count, std::size_t videoBytes, std::size_t audioBytes,
               int keyEvery, std::vector<Bytes>* frames) {
  Flv flv;
  flv.Script().AvcHeader(0);
  if (audioBytes > 0) flv.AacHeader(0);
  std::uint32_t audioMs = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t ms = 40 * static_cast<std::uint32_t>(i);
    while (audioBytes > 0 && audioMs <= ms) {
      flv.Aac(audioMs, test_support::Payload(audioBytes, 50000 + audioMs));
      audioMs += 23;
    }
    frames->push_back(test_support::Payload(videoBytes + i % 7, static_cast<unsigned>(i)));
    flv.Video(ms, 0, i % keyEvery == 0, frames->back());
  }
  return flv;
}

// Megabyte-sized frames first, then a great many tiny ones: the room for
// the index, sized from the first megabyte, is far too small.
Flv BigThenTinyFrames(std::vector<Bytes>* frames) {
  Flv flv;
  flv.AvcHeader(0);
  for (std::uint32_t i = 0; i < 12; ++i) {
    frames->push_back(test_support::Payload(100000, i));
    flv.Video(40 * i, 0, i == 0, frames->back());
  }
  for (std::uint32_t i = 12; i < 12 + 60000; ++i) {
    frames->push_back(test_support::Payload(3, i));
    flv.Video(40 * i, i % 2 ? 40 : 0, false, frames->back());
  }
  return flv;
}

std::size_t PieceCount(const Bytes& stream) {
  return (stream.size() + kPayloadSize - 1) / kPayloadSize;
}

// Puts `stream` into the blocks given per piece (kAbsent leaves a piece
// out), under an index slot naming the title by `url`.
void PlaceTitle(CacheFixture& fixture, std::uint32_t slot, const std::string& id,
                const std::string& url, const Bytes& stream,
                const std::vector<std::uint32_t>& blockOfPiece) {
  fixture.Slot(slot, id, url);
  for (std::size_t piece = 0; piece < blockOfPiece.size(); ++piece) {
    if (blockOfPiece[piece] == kAbsent) continue;
    // A piece past the stream's bytes holds only the fixture's filler.
    fixture.Block(blockOfPiece[piece], id, static_cast<std::uint16_t>(piece),
                  piece * kPayloadSize < stream.size() ? test_support::PieceOf(stream, piece)
                                                       : Bytes{});
  }
}

// ---- Reading the MP4 --------------------------------------------------

// The MP4 is ftyp, moov, perhaps a free box over unused room, then mdat to
// the file's end; returns mdat, or nullopt with a failure.
std::optional<Box> CheckLayout(const Bytes& mp4) {
  const std::vector<Box> top = test_support::TopLevel(mp4);
  const std::vector<std::string> types = test_support::Types(top);
  const bool withoutFree = types == std::vector<std::string>{"ftyp", "moov", "mdat"};
  const bool withFree = types == std::vector<std::string>{"ftyp", "moov", "free", "mdat"};
  EXPECT_TRUE(withoutFree || withFree) << ::testing::PrintToString(types);
  if (!(withoutFree || withFree)) return std::nullopt;
  EXPECT_EQ(top.back().end, mp4.size());
  return top.back();
}

Bytes MdatBody(const Bytes& mp4) {
  const std::optional<Box> mdat = CheckLayout(mp4);
  if (!mdat) return {};
  return Bytes(mp4.begin() + static_cast<std::ptrdiff_t>(mdat->body), mp4.end());
}

// The video track's samples must be frames of `frames`, each once, in
// order; returns the index of each sample's frame (empty on a mismatch).
std::vector<std::size_t> VideoFrameIndices(const Bytes& mp4,
                                           const std::vector<Bytes>& frames) {
  const std::vector<TrackView> tracks = test_support::Tracks(mp4);
  const auto video = std::find_if(tracks.begin(), tracks.end(),
                                  [](const TrackView& t) { return t.handler == "vide"; });
  EXPECT_NE(video, tracks.end());
  if (video == tracks.end()) return {};
  std::vector<std::size_t> indices;
  std::size_t next = 0;
  for (std::size_t i = 0; i < video->sizes.size(); ++i) {
    const Bytes sample = test_support::SampleBytes(mp4, *video, i);
    while (next < frames.size() && frames[next] != sample) ++next;
    EXPECT_LT(next, frames.size()) << "sample " << i << " is no frame, or out of order";
    if (next == frames.size()) return {};
    indices.push_back(next++);
  }
  return indices;
}

SaveOptions Options(Container container, bool trim = false, bool joinGaps = false) {
  SaveOptions options;
  options.container = container;
  options.trim = trim;
  options.joinGaps = joinGaps;
  return options;
}

// ---- Saving -----------------------------------------------------------

struct Saved {
  ExtractResult result;
  std::vector<std::string> files;  // everything in the folder afterwards
  Bytes bytes;                     // the title's file
};

// One cache per test, read from a sparse file (payloads mapped and copied
// by the system) or from memory (read through the buffer); each save goes
// to a fresh folder.
class Mp4SaveTest : public ::testing::Test {
 protected:
  enum class Source { kFile, kMemory };
  static const char* SourceName(Source source) {
    return source == Source::kFile ? "file" : "memory";
  }

  void Scan(const CacheFixture& fixture, Source source = Source::kFile) {
    if (source == Source::kFile) {
      const std::filesystem::path path = cacheFolder_ / "cache.pgf";
      std::filesystem::remove(path);
      fixture.WriteTo(path);
      scanner_ = std::make_unique<ZorvaCacheParser>(path);
    } else {
      scanner_ = std::make_unique<ZorvaCacheParser>(fixture.ToSource());
    }
    ASSERT_TRUE(scanner_->Parse());
  }

  Saved Save(const std::string& id, const SaveOptions& options) {
    folders_.push_back(std::make_unique<TempFolder>());
    const std::filesystem::path& folder = folders_.back()->path();
    SaveSession session(*scanner_, folder, 936, options);
    Saved saved;
    saved.result = session.ExtractEntry(id);
    saved.files = FilesIn(folder);
    if (saved.result.ok()) saved.bytes = ReadWholeFile(saved.result.file);
    return saved;
  }

  TempFolder cacheFolder_;
  std::vector<std::unique_ptr<TempFolder>> folders_;
  std::unique_ptr<ZorvaCacheParser> scanner_;
};

// ---- An H.264 title as MP4 ----------------------------------------------

TEST_F(Mp4SaveTest, H264AacTitleAcrossScatteredPiecesIsItsTrimmedFlvInMdat) {
  std::vector<Bytes> frames;
  const Bytes stream = H264Stream(360, 16000, 300, 10, &frames).bytes();
  ASSERT_GE(PieceCount(stream), 3u);
  // Pieces out of block order, so each copy starts at another place.
  const std::vector<std::uint32_t> blocks = {300, 12, 451, 77, 5};
  ASSERT_LE(PieceCount(stream), blocks.size());
  CacheFixture fixture;
  PlaceTitle(fixture, 0, "t", "mms://h.example/clip.flv", stream,
             std::vector<std::uint32_t>(blocks.begin(), blocks.begin() + PieceCount(stream)));

  for (const Source source : {Source::kFile, Source::kMemory}) {
    SCOPED_TRACE(SourceName(source));
    Scan(fixture, source);
    const Saved flv = Save("t", Options(Container::kNative, /*trim=*/true));
    ASSERT_TRUE(flv.result.ok()) << flv.result.error;
    // The fixture's own check: the trimmed save is the stream built.
    ASSERT_TRUE(flv.bytes == stream) << "the trimmed save is not the stream built";

    const Saved mp4 = Save("t", Options(Container::kMp4));
    ASSERT_TRUE(mp4.result.ok()) << mp4.result.error;
    EXPECT_TRUE(mp4.result.mp4);
    EXPECT_EQ(mp4.result.keptBecause, "");
    EXPECT_EQ(mp4.result.keptFor.problem, media::Mp4Problem::kNone);
    EXPECT_EQ(mp4.result.keptAs, MediaFormat::kNone);
    EXPECT_EQ(mp4.files, std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(mp4.result.file.filename().u8string(), "clip.mp4");
    EXPECT_EQ(mp4.result.bytes, mp4.bytes.size());
    EXPECT_EQ(mp4.result.pieces, PieceCount(stream));
    ASSERT_GE(mp4.bytes.size(), 8u);
    EXPECT_EQ(std::string(mp4.bytes.begin() + 4, mp4.bytes.begin() + 8), "ftyp");
    EXPECT_TRUE(MdatBody(mp4.bytes) == flv.bytes) << "mdat is not the FLV save";
    const std::vector<std::size_t> indices = VideoFrameIndices(mp4.bytes, frames);
    EXPECT_EQ(indices.size(), frames.size());
  }
}

// ---- Titles kept in their own format ----------------------------------

// An H.264 stream whose sequence header changes in its second piece: the
// probe of the first tags passes, the MP4 refuses it part-way.
Bytes ParametersChangeInSecondPiece() {
  std::vector<Bytes> frames;
  Flv flv = H264Stream(150, 16000, 0, 10, &frames);  // about 2.3 MiB
  EXPECT_GT(flv.bytes().size(), std::size_t{kPayloadSize});
  Bytes otherSps = test_support::Hex(test_support::kSps320x240);
  otherSps[3] = 0x1E;  // another level
  flv.AvcHeader(6000, test_support::AvcRecord(otherSps));
  for (std::uint32_t i = 0; i < 20; ++i) {
    flv.Video(6000 + 40 * i, 0, i == 0, test_support::Payload(16000, 9000 + i));
  }
  return flv.bytes();
}

Bytes Flv1Stream() {
  Flv flv;
  flv.Script();
  for (std::uint32_t i = 0; i < 200; ++i) {
    Bytes frame = test_support::Payload(12000, i);
    frame[0] = static_cast<unsigned char>((i % 10 == 0 ? 0x10 : 0x20) | 2);  // Sorenson H.263
    flv.Tag(media::flv::kVideoTag, 40 * i, frame);
  }
  return flv.bytes();
}

TEST_F(Mp4SaveTest, TitlesThatCannotBeMp4AreSavedAsTheirNativeSaveWithTheReason) {
  using Problem = media::Mp4Problem;
  const Bytes midStream = ParametersChangeInSecondPiece();
  ASSERT_GE(PieceCount(midStream), 2u);
  const Bytes flv1 = Flv1Stream();
  ASSERT_GE(PieceCount(flv1), 2u);
  struct Case {
    const char* label;
    Bytes stream;  // a whole stream, or a head the fixture's filler follows
    std::size_t pieces;
    const char* url;
    bool trim;
    Source source;
    const char* name;
    const char* because;
    media::Mp4Refusal keptFor;
    MediaFormat keptAs;
  } cases[] = {
      {"flv1", flv1, 2, "mms://h.example/old.flv", false, Source::kFile, "old.flv",
       "flv1 video has no MP4 form", {Problem::kVideoCodec, "flv1"}, MediaFormat::kFlv},
      {"flv1, trimmed", flv1, 2, "mms://h.example/old.flv", true, Source::kFile, "old.flv",
       "flv1 video has no MP4 form", {Problem::kVideoCodec, "flv1"}, MediaFormat::kFlv},
      {"ASF", kAsfStart, 2, "mms://h.example/talk.asf", false, Source::kFile, "talk.asf",
       "only FLV with H.264 video", {Problem::kNotFlv, ""}, MediaFormat::kAsf},
      {"ASF, trimmed", kAsfStart, 2, "mms://h.example/talk.asf", true, Source::kFile,
       "talk.asf", "only FLV with H.264 video", {Problem::kNotFlv, ""}, MediaFormat::kAsf},
      {"RealMedia", kRealMediaStart, 2, "mms://h.example/song.rm", false, Source::kFile,
       "song.rm", "only FLV with H.264 video", {Problem::kNotFlv, ""},
       MediaFormat::kRealMedia},
      {"RealMedia, trimmed", kRealMediaStart, 2, "mms://h.example/song.rm", true,
       Source::kFile, "song.rm", "only FLV with H.264 video", {Problem::kNotFlv, ""},
       MediaFormat::kRealMedia},
      {"H.264 parameters change, mapped", midStream, PieceCount(midStream),
       "mms://h.example/cam.flv", false, Source::kFile, "cam.flv",
       "the H.264 parameters change at 6.0 s", {Problem::kAvcChanges, "6.0"},
       MediaFormat::kFlv},
      {"H.264 parameters change, buffered", midStream, PieceCount(midStream),
       "mms://h.example/cam.flv", false, Source::kMemory, "cam.flv",
       "the H.264 parameters change at 6.0 s", {Problem::kAvcChanges, "6.0"},
       MediaFormat::kFlv},
      {"H.264 parameters change, trimmed", midStream, PieceCount(midStream),
       "mms://h.example/cam.flv", true, Source::kFile, "cam.flv",
       "the H.264 parameters change at 6.0 s", {Problem::kAvcChanges, "6.0"},
       MediaFormat::kFlv},
  };
  const std::vector<std::uint32_t> blocks = {40, 3, 222, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_LE(c.pieces, blocks.size());
    CacheFixture fixture;
    PlaceTitle(fixture, 0, "t", c.url, c.stream,
               std::vector<std::uint32_t>(blocks.begin(), blocks.begin() + c.pieces));
    Scan(fixture, c.source);
    const Saved native = Save("t", Options(Container::kNative, c.trim));
    ASSERT_TRUE(native.result.ok()) << native.result.error;
    ASSERT_EQ(native.files, std::vector<std::string>{c.name});

    const Saved kept = Save("t", Options(Container::kMp4, c.trim));
    ASSERT_TRUE(kept.result.ok()) << kept.result.error;
    EXPECT_FALSE(kept.result.mp4);
    EXPECT_EQ(kept.files, std::vector<std::string>{c.name});
    EXPECT_EQ(kept.result.file.filename().u8string(), c.name);
    EXPECT_TRUE(kept.bytes == native.bytes) << "not the native save";
    EXPECT_EQ(kept.result.bytes, native.result.bytes);
    EXPECT_EQ(kept.result.pieces, native.result.pieces);
    EXPECT_EQ(kept.result.trimmed, native.result.trimmed);
    EXPECT_NE(kept.result.keptBecause.find(c.because), std::string::npos)
        << kept.result.keptBecause;
    EXPECT_EQ(kept.result.keptFor.problem, c.keptFor.problem);
    EXPECT_EQ(kept.result.keptFor.detail, c.keptFor.detail);
    EXPECT_EQ(kept.result.keptAs, c.keptAs);
  }
}

// ---- Names ------------------------------------------------------------

// A small H.264 title, or an flv1 one, in one piece.
Bytes OnePieceTitle(bool h264) {
  if (!h264) return Flv().Tag(media::flv::kVideoTag, 0, {0x12, 1, 2, 3}).bytes();
  std::vector<Bytes> frames;
  return H264Stream(5, 500, 50, 5, &frames).bytes();
}

struct Title {
  const char* id;
  const char* url;  // "": the title has no index slot
  bool h264;
};

CacheFixture TitlesFixture(const std::vector<Title>& titles) {
  CacheFixture fixture;
  for (std::uint32_t k = 0; k < titles.size(); ++k) {
    if (*titles[k].url != '\0') fixture.Slot(k, titles[k].id, titles[k].url);
    fixture.Block(k, titles[k].id, 0, OnePieceTitle(titles[k].h264));
  }
  return fixture;
}

TEST_F(Mp4SaveTest, PlannedNamesAreTheMp4NamesTheSaveGives) {
  struct Case {
    const char* label;
    std::vector<Title> titles;
    std::vector<std::string> planned;  // in the order of the titles
  } cases[] = {
      {"flv becomes mp4", {{"a", "mms://h.example/clip.flv", true}}, {"clip.mp4"}},
      {"FLV in capitals", {{"a", "mms://h.example/clip.FLV", true}}, {"clip.mp4"}},
      {"no extension", {{"a", "mms://h.example/video", true}}, {"video.mp4"}},
      {"another extension kept", {{"a", "mms://h.example/clip.f4v", true}}, {"clip.f4v.mp4"}},
      {"two names, one MP4 name",
       {{"a", "mms://h.example/clip.flv", true}, {"b", "mms://h.example/clip.FLV", true}},
       {"clip.mp4", "clip (2).mp4"}},
      // An FLV kept as such is never named .mp4.
      {"a kept title named .mp4",
       {{"a", "mms://h.example/clip.mp4", false}, {"b", "mms://h.example/clip.flv", true}},
       {"clip.mp4.flv", "clip.mp4"}},
      {"flv1 keeps its name", {{"a", "mms://h.example/old.flv", false}}, {"old.flv"}},
      {"no index slot", {{"u1", "", true}}, {"u1.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scan(TitlesFixture(c.titles));
    std::vector<std::string> ids;
    for (const Title& t : c.titles) ids.push_back(t.id);
    TempFolder folder;
    SaveSession session(*scanner_, folder.path(), 936, Options(Container::kMp4));
    EXPECT_EQ(session.PlannedFileNames(ids), c.planned);
    EXPECT_TRUE(FilesIn(folder.path()).empty());  // planning writes nothing
    // The save itself gives the planned names.
    for (const Title& t : c.titles) {
      const ExtractResult result = *t.url != '\0' ? session.ExtractEntry(t.id)
                                                  : session.ExtractUnindexed(t.id);
      ASSERT_TRUE(result.ok()) << t.id << ": " << result.error;
      EXPECT_EQ(result.mp4, t.h264) << t.id;
    }
    std::vector<std::string> planned = c.planned;
    std::sort(planned.begin(), planned.end());
    EXPECT_EQ(FilesIn(folder.path()), planned);
  }
}

TEST_F(Mp4SaveTest, ExistingNamesAreTheMp4sThatWouldBeReplaced) {
  struct Case {
    const char* label;
    std::vector<std::string> inFolder;
    std::vector<std::string> existing;
  } cases[] = {
      {"nothing there", {}, {}},
      {"only the FLV's name", {"clip.flv"}, {}},
      {"the MP4's name", {"clip.mp4"}, {"clip.mp4"}},
      {"both", {"clip.flv", "clip.mp4"}, {"clip.mp4"}},
  };
  Scan(TitlesFixture({{"a", "mms://h.example/clip.flv", true}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    for (const std::string& name : c.inFolder) std::ofstream(folder / name) << "old";
    SaveSession session(*scanner_, folder.path(), 936, Options(Container::kMp4));
    EXPECT_EQ(session.ExistingFileNames({"a"}), c.existing);
  }
}

// ---- The room for the index ----------------------------------------------

TEST_F(Mp4SaveTest, AnIndexThatOutgrowsItsRoomIsWrittenAgainWhole) {
  std::vector<Bytes> frames;
  const Bytes stream = BigThenTinyFrames(&frames).bytes();
  ASSERT_EQ(PieceCount(stream), 2u);
  CacheFixture fixture;
  PlaceTitle(fixture, 0, "t", "mms://h.example/big.flv", stream, {61, 17});
  for (const Source source : {Source::kFile, Source::kMemory}) {
    SCOPED_TRACE(SourceName(source));
    Scan(fixture, source);
    const Saved flv = Save("t", Options(Container::kNative, /*trim=*/true));
    ASSERT_TRUE(flv.result.ok()) << flv.result.error;
    ASSERT_TRUE(flv.bytes == stream) << "the trimmed save is not the stream built";

    const Saved mp4 = Save("t", Options(Container::kMp4));
    ASSERT_TRUE(mp4.result.ok()) << mp4.result.error;
    EXPECT_TRUE(mp4.result.mp4);
    // The first attempt's file and its name are gone.
    EXPECT_EQ(mp4.files, std::vector<std::string>{"big.mp4"});
    EXPECT_EQ(mp4.result.bytes, mp4.bytes.size());
    EXPECT_EQ(mp4.result.pieces, 2u);
    EXPECT_TRUE(MdatBody(mp4.bytes) == flv.bytes) << "mdat is not the FLV save";
    // Written again with exactly the room its index needs: no free box.
    EXPECT_EQ(test_support::Types(test_support::TopLevel(mp4.bytes)),
              (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    const std::vector<TrackView> tracks = test_support::Tracks(mp4.bytes);
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_EQ(tracks[0].sizes.size(), frames.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (test_support::SampleBytes(mp4.bytes, tracks[0], i) != frames[i]) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "samples the tables do not find";
    EXPECT_EQ(tracks[0].dts.back(), 40u * (frames.size() - 1));
  }
}

// ---- Partial titles ---------------------------------------------------

TEST_F(Mp4SaveTest, APartialTitleHoldsItsTrimmedOrJoinedFlvSave) {
  std::vector<Bytes> frames;
  const Bytes stream = H264Stream(430, 20000, 200, 5, &frames).bytes();
  ASSERT_EQ(PieceCount(stream), 5u);
  // Piece 2 is missing.
  CacheFixture fixture;
  PlaceTitle(fixture, 0, "t", "mms://h.example/part.flv", stream, {9, 200, kAbsent, 50, 301});
  // The first frame that reaches into the missing piece: no sample of the
  // cut save is from there on; a joined save has samples from after it.
  std::size_t firstLost = 0;
  for (auto at = stream.begin(); firstLost < frames.size(); ++firstLost) {
    at = std::search(at, stream.end(), frames[firstLost].begin(), frames[firstLost].end());
    if (static_cast<std::size_t>(at - stream.begin()) + frames[firstLost].size() >
        2 * std::size_t{kPayloadSize}) {
      break;
    }
  }
  ASSERT_LT(firstLost, frames.size());
  struct Case {
    const char* label;
    bool joinGaps;
    Source source;
  } cases[] = {
      {"cut, mapped", false, Source::kFile},
      {"cut, buffered", false, Source::kMemory},
      {"joined, mapped", true, Source::kFile},
      {"joined, buffered", true, Source::kMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scan(fixture, c.source);
    const Saved flv = Save("t", Options(Container::kNative, /*trim=*/true, c.joinGaps));
    ASSERT_TRUE(flv.result.ok()) << flv.result.error;
    ASSERT_TRUE(flv.result.partial());

    const Saved mp4 = Save("t", Options(Container::kMp4, /*trim=*/false, c.joinGaps));
    ASSERT_TRUE(mp4.result.ok()) << mp4.result.error;
    EXPECT_TRUE(mp4.result.mp4);
    EXPECT_TRUE(mp4.result.partial());
    EXPECT_EQ(mp4.files, std::vector<std::string>{"part.mp4"});
    EXPECT_EQ(mp4.result.bytes, mp4.bytes.size());
    EXPECT_EQ(mp4.result.gaps.size(), flv.result.gaps.size());
    EXPECT_TRUE(MdatBody(mp4.bytes) == flv.bytes) << "mdat is not the FLV save";
    const std::vector<std::size_t> indices = VideoFrameIndices(mp4.bytes, frames);
    ASSERT_FALSE(indices.empty());
    if (c.joinGaps) {
      EXPECT_GT(indices.back(), firstLost) << "nothing after the gap";
    } else {
      EXPECT_LT(indices.back(), firstLost) << "a sample from past the gap";
    }
  }
}

// ---- Reading a mapping of a file that shrinks ---------------------------

#ifndef _WIN32

class Mp4SaveMappedRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    path_ = folder_ / "file";
    Bytes content(4 * page_);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 13 + 5);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    descriptor_ = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(descriptor_, 0);
  }
  void TearDown() override {
    if (descriptor_ >= 0) close(descriptor_);
  }
  static unsigned char Expected(std::size_t at) { return static_cast<unsigned char>(at * 13 + 5); }

  TempFolder folder_;
  std::filesystem::path path_;
  std::size_t page_ = 0;
  int descriptor_ = -1;
};

TEST_F(Mp4SaveMappedRangeTest, ARangeOutsideTheFileMapsNothing) {
  const struct {
    const char* label;
    bool badDescriptor;
    std::uint64_t offset;
    std::size_t size;
  } cases[] = {
      {"one byte past the end", false, 0, 4 * page_ + 1},
      {"starts at the end", false, 4 * page_, 1},
      {"starts past the end", false, 5 * page_, 10},
      {"offset and size wrap around", false, ~std::uint64_t{0} - 5, 10},
      {"no bytes", false, 0, 0},
      {"no file", true, 0, 10},
  };
  for (const auto& c : cases) {
    MappedRange range(c.badDescriptor ? -1 : descriptor_, c.offset, c.size);
    EXPECT_EQ(range.data(), nullptr) << c.label;
  }
  // The whole file, and a range off the page boundaries, map.
  MappedRange whole(descriptor_, 0, 4 * page_);
  ASSERT_NE(whole.data(), nullptr);
  EXPECT_EQ(whole.data()[4 * page_ - 1], Expected(4 * page_ - 1));
  MappedRange inner(descriptor_, page_ + 7, 2 * page_);
  ASSERT_NE(inner.data(), nullptr);
  EXPECT_EQ(inner.data()[0], Expected(page_ + 7));
}

TEST_F(Mp4SaveMappedRangeTest, AReadPastAShrunkFileStopsAndTheProcessGoesOn) {
  // Off the page boundary, so the page offset is accounted for.
  const std::uint64_t offset = 100;
  MappedRange range(descriptor_, offset, 3 * page_);
  ASSERT_NE(range.data(), nullptr);
  const auto readAt = [&](std::size_t at, unsigned char* value, bool* vanished) {
    return range.Read(
        [&] {
          *value = *static_cast<const volatile unsigned char*>(range.data() + at);
          return true;
        },
        vanished);
  };
  unsigned char value = 0;
  bool vanished = true;
  ASSERT_TRUE(readAt(2 * page_, &value, &vanished));
  EXPECT_FALSE(vanished);
  EXPECT_EQ(value, Expected(offset + 2 * page_));

  // The file now ends inside the range's first page.
  ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(page_)), 0);
  const struct {
    const char* label;
    std::size_t at;  // in the range
    bool readable;
  } cases[] = {
      {"a page past the new end", 2 * page_, false},
      {"the range's last byte", 3 * page_ - 1, false},
      {"inside the file", 10, true},
      {"again past the end", page_ + 1, false},  // the guard holds twice
      {"the file's last byte", page_ - 1 - offset, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    value = 0;
    vanished = !c.readable;
    EXPECT_EQ(readAt(c.at, &value, &vanished), c.readable);
    EXPECT_EQ(vanished, !c.readable);
    if (c.readable) {
      EXPECT_EQ(value, Expected(offset + c.at));
    }
  }
  // What the read returns is passed on.
  EXPECT_FALSE(range.Read([] { return false; }, &vanished));
  EXPECT_FALSE(vanished);
}

void KeptHandler(int) {}

// The guard is the read's own: a handler the process had before is back
// after a read, whether the read was stopped or not.
TEST_F(Mp4SaveMappedRangeTest, TheHandlerBeforeTheReadIsBackAfterIt) {
  struct sigaction kept = {};
  kept.sa_handler = KeptHandler;
  sigemptyset(&kept.sa_mask);
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGBUS, &kept, &before), 0);
  MappedRange range(descriptor_, 0, 3 * page_);
  ASSERT_NE(range.data(), nullptr);
  ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(page_)), 0);
  for (const std::size_t at : {std::size_t{5}, 2 * page_}) {
    bool vanished = false;
    range.Read([&] { return *static_cast<const volatile unsigned char*>(range.data() + at) != 0; },
               &vanished);
    EXPECT_EQ(vanished, at >= page_) << at;
    struct sigaction now = {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &KeptHandler) << at;
  }
  sigaction(SIGBUS, &before, nullptr);
}

#endif  // _WIN32

}  // namespace
}  // namespace zorva
