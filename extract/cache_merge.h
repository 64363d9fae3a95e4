// Gathering one title's pieces from several caches: copies of one cache
// kept at different times, or on two computers, each missing pieces the
// other holds. The pieces of all caches are judged as carve judges the
// candidates it finds in an image (extract/carve_titles.h), and the
// titles gathered form one container that the scanner and the save read
// like a cache file.
#ifndef ZORVA_EXTRACT_CACHE_MERGE_H_
#define ZORVA_EXTRACT_CACHE_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache/byte_source.h"
#include "cache/zorva_cache_parser.h"

namespace zorva {

// One cache given: its scan, and its bytes opened apart from the scan.
struct MergeInput {
  ZorvaCacheParser* scanner = nullptr;
  ByteSource* file = nullptr;
};

// Pieces first to last (inclusive) of a title, taken from cache `cache`
// (its place among the inputs).
struct MergedRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::size_t cache = 0;
};

// A piece that two caches or more hold with different bytes.
struct PieceConflict {
  std::uint32_t piece = 0;
  std::vector<std::size_t> caches;  // those holding a copy, ascending
  // The cache whose copy carries the stream on; none when no copy did
  // (the piece is missing then).
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t taken = kNone;
  // Another copy carried the stream on as well: the media could not tell
  // which is right (bytes changed inside a frame keep every unit whole).
  bool undecided = false;
};

// A title two caches or more hold, gathered from all of them.
struct MergedTitle {
  std::string id;
  std::vector<std::size_t> caches;  // the caches gathered, ascending
  std::vector<MergedRange> ranges;  // in piece order
  std::vector<PieceConflict> conflicts;
  // Piece numbers between the first and the last piece taken that no
  // cache holds (or whose copies all failed to carry the stream on).
  std::vector<std::uint32_t> missing;
  // No first piece that starts a stream the media can follow in any
  // cache: not merged.
  bool noStream = false;
  // The container (of `containers`) that holds it.
  std::size_t container = 0;
  // More pieces than one container holds: not merged, but saved from its
  // first cache alone.
  bool noRoom = false;
  // A title not merged (noStream with a first piece, or noRoom) is saved
  // from this cache alone.
  std::optional<std::size_t> savedFrom;
};

struct CacheMerge {
  // The caches' bytes one after the other, which the containers read; it
  // must outlive them.
  std::unique_ptr<ByteSource> joined;
  // The gathered titles as cache containers (each read by a scanner): as
  // many as their pieces need, since one holds what one cache holds.
  std::vector<std::unique_ptr<ByteSource>> containers;
  std::vector<MergedTitle> titles;  // in the order of the first cache's index
  // For each input, the ids saved from it alone: titles only it holds, and
  // titles whose id another cache holds for a different stream (the same
  // id, another first piece whose header tells another stream).
  std::vector<std::set<std::string>> alone;
};

// Judges the pieces of every title that two caches or more hold with the
// same stream (the same first piece, or a first piece whose header gives
// the same format, length and duration); a title of one cache only is
// left to that cache.
CacheMerge MergeCaches(const std::vector<MergeInput>& inputs);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_CACHE_MERGE_H_
