// Scans one cache container into the titles its index names and the head
// blocks (first pieces) its blocks hold.
#ifndef ZORVA_CACHE_ZORVA_CACHE_PARSER_H_
#define ZORVA_CACHE_ZORVA_CACHE_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/byte_source.h"
#include "cache/cache_format.h"

namespace zorva {

// One title named by the index. Ids and names are byte strings in the ANSI
// code page of the machine that wrote the cache.
struct CacheEntry {
  std::string name;
  std::string id;
  bool complete = false;
  // Position in headBlocks of the first head block with this entry's id:
  // the one its chain starts from, so listing and saving tell one title.
  std::int32_t headBlock = -1;
};

// One block whose payload starts with a media signature.
struct HeadBlock {
  std::string id;
  std::uint32_t piece = 0;
  std::uint32_t offset = 0;  // of the block, not of its payload
  media::MediaFormat kind = media::MediaFormat::kNone;
};

// The decoded header of one block position of the block area.
struct BlockPosition {
  std::uint32_t offset = 0;
  bool readable = false;  // false when the header could not be read
  std::string id;
  std::uint32_t piece = 0;
};

// Why a scan could not read a cache, for each front end to word its way.
enum class CacheProblem {
  kNone,             // read; titles or first pieces were found
  kCannotOpen,       // the file could not be opened (OpenError, SystemError)
  kEmpty,            // the file is empty
  kTooSmall,         // shorter than a cache, with no index and no first piece
  kIndexUnreadable,  // reading the index failed (SystemError); another
                     // program may hold a lock on it
  kNoTitles,         // a file of a cache's size whose index names no title
                     // and whose blocks hold no first piece
};

class ZorvaCacheParser {
 public:
  // Opens the cache file; a failure is kept and reported by Parse and
  // OpenError.
  explicit ZorvaCacheParser(const std::filesystem::path& cachePath);
  // Reads from an already opened source (tests, fuzzing); null acts like a
  // file that failed to open.
  explicit ZorvaCacheParser(std::unique_ptr<ByteSource> source);
  ~ZorvaCacheParser();

  ZorvaCacheParser(const ZorvaCacheParser&) = delete;
  ZorvaCacheParser& operator=(const ZorvaCacheParser&) = delete;

  // Fills entries and headBlocks. False when the file could not be opened,
  // or when `beforeEachRead` stopped the scan.
  bool Parse() { return Parse(nullptr); }
  // The same, calling `beforeEachRead` before each index slot and each
  // block position is read (a window handles its messages there: on a cold
  // disk a scan takes seconds). Once it returns false nothing more is read,
  // Stopped() is true and the entries and head blocks are a part only.
  bool Parse(const std::function<bool()>& beforeEachRead);
  bool Stopped() const { return stopped_; }

  const std::vector<CacheEntry>& entries() const { return entries_; }
  const std::vector<HeadBlock>& headBlocks() const { return headBlocks_; }
  // Upper bound of the block area; the index scan lowers it.
  std::uint32_t dataLimit() const { return dataLimit_; }
  const std::string& OpenError() const { return openError_; }
  // Why the last Parse could not read the cache, if it could not.
  CacheProblem Problem() const { return problem_; }
  // The system's error code behind kCannotOpen and kIndexUnreadable (errno
  // on POSIX, GetLastError on Windows), 0 when not known.
  int SystemError() const { return systemError_; }
  // The problem as one line of English, empty for kNone.
  std::string ProblemText() const;

  // The size of the cache file as opened; 0 when it could not be opened.
  std::uint64_t FileSize() const;
  // The cache file itself, so a save never writes over it.
  std::optional<FileIdentity> CacheIdentity() const;

  // Every block position of the block area (BlockPositionCount(dataLimit)
  // of them), with its header as Parse read it: the chain search runs on
  // these, so scanning and saving read each header once.
  const std::vector<BlockPosition>& BlockPositions() const {
    return blockPositions_;
  }

  // How many bytes of the payload of the block at `blockOffset` lie inside
  // the file as opened: kPayloadSize, fewer for a block that runs past the
  // end of the file, 0 for one that starts past it.
  std::size_t PayloadBytesInFile(std::uint32_t blockOffset) const;

  // Copies up to `count` (at most kPayloadSize) bytes of the payload of the
  // block at `blockOffset` into `buffer`, as far as the file reached when
  // opened; returns how many were read (fewer: the file is shorter now, or
  // a read failed). Bytes of `buffer` past that count are left as they were.
  std::size_t ReadPayload(std::uint32_t blockOffset, std::size_t count,
                          unsigned char* buffer);
  // The same for the payload's bytes from byte `within` on.
  std::size_t ReadPayloadPart(std::uint32_t blockOffset, std::size_t within,
                              std::size_t count, unsigned char* buffer);
  // Reads the header of the block at `blockOffset` once more, as it is now:
  // the video client may reuse a block for another piece while a save
  // copies it. `readable` is false when the header cannot be read.
  BlockPosition RereadBlockHeader(std::uint32_t blockOffset);
  // Hints that the payload of the block at `blockOffset` is read next.
  void PrefetchPayload(std::uint32_t blockOffset);
  // The cache's descriptor, for copies the system makes itself; -1 when
  // the cache is not read from such a file. A payload starts
  // kBlockHeaderSize bytes past its block.
  int CacheDescriptor() const;

 private:
  void ScanIndex(const std::function<bool()>& beforeEachRead);
  void ScanBlocks(const std::function<bool()>& beforeEachRead);
  // Asks `beforeEachRead`, when given, whether the scan goes on.
  bool GoesOn(const std::function<bool()>& beforeEachRead);
  void MarkEntryComplete(const std::string& id);
  // How many of `count` bytes at `offset` lie inside the file as opened.
  std::size_t InsideFile(std::uint64_t offset, std::size_t count) const;
  // The only read of the cache: clears `buffer`, then fills it from `offset`
  // as far as the file reaches. Returns the bytes read; a read that fails
  // affects nothing after it.
  std::size_t ReadChecked(std::uint64_t offset, unsigned char* buffer,
                          std::size_t count);

  std::string openError_;  // before input_: the constructor fills them
  int systemError_ = 0;
  CacheProblem problem_ = CacheProblem::kNone;
  bool stopped_ = false;
  std::unique_ptr<ByteSource> input_;
  std::uint32_t dataLimit_ = kContainerSize;
  std::vector<CacheEntry> entries_;
  std::vector<HeadBlock> headBlocks_;
  std::vector<BlockPosition> blockPositions_;
};

}  // namespace zorva

#endif  // ZORVA_CACHE_ZORVA_CACHE_PARSER_H_
