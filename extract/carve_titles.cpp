/*
 * Turns the blocks and index slots found in an image into titles, and lays those titles out as a
 * container that reads like a cache file. Judging groups the finds by id, follows the stream from
 * each usable first piece, and at each later number takes the copy that carries it furthest.
 * Building then copies nothing: it maps container offsets to image offsets, and bytes are fetched
 * when the container is read. The image must therefore outlive the container. Judging comes first,
 * since building needs the chosen pieces and their offsets.
 */
#include "extract/carve_titles.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "cache/cache_format.h"
#include "media/stream_follow.h"

namespace zorva {

namespace {



// The candidate that fits best among `blocks`: the walk that reaches
// furthest; of equals, one on the block grid of the piece before (the
// same cache file, unbroken: an older copy elsewhere is not), else the
// first found. `choice` is set when another that fits holds different
// bytes.
struct Pick {
  // Null when no candidate fits; fit means something only when this is set.
  const FoundBlock* block = nullptr;
  media::PieceFit fit;
  bool choice = false;
};

// Tries all candidates against the same stream state, so tryOne must not move the stream on; the
// caller accepts the winner afterwards. With ends alike, reaches of 10, 12 and 12 leave the second
// candidate, unless only the third lies on the grid.
template <typename TryFn>
Pick PickBest(ByteSource& image, const std::vector<const FoundBlock*>& blocks,
              std::uint64_t previousOffset, TryFn tryOne) {
  auto onGrid = [previousOffset](const FoundBlock* block) {
    // The smaller offset is taken from the larger because an unsigned difference would wrap when
    // the block lies before the previous one.
    const std::uint64_t distance = block->offset > previousOffset
                                       ? block->offset - previousOffset
                                       : previousOffset - block->offset;
    return distance % kBlockStride == 0;
  };
  Pick best;
  std::vector<const FoundBlock*> fitting;
  for (const FoundBlock* block : blocks) {
    const media::PieceFit fit = tryOne(*block);
    if (!fit.fits) continue;
    fitting.push_back(block);
    // A piece the stream runs through beats one it stops in.
    const bool same = best.block && best.fit.ends == fit.ends && fit.reach == best.fit.reach;
    // Each test is strict, so on a full tie the candidate found first stays.
    const bool better = !best.block || (best.fit.ends && !fit.ends) ||
                        (best.fit.ends == fit.ends && fit.reach > best.fit.reach) ||
                        (same && onGrid(block) && !onGrid(best.block));
    if (better) {
      best.block = block;
      best.fit = fit;
    }
  }
  // A second pass, since the winner is known only now. Copies with equal bytes are no choice, and
  // with nothing fitting the loop does not run, so the null block is not dereferenced.
  for (const FoundBlock* other : fitting) {
    if (other != best.block && !SamePayloads(image, *other, *best.block)) {
      best.choice = true;
    }
  }
  return best;
}

// The pieces of one id that follow the first piece `head`.
struct Chain {
  // Starts with the first piece itself, so it is not empty once FollowChain returns.
  std::vector<CarvedPiece> pieces;
  std::vector<std::uint32_t> missing;
  // Copies tried and not taken, including ones equal to the copy taken.
  std::size_t refused = 0;
};

// Walks the later piece numbers in ascending order with one follower, whose state depends on each
// piece accepted before. Numbers at or below the first piece's are passed over.
Chain FollowChain(ByteSource& image, const FoundBlock& head,
                  const std::map<std::uint32_t, std::vector<const FoundBlock*>>& byPiece) {
  Chain chain;
  media::StreamFollower follower(BlockPiece(image, head));
  chain.pieces.push_back({head.piece, head.offset, false});
  std::uint32_t last = head.piece;
  for (auto it = byPiece.upper_bound(head.piece); it != byPiece.end(); ++it) {
    // Pieces numbered past the stream's end are neither tried nor counted as refused.
    if (follower.Ended()) break;
    const std::uint32_t number = it->first;
    const bool next = number == last + 1;
    // Counted from the first piece: with a first piece 5 and only 8 after it, index is 3, the gap
    // walk is used, and 6 and 7 become missing.
    const std::uint64_t index = number - head.piece;
    Pick pick = PickBest(image, it->second, chain.pieces.back().offset,
                         [&](const FoundBlock& block) {
      const media::MediaPieces piece = BlockPiece(image, block);
      return next ? follower.Try(piece) : follower.TryAfterGap(piece, index);
    });
    if (!pick.block) {
      // last stays put, so the next number is tried as after a gap. This number is listed as
      // missing only if a later piece is taken.
      chain.refused += it->second.size();
      continue;
    }
    chain.refused += it->second.size() - 1;
    // Must precede the next round, whose tries continue from the piece accepted here.
    follower.Accept(BlockPiece(image, *pick.block), pick.fit, index);
    for (std::uint32_t gap = last + 1; gap < number; ++gap) chain.missing.push_back(gap);
    chain.pieces.push_back({number, pick.block->offset, pick.choice});
    last = number;
  }
  return chain;
}

}  // namespace

// Compares payloads only, without the block headers. A read that falls short counts as a
// difference, so an unreadable copy is not taken for an equal one.
bool SamePayloads(ByteSource& image, const FoundBlock& a, const FoundBlock& b) {
  if (a.payloadBytes != b.payloadBytes) return false;
  constexpr std::size_t kStep = 256 * 1024;
  std::vector<unsigned char> x(kStep), y(kStep);
  for (std::size_t at = 0; at < a.payloadBytes; at += kStep) {
    // The last step is shorter: 600 KiB is compared as 256, 256 and 88 KiB.
    const std::size_t n = std::min<std::size_t>(kStep, a.payloadBytes - at);
    if (image.ReadAt(a.offset + kBlockHeaderSize + at, x.data(), n) < n ||
        image.ReadAt(b.offset + kBlockHeaderSize + at, y.data(), n) < n ||
        std::memcmp(x.data(), y.data(), n) != 0) {
      return false;
    }
  }
  return true;
}

// Returns one title for each id with a slot or a first piece. An id known only from later pieces
// is left out; one with a slot but no usable first piece is returned without pieces.
std::vector<CarvedTitle> JudgeCarvedTitles(ByteSource& image,
                                           const CarveFinds& finds) {
  // Ids in the order of their first slot, then of their first piece.
  std::vector<std::string> order;
  std::map<std::string, CarvedTitle> titles;
  // An index grows towards the image's start: slot 0, the first title,
  // lies last.
  std::vector<const FoundSlot*> slots;
  for (const FoundSlot& slot : finds.slots) slots.push_back(&slot);
  std::stable_sort(slots.begin(), slots.end(), [](const FoundSlot* a, const FoundSlot* b) {
    return a->offset > b->offset;
  });
  for (const FoundSlot* found : slots) {
    const FoundSlot& slot = *found;
    // Of several slots with one id, the one nearest the image's end gives the name and slot
    // offset.
    if (titles.count(slot.id) != 0) continue;
    CarvedTitle& title = titles[slot.id];
    title.id = slot.id;
    title.name = slot.name;
    title.indexed = true;
    title.slotOffset = slot.offset;
    order.push_back(slot.id);
  }
  std::map<std::string, std::vector<const FoundBlock*>> heads;
  std::map<std::string, std::map<std::uint32_t, std::vector<const FoundBlock*>>> byId;
  for (const FoundBlock& block : finds.blocks) {
    if (block.head != media::MediaFormat::kNone) {
      heads[block.id].push_back(&block);
      if (titles.count(block.id) == 0) {
        titles[block.id].id = block.id;
        order.push_back(block.id);
      }
    } else {
      byId[block.id][block.piece].push_back(&block);
    }
  }
  std::vector<CarvedTitle> result;
  for (const std::string& id : order) {
    CarvedTitle title = std::move(titles[id]);
    const auto& pieces = byId[id];
    // Of several first pieces that start a stream, the one that leads to
    // the most pieces; the others are other copies or stale.
    std::optional<Chain> best;
    const FoundBlock* bestHead = nullptr;
    bool headChoice = false;
    for (const FoundBlock* head : heads[id]) {
      // This follower only tests the first piece; FollowChain starts a fresh one.
      media::StreamFollower probe(BlockPiece(image, *head));
      if (!probe.HeadFit().fits) {
        ++title.refused;
        continue;
      }
      Chain chain = FollowChain(image, *head, pieces);
      // If first pieces lead to 3, 5 and 5 pieces, the second wins. The third still sets
      // headChoice when its bytes differ, as does any usable first piece unlike the best so far.
      if (!best || chain.pieces.size() > best->pieces.size()) {
        if (bestHead && !SamePayloads(image, *head, *bestHead)) headChoice = true;
        best = std::move(chain);
        bestHead = head;
      } else if (!SamePayloads(image, *head, *bestHead)) {
        headChoice = true;
      }
    }
    if (best) {
      title.format = bestHead->head;
      title.pieces = std::move(best->pieces);
      title.pieces[0].choice = headChoice;
      title.missingPieces = std::move(best->missing);
      // Only the winning chain's refusals are added; those of losing chains are dropped.
      title.refused += best->refused;
    } else {
      // With no stream to follow, every copy of every later piece counts as refused.
      for (const auto& numbered : pieces) title.refused += numbered.second.size();
    }
    result.push_back(std::move(title));
  }
  return result;
}

namespace {

// The built container: ranges of it read from the image, ranges of bytes
// made here (index slots), zeros elsewhere.
class CarvedSource : public ByteSource {
 public:
  explicit CarvedSource(ByteSource& image) : image_(image) {}

  // Ranges must not overlap: ReadAt looks back only to the nearest range starting at or before its
  // offset. A second mapping at the same start replaces the first.
  void MapImage(std::uint64_t at, std::uint64_t length, std::uint64_t imageAt) {
    ranges_[at] = Range{length, imageAt, {}};
  }
  void MapBytes(std::uint64_t at, std::vector<unsigned char> bytes) {
    // Taken before the move below empties the vector.
    const std::uint64_t length = bytes.size();
    ranges_[at] = Range{length, 0, std::move(bytes)};
  }
  // Expects an offset inside a mapped range, as the range's length is not checked. With a range at
  // 1000 mapped from 50000, 1200 gives 50200. Bytes made here have no image place and give 0.
  std::uint64_t ImageAt(std::uint64_t at) const {
    auto it = ranges_.upper_bound(at);
    if (it == ranges_.begin()) return 0;
    --it;
    return it->second.bytes.empty() ? it->second.imageAt + (at - it->first) : 0;
  }

  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (offset >= Size()) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, Size() - offset));
    // Clearing first makes the gaps between ranges read as zeros.
    std::memset(out, 0, count);
    auto it = ranges_.upper_bound(offset);
    // The range before may still reach over offset, so the walk starts there.
    if (it != ranges_.begin()) --it;
    for (; it != ranges_.end() && it->first < offset + count; ++it) {
      // For a range covering 100 to 199 and a read of 100 bytes at 150, from is 150 and to is 200:
      // 50 bytes land at the buffer's start and the rest stay zero.
      const std::uint64_t from = std::max(it->first, offset);
      const std::uint64_t to = std::min(it->first + it->second.length, offset + count);
      if (from >= to) continue;
      const std::size_t n = static_cast<std::size_t>(to - from);
      unsigned char* into = out + (from - offset);
      if (it->second.bytes.empty()) {
        const std::size_t got = image_.ReadAt(it->second.imageAt + (from - it->first), into, n);
        // Ranges are filled in ascending order, so all bytes before the failure are good and are
        // reported as a short read.
        if (got < n) return static_cast<std::size_t>(from - offset) + got;
      } else {
        std::memcpy(into, it->second.bytes.data() + (from - it->first), n);
      }
    }
    return count;
  }
  std::uint64_t Size() const override { return kContainerSize; }
  std::optional<FileIdentity> Identity() const override { return image_.Identity(); }
  int LastReadError() const override { return image_.LastReadError(); }

 private:
  struct Range {
    std::uint64_t length = 0;
    std::uint64_t imageAt = 0;
    std::vector<unsigned char> bytes;  // made here when not empty
  };
  // Not owned.
  ByteSource& image_;
  std::map<std::uint64_t, Range> ranges_;
};

}  // namespace

// Places titles in the order given, each whole or not at all. A title left out gets noRoom, which
// is not cleared here, so a caller passing the leftovers on to another container must reset it.
std::unique_ptr<ByteSource> CarvedCache(ByteSource& image,
                                        std::vector<CarvedTitle>* titles) {
  auto carved = std::make_unique<CarvedSource>(image);
  // The slots' room is kept first, so no block reaches into it.
  std::uint32_t slotCount = 0;
  for (const CarvedTitle& title : *titles) slotCount += title.indexed ? 1 : 0;
  // The cap keeps the slots from reaching below the second block's place, so the first block keeps
  // its room.
  const std::uint32_t maxSlots = (kContainerSize - BlockOffsetAt(1)) / kIndexSlotSize;
  slotCount = std::min(slotCount, maxSlots);
  const std::uint64_t blockArea = kContainerSize - std::uint64_t{slotCount} * kIndexSlotSize;
  std::uint32_t slots = 0;
  std::uint32_t block = 0;
  for (CarvedTitle& title : *titles) {
    const std::uint32_t end = block + static_cast<std::uint32_t>(title.pieces.size());
    // With block at 10 and 5 pieces, end is 15 and block 14 must finish inside blockArea. The test
    // for no pieces comes first because end - 1 would wrap at zero. A later, shorter title may
    // still fit after one is skipped.
    if ((title.indexed && slots == slotCount) ||
        (!title.pieces.empty() &&
         BlockOffsetAt(end - 1) + std::uint64_t{kBlockStride} > blockArea)) {
      title.noRoom = true;
      continue;
    }
    for (const CarvedPiece& piece : title.pieces) {
      // Blocks are packed without gaps, even where piece numbers are missing; the whole stride is
      // mapped, so each block keeps its own header.
      carved->MapImage(BlockOffsetAt(block++), kBlockStride, piece.offset);
    }
    if (title.indexed) {
      // Slots fill downwards from the container's end, the first ending exactly there. Counting
      // only slots written keeps them adjacent, as a reader stops at the first one without its
      // mark.
      const std::uint64_t slotAt = kContainerSize - std::uint64_t{slots + 1} * kIndexSlotSize;
      std::vector<unsigned char> head(kSlotHeadReadSize, 0);
      std::memcpy(head.data(), "IDIX", 4);
      // A longer id is cut to the field; a shorter one is followed by the zeros already in head.
      std::memcpy(head.data() + kSlotIdOffset, title.id.data(),
                  std::min(title.id.size(), kIdSize));
      carved->MapBytes(slotAt, std::move(head));
      carved->MapImage(slotAt + kUrlFieldOffset, kUrlReadSize,
                       title.slotOffset + kUrlFieldOffset);
      ++slots;
    }
  }
  return carved;
}

// A source not built by CarvedCache has no mapping, so its offset is returned unchanged.
std::uint64_t ImageOffsetOf(const ByteSource& carved, std::uint32_t blockOffset) {
  const auto* source = dynamic_cast<const CarvedSource*>(&carved);
  return source ? source->ImageAt(blockOffset) : blockOffset;
}

// Presents a single block as a run of one piece. The callbacks copy the offset and size but refer
// to the image, so the block may go away while the image must stay.
media::MediaPieces BlockPiece(ByteSource& image, const FoundBlock& block) {
  media::MediaPieces piece;
  piece.headPiece = block.piece;
  piece.count = 1;
  piece.bytes = block.payloadBytes;
  piece.pieceBytes = kPayloadSize;
  const std::uint64_t payload = block.offset + kBlockHeaderSize;
  const std::size_t size = block.payloadBytes;
  piece.read = [&image, payload, size](std::size_t index, unsigned char* buffer) {
    return index == 0 ? image.ReadAt(payload, buffer, size) : 0;
  };
  piece.readPart = [&image, payload, size](std::size_t index, std::size_t within,
                                           std::size_t count, unsigned char* buffer) {
    // Keeps reads inside the payload: with size 100, within 90 and count 50, 10 bytes are read.
    // The typed zero gives both returns the same type, which the lambda's deduced return type
    // needs.
    if (index != 0 || within >= size) return std::size_t{0};
    return image.ReadAt(payload + within, buffer, std::min(count, size - within));
  };
  return piece;
}

}  // namespace zorva
