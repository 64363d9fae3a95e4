/*
 * Describes a cache as patches, a map from file offset to bytes, which Slot and Block fill through
 * Put and which reads as zeros elsewhere. Nothing is built until WriteTo or ToSource replays the
 * map in rising offsets, so where patches overlap the higher offset wins, whatever the order of
 * the calls. Payload and Chain read through ToSource, so the bytes tests expect come from the same
 * patches. Beside it stand a source with an unreadable range, temporary folders, folder and file
 * readers, and an FLV clip that spans four pieces.
 */
#include "tests/cache_fixture.h"

#include "media/flv_format.h"
#include "tests/support/flv_builder.h"
#include "tests/support/patched_zeros.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zorva::test_support {

const Bytes kRealMediaStart = {0x2E, 0x52, 0x4D, 0x46, 0x00, 0x00, 0x00, 0x12};
const Bytes kAsfStart = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
const Bytes kFlvStart = {0x46, 0x4C, 0x56, 0x01, 0x05, 0x00, 0x00, 0x00};

std::uint64_t BlockOffset(std::uint32_t k) {
  return kFirstBlockOffset + std::uint64_t{k} * kBlockStride;
}

// Slots grow down from the container's end: slot 0 is its last kIndexSlotSize bytes. The offset
// counts from kContainerSize and not from size_, so in a shorter fixture WriteTo can drop them.
std::uint64_t SlotOffset(std::uint32_t k) {
  return std::uint64_t{kContainerSize} - (std::uint64_t{k} + 1) * kIndexSlotSize;
}

// A second patch at the same offset replaces the first one whole, even when it is shorter.
CacheFixture& CacheFixture::Put(std::uint64_t offset, const Bytes& bytes) {
  patches_[offset] = bytes;
  return *this;
}

CacheFixture& CacheFixture::Slot(std::uint32_t k, const std::string& id,
                                 const std::string& url) {
  Bytes head = BytesOf("IDIX");
  // One byte longer than kIdSize, so that an id of kIdSize bytes is still followed by a zero.
  Bytes idField(kIdSize + 1, 0);
  std::copy_n(id.begin(), std::min(id.size(), idField.size()), idField.begin());
  head.insert(head.end(), idField.begin(), idField.end());
  Put(SlotOffset(k), head);
  Bytes urlField = BytesOf(url);
  urlField.push_back(0);
  Put(SlotOffset(k) + kUrlFieldOffset, urlField);
  return *this;
}

CacheFixture& CacheFixture::Block(std::uint32_t k, const std::string& id,
                                  std::uint16_t piece,
                                  const Bytes& payloadStart) {
  Bytes header(kBlockHeaderReadSize, 0);
  std::copy_n(id.begin(), std::min<std::size_t>(id.size(), kIdSize),
              header.begin() + kBlockIdOffset);
  // Little-endian: piece 0x0102 is stored as 02 01.
  header[kPieceNumberOffset] = static_cast<unsigned char>(piece & 0xFF);
  header[kPieceNumberOffset + 1] = static_cast<unsigned char>(piece >> 8);
  Put(BlockOffset(k), header);

  Bytes payload(kPayloadSize);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The pattern depends on k * 7 + piece modulo 256: block 4 with piece 0 starts 28, 159, 34.
    // Pairs with the same sum look alike, such as block 0 with piece 7 and block 1 with piece 0.
    payload[i] = static_cast<unsigned char>((i * 131 + k * 7 + piece) & 0xFF);
  }
  // payloadStart may fill the payload but must not be longer than it.
  std::copy(payloadStart.begin(), payloadStart.end(), payload.begin());
  // A payload past the end of a short fixture is cut like the file.
  std::uint64_t start = BlockOffset(k) + kBlockHeaderSize;
  if (start >= size_) return *this;
  if (start + payload.size() > size_) payload.resize(size_ - start);
  Put(start, payload);
  return *this;
}

namespace {

Bytes PayloadOf(ByteSource& source, std::uint32_t k) {
  Bytes payload(kPayloadSize);
  std::size_t got = source.ReadAt(BlockOffset(k) + kBlockHeaderSize,
                                  payload.data(), payload.size());
  payload.resize(got);
  return payload;
}

}  // namespace

Bytes CacheFixture::Payload(std::uint32_t k) const {
  return PayloadOf(*ToSource(), k);
}

Bytes CacheFixture::Chain(const std::vector<std::uint32_t>& blocks) const {
  auto source = ToSource();
  Bytes chained;
  for (std::uint32_t k : blocks) {
    Bytes payload = PayloadOf(*source, k);
    chained.insert(chained.end(), payload.begin(), payload.end());
  }
  return chained;
}

void CacheFixture::WriteTo(const std::filesystem::path& path) const {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [at, bytes] : patches_) {
      if (at >= size_) continue;
      std::size_t length = static_cast<std::size_t>(
          std::min<std::uint64_t>(bytes.size(), size_ - at));
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(length));
    }
    if (!out) throw std::runtime_error("cannot write fixture");
  }
  // Sets the exact length once the stream is closed: the patches may end well before size_, and
  // the added bytes read as zeros.
  std::filesystem::resize_file(path, size_);
}

std::unique_ptr<ByteSource> CacheFixture::ToSource() const {
  // In rising offsets, so that where patches overlap the later one wins,
  // as in the file WriteTo writes.
  auto source = std::make_unique<PatchedZeros>(size_);
  for (const auto& [at, bytes] : patches_) source->Add(at, bytes);
  return source;
}

std::size_t BadRangeSource::ReadAt(std::uint64_t offset, void* buffer,
                                   std::size_t count) {
  std::uint64_t end = offset + count;
  // Half-open ranges: with [100, 200) bad, a read of 50 to 150 yields 50 bytes, one from 120
  // yields none, and one that ends at 100 passes whole.
  if (failBegin_ < end && offset < failEnd_) {
    if (failBegin_ <= offset) return 0;
    count = static_cast<std::size_t>(failBegin_ - offset);
  }
  return inner_->ReadAt(offset, buffer, count);
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // The random number tells processes apart, the counter tells folders within one process apart.
  path_ = std::filesystem::temp_directory_path() /
          ("zorva-test-" + std::to_string(random()) + "-" +
           std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // A destructor must not throw, so a folder that cannot be removed is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Bytes ReadWholeFile(const std::filesystem::path& path) {
  // A file that cannot be opened yields no bytes, the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    names.push_back(item.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

FlvClip MakeFlvClip() {
  // 6500 tags of 11 + 1000 + 4 bytes make 6597500, past three pieces (6291456) and short of four
  // (8388608).
  const std::uint32_t tags = 6500;
  Flv flv(1);
  // Both numbers wait for the tags to be in; being 8 bytes wide whatever their value, they can be
  // set without moving anything.
  flv.Metadata({{"duration", 0}, {"filesize", 0}});
  for (std::uint32_t i = 0; i < tags; ++i) {
    Bytes data(1000, static_cast<unsigned char>(i));
    data[0] = 0x17;
    flv.Tag(media::flv::kVideoTag, i * 40, data);
  }
  flv.SetNumber("filesize", static_cast<double>(flv.size()))
      .SetNumber("duration", tags * 0.04);
  FlvClip clip;
  clip.bytes = flv.bytes();
  clip.fileSizeAt = flv.NumberAt("filesize");
  clip.durationAt = flv.NumberAt("duration");
  return clip;
}

Bytes PieceOf(const Bytes& stream, std::size_t piece) {
  // The piece must not start past the stream's end; the last one stops at the stream's size.
  const std::size_t from = piece * kPayloadSize;
  const std::size_t to = std::min(stream.size(), from + kPayloadSize);
  return Bytes(stream.begin() + from, stream.begin() + to);
}

}  // namespace zorva::test_support
