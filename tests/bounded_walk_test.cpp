// Memory and scanning on hostile media files: a check or a repair holds a
// few pieces whatever the file holds, however many damaged stretches and
// timeline jumps it has; the search for the next unit after noise finds
// what a byte-by-byte search finds.
//
// The heap is measured by this program's own operator new: the peak of
// the bytes held at once while a call runs, beyond what was held before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "cache/cache_format.h"
#include "media/format_reader.h"
#include "media/media_check.h"
#include "tests/support/flv_builder.h"

namespace {

std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* Allocate(std::size_t size) {
  // The size sits in front of the block, so that delete knows it.
  void* block = std::malloc(size + alignof(std::max_align_t));
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t held = heldBytes += size;
  std::size_t peak = peakBytes;
  while (held > peak && !peakBytes.compare_exchange_weak(peak, held)) {
  }
  return static_cast<char*>(block) + alignof(std::max_align_t);
}

void Free(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - alignof(std::max_align_t);
  heldBytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Free(pointer); }

namespace zorva {
namespace {

using test_support::Bytes;

constexpr std::size_t kMiB = 1024 * 1024;

// The most a call may hold at once beyond its input.
constexpr std::size_t kHeapBound = 64 * kMiB;

// Runs `call` and returns the most heap it held at once.
template <typename Call>
std::size_t PeakHeap(Call call) {
  const std::size_t before = heldBytes;
  peakBytes = before;
  call();
  return peakBytes - before;
}

// A file in memory, read a cache's piece at a time as zorva-cache reads one.
media::MediaFile InMemory(const Bytes& bytes, std::size_t pieceBytes = kPayloadSize) {
  media::MediaFile file;
  file.size = bytes.size();
  file.pieceBytes = pieceBytes;
  file.read = [&bytes](std::uint64_t offset, unsigned char* buffer,
                       std::size_t count) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t take = std::min<std::size_t>(count, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, take);
    return take;
  };
  return file;
}

// One FLV tag alone: the builder's bytes without its file header.
Bytes Tag(unsigned type, std::uint32_t ms, const Bytes& data) {
  const Bytes file = test_support::Flv().Tag(type, ms, data).bytes();
  return Bytes(file.begin() + 13, file.end());
}

// An FLV without metadata of `groups` times: four video keyframe tags
// (H.263, 20 bytes of picture) `stepMs` apart, then `garbage` bytes of
// noise. Cut to `size` bytes when it is given.
Bytes RepeatedFlv(std::size_t size, std::uint32_t stepMs, std::size_t garbage) {
  Bytes out = test_support::Flv().bytes();
  std::mt19937 noise(7);
  std::uint32_t ms = 0;
  while (out.size() < size) {
    for (int i = 0; i < 4; ++i) {
      Bytes picture = test_support::Payload(20, ms);
      picture.insert(picture.begin(),
                     media::flv::kKeyframe << 4 | media::flv::kSorensonH263);
      const Bytes tag = Tag(media::flv::kVideoTag, ms, picture);
      out.insert(out.end(), tag.begin(), tag.end());
      ms += stepMs;
    }
    for (std::size_t i = 0; i < garbage; ++i) {
      out.push_back(static_cast<unsigned char>(noise()));
    }
  }
  out.resize(size);
  return out;
}

struct Hostile {
  const char* name;
  std::size_t size;
};

class GarbageRepeated : public ::testing::TestWithParam<Hostile> {};

// Every 50 bytes of noise is a damaged stretch; a view or a buffer per
// stretch would hold gigabytes.
TEST_P(GarbageRepeated, CheckAndRepairHoldAFewPieces) {
  const Bytes bytes = RepeatedFlv(GetParam().size, 40, 50);
  const media::MediaFile file = InMemory(bytes);
  // The stretches there are: one per group of four tags and its noise,
  // but for the last, cut off by the file's end.
  const std::uint64_t group = 4 * (11 + 21 + 4) + 50;
  const std::uint64_t stretches = (bytes.size() - 13) / group;

  media::FileCheck check;
  const std::size_t checkPeak = PeakHeap([&] { check = media::CheckMedia(file); });
  EXPECT_LT(checkPeak, kHeapBound) << checkPeak / kMiB << " MiB";
  EXPECT_EQ(check.verdict, media::Verdict::kDamaged);
  EXPECT_GE(check.damagedCount, stretches - 1);
  EXPECT_LE(check.damagedCount, stretches);
  EXPECT_EQ(check.damaged.size(), media::kListedStretches);
  EXPECT_EQ(check.damaged.front().offset, 13 + 4 * (11 + 21 + 4));
  EXPECT_EQ(check.damaged.front().bytes, 50u);
  EXPECT_GE(check.damagedBytes, 50 * (stretches - 1));

  std::uint64_t written = 0;
  const std::size_t repairPeak = PeakHeap([&] {
    const media::RepairPlan plan = media::PlanRepair(file, true);
    EXPECT_EQ(plan.stretchesSkipped, check.damagedCount);
    EXPECT_TRUE(media::WriteRepair(file, plan, [&](const unsigned char*, std::size_t size) {
      written += size;
      return true;
    }));
  });
  EXPECT_LT(repairPeak, kHeapBound) << repairPeak / kMiB << " MiB";
  std::printf("heap at most: check %.1f MiB, repair %.1f MiB\n",
              checkPeak / double(kMiB), repairPeak / double(kMiB));
  // The tags are kept, the noise left out.
  EXPECT_EQ(written, bytes.size() - check.damagedBytes - check.trailingBytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GarbageRepeated,
                         ::testing::Values(Hostile{"HalfMiB", 512 * 1024},
                                           Hostile{"FiftyMiB", 50 * kMiB}),
                         [](const auto& info) { return info.param.name; });

// Every tag two seconds after the one before: a jump per tag, listed up to
// the first few hundred, in the file's order, and counted.
TEST(TimelineJumps, EveryTagJumpsCountedAndTheFirstListed) {
  const Bytes bytes = RepeatedFlv(16 * kMiB, 2000, 0);
  const media::MediaFile file = InMemory(bytes);
  const std::uint64_t tags = (bytes.size() - 13) / (11 + 21 + 4);

  media::FileCheck check;
  const std::size_t peak = PeakHeap([&] { check = media::CheckMedia(file); });
  EXPECT_LT(peak, 16 * kMiB) << peak / kMiB << " MiB";
  std::printf("heap at most: check %.1f MiB\n", peak / double(kMiB));
  EXPECT_EQ(check.jumpCount, tags - 1);
  ASSERT_EQ(check.jumps.size(), media::kListedJumps);
  for (std::size_t i = 0; i < check.jumps.size(); ++i) {
    EXPECT_EQ(check.jumps[i].offset, 13 + (i + 1) * (11 + 21 + 4)) << i;
    EXPECT_DOUBLE_EQ(check.jumps[i].toSeconds - check.jumps[i].fromSeconds, 2.0);
  }
  EXPECT_EQ(check.damagedCount, 0u);
}

// After a megabyte of noise or of zeros, the walk resumes at the first tag
// that follows, found by the fast search.
TEST(Resume, AfterAMegabyteOfNoiseOrZeros) {
  for (const bool zeros : {false, true}) {
    const Bytes groups = RepeatedFlv(13 + 2 * 4 * 36, 40, 0);
    Bytes bytes(groups.begin(), groups.begin() + 13 + 4 * 36);
    std::mt19937 noise(11);
    for (std::size_t i = 0; i < kMiB + 5; ++i) {
      bytes.push_back(zeros ? 0 : static_cast<unsigned char>(noise()));
    }
    bytes.insert(bytes.end(), groups.begin() + 13 + 4 * 36, groups.end());
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{kPayloadSize}}) {
      const media::FileCheck check = media::CheckMedia(InMemory(bytes, piece));
      ASSERT_EQ(check.damaged.size(), 1u) << zeros << " " << piece;
      EXPECT_EQ(check.damaged[0].offset, 13 + 4 * 36u);
      EXPECT_EQ(check.damaged[0].bytes, kMiB + 5);
      EXPECT_EQ(check.realBytes, bytes.size());
    }
  }
}

// The search tests bytes where they lie and copies those across a piece's
// end: it finds what a plain search of the same bytes finds, wherever the
// pieces end.
TEST(StreamBytesFind, FindsWhatAPlainSearchFinds) {
  std::mt19937 random(3);
  Bytes bytes(3000);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random() % 4);
  const auto plausible = [](const unsigned char* p) {
    return (p[0] == 3) & (p[1] == 3) & (p[4] == 0);
  };
  const std::size_t span = 5;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{5},
                                  std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
    media::MediaPieces pieces;
    pieces.pieceBytes = piece;
    pieces.bytes = bytes.size();
    pieces.count = (bytes.size() + piece - 1) / piece;
    pieces.read = [&bytes, piece](std::size_t index, unsigned char* buffer) {
      const std::size_t at = index * piece;
      const std::size_t take = std::min(piece, bytes.size() - at);
      std::memcpy(buffer, bytes.data() + at, take);
      return take;
    };
    media::StreamBytes stream(pieces);
    for (std::size_t from = 0; from <= bytes.size(); from += 37) {
      std::optional<std::uint64_t> expected;
      for (std::size_t at = from; at + span <= bytes.size(); ++at) {
        if (plausible(&bytes[at])) {
          expected = at;
          break;
        }
      }
      EXPECT_EQ(stream.Find(from, span, plausible), expected)
          << "piece " << piece << " from " << from;
    }
  }
}

}  // namespace
}  // namespace zorva
