// The titles a search of an image found (cache/carve.h), each built from
// the candidates the media confirm, and a cache container made of them
// that the scanner, the listing and the save read like a cache file.
#ifndef ZORVA_EXTRACT_CARVE_TITLES_H_
#define ZORVA_EXTRACT_CARVE_TITLES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/byte_source.h"
#include "cache/carve.h"
#include "media/media_reader.h"

namespace zorva {

// One piece of a carved title: where it was found, and whether another
// candidate with different bytes fitted as well (the media chose).
struct CarvedPiece {
  std::uint32_t piece = 0;
  std::uint64_t offset = 0;  // of the block header in the image
  bool choice = false;
};

struct CarvedTitle {
  std::string id;
  std::string name;    // from the first slot found with the id
  bool indexed = false;
  std::uint64_t slotOffset = 0;  // of that slot, when indexed
  media::MediaFormat format = media::MediaFormat::kNone;
  std::vector<CarvedPiece> pieces;  // in piece order
  // Piece numbers between the first and the last piece kept that none of
  // the candidates fitted or that no candidate had.
  std::vector<std::uint32_t> missingPieces;
  // Blocks with the id that the media refused.
  std::size_t refused = 0;
  // The container had no room for the title: it is listed, not saved.
  bool noRoom = false;
};

// Judges the candidates of `finds`, read from `image`: for each id, the
// first piece whose header parses, then each next piece whose stream
// continues from the piece before. Titles come in the order of their
// slots (from the image's end back, as an index grows), then of their
// first piece for ids no slot names.
std::vector<CarvedTitle> JudgeCarvedTitles(ByteSource& image,
                                           const CarveFinds& finds);

// The payload of `block`, read from `image`, as one piece the media
// readers take; `image` must outlive it.
media::MediaPieces BlockPiece(ByteSource& image, const FoundBlock& block);

// Whether two blocks found in `image` hold the same payload bytes.
bool SamePayloads(ByteSource& image, const FoundBlock& a, const FoundBlock& b);

// A cache container built of `titles` (those with pieces and room): each
// kept piece as one block, every title indexed (with its own slot's bytes
// when one was found). Reads go to `image`, which must outlive the result;
// a save never writes over it (Identity is the image's). Titles that do
// not fit are marked noRoom.
std::unique_ptr<ByteSource> CarvedCache(ByteSource& image,
                                        std::vector<CarvedTitle>* titles);

// Where a block of the built container was found in the image.
std::uint64_t ImageOffsetOf(const ByteSource& carved, std::uint32_t blockOffset);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_CARVE_TITLES_H_
