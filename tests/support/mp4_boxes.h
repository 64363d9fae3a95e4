// An MP4 file walked back box by box for tests: each track's sample
// entry, times and sample tables, so a sample can be found again through
// the tables and a wrong offset, size or time shows as a wrong byte.
#ifndef ZORVA_TESTS_SUPPORT_MP4_BOXES_H_
#define ZORVA_TESTS_SUPPORT_MP4_BOXES_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/flv_builder.h"

namespace zorva::test_support {

// ---- Reading MP4 back ----------------------------------------------

struct Box {
  std::string type;
  // These three are absolute offsets into the whole file, not into the parent, and `end` is one
  // past the last byte, so sibling boxes meet exactly at `end`.
  std::uint64_t at = 0;
  std::uint64_t body = 0;  // where its contents start
  std::uint64_t end = 0;
};

// Lists the sibling boxes in [from, to) without descending into them. A bad size records a test
// failure and ends the walk, and the boxes found before it are still returned. Fewer than 8
// trailing bytes cannot hold a header and are passed over silently.
inline std::vector<Box> Children(const Bytes& f, std::uint64_t from, std::uint64_t to) {
  std::vector<Box> boxes;
  while (from + 8 <= to) {
    Box box;
    box.at = from;
    std::uint64_t size = GetBe(f, from, 4);
    box.type.assign(reinterpret_cast<const char*>(&f[from + 4]), 4);
    box.body = from + 8;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, so the header is 16
    // bytes long instead of 8.
    if (size == 1) {
      size = GetBe(f, from + 8, 8);
      box.body += 8;
    }
    box.end = from + size;
    EXPECT_GE(size, box.body - from) << box.type;
    EXPECT_LE(box.end, to) << box.type;
    // The EXPECT macros only record a failure and carry on. Without this break a size of 0 would
    // leave `from` where it is and the loop would never end.
    if (size < box.body - from || box.end > to) break;
    boxes.push_back(box);
    from = box.end;
  }
  return boxes;
}

inline std::vector<Box> TopLevel(const Bytes& f) { return Children(f, 0, f.size()); }

inline std::vector<std::string> Types(const std::vector<Box>& boxes) {
  std::vector<std::string> types;
  for (const Box& b : boxes) types.push_back(b.type);
  return types;
}

// Finds the first direct child of that type. `skip` steps over the fixed fields a box keeps in
// front of its children, such as the 78 bytes of a video sample entry.
inline std::optional<Box> Child(const Bytes& f, const Box& parent, const std::string& type,
                         std::uint64_t skip = 0) {
  for (const Box& b : Children(f, parent.body + skip, parent.end)) {
    if (b.type == type) return b;
  }
  return std::nullopt;
}

// Follows a path of container boxes: "mdia/minf/stbl".
inline std::optional<Box> Path(const Bytes& f, Box box, const std::string& path) {
  std::size_t from = 0;
  while (from < path.size()) {
    // For the last name find() gives npos, which min() cuts to the path's length. With
    // "mdia/minf/stbl" slash becomes 4, 9 and 14, and `from` then reaches 15 and ends the loop.
    const std::size_t slash = std::min(path.find('/', from), path.size());
    const std::optional<Box> next = Child(f, box, path.substr(from, slash - from));
    if (!next) return std::nullopt;
    box = *next;
    from = slash + 1;
  }
  return box;
}

struct Edit {
  // Counted in the movie's timescale, whereas mediaTime is in the track's own, so the two cannot
  // be compared directly.
  std::uint64_t duration;
  std::int64_t mediaTime;
  bool operator==(const Edit& o) const { return duration == o.duration && mediaTime == o.mediaTime; }
};

struct TrackView {
  std::uint32_t id = 0;
  std::string handler;
  std::uint32_t timescale = 0;
  std::uint64_t mediaDuration = 0;
  // From tkhd, in the movie's timescale; mediaDuration comes from mdhd and is in `timescale`
  // units.
  std::uint64_t trackDuration = 0;
  std::string entry;  // avc1 or mp4a
  std::uint32_t width = 0, height = 0;
  std::uint32_t channels = 0, sampleRate = 0;
  unsigned objectType = 0;
  Bytes decoderConfig;  // avcC's record, or the AAC config in esds
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint64_t> offsets;  // per sample, from stsc and stco
  std::vector<std::uint64_t> dts;      // from stts
  bool hasCtts = false;
  unsigned cttsVersion = 0;
  std::vector<std::int64_t> cts;       // per sample
  bool hasStss = false;
  std::vector<std::uint32_t> stss;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stsc;  // first chunk, samples
  bool co64 = false;
  std::vector<Edit> edits;
};

// A descriptor's length in 7-bit groups; returns where its body starts.
inline std::uint64_t DescriptorBody(const Bytes& f, std::uint64_t at, std::uint64_t* length) {
  *length = 0;
  // `at` must point at the tag byte. The high bit of a length byte says that another follows, up
  // to four: 81 00 gives 1 << 7 | 0 = 128.
  ++at;  // tag
  for (int i = 0; i < 4; ++i) {
    const unsigned char b = f.at(at++);
    *length = *length << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return at;
}

// Flattens one trak into per-sample lists that share an index. The boxes dereferenced without a
// test must be present; edts, ctts and stss may be missing. Layout mismatches are reported through
// EXPECT, so reading goes on after them.
inline TrackView ReadTrack(const Bytes& f, const Box& trak) {
  TrackView t;
  const Box tkhd = *Child(f, trak, "tkhd");
  // Version 1 stores the creation and modification times in 8 bytes each instead of 4, which moves
  // the id from 4 + 4 + 4 = 12 to 4 + 8 + 8 = 20. The duration grows to 8 bytes too.
  const bool tkhdWide = f[tkhd.body] == 1;
  t.id = static_cast<std::uint32_t>(GetBe(f, tkhd.body + (tkhdWide ? 20 : 12), 4));
  t.trackDuration = GetBe(f, tkhd.body + (tkhdWide ? 28 : 20), tkhdWide ? 8 : 4);
  if (std::optional<Box> elst = Path(f, trak, "edts/elst")) {
    const bool wide = f[elst->body] == 1;
    const std::uint64_t count = GetBe(f, elst->body + 4, 4);
    std::uint64_t at = elst->body + 8;
    for (std::uint64_t i = 0; i < count; ++i) {
      const int w = wide ? 8 : 4;
      Edit e{GetBe(f, at, w), static_cast<std::int64_t>(GetBe(f, at + w, w))};
      // GetBe fills the upper bits with zeros, so a 32-bit FFFFFFFF would read as 4294967295;
      // narrowing it first restores the -1 that marks an empty edit.
      if (!wide) e.mediaTime = static_cast<std::int32_t>(e.mediaTime);
      // The playback rate as 16.16 fixed point, here normal speed.
      EXPECT_EQ(GetBe(f, at + 2 * w, 4), 0x00010000u);
      t.edits.push_back(e);
      at += 2 * w + 4;
    }
  }
  const Box mdhd = *Path(f, trak, "mdia/mdhd");
  const bool mdhdWide = f[mdhd.body] == 1;
  t.timescale = static_cast<std::uint32_t>(GetBe(f, mdhd.body + (mdhdWide ? 20 : 12), 4));
  t.mediaDuration = GetBe(f, mdhd.body + (mdhdWide ? 24 : 16), mdhdWide ? 8 : 4);
  const Box hdlr = *Path(f, trak, "mdia/hdlr");
  t.handler.assign(reinterpret_cast<const char*>(&f[hdlr.body + 8]), 4);
  const Box stbl = *Path(f, trak, "mdia/minf/stbl");

  const Box stsd = *Child(f, stbl, "stsd");
  EXPECT_EQ(GetBe(f, stsd.body + 4, 4), 1u);
  // The entries start after version, flags and the entry count, 4 bytes each for the first two
  // together and the count.
  const Box entry = Children(f, stsd.body + 8, stsd.end).at(0);
  t.entry = entry.type;
  if (entry.type == "avc1") {
    t.width = static_cast<std::uint32_t>(GetBe(f, entry.body + 24, 2));
    t.height = static_cast<std::uint32_t>(GetBe(f, entry.body + 26, 2));
    const Box avcC = *Child(f, entry, "avcC", 78);
    t.decoderConfig.assign(f.begin() + avcC.body, f.begin() + avcC.end);
  } else if (entry.type == "mp4a") {
    t.channels = static_cast<std::uint32_t>(GetBe(f, entry.body + 16, 2));
    // The rate is 16.16 fixed point: 44100 is stored as AC440000, and the shift drops the
    // fraction.
    t.sampleRate = static_cast<std::uint32_t>(GetBe(f, entry.body + 24, 4) >> 16);
    const Box esds = *Child(f, entry, "esds", 28);
    std::uint64_t length;
    EXPECT_EQ(f[esds.body + 4], 0x03);
    std::uint64_t at = DescriptorBody(f, esds.body + 4, &length);
    // The outer descriptor has to fill the box to its last byte, so a wrong length at this level
    // shows up here.
    EXPECT_EQ(at + length, esds.end);
    at += 3;  // ES_ID, flags
    EXPECT_EQ(f[at], 0x04);
    const std::uint64_t configAt = DescriptorBody(f, at, &length);
    t.objectType = f[configAt];
    EXPECT_EQ(f[configAt + 1], 0x15);  // audio stream
    // The decoder config has 13 fixed bytes: object type, stream type, 3 of buffer size and two
    // 4-byte bit rates. Only a longer one carries a codec config; otherwise decoderConfig stays
    // empty.
    if (length > 13) {
      EXPECT_EQ(f[configAt + 13], 0x05);
      std::uint64_t specific;
      const std::uint64_t body = DescriptorBody(f, configAt + 13, &specific);
      t.decoderConfig.assign(f.begin() + body, f.begin() + body + specific);
    }
    // `length` still belongs to the decoder config, because the nested descriptor's length went
    // into `specific`.
    at = configAt + length;
    EXPECT_EQ(f[at], 0x06);  // SLConfig, predefined 2
    EXPECT_EQ(f[at + 2], 2);
  }

  const Box stsz = *Child(f, stbl, "stsz");
  // A nonzero value is the size of every sample, and then no table follows to be read.
  const std::uint32_t same = static_cast<std::uint32_t>(GetBe(f, stsz.body + 4, 4));
  const std::uint64_t count = GetBe(f, stsz.body + 8, 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    t.sizes.push_back(same ? same : static_cast<std::uint32_t>(GetBe(f, stsz.body + 12 + 4 * i, 4)));
  }

  std::uint64_t dts = 0;
  const Box stts = *Child(f, stbl, "stts");
  for (std::uint64_t i = 0, runs = GetBe(f, stts.body + 4, 4); i < runs; ++i) {
    const std::uint64_t n = GetBe(f, stts.body + 8 + 8 * i, 4);
    const std::uint64_t delta = GetBe(f, stts.body + 12 + 8 * i, 4);
    // Expands runs of equal deltas into start times. Runs (3, 40) and (1, 20) give 0, 40, 80 and
    // 120, and a further run would start at 140.
    for (std::uint64_t j = 0; j < n; ++j, dts += delta) t.dts.push_back(dts);
  }
  // Without a ctts box each sample is shown at its decode time, hence one zero per stsz sample.
  // With one, the zeros are cleared first so that the list comes from the table alone.
  t.cts.assign(count, 0);
  if (std::optional<Box> ctts = Child(f, stbl, "ctts")) {
    t.hasCtts = true;
    t.cttsVersion = f[ctts->body];
    t.cts.clear();
    for (std::uint64_t i = 0, runs = GetBe(f, ctts->body + 4, 4); i < runs; ++i) {
      const std::uint64_t n = GetBe(f, ctts->body + 8 + 8 * i, 4);
      // Taken as signed, so FFFFFFD8 becomes -40.
      const std::int64_t offset = static_cast<std::int32_t>(GetBe(f, ctts->body + 12 + 8 * i, 4));
      t.cts.insert(t.cts.end(), n, offset);
    }
  }
  if (std::optional<Box> stss = Child(f, stbl, "stss")) {
    t.hasStss = true;
    for (std::uint64_t i = 0, n = GetBe(f, stss->body + 4, 4); i < n; ++i) {
      t.stss.push_back(static_cast<std::uint32_t>(GetBe(f, stss->body + 8 + 4 * i, 4)));
    }
  }
  const Box stsc = *Child(f, stbl, "stsc");
  for (std::uint64_t i = 0, n = GetBe(f, stsc.body + 4, 4); i < n; ++i) {
    // Entries are 12 bytes long. The last 4, the sample description index, are left out, as stsd
    // is expected to have a single entry.
    t.stsc.push_back({static_cast<std::uint32_t>(GetBe(f, stsc.body + 8 + 12 * i, 4)),
                      static_cast<std::uint32_t>(GetBe(f, stsc.body + 12 + 12 * i, 4))});
  }
  std::optional<Box> chunkBox = Child(f, stbl, "stco");
  if (!chunkBox) {
    chunkBox = Child(f, stbl, "co64");
    t.co64 = true;
  }
  std::vector<std::uint64_t> chunks;
  for (std::uint64_t i = 0, n = GetBe(f, chunkBox->body + 4, 4); i < n; ++i) {
    chunks.push_back(t.co64 ? GetBe(f, chunkBox->body + 8 + 8 * i, 8)
                            : GetBe(f, chunkBox->body + 8 + 4 * i, 4));
  }
  // Each sample's offset: its chunk's, then the samples before it there.
  std::size_t sample = 0;
  // Chunk numbers in stsc count from 1, hence c + 1. Runs are in ascending order, so the last one
  // that matches applies: with (1, 3) and (3, 1), chunks 1 and 2 hold three samples and chunks 3
  // and 4 hold one.
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    std::uint32_t perChunk = 0;
    for (const auto& run : t.stsc) {
      if (run.first <= c + 1) perChunk = run.second;
    }
    std::uint64_t at = chunks[c];
    for (std::uint32_t s = 0; s < perChunk && sample < t.sizes.size(); ++s, ++sample) {
      t.offsets.push_back(at);
      at += t.sizes[sample];
    }
  }
  // Fails when the chunks hold fewer samples than stsz lists.
  EXPECT_EQ(t.offsets.size(), t.sizes.size());
  return t;
}

// Tracks come in file order, not sorted by id.
inline std::vector<TrackView> Tracks(const Bytes& f) {
  std::vector<TrackView> tracks;
  for (const Box& top : TopLevel(f)) {
    if (top.type != "moov") continue;
    for (const Box& b : Children(f, top.body, top.end)) {
      if (b.type == "trak") tracks.push_back(ReadTrack(f, b));
    }
  }
  return tracks;
}

// `i` counts from 0, and at() throws when it is out of range. The sample's offset and size must
// lie within `f`, which is not checked here.
inline Bytes SampleBytes(const Bytes& f, const TrackView& t, std::size_t i) {
  return Bytes(f.begin() + t.offsets.at(i), f.begin() + t.offsets.at(i) + t.sizes.at(i));
}

}  // namespace zorva::test_support

#endif  // ZORVA_TESTS_SUPPORT_MP4_BOXES_H_
