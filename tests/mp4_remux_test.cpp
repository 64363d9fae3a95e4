// The FLV to MP4 remuxer on small FLV streams built tag by tag: the MP4's
// boxes are walked back here and each sample is found again through the
// sample tables, so a wrong offset, size or time shows as a wrong byte.
#include "media/mp4_remux.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "media/flv_format.h"
#include "tests/support/flv_builder.h"
#include "tests/support/mp4_boxes.h"

namespace zorva {
namespace media {
namespace {

using namespace zorva::test_support;  // the FLV builder and the MP4 walker

// The whole stream goes through in one call. When it is refused, the reason is reported as a test
// failure and the caller gets an empty file, so a test that indexes into the result has to assert
// on it first.
Bytes Remux(const Bytes& flv) {
  std::string whyNot;
  std::optional<Bytes> mp4 = FlvToMp4Bytes(flv.data(), flv.size(), &whyNot);
  EXPECT_TRUE(mp4.has_value()) << whyNot;
  return mp4.value_or(Bytes{});
}

// The counterpart of Remux for streams that must be refused. If a file comes out after all, the
// check here fails and the caller's comparison runs on whatever text was left.
std::string WhyNot(const Bytes& flv) {
  std::string whyNot;
  EXPECT_FALSE(FlvToMp4Bytes(flv.data(), flv.size(), &whyNot).has_value());
  return whyNot;
}

// A file sink: `append` at the end, `overwrite` inside.
struct FileSink {
  // Grows by append only. The callbacks made by Output hold a pointer to this object, so the sink
  // must stay in place and outlive the remuxer; the tests declare it before the remuxer for that
  // reason.
  Bytes file;
  Mp4Output Output() {
    Mp4Output out;
    out.append = [this](const unsigned char* d, std::size_t n) {
      file.insert(file.end(), d, d + n);
      return true;
    };
    out.overwrite = [this](std::uint64_t at, const unsigned char* d, std::size_t n) {
      // Comparing n with the room left, instead of at + n with the size, cannot overflow. With 10
      // bytes in the file, 3 bytes at position 8 are refused because only 2 are left; an overwrite
      // never makes the file longer.
      if (at > file.size() || n > file.size() - at) return false;
      std::copy(d, d + n, file.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
    };
    return out;
  }
};

// ---- Layout and samples ---------------------------------------------

// Video every 40 ms with two B-frames' worth of offsets, AAC every 23 ms,
// interleaved by time as a muxer writes them.
struct Clip {
  Flv flv;
  // The payloads in the order they were added to flv. Entry i of video goes with entry i of
  // videoMs, and the same holds for audio and audioMs, so the tests can compare sample by sample.
  std::vector<Bytes> video, audio;
  std::vector<std::uint32_t> videoMs, audioMs;
};

Clip AvcAacClip(int frames, std::size_t videoBytes = 300, std::size_t audioBytes = 50) {
  Clip c;
  c.flv.Script().AvcHeader(0).AacHeader(0);
  std::uint32_t audioMs = 0;
  for (int i = 0; i < frames; ++i) {
    const std::uint32_t ms = 40 * i;
    // Audio due at or before a frame's time goes in ahead of that frame. The first tags are audio
    // 0, video 0, audio 23, video 40, then audio 46 and 69 before video 80.
    while (audioMs <= ms) {
      // Sizes cycle through 50, 51 and 52 bytes by default, and the seeds start at 1000 to keep
      // clear of the video seeds in short clips. A sample read from the wrong place or with the
      // wrong length then shows as different bytes.
      c.audio.push_back(Payload(audioBytes + c.audio.size() % 3, 1000 + static_cast<unsigned>(c.audio.size())));
      c.audioMs.push_back(audioMs);
      c.flv.Aac(audioMs, c.audio.back());
      audioMs += 23;
    }
    // Each frame is one byte longer than the one before, so the sizes cannot be folded into one
    // common value.
    c.video.push_back(Payload(videoBytes + i, static_cast<unsigned>(i)));
    c.videoMs.push_back(ms);
    c.flv.Video(ms, i % 3 == 0 ? 80 : i % 3 == 1 ? 120 : 0, i % 10 == 0, c.video.back());
  }
  return c;
}

TEST(Mp4RemuxTest, FtypThenMoovThenMdatHoldingEverySampleInOrder) {
  const Clip clip = AvcAacClip(25);
  const Bytes mp4 = Remux(clip.flv.bytes());
  ASSERT_FALSE(mp4.empty());
  const std::vector<Box> top = TopLevel(mp4);
  // A stream under a megabyte gets exactly the room it needs.
  EXPECT_EQ(Types(top), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  EXPECT_EQ(top.back().end, mp4.size());
  // The body of ftyp: the major brand, a minor version and four compatible brands. With its 8-byte
  // header the box is 32 bytes long, which the test of 64-bit offsets relies on to find moov.
  EXPECT_EQ(Bytes(mp4.begin() + 8, mp4.begin() + 32),
            Bytes({'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'i', 's', 'o', '2',
                   'a', 'v', 'c', '1', 'm', 'p', '4', '1'}));

  const std::vector<TrackView> tracks = Tracks(mp4);
  ASSERT_EQ(tracks.size(), 2u);
  const TrackView& video = tracks[0];
  const TrackView& audio = tracks[1];
  EXPECT_EQ(video.id, 1u);
  EXPECT_EQ(video.handler, "vide");
  EXPECT_EQ(video.entry, "avc1");
  EXPECT_EQ(video.width, 320u);
  EXPECT_EQ(video.height, 240u);
  EXPECT_EQ(video.decoderConfig, AvcRecord(Hex(kSps320x240)));
  EXPECT_EQ(audio.id, 2u);
  EXPECT_EQ(audio.handler, "soun");
  EXPECT_EQ(audio.entry, "mp4a");
  EXPECT_EQ(audio.decoderConfig, kAacLcStereo44k);

  // Both tuples hold references of the same types, so one loop can check the two tracks without
  // copying them.
  for (const auto& [track, samples, ms] :
       {std::tie(video, clip.video, clip.videoMs), std::tie(audio, clip.audio, clip.audioMs)}) {
    EXPECT_EQ(track.timescale, 1000u);
    // Asserted, because the loop below uses the same index for the track's tables and for the
    // clip's samples.
    ASSERT_EQ(track.sizes.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(SampleBytes(mp4, track, i), samples[i]) << track.handler << " sample " << i;
      // Decode times count from the track's own first sample. Where a track starts relative to the
      // other is the business of its edit list, not of these times.
      EXPECT_EQ(track.dts[i], ms[i] - ms[0]) << track.handler << " sample " << i;
      EXPECT_GE(track.offsets[i], top.back().body);
    }
  }
  // The last sample lasts as long as the one before it.
  EXPECT_EQ(video.mediaDuration, 25 * 40u);
  EXPECT_EQ(audio.mediaDuration, clip.audioMs.back() + 23u);
}

TEST(Mp4RemuxTest, TheFileIsTheSameWhateverSizeTheWritesCome) {
  const Clip clip = AvcAacClip(30);
  const Bytes& flv = clip.flv.bytes();
  // Made by the call that takes the whole stream at once, this is the reference for the runs that
  // feed the same bytes bit by bit.
  const Bytes whole = Remux(flv);
  // Pieces of 1 byte split each field longer than a byte, and 11 is the length of an FLV tag
  // header. The larger ones let one write hold several parts of a tag or several tags.
  for (std::size_t piece : {1, 2, 5, 11, 16, 4096}) {
    FileSink sink;
    FlvToMp4 remux(flv.size(), sink.Output());
    for (std::size_t at = 0; at < flv.size(); at += piece) {
      ASSERT_TRUE(remux.Write(flv.data() + at, std::min(piece, flv.size() - at)));
    }
    ASSERT_EQ(remux.Finish(), FlvToMp4::Outcome::kWritten) << remux.whyNot();
    EXPECT_EQ(sink.file, whole) << "pieces of " << piece;
    EXPECT_EQ(remux.bytesWritten(), whole.size());
  }
}

TEST(Mp4RemuxTest, MdatHoldsTheFlvAsItCameAndEachSampleIsAChunk) {
  // Tags: V V A A A V A V V V; tag headers lie between any two samples.
  Flv flv;
  flv.AvcHeader(0).AacHeader(0);
  const char order[] = "VVAAAVAVVV";
  std::uint32_t videoMs = 0, audioMs = 0;
  for (const char* c = order; *c; ++c) {
    if (*c == 'V') {
      // Each track has its own clock, which moves on only when one of its own samples is added, so
      // times within a track rise steadily whatever the order of the letters.
      flv.Video(videoMs, 0, true, Payload(10, videoMs));
      videoMs += 40;
    } else {
      flv.Aac(audioMs, Payload(7, 500 + audioMs));
      audioMs += 23;
    }
  }
  const Bytes mp4 = Remux(flv.bytes());
  const Box mdat = TopLevel(mp4).back();
  // The FLV is copied whole, with its header, tag headers and size fields. Two samples therefore
  // never touch, and each must be a chunk with an offset of its own.
  EXPECT_EQ(Bytes(mp4.begin() + mdat.body, mp4.begin() + mdat.end), flv.bytes());
  const std::vector<TrackView> tracks = Tracks(mp4);
  ASSERT_EQ(tracks.size(), 2u);
  using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // One run, starting at chunk 1 with 1 sample per chunk, covers the whole track.
  EXPECT_EQ(tracks[0].stsc, (Runs{{1, 1}}));
  EXPECT_EQ(tracks[1].stsc, (Runs{{1, 1}}));
  EXPECT_EQ(tracks[0].offsets.size(), 6u);
  EXPECT_EQ(tracks[1].offsets.size(), 4u);
  // Same-sized samples, so stsz gives one size for all.
  EXPECT_EQ(tracks[1].sizes, std::vector<std::uint32_t>(4, 7));
}

// In MP4 a track without stss counts as made of sync samples only, so the table must be there as
// soon as one frame is no keyframe. Its numbers start at 1: keyframes at indexes 0 and 3 are
// listed as 1 and 4.
TEST(Mp4RemuxTest, SyncSampleTableListsKeyframesOnlyWhenSomeAreNot) {
  struct Case {
    std::vector<bool> keys;
    bool hasStss;
    std::vector<std::uint32_t> stss;
  } cases[] = {
      {{true, true, true}, false, {}},
      {{true, false, false, true, false}, true, {1, 4}},
      {{false, true}, true, {2}},
  };
  for (const Case& c : cases) {
    Flv flv;
    flv.AvcHeader(0);
    for (std::size_t i = 0; i < c.keys.size(); ++i) flv.Video(40 * i, 0, c.keys[i], Payload(9, i));
    const std::vector<TrackView> tracks = Tracks(Remux(flv.bytes()));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].hasStss, c.hasStss) << c.keys.size();
    EXPECT_EQ(tracks[0].stss, c.stss);
  }
}

TEST(Mp4RemuxTest, CompositionOffsetsAreWrittenOnlyWhenFramesAreReordered) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> cts;
    bool hasCtts;
    unsigned version;
    std::vector<std::int64_t> written;
  } cases[] = {
      {"no reordering", {0, 0, 0, 0}, false, 0, {0, 0, 0, 0}},
      {"B-frames", {80, 120, 0, 40}, true, 0, {80, 120, 0, 40}},
      // Offsets that start below zero are raised so the media edit can
      // start at the first decode time; one still below zero needs version 1.
      {"starts before its decode time", {-40, 0, 0, 0}, true, 0, {0, 40, 40, 40}},
      {"one goes below the rest", {0, 80, -40, 0}, true, 1, {0, 80, -40, 0}},
  };
  for (const Case& c : cases) {
    Flv flv;
    flv.AvcHeader(0);
    // Decode times are 100, 140, 180 and 220. In the third case the first frame is shown at 60,
    // which is 40 before the first decode time, so all offsets rise by 40. In the last case the
    // earliest showing is at 100, so nothing is raised and the -40 stays, which only the signed
    // offsets of version 1 can hold.
    for (std::size_t i = 0; i < c.cts.size(); ++i) flv.Video(40 * i + 100, c.cts[i], i == 0, Payload(9, i));
    const std::vector<TrackView> tracks = Tracks(Remux(flv.bytes()));
    ASSERT_EQ(tracks.size(), 1u) << c.name;
    EXPECT_EQ(tracks[0].hasCtts, c.hasCtts) << c.name;
    EXPECT_EQ(tracks[0].cttsVersion, c.version) << c.name;
    EXPECT_EQ(tracks[0].cts, c.written) << c.name;
  }
}

TEST(Mp4RemuxTest, EditListsKeepEachTracksStartAsTheFlvHadIt) {
  // A frame is decoded at ms and shown at ms + cts; the expected edits follow from the times of
  // showing.
  struct Sample {
    std::uint32_t ms;
    std::int32_t cts;
  };
  struct Case {
    const char* name;
    std::vector<Sample> video;
    std::vector<std::uint32_t> audio;
    // An edit is a duration and a media time, and a media time of -1 means that nothing is shown
    // for that long. In the first case {40, -1} waits until 40, then {160, 40} plays from media
    // time 40 up to 200.
    std::vector<Edit> videoEdits, audioEdits;
    // The sum of the video edits' durations, the empty one included: 1000 + 80 gives the 1080 of
    // the third case.
    std::uint64_t videoTrackDuration;
    std::uint32_t firstTagMs = 0;  // the sequence headers' time
  } cases[] = {
      // Presentation starts at 40 (sample 1), ends at 200; audio at 0.
      {"B-frames after audio", {{0, 40}, {40, 120}, {80, 0}, {120, 40}}, {0, 23, 46},
       {{40, -1}, {160, 40}}, {{69, 0}}, 200},
      {"audio starts late", {{0, 0}, {40, 0}}, {500, 523}, {{80, 0}}, {{500, -1}, {46, 0}}, 80},
      // The FLV's clock starts at its first tag: a second of nothing first.
      {"both start 1 s after the first tag", {{1000, 0}, {1040, 0}}, {1000, 1023},
       {{1000, -1}, {80, 0}}, {{1000, -1}, {46, 0}}, 1080},
      // A stream cut from a longer one starts where its first tag does.
      {"first tag at 1 s", {{1000, 0}, {1040, 0}}, {1000, 1023}, {{80, 0}}, {{46, 0}}, 80, 1000},
      // Shown at 80 though decoded from 100: the offsets are raised by 20.
      {"shown before decoded", {{100, -20}, {140, -20}}, {80, 103}, {{80, -1}, {80, 0}},
       {{80, -1}, {46, 0}}, 160},
  };
  for (const Case& c : cases) {
    Flv flv;
    // The sequence headers are the first tags, so their time sets the zero that both tracks are
    // measured from. With headers at 1000, samples at 1000 need no empty edit.
    flv.AvcHeader(c.firstTagMs).AacHeader(c.firstTagMs);
    for (const Sample& s : c.video) flv.Video(s.ms, s.cts, true, Payload(5, s.ms));
    for (std::uint32_t ms : c.audio) flv.Aac(ms, Payload(5, ms + 1));
    const Bytes mp4 = Remux(flv.bytes());
    const std::vector<TrackView> tracks = Tracks(mp4);
    ASSERT_EQ(tracks.size(), 2u) << c.name;
    EXPECT_EQ(tracks[0].edits, c.videoEdits) << c.name;
    EXPECT_EQ(tracks[1].edits, c.audioEdits) << c.name;
    EXPECT_EQ(tracks[0].trackDuration, c.videoTrackDuration) << c.name;
  }
}

// ---- Audio sample entries -------------------------------------------

TEST(Mp4RemuxTest, AudioEntryTakesRateAndChannelsFromTheStreamsOwnHeaders) {
  struct Case {
    const char* name;
    bool aac;
    Bytes header;  // AudioSpecificConfig, or the first MP3 frame's start
    // Used by the MP3 cases only; the AAC branch below does not pass it on.
    unsigned flvFlags;
    std::uint32_t rate, channels;
    unsigned objectType;
  } cases[] = {
      {"AAC-LC 44.1 kHz stereo", true, {0x12, 0x10}, 0x0F, 44100, 2, 0x40},
      {"AAC 48 kHz 5.1", true, {0x11, 0xB0}, 0x0F, 48000, 6, 0x40},
      // Rate index 15: the rate follows in 24 bits (11111 Hz here).
      {"AAC explicit rate mono", true, {0x17, 0x80, 0x15, 0xB3, 0x88}, 0x0F, 11111, 1, 0x40},
      {"MP3 MPEG-1 44.1 kHz stereo", false, kMp3Header, 0x02, 44100, 2, 0x6B},
      {"MP3 MPEG-2 22.05 kHz mono", false, {0xFF, 0xF3, 0x90, 0xC0}, 0x0F, 22050, 1, 0x69},
      // No frame header at the start: the tag's flags (11 kHz, mono).
      {"MP3 without a header", false, {0x00, 0x00, 0x00, 0x00}, 0x06, 11025, 1, 0x6B},
  };
  for (const Case& c : cases) {
    Flv flv;
    // A video track has to be there, as a stream without H.264 video is refused. It takes the
    // first place, so the audio is tracks[1].
    flv.AvcHeader(0).Video(0, 0, true, Payload(8, 1));
    if (c.aac) {
      flv.AacHeader(0, c.header).Aac(0, Payload(6, 2));
    } else {
      Bytes frame = c.header;
      // Lengthens the 4 header bytes to a 20-byte frame. The filler leaves the first bytes, where
      // a frame header is looked for, as the case gives them.
      frame.resize(20, 0x55);
      flv.Mp3(0, frame, c.flvFlags).Mp3(26, frame, c.flvFlags);
    }
    const std::vector<TrackView> tracks = Tracks(Remux(flv.bytes()));
    ASSERT_EQ(tracks.size(), 2u) << c.name;
    EXPECT_EQ(tracks[1].sampleRate, c.rate) << c.name;
    EXPECT_EQ(tracks[1].channels, c.channels) << c.name;
    EXPECT_EQ(tracks[1].objectType, c.objectType) << c.name;
    // AAC carries its configuration into the MP4 unchanged, while an MP3 track has none to carry.
    EXPECT_EQ(tracks[1].decoderConfig, c.aac ? c.header : Bytes{}) << c.name;
  }
}

// ---- Picture size from the SPS ----------------------------------------

// Writes H.264 header fields, then escapes the result as a NAL unit.
class SpsWriter {
 public:
  void Bits(std::uint32_t value, int count) {
    // Highest bit first: Bits(6, 4) adds 0, 1, 1, 0. A count of 0 adds nothing, which Ue needs for
    // the value 0.
    for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
  }
  // Exp-Golomb code: value + 1 in binary, led by as many zeros as there are bits behind its top
  // bit. 0 becomes 1, and 3 becomes 00100, since 4 is 100 in binary.
  void Ue(std::uint32_t value) {
    const std::uint64_t code = std::uint64_t{value} + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    Bits(0, length);
    Bits(static_cast<std::uint32_t>(code), length + 1);
  }
  // Signed values are mapped to unsigned ones in turn: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
  void Se(std::int32_t value) { Ue(value > 0 ? 2 * value - 1 : -2 * value); }
  // Closes the bit string, packs it into bytes and escapes them. The stop bit and the padding are
  // added to bits_ itself, so call this once, after the last field.
  Bytes Nal() {
    Bits(1, 1);  // stop bit
    while (bits_.size() % 8) bits_.push_back(0);
    Bytes raw;
    for (std::size_t i = 0; i < bits_.size(); i += 8) {
      unsigned v = 0;
      for (int j = 0; j < 8; ++j) v = v << 1 | bits_[i + j];
      raw.push_back(static_cast<unsigned char>(v));
    }
    Bytes nal = {0x67};
    int zeros = 0;
    for (unsigned char b : raw) {
      // Within a NAL unit two zero bytes may not be followed by a byte of 3 or less, so a 3 is put
      // between: 0 0 1 becomes 0 0 3 1.
      if (zeros >= 2 && b <= 3) {
        nal.push_back(3);
        zeros = 0;
      }
      nal.push_back(b);
      // Counts the byte just written, also when an escape was put before it. A run of four zeros
      // thus becomes 0 0 3 0 0, with the count back at 2 and ready for the next escape.
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
  }

 private:
  std::vector<int> bits_;
};

// The defaults describe a baseline picture of 20 by 15 macroblocks of 16 samples, that is 320x240.
// Each test case changes just the fields it is about.
struct SpsFields {
  unsigned profile = 66;
  std::uint32_t chromaFormat = 1;
  bool scalingLists = false;
  std::uint32_t pocType = 0;
  std::int32_t pocOffset = 0;  // for type 1: one reference-frame offset
  // heightUnits counts rows of 16 samples when frameMbsOnly is set and rows of 32, a pair of
  // fields, when it is not.
  std::uint32_t widthMbs = 20, heightUnits = 15;
  bool frameMbsOnly = true;
  // In the order left, right, top, bottom. The unit depends on the chroma format and on
  // frameMbsOnly, so the same number can cut a different count of samples.
  std::uint32_t crop[4] = {0, 0, 0, 0};
};

Bytes MakeSps(const SpsFields& s) {
  SpsWriter w;
  w.Bits(s.profile, 8);
  w.Bits(0, 8);   // constraints
  w.Bits(30, 8);  // level
  w.Ue(0);        // id
  // These fields exist only in the high profiles, of which the tests use 100 and 244. Another high
  // profile would have to be added here, or the reader would take the fields that follow for the
  // wrong ones.
  if (s.profile == 100 || s.profile == 244) {
    w.Ue(s.chromaFormat);
    if (s.chromaFormat == 3) w.Bits(0, 1);
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 1);
    w.Bits(s.scalingLists, 1);
    // 4:4:4 has 12 lists and the other formats 8. The first six hold 16 entries, the later ones
    // 64.
    for (int i = 0; s.scalingLists && i < (s.chromaFormat != 3 ? 8 : 12); ++i) {
      w.Bits(i % 2 == 0, 1);  // every other list present, with varied deltas
      // The deltas cycle through -2, -1, 0, 1, 2. From the starting scale of 8 the values run 6,
      // 5, 5, 6, 8 and then repeat, never reaching 0, which would end the list early and leave the
      // remaining deltas to be read as other fields.
      for (int j = 0; i % 2 == 0 && j < (i < 6 ? 16 : 64); ++j) w.Se(j % 5 - 2);
    }
  }
  w.Ue(0);  // log2 max frame num - 4
  w.Ue(s.pocType);
  if (s.pocType == 0) w.Ue(2);
  // Type 1 writes a flag, two offsets, a count of 1 and that one offset. Type 0 has the single
  // field above, and any other type adds nothing.
  if (s.pocType == 1) {
    w.Bits(0, 1);
    w.Se(0);
    w.Se(0);
    w.Ue(1);
    w.Se(s.pocOffset);
  }
  w.Ue(1);  // reference frames
  w.Bits(0, 1);
  // Sizes are stored less one, so a width or height of 0 units cannot be expressed and must not be
  // asked for.
  w.Ue(s.widthMbs - 1);
  w.Ue(s.heightUnits - 1);
  w.Bits(s.frameMbsOnly, 1);
  if (!s.frameMbsOnly) w.Bits(0, 1);
  w.Bits(1, 1);  // direct 8x8
  // The four values are written only behind a set flag, so the flag must be 1 as soon as one of
  // them is not 0.
  const bool cropping = s.crop[0] || s.crop[1] || s.crop[2] || s.crop[3];
  w.Bits(cropping, 1);
  for (int i = 0; cropping && i < 4; ++i) w.Ue(s.crop[i]);
  w.Bits(0, 1);  // no VUI
  return w.Nal();
}

TEST(Mp4RemuxTest, PictureSizeComesFromTheSps) {
  SpsFields hd;
  hd.profile = 100;
  hd.widthMbs = 120;
  hd.heightUnits = 68;
  hd.crop[3] = 4;  // 1088 - 2 * 4
  SpsFields scaled = hd;
  scaled.scalingLists = true;
  SpsFields interlaced;
  interlaced.frameMbsOnly = false;
  interlaced.heightUnits = 18;  // field pairs: 576
  interlaced.widthMbs = 45;
  interlaced.crop[2] = 1;  // counts 2 rows per unit in 4:2:0 fields: 4 rows
  SpsFields full444;
  full444.profile = 244;
  full444.chromaFormat = 3;
  full444.scalingLists = true;
  full444.crop[1] = 3;  // 4:4:4 crops by single samples
  SpsFields mono;
  mono.profile = 100;
  mono.chromaFormat = 0;
  mono.crop[0] = 5;
  SpsFields escaped;  // a long run of zero bits, which the NAL escapes
  escaped.pocType = 1;
  // As a signed code this is 2 * 2^24 - 1, and adding one gives 2^25. It is written as 25 zeros, a
  // one and 25 more zeros, so each run holds at least two whole zero bytes.
  escaped.pocOffset = 1 << 24;
  struct Case {
    const char* name;
    Bytes sps;
    std::uint32_t width, height;
  } cases[] = {
      {"x264 High 320x240", Hex(kSps320x240), 320, 240},
      {"x264 High 4:4:4 330x190", Hex("67f4000d919b282a33cf7808800000030080000019078a14cb"), 330, 190},
      {"x264 interlaced 320x240", Hex("67640015acd941410fcb808800000300080000030190f8a14cb0"), 320, 240},
      {"x264 854x480", Hex("6764001facd940d83de6f0110000030001000003003c0f183196"), 854, 480},
      {"baseline 320x240", MakeSps(SpsFields{}), 320, 240},
      {"1080p cropped", MakeSps(hd), 1920, 1080},
      {"1080p with scaling lists", MakeSps(scaled), 1920, 1080},
      {"interlaced", MakeSps(interlaced), 720, 572},
      {"4:4:4 with 12 scaling lists", MakeSps(full444), 317, 240},
      {"monochrome", MakeSps(mono), 315, 240},
      {"escaped zeros", MakeSps(escaped), 320, 240},
  };
  const Bytes escapedNal = MakeSps(escaped);
  const Bytes escape = {0, 0, 3};
  // Checks the test's own input: should the fields shift so that no 0 0 3 appears, the case would
  // no longer say anything about unescaping.
  ASSERT_NE(std::search(escapedNal.begin(), escapedNal.end(), escape.begin(), escape.end()),
            escapedNal.end())
      << "the case must hold an escape";
  for (const Case& c : cases) {
    Flv flv;
    // One frame follows the header, since a sequence header alone is refused as holding no video.
    flv.AvcHeader(0, AvcRecord(c.sps)).Video(0, 0, true, Payload(4, 0));
    const std::vector<TrackView> tracks = Tracks(Remux(flv.bytes()));
    ASSERT_EQ(tracks.size(), 1u) << c.name;
    EXPECT_EQ(tracks[0].width, c.width) << c.name;
    EXPECT_EQ(tracks[0].height, c.height) << c.name;
  }
}

// ---- Streams that cannot be MP4 -----------------------------------------

TEST(Mp4RemuxTest, StreamsThatCannotBeMp4SayWhy) {
  const Bytes record = AvcRecord(Hex(kSps320x240));
  Bytes otherSps = Hex(kSps320x240);
  otherSps[3] = 0x1E;  // another level
  const Bytes frame = Payload(10, 3);
  Bytes badPrevious = Flv().AvcHeader(0).Video(0, 0, true, frame).bytes();
  // The last byte of the stream belongs to the size field behind the last tag, so the tag itself
  // is whole and only its PreviousTagSize disagrees.
  badPrevious[badPrevious.size() - 1] ^= 1;
  Bytes encrypted = Flv().AvcHeader(0).Video(0, 0, true, frame).bytes();
  // 13 bytes lead to the first tag, which takes an 11-byte header, 5 bytes before the record, the
  // record and 4 bytes of size. The sum is the type byte of the second tag, and the expected
  // messages below name the same position.
  encrypted[13 + 11 + record.size() + 5 + 4] |= flv::kFilteredTag;  // the second tag
  SpsFields tooWide;
  // 4097 macroblocks make a width of 65552, more than a 16-bit field can hold.
  tooWide.widthMbs = 4097;

  struct Case {
    const char* name;
    Bytes flv;
    // Compared in full. Times are told in seconds with one decimal, so 12300 ms reads 12.3 s and
    // 2000 ms reads 2.0 s; positions are bytes from the start of the FLV.
    std::string whyNot;
  } cases[] = {
      {"flv1 video", Flv().Tag(flv::kVideoTag, 0, {0x12, 1, 2, 3}).bytes(),
       "flv1 video has no MP4 form that players accept"},
      {"VP6 video", Flv().Tag(flv::kVideoTag, 0, {0x14, 0, 1, 2}).bytes(),
       "VP6 video has no MP4 form that players accept"},
      {"screen video", Flv().Tag(flv::kVideoTag, 0, {0x13, 0}).bytes(),
       "screen video has no MP4 form that players accept"},
      {"an unknown video codec", Flv().Tag(flv::kVideoTag, 0, {0x1C, 0}).bytes(),
       "this video codec has no MP4 form that players accept"},
      {"Nellymoser audio",
       Flv().AvcHeader(0).Video(0, 0, true, frame).Tag(flv::kAudioTag, 0, {0x62, 1, 2}).bytes(),
       "Nellymoser audio has no MP4 form that players accept"},
      {"Speex audio", Flv().AvcHeader(0).Tag(flv::kAudioTag, 0, {0xB2, 1}).bytes(),
       "Speex audio has no MP4 form that players accept"},
      {"AVC header cut inside its PPS",
       Flv().AvcHeader(0, Bytes(record.begin(), record.end() - 2)).bytes(),
       "its H.264 sequence header is cut short"},
      {"AVC header with no SPS", Flv().AvcHeader(0, {1, 0x64, 0, 0x0D, 0xFF, 0xE0, 0}).bytes(),
       "its H.264 sequence header is cut short"},
      {"AVC header with no record", Flv().Tag(flv::kVideoTag, 0, {0x17, 0, 0, 0}).bytes(),
       "its H.264 sequence header is cut short"},
      {"SPS that cannot be read", Flv().AvcHeader(0, AvcRecord(MakeSps(tooWide))).bytes(),
       "its H.264 sequence header cannot be read"},
      {"AVC parameters change",
       Flv().AvcHeader(0).Video(0, 0, true, frame).AvcHeader(12300, AvcRecord(otherSps))
           .Video(12300, 0, true, frame).bytes(),
       "the H.264 parameters change at 12.3 s"},
      {"video before its sequence header", Flv().Video(0, 0, true, frame).AvcHeader(0).bytes(),
       "its video starts before its H.264 sequence header"},
      {"AAC config of 0 bytes", Flv().AvcHeader(0).AacHeader(0, {}).bytes(),
       "its AAC sequence header is empty"},
      {"AAC config of 1 byte", Flv().AvcHeader(0).AacHeader(0, {0x12}).bytes(),
       "its AAC sequence header is cut short"},
      {"AAC config changes",
       Flv().AvcHeader(0).AacHeader(0).AacHeader(2000, {0x11, 0x90}).bytes(),
       "the AAC parameters change at 2.0 s"},
      {"AAC before its config", Flv().AvcHeader(0).Aac(0, frame).bytes(),
       "its AAC audio starts before its AAC sequence header"},
      {"audio codec changes",
       Flv().AvcHeader(0).AacHeader(0).Aac(0, frame).Mp3(1500, frame).bytes(),
       "its audio codec changes at 1.5 s"},
      {"video times go back",
       Flv().AvcHeader(0).Video(1000, 0, true, frame).Video(1200, 0, false, frame)
           .Video(1100, 0, false, frame).bytes(),
       "its video times go back at 1.1 s"},
      {"audio times go back",
       Flv().AvcHeader(0).AacHeader(0).Aac(500, frame).Aac(400, frame).bytes(),
       "its audio times go back at 0.4 s"},
      {"no video", Flv().AacHeader(0).Aac(0, frame).bytes(), "it holds no H.264 video"},
      {"a sequence header only", Flv().AvcHeader(0).bytes(), "it holds no H.264 video"},
      {"PreviousTagSize wrong", badPrevious,
       "its tag at byte " + std::to_string(13 + 11 + record.size() + 5 + 4) + " is damaged"},
      {"encrypted tag", encrypted,
       "its tag at byte " + std::to_string(13 + 11 + record.size() + 5 + 4) + " is encrypted"},
      {"unknown tag type", Flv().Tag(7, 0, {1}).bytes(), "its tag at byte 13 is damaged"},
      {"not FLV", Bytes(64, 'x'), "only FLV with H.264 video can be written as MP4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WhyNot(c.flv), c.whyNot) << c.name;
  }
}

TEST(Mp4RemuxTest, AFailedWriteStopsWithoutAReason) {
  const Clip clip = AvcAacClip(5);
  Mp4Output output;
  int appends = 0;
  // The first append succeeds and each later one fails, so the failure comes when output has
  // already begun.
  output.append = [&appends](const unsigned char*, std::size_t) { return ++appends < 2; };
  output.overwrite = [](std::uint64_t, const unsigned char*, std::size_t) { return true; };
  FlvToMp4 remux(clip.flv.bytes().size(), output);
  remux.Write(clip.flv.bytes().data(), clip.flv.bytes().size());
  // The result of Write is not looked at: the failure has to be remembered until Finish. The
  // reason stays empty because the stream itself is not at fault.
  EXPECT_EQ(remux.Finish(), FlvToMp4::Outcome::kWriteFailed);
  EXPECT_EQ(remux.whyNot(), "");
}

// ---- The room kept for moov ----------------------------------------------

// Megabyte-sized frames first, then many tiny ones: an index sized from
// the first megabyte is far too small for the whole stream.
Flv BigThenTinyFrames(std::vector<Bytes>* frames) {
  Flv flv;
  flv.AvcHeader(0);
  for (std::uint32_t i = 0; i < 12; ++i) {
    // Twelve of these make 1.2 million bytes, more than the first megabyte, so none of the tiny
    // frames is in it.
    frames->push_back(Payload(100000, i));
    flv.Video(40 * i, 0, i == 0, frames->back());
  }
  for (std::uint32_t i = 12; i < 12 + 20000; ++i) {
    frames->push_back(Payload(3, i));
    // The offsets alternate between 40 and 0, so no two neighbours share a ctts entry and the
    // table grows with each frame. A 3-byte frame thus costs far more in the index than in the
    // media.
    flv.Video(40 * i, i % 2 ? 40 : 0, false, frames->back());
  }
  return flv;
}

TEST(Mp4RemuxTest, ARoomTooSmallIsWrittenAgainWithTheRoomItNeeds) {
  std::vector<Bytes> frames;
  const Flv flv = BigThenTinyFrames(&frames);
  const Bytes& in = flv.bytes();

  FileSink first;
  FlvToMp4 firstTry(in.size(), first.Output());
  // Writing succeeds although the room will not do; only Finish, which knows the size of the whole
  // index, tells that.
  ASSERT_TRUE(firstTry.Write(in.data(), in.size()));
  ASSERT_EQ(firstTry.Finish(), FlvToMp4::Outcome::kRoomTooSmall);
  const std::uint64_t room = firstTry.roomNeeded();
  EXPECT_GT(room, 20000u * 12);  // at least stsz, stco and ctts

  FileSink second;
  // The room is fixed when the remuxer is built, so a second try needs a new remuxer, an empty
  // sink and the stream from its start.
  FlvToMp4 secondTry(in.size(), second.Output(), room);
  for (std::size_t at = 0; at < in.size(); at += 65536) {
    ASSERT_TRUE(secondTry.Write(in.data() + at, std::min<std::size_t>(65536, in.size() - at)));
  }
  ASSERT_EQ(secondTry.Finish(), FlvToMp4::Outcome::kWritten) << secondTry.whyNot();
  const Bytes& mp4 = second.file;
  const std::vector<Box> top = TopLevel(mp4);
  // The room needed is exact: no free box.
  ASSERT_EQ(Types(top), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  // The room counts everything before the media bytes: ftyp, moov and the 8-byte header of mdat.
  EXPECT_EQ(top[2].body, room);
  EXPECT_EQ(secondTry.bytesWritten(), mp4.size());
  const std::vector<TrackView> tracks = Tracks(mp4);
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].sizes.size(), frames.size());
  // A stride of 997 checks 21 of the 20012 samples; the last one is checked on its own below, as
  // the stride misses it.
  for (std::size_t i = 0; i < frames.size(); i += 997) {
    EXPECT_EQ(SampleBytes(mp4, tracks[0], i), frames[i]) << i;
  }
  EXPECT_EQ(SampleBytes(mp4, tracks[0], frames.size() - 1), frames.back());
  EXPECT_EQ(tracks[0].stss, std::vector<std::uint32_t>{1});

  // The call for a whole stream has to end up with the same file, so it must go through the second
  // try by itself.
  EXPECT_EQ(Remux(in), mp4);
}

TEST(Mp4RemuxTest, ARoomSizedFromTheFirstMegabyteLeavesAFreeBox) {
  const Clip clip = AvcAacClip(400, 4000, 200);  // about 1.8 MB
  ASSERT_GT(clip.flv.bytes().size(), 1u << 20);
  const Bytes mp4 = Remux(clip.flv.bytes());
  const std::vector<Box> top = TopLevel(mp4);
  ASSERT_EQ(Types(top), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
  // A box cannot be smaller than its own 8-byte header, so a gap left behind moov has to be at
  // least that large to be filled.
  EXPECT_GE(top[2].end - top[2].at, 8u);
  const std::vector<TrackView> tracks = Tracks(mp4);
  ASSERT_EQ(tracks.size(), 2u);
  for (std::size_t i = 0; i < clip.video.size(); ++i) {
    ASSERT_EQ(SampleBytes(mp4, tracks[0], i), clip.video[i]) << i;
  }
  for (std::size_t i = 0; i < clip.audio.size(); ++i) {
    ASSERT_EQ(SampleBytes(mp4, tracks[1], i), clip.audio[i]) << i;
  }
}

// A room near 4 GiB, without holding it: the sink keeps what is
// overwritten and counts the rest.
TEST(Mp4RemuxTest, ChunkOffsetsTurn64BitPastFourGibibytes) {
  const Bytes frame = Payload(10, 1);
  const Bytes flv = Flv().AvcHeader(0).Video(0, 0, true, frame).Video(40, 0, false, frame).bytes();
  // The frames' payloads where the FLV holds them, behind the room.
  const auto first = std::search(flv.begin(), flv.end(), frame.begin(), frame.end());
  // Both frames have the same payload, so the second search starts one byte behind the first hit.
  const auto second = std::search(first + 1, flv.end(), frame.begin(), frame.end());
  const std::uint64_t lastAt = static_cast<std::uint64_t>(second - flv.begin());
  struct Case {
    std::uint64_t room;
    // Chunk offsets are the room plus the place in the FLV. The first room puts the last frame at
    // 0xFFFFFFFF, the highest offset 32 bits can hold, and the second puts it one byte further.
    // The third, 5 GiB, also makes the free box too large for a 32-bit size.
    bool co64;
  } cases[] = {{0xFFFFFFFFull - lastAt, false},
               {0x100000000ull - lastAt, true},
               {0x140000000ull, true}};
  for (const Case& c : cases) {
    std::uint64_t appended = 0;
    Bytes head, mdatHeader;
    std::uint64_t mdatHeaderAt = 0;
    Mp4Output output;
    output.append = [&](const unsigned char*, std::size_t n) {
      appended += n;
      return true;
    };
    output.overwrite = [&](std::uint64_t at, const unsigned char* d, std::size_t n) {
      // Tells the two overwrites apart by position: the head goes to 0 and the mdat header further
      // on. Each assign replaces what was kept before, so one write of each kind is expected.
      if (at == 0) {
        head.assign(d, d + n);
      } else {
        mdatHeaderAt = at;
        mdatHeader.assign(d, d + n);
      }
      return at + n <= appended;
    };
    FlvToMp4 remux(flv.size(), output, c.room);
    ASSERT_TRUE(remux.Write(flv.data(), flv.size()));
    ASSERT_EQ(remux.Finish(), FlvToMp4::Outcome::kWritten) << remux.whyNot();
    // The room is appended ahead of the FLV and filled in later, so the total is known from the
    // two sizes alone.
    EXPECT_EQ(appended, c.room + flv.size());
    EXPECT_EQ(mdatHeaderAt, c.room - 8);
    // Only the lowest size byte is spelled out, so the test stream must stay below 248 bytes.
    EXPECT_EQ(mdatHeader, Bytes({0, 0, 0, static_cast<unsigned char>(8 + flv.size()),
                                 'm', 'd', 'a', 't'}));

    // The head: ftyp, moov, and a free box up to the mdat header.
    const std::uint64_t freeAt = 32 + GetBe(head, 32, 4);
    const Bytes boxes(head.begin(), head.begin() + freeAt);
    ASSERT_EQ(Types(TopLevel(boxes)), (std::vector<std::string>{"ftyp", "moov"}));
    std::uint64_t freeSize = GetBe(head, freeAt, 4);
    EXPECT_EQ(std::string(head.begin() + freeAt + 4, head.begin() + freeAt + 8), "free");
    // A size of 1 means that the real size follows the type as a 64-bit number. It is needed when
    // the free box reaches 4 GiB, as it does with the 5 GiB room.
    if (freeSize == 1) freeSize = GetBe(head, freeAt + 8, 8);
    EXPECT_EQ(freeAt + freeSize, c.room - 8);
    const std::vector<TrackView> tracks = Tracks(boxes);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].co64, c.co64) << c.room;
    EXPECT_EQ(tracks[0].offsets,
              (std::vector<std::uint64_t>{c.room + (first - flv.begin()),
                                          c.room + (second - flv.begin())}));
  }
}

// ---- Probing ----------------------------------------------------------

MediaPieces PiecesOf(const Bytes& stream, std::size_t pieceBytes = 1000) {
  MediaPieces pieces;
  pieces.pieceBytes = pieceBytes;
  pieces.count = (stream.size() + pieceBytes - 1) / pieceBytes;
  pieces.bytes = stream.size();
  // The lambda keeps a reference to the stream, so the caller's stream must outlive the pieces and
  // must not be a temporary. It expects an index below count; beyond that the subtraction below
  // would wrap around.
  pieces.read = [&stream, pieceBytes](std::size_t index, unsigned char* buffer) {
    const std::size_t from = index * pieceBytes;
    // The last piece may be short: 2500 bytes in pieces of 1000 are read as 1000, 1000 and 500.
    const std::size_t size = std::min(pieceBytes, stream.size() - from);
    std::memcpy(buffer, stream.data() + from, size);
    return size;
  };
  return pieces;
}

// The probe looks at the leading tags only, so a sequence header without a frame already fits
// here, while the remuxer refuses such a stream as holding no video.
TEST(Mp4RemuxTest, ProbeJudgesTheFirstAudioAndVideoTags) {
  Flv manyScriptTags;
  // So many script tags stand before the video header that the probe gives up before it gets there
  // and answers as if there were no video.
  for (int i = 0; i < 600; ++i) manyScriptTags.Script();
  manyScriptTags.AvcHeader(0);
  Flv infoFirst;
  // The info frame carries the codec number of flv1. If it were taken for the codec, the stream
  // would be refused, although the real video behind it is H.264.
  infoFirst.Tag(flv::kVideoTag, 0, {flv::kInfoFrame << 4 | flv::kSorensonH263, 0}).AvcHeader(0);
  struct Case {
    const char* name;
    Bytes stream;
    bool fits;
    std::string whyNot;
  } cases[] = {
      {"H.264 and AAC", AvcAacClip(3).flv.bytes(), true, ""},
      {"H.264 and MP3", Flv().Mp3(0, kMp3Header).AvcHeader(0).bytes(), true, ""},
      {"H.264 alone", Flv().Script().AvcHeader(0).bytes(), true, ""},
      {"an info frame is not the codec", infoFirst.bytes(), true, ""},
      {"flv1", Flv().Tag(flv::kVideoTag, 0, {0x22, 0}).bytes(), false,
       "flv1 video has no MP4 form that players accept"},
      {"VP6 alpha", Flv().Tag(flv::kVideoTag, 0, {0x15, 0}).bytes(), false,
       "VP6 video has no MP4 form that players accept"},
      {"G.711 audio", Flv().AvcHeader(0).Tag(flv::kAudioTag, 0, {0x72}).bytes(), false,
       "G.711 audio has no MP4 form that players accept"},
      {"PCM audio", Flv().Tag(flv::kAudioTag, 0, {0x3E}).AvcHeader(0).bytes(), false,
       "PCM audio has no MP4 form that players accept"},
      {"audio only", Flv().AacHeader(0).bytes(), false, "it holds no H.264 video"},
      {"video past the tags looked at", manyScriptTags.bytes(), false, "it holds no H.264 video"},
      {"not FLV", Bytes(100, 0), false, "only FLV with H.264 video can be written as MP4"},
      {"empty", Bytes{}, false, "only FLV with H.264 video can be written as MP4"},
  };
  for (const Case& c : cases) {
    const MediaPieces pieces = PiecesOf(c.stream);
    const Mp4Fit fit = ProbeMp4Fit(pieces);
    EXPECT_EQ(fit.fits, c.fits) << c.name;
    EXPECT_EQ(fit.whyNot, c.whyNot) << c.name;
  }
}

// ---- Hostile input ------------------------------------------------------

// Damaged copies of a good stream, and noise behind an FLV header, fed in
// random pieces: any outcome will do, as long as nothing reads or writes
// outside its buffers (the sanitizer build checks that).
TEST(Mp4RemuxTest, DamagedStreamsNeverCrash) {
  Clip clip = AvcAacClip(20);
  // An MP3 tag behind the AAC ones brings a change of codec into the copies that keep it. At 900
  // ms it comes after the last AAC frame, so the times do not go back.
  clip.flv.Mp3(900, kMp3Header);
  const Bytes good = clip.flv.bytes();
  // A fixed seed gives the same numbers in each run, so a round that fails can be repeated.
  std::mt19937 random(1234);
  for (int round = 0; round < 400; ++round) {
    Bytes stream = good;
    switch (round % 4) {
      case 0:  // flipped bytes
        // The value is between 1 and 255, never 0, so each flip changes the byte it hits.
        for (int i = 0; i < 8; ++i) stream[random() % stream.size()] ^= static_cast<unsigned char>(1 + random() % 255);
        break;
      case 1:  // cut anywhere
        // The new length may be 0, which also tries the remuxer and the probe on an empty stream.
        stream.resize(random() % stream.size());
        break;
      case 2:  // noise after the header
        stream.resize(13 + random() % 3000);
        for (std::size_t i = 13; i < stream.size(); ++i) stream[i] = static_cast<unsigned char>(random());
        break;
      case 3:  // big fields: sizes, counts and lengths set high
        // Positions start at 13, so the FLV header stays whole and the damage lands in the tags.
        for (int i = 0; i < 4; ++i) stream[13 + random() % (stream.size() - 13)] = 0xFF;
        break;
    }
    FileSink sink;
    FlvToMp4 remux(stream.size(), sink.Output());
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t piece = std::min<std::size_t>(1 + random() % 300, stream.size() - at);
      // Write returning false ends the feeding early; Finish is still called, as it alone tells
      // the outcome.
      if (!remux.Write(stream.data() + at, piece)) break;
      at += piece;
    }
    const FlvToMp4::Outcome outcome = remux.Finish();
    if (outcome == FlvToMp4::Outcome::kWritten) {
      EXPECT_EQ(remux.bytesWritten(), sink.file.size());
      Tracks(sink.file);  // its boxes walk
    } else if (outcome == FlvToMp4::Outcome::kNotMp4) {
      // A refusal must come with a reason, unlike a failed write, which leaves it empty.
      EXPECT_FALSE(remux.whyNot().empty());
    }
    // At 97 bytes a piece, tag headers and bodies often cross from one piece into the next, which
    // the probe has to join.
    const MediaPieces pieces = PiecesOf(stream, 97);
    ProbeMp4Fit(pieces);
  }
}

}  // namespace
}  // namespace media
}  // namespace zorva
