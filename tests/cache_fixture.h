// Builds cache containers for tests: the bytes that matter are placed by
// layout position, the rest stays zero. A fixture becomes either a sparse
// file of the full size or an in-memory source with the same bytes.
#ifndef ZORVA_TESTS_CACHE_FIXTURE_H_
#define ZORVA_TESTS_CACHE_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/byte_source.h"
#include "cache/cache_format.h"

namespace zorva::test_support {

using Bytes = std::vector<unsigned char>;

inline Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

extern const Bytes kRealMediaStart;  // ".RMF" and 4 more bytes
extern const Bytes kAsfStart;        // the ASF header GUID's first 8 bytes
extern const Bytes kFlvStart;        // "FLV", version, flags

// Offset of block k and of index slot k.
std::uint64_t BlockOffset(std::uint32_t k);
std::uint64_t SlotOffset(std::uint32_t k);

class CacheFixture {
 public:
  explicit CacheFixture(std::uint64_t size = kContainerSize) : size_(size) {}

  // Index slot k with the magic, the id and a URL field.
  CacheFixture& Slot(std::uint32_t k, const std::string& id,
                     const std::string& url);
  // Block k: header with id and piece number; the payload starts with
  // `payloadStart` and is filled after it with bytes that tell the block
  // and piece apart (see PayloadByte), so chained output can be checked.
  CacheFixture& Block(std::uint32_t k, const std::string& id,
                      std::uint16_t piece, const Bytes& payloadStart = {});
  // Raw bytes anywhere.
  CacheFixture& Put(std::uint64_t offset, const Bytes& bytes);

  std::uint64_t size() const { return size_; }
  // The 2 MiB payload of block k exactly as written to the cache.
  Bytes Payload(std::uint32_t k) const;
  // The payloads of the given blocks, chained: what a save of a title
  // whose pieces sit there writes.
  Bytes Chain(const std::vector<std::uint32_t>& blocks) const;

  // Writes a sparse file of size() bytes.
  void WriteTo(const std::filesystem::path& path) const;
  std::unique_ptr<ByteSource> ToSource() const;

 private:
  std::uint64_t size_;
  std::map<std::uint64_t, Bytes> patches_;
};

// Reads through `inner`, except that a read touching [failBegin, failEnd)
// stops short before it, like a disk with a bad sector.
class BadRangeSource : public ByteSource {
 public:
  BadRangeSource(std::unique_ptr<ByteSource> inner, std::uint64_t failBegin,
                 std::uint64_t failEnd)
      : inner_(std::move(inner)), failBegin_(failBegin), failEnd_(failEnd) {}
  std::size_t ReadAt(std::uint64_t offset, void* buffer,
                     std::size_t count) override;
  std::uint64_t Size() const override { return inner_->Size(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::uint64_t failBegin_;
  std::uint64_t failEnd_;
};

// A fresh, empty folder under the system's temporary folder, removed with
// its contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / std::filesystem::u8path(name);
  }

 private:
  std::filesystem::path path_;
};

Bytes ReadWholeFile(const std::filesystem::path& path);

// An FLV stream of three 2 MiB pieces and a bit: header, onMetaData with
// its real size and duration, then 1000-byte video tags 40 ms apart.
struct FlvClip {
  Bytes bytes;
  std::size_t fileSizeAt = 0;  // the 8-byte AMF0 numbers in onMetaData
  std::size_t durationAt = 0;
};

FlvClip MakeFlvClip();
// Piece `piece` (2 MiB) of `stream`, shorter at its end.
Bytes PieceOf(const Bytes& stream, std::size_t piece);

// Names (UTF-8) of the files in a folder, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& folder);

}  // namespace zorva::test_support

#endif  // ZORVA_TESTS_CACHE_FIXTURE_H_
