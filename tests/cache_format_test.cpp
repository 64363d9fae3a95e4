/*
 * Pins down how raw cache bytes are interpreted, with tables of inputs and exact results: the
 * format told by the first eight bytes, the title cut from a URL field, and the number of block
 * positions below the index. No cache file is involved; the functions get plain arrays and
 * offsets. Cases sit on either side of the boundaries, and a label tells which one failed.
 */
#include "cache/cache_format.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cache_fixture.h"

namespace zorva {
namespace {

using test_support::Bytes;

struct SignatureCase {
  const char* label;
  Bytes start;
  media::MediaFormat kind;
};

TEST(DetectFormatTest, SignaturesAndNearMisses) {
  const SignatureCase cases[] = {
      {"RealMedia", {0x2E, 0x52, 0x4D, 0x46, 0, 0, 0, 0}, media::MediaFormat::kRealMedia},
      {"ASF", {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}, media::MediaFormat::kAsf},
      {"FLV then anything", {'F', 'L', 'V', 0xFF, 0xFE, 1, 2, 3}, media::MediaFormat::kFlv},
      {".RM without F", {0x2E, 0x52, 0x4D, 0x47, 0, 0, 0, 0}, media::MediaFormat::kNone},
      {"FL without V", {'F', 'L', 'W', 1, 0, 0, 0, 0}, media::MediaFormat::kNone},
      {"ASF last byte off", {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x12},
       media::MediaFormat::kNone},
      {"zeros", {0, 0, 0, 0, 0, 0, 0, 0}, media::MediaFormat::kNone},
  };
  for (const SignatureCase& c : cases) {
    EXPECT_EQ(media::DetectFormat(c.start.data()), c.kind) << c.label;
  }
}

struct NameCase {
  const char* label;
  std::string url;  // the URL field's bytes; the rest of the 256 are NUL
  std::string name;
};

TEST(CutTitleNameTest, NameBetweenSlashAndQuery) {
  const NameCase cases[] = {
      {"three-letter scheme", "mms://host/movie.rmvb?key=1", "movie.rmvb"},
      {"'/' at byte 6 of http://", "http://host/movie.rmvb?key=1",
       "host/movie.rmvb"},
      {"slash at byte 6", "abcdef/clip.flv", "clip.flv"},
      {"slash at byte 5 skipped", "abcde/x/clip.flv", "clip.flv"},
      {"no slash after byte 6", "ab/cdefgh", ""},
      {"query right after slash", "abcdef/?x=1", ""},
      {"ends at NUL", std::string("abcdef/name\0tail?", 17), "name"},
      {"search passes NUL", std::string("abc\0\0\0\0\0/after", 15), "after"},
      {"Chinese bytes", "abcdef/\xD6\xD0\xCE\xC4.flv?a", "\xD6\xD0\xCE\xC4.flv"},
  };
  for (const NameCase& c : cases) {
    // Zeroed for each case, so that the bytes after the URL are NUL and end the name where no '?'
    // does.
    unsigned char field[kUrlReadSize] = {};
    std::copy(c.url.begin(), c.url.end(), field);
    EXPECT_EQ(CutTitleName(field), c.name) << c.label;
  }
}

TEST(CutTitleNameTest, StaysInsideTheBytesRead) {
  unsigned char field[kUrlReadSize];
  std::fill(std::begin(field), std::end(field), 'a');
  EXPECT_EQ(CutTitleName(field), "");  // no '/' at all
  field[kUrlReadSize - 1] = '/';
  EXPECT_EQ(CutTitleName(field), "");  // '/' is the last byte read
  // The slash at byte 10 now comes first, and the name runs from byte 11 through the last byte
  // read, the second '/' included.
  field[10] = '/';
  EXPECT_EQ(CutTitleName(field).size(), kUrlReadSize - 11);
}

// dataLimit for the first slot without the magic, and the block positions
// below it.
TEST(BlockAreaTest, DataLimitAndBlockPositionCount) {
  EXPECT_EQ(DataLimitAt(kFirstUrlOffset), kFirstUrlOffset - 1024);
  EXPECT_EQ(DataLimitAt(kFirstUrlOffset - 133 * kIndexSlotSize),
            kFirstUrlOffset - 133 * kIndexSlotSize - 1024);
  // A position counts when its block starts strictly below dataLimit, however little of it fits: a
  // limit at block 1 gives 1, one byte more gives 2.
  const struct {
    const char* label;
    std::uint32_t dataLimit;
    std::uint32_t positions;
  } cases[] = {
      {"empty index", DataLimitAt(kFirstUrlOffset), 512},
      {"133 slots: position 511 still below",
       DataLimitAt(kFirstUrlOffset - 133 * kIndexSlotSize), 512},
      {"134 slots", DataLimitAt(kFirstUrlOffset - 134 * kIndexSlotSize), 511},
      {"index down to the first block", DataLimitAt(3300), 1},
      {"at the first block", kFirstBlockOffset, 0},
      {"one past the first block", kFirstBlockOffset + 1, 1},
      {"at block 1", BlockOffsetAt(1), 1},
      {"one past block 1", BlockOffsetAt(1) + 1, 2},
      {"no index read", kContainerSize, 512},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockPositionCount(c.dataLimit), c.positions) << c.label;
  }
}

}  // namespace
}  // namespace zorva
