// Finding a cache's pieces where no cache file is: in a disk or partition
// image, or in a copy of a cache that lost bytes at its start. The image is
// read once from its start to its end in sequential reads; what is kept is the
// index slots and block headers found, never their payloads, so memory does
// not grow with the image.
//
// A file system places a file's data on 512-byte boundaries, so a block
// header of the cache file lies at a 512-byte boundary plus the header's
// own offset in the file, modulo 512: 1836 + k * 2098768 is always 12 more
// than a multiple of 16. Every position 12 past a multiple of 16 is looked
// at; a block may start in any cluster and a file's clusters may be
// scattered. Index slots are found by their magic at every 4-byte
// boundary (a slot's offset in the cache file is a multiple of 4).
//
// What is found here is only a candidate: the header fields are no proof
// (a stale block, another copy of the title, or data that happens to look
// like a header). The media decide which candidates form a title
// (extract/carve_titles.h).
#ifndef ZORVA_CACHE_CARVE_H_
#define ZORVA_CACHE_CARVE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cache/byte_source.h"
#include "media/media_format.h"

namespace zorva {

// Where a block header can lie relative to 16 bytes of the image.
constexpr std::uint64_t kHeaderPhase = 12;
constexpr std::uint64_t kHeaderAlign = 16;

// An index slot found in the image: its magic, id and URL field.
struct FoundSlot {
  std::uint64_t offset = 0;  // of the slot's magic
  std::string id;
  std::string name;          // cut from the URL field as the scanner does
  std::vector<unsigned char> url;  // the first 256 bytes of the URL field
};

// A block header found in the image. `source` tells which of several
// images or copies it was found in, so candidates of several can be
// gathered before they are judged.
struct FoundBlock {
  std::size_t source = 0;
  std::uint64_t offset = 0;  // of the block header
  std::string id;
  std::uint32_t piece = 0;
  // The signature its payload starts with: kNone for an ordinary piece.
  media::MediaFormat head = media::MediaFormat::kNone;
  // Payload bytes inside the image (fewer than a piece at its end).
  std::uint32_t payloadBytes = 0;
};

struct CarveFinds {
  std::vector<FoundSlot> slots;    // in image order
  std::vector<FoundBlock> blocks;  // in image order, of known ids only
  std::uint64_t bytesScanned = 0;
  bool readFailed = false;         // the image could not be read to its end
  int systemError = 0;
  // Headers of ids that neither a slot nor a first piece names were kept
  // up to a bound while the image was read; past it they were counted.
  std::uint64_t candidatesDropped = 0;
};

// Told now and then while the image is read: bytes read, of how many,
// and the titles (distinct ids of slots and first pieces) found so far.
using CarveProgress = std::function<void(std::uint64_t scanned,
                                         std::uint64_t total,
                                         std::size_t titles)>;

// Reads `image` from its start to its end once, in large sequential reads.
// Every block kept has an id that a slot or a first piece names.
CarveFinds FindCachePieces(ByteSource& image, std::size_t source = 0,
                           const CarveProgress& progress = {});

// Whether a cache file's block headers lie where its layout puts them:
// false for a copy that lost or gained bytes at its start (its blocks
// start elsewhere), which only a search for the headers reads: a file not
// of a cache's size that ends with an index slot, or a first piece off the
// layout in the first blocks. True when neither can be told.
bool BlocksWhereLayoutSays(ByteSource& cache);

}  // namespace zorva

#endif  // ZORVA_CACHE_CARVE_H_
