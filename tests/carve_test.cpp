// The search of an image for a cache's slots and block headers: what it
// finds where the image's bytes end, where its reads meet, and what it
// keeps of bytes that only look like a header.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cache/byte_source.h"
#include "cache/cache_format.h"
#include "cache/carve.h"

namespace zorva {
namespace {

using Bytes = std::vector<unsigned char>;

void PutHeader(Bytes& image, std::size_t at, const std::string& id,
               std::uint16_t piece, const Bytes& payloadStart = {}) {
  std::copy(id.begin(), id.end(), image.begin() + at + kBlockIdOffset);
  if (id.size() < kIdSize) image[at + kBlockIdOffset + id.size()] = 0;
  image[at + kPieceNumberOffset] = piece & 0xFF;
  image[at + kPieceNumberOffset + 1] = piece >> 8;
  std::copy(payloadStart.begin(), payloadStart.end(),
            image.begin() + at + kBlockHeaderSize);
}

void PutSlot(Bytes& image, std::size_t at, const std::string& id,
             const std::string& url) {
  const std::string magic = "IDIX";
  std::copy(magic.begin(), magic.end(), image.begin() + at);
  std::copy(id.begin(), id.end(), image.begin() + at + kSlotIdOffset);
  if (id.size() < kIdSize) image[at + kSlotIdOffset + id.size()] = 0;
  for (std::size_t i = 0; i <= url.size() && at + kUrlFieldOffset + i < image.size(); ++i) {
    image[at + kUrlFieldOffset + i] = i < url.size() ? url[i] : 0;
  }
}

CarveFinds Find(Bytes image) {
  MemoryByteSource source(std::move(image));
  return FindCachePieces(source);
}

const Bytes kFlv = {'F', 'L', 'V', 1, 5, 0, 0, 0};

TEST(CarveTest, ImagesTooSmallForAnythingFindNothing) {
  for (std::size_t size : {0, 1, 4, 61, 62, 200}) {
    const CarveFinds finds = Find(Bytes(size, 'A'));
    EXPECT_TRUE(finds.slots.empty()) << size;
    EXPECT_TRUE(finds.blocks.empty()) << size;
    EXPECT_EQ(finds.bytesScanned, size);
  }
}

TEST(CarveTest, HeadersAndSlotsWhereverTheReadsMeet) {
  // A first piece and its next piece on either side of each read's end
  // (reads are 128 KiB), and a slot across one.
  for (std::size_t near : {std::size_t{128 * 1024}, std::size_t{5 * 128 * 1024}}) {
    Bytes image(near + 3 * 1024 * 1024, 0);
    const std::size_t head = near - 16 * 3 - 4;        // 12 mod 16
    const std::size_t next = near + kBlockHeaderSize + 12 - 1616 % 16 + 16 * 100;
    ASSERT_EQ(head % 16, 12u);
    ASSERT_EQ(next % 16, 12u);
    PutHeader(image, head, "t1", 7, kFlv);
    PutHeader(image, next, "t1", 8);
    PutSlot(image, near - 8, "t1", "mms://host/name.flv?x");
    const CarveFinds finds = Find(image);
    ASSERT_EQ(finds.slots.size(), 1u) << near;
    EXPECT_EQ(finds.slots[0].offset, near - 8);
    EXPECT_EQ(finds.slots[0].name, "name.flv");
    ASSERT_EQ(finds.blocks.size(), 2u) << near;
    EXPECT_EQ(finds.blocks[0].offset, head);
    EXPECT_EQ(finds.blocks[0].piece, 7u);
    EXPECT_EQ(finds.blocks[0].head, media::MediaFormat::kFlv);
    EXPECT_EQ(finds.blocks[1].offset, next);
    EXPECT_EQ(finds.blocks[1].head, media::MediaFormat::kNone);
  }
}

TEST(CarveTest, AtTheImagesEndFieldsAreReadAsFarAsTheyGo) {
  Bytes image(64 * 1024, 0);
  // A slot whose URL field the image cuts, a header whose payload it cuts
  // after a few bytes, and one with no payload byte at all.
  PutSlot(image, 64 * 1024 - kUrlFieldOffset - 12, "cut", "mms://h/abcdefghijklmn");
  PutHeader(image, 64 * 1024 - kBlockHeaderSize - 20, "cut", 2);
  PutHeader(image, 64 * 1024 - 64 - 4, "cut", 3);
  const CarveFinds finds = Find(image);
  ASSERT_EQ(finds.slots.size(), 1u);
  EXPECT_EQ(finds.slots[0].name, "abcd");
  ASSERT_EQ(finds.blocks.size(), 1u);
  EXPECT_EQ(finds.blocks[0].piece, 2u);
  EXPECT_EQ(finds.blocks[0].payloadBytes, 20u);
}

TEST(CarveTest, HeadersOfIdsNothingNamesAreNotKept) {
  // Random bytes and text: headers by chance, of ids that no slot and no
  // first piece names.
  Bytes image(4 * 1024 * 1024);
  std::mt19937 random(5);
  for (auto& byte : image) byte = static_cast<unsigned char>(random());
  const std::string text = "abc def\0ghi jkl\0";
  for (std::size_t i = 0; i < 64 * 1024; ++i) image[i] = text[i % 16];
  PutHeader(image, 2 * 1024 * 1024 + 12, "known", 1);
  PutSlot(image, 3 * 1024 * 1024, "known", "mms://h/k.rm");
  const CarveFinds finds = Find(image);
  ASSERT_EQ(finds.blocks.size(), 1u);
  EXPECT_EQ(finds.blocks[0].id, "known");
}

TEST(CarveTest, ACopyWhoseBlocksMovedIsTold) {
  Bytes cache(3 * kBlockStride, 0);
  PutHeader(cache, kFirstBlockOffset, "x", 0, kFlv);
  MemoryByteSource asLaidOut(cache);
  EXPECT_TRUE(BlocksWhereLayoutSays(asLaidOut));
  MemoryByteSource shifted(Bytes(cache.begin() + 512, cache.end()));
  EXPECT_FALSE(BlocksWhereLayoutSays(shifted));
}

}  // namespace
}  // namespace zorva
