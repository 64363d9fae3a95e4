#include "extract/cache_merge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "cache/cache_format.h"
#include "cache/carve.h"
#include "extract/carve_titles.h"
#include "media/media_reader.h"
#include "media/stream_follow.h"

namespace zorva {

namespace {

// The caches one after the other, each given a container's room, so that a
// block's place tells its cache: cache i starts at i * kContainerSize.
class JoinedCaches : public ByteSource {
 public:
  explicit JoinedCaches(std::vector<ByteSource*> caches)
      : caches_(std::move(caches)) {}

  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    const std::size_t cache = static_cast<std::size_t>(offset / kContainerSize);
    if (cache >= caches_.size()) return 0;
    const std::uint64_t within = offset % kContainerSize;
    // A read never runs from one cache into the next.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, kContainerSize - within));
    last_ = cache;
    return caches_[cache]->ReadAt(within, buffer, count);
  }
  std::uint64_t Size() const override { return caches_.size() * std::uint64_t{kContainerSize}; }
  // The first cache's: the save refuses names that lead to it (the
  // command keeps the others' names from the titles).
  std::optional<FileIdentity> Identity() const override {
    return caches_.empty() ? std::nullopt : caches_[0]->Identity();
  }
  int LastReadError() const override {
    return caches_.empty() ? 0 : caches_[last_]->LastReadError();
  }

 private:
  std::vector<ByteSource*> caches_;
  std::size_t last_ = 0;
};

std::uint64_t Base(std::size_t cache) { return cache * std::uint64_t{kContainerSize}; }

// The index slots of one cache, read as the scanner reads them.
std::vector<FoundSlot> SlotsOf(ByteSource& file, std::size_t cache) {
  std::vector<FoundSlot> slots;
  for (std::uint32_t urlOffset = kFirstUrlOffset; urlOffset >= kUrlFieldOffset;
       urlOffset -= kIndexSlotSize) {
    unsigned char head[kSlotHeadReadSize];
    const std::uint64_t at = urlOffset - kUrlFieldOffset;
    if (file.ReadAt(at, head, sizeof head) != sizeof head ||
        std::memcmp(head, "IDIX", 4) != 0) {
      break;
    }
    unsigned char url[kUrlReadSize] = {};
    file.ReadAt(urlOffset, url, sizeof url);
    FoundSlot slot;
    slot.offset = Base(cache) + at;
    slot.id = TextUpToNul(head + kSlotIdOffset, kIdSize);
    slot.name = CutTitleName(url);
    slots.push_back(std::move(slot));
  }
  return slots;
}

// The blocks of one cache that carry an id, in block order.
std::vector<FoundBlock> BlocksOf(const ZorvaCacheParser& scanner, std::size_t cache) {
  std::map<std::uint32_t, media::MediaFormat> heads;
  for (const HeadBlock& head : scanner.headBlocks()) heads[head.offset] = head.kind;
  std::vector<FoundBlock> blocks;
  for (const BlockPosition& position : scanner.BlockPositions()) {
    if (!position.readable || position.id.empty()) continue;
    const std::size_t payload = scanner.PayloadBytesInFile(position.offset);
    if (payload == 0) continue;
    FoundBlock block;
    block.source = cache;
    block.offset = Base(cache) + position.offset;
    block.id = position.id;
    block.piece = position.piece;
    auto head = heads.find(position.offset);
    block.head = head == heads.end() ? media::MediaFormat::kNone : head->second;
    block.payloadBytes = static_cast<std::uint32_t>(payload);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// What the header of a first piece says of its stream.
media::MediaInfo HeadInfo(ByteSource& joined, const FoundBlock& head) {
  return media::ReadMedia(BlockPiece(joined, head));
}

// Whether a first piece starts a stream: its header passes its checks and
// its units walk, as carve takes a first piece.
bool StartsStream(ByteSource& joined, const FoundBlock& head) {
  media::StreamFollower follower(BlockPiece(joined, head));
  return follower.HeadFit().fits;
}

// Two first pieces start the same stream: the same bytes, or headers that
// give the same format, length and duration (a length or a duration at
// least must be known, or nothing tells the streams apart).
bool SameStream(ByteSource& joined, const FoundBlock& a, const FoundBlock& b) {
  if (a.head != b.head) return false;
  if (SamePayloads(joined, a, b)) return true;
  const media::MediaInfo x = HeadInfo(joined, a);
  const media::MediaInfo y = HeadInfo(joined, b);
  if (x.format != y.format || x.format == media::MediaFormat::kNone) return false;
  if (!x.totalBytes && !x.durationSeconds) return false;
  return x.totalBytes == y.totalBytes && x.durationSeconds == y.durationSeconds;
}

// One id's blocks, by cache.
struct IdBlocks {
  std::map<std::size_t, std::vector<const FoundBlock*>> byCache;
  std::map<std::size_t, const FoundSlot*> slotByCache;  // the first slot
};

// The conflicts among the copies of each piece of `id` in the caches
// gathered, with the copy `taken` chose (by piece number).
std::vector<PieceConflict> ConflictsOf(ByteSource& joined,
                                       const std::vector<const FoundBlock*>& blocks,
                                       const std::map<std::uint32_t, std::size_t>& taken,
                                       const std::set<std::uint32_t>& undecided) {
  std::map<std::uint32_t, std::vector<const FoundBlock*>> byPiece;
  for (const FoundBlock* block : blocks) byPiece[block->piece].push_back(block);
  std::vector<PieceConflict> conflicts;
  for (const auto& numbered : byPiece) {
    const std::vector<const FoundBlock*>& copies = numbered.second;
    bool differ = false;
    for (std::size_t i = 1; i < copies.size() && !differ; ++i) {
      differ = !SamePayloads(joined, *copies[0], *copies[i]);
    }
    if (!differ) continue;
    PieceConflict conflict;
    conflict.piece = numbered.first;
    for (const FoundBlock* copy : copies) conflict.caches.push_back(copy->source);
    std::sort(conflict.caches.begin(), conflict.caches.end());
    conflict.caches.erase(std::unique(conflict.caches.begin(), conflict.caches.end()),
                          conflict.caches.end());
    // Copies within one cache are another matter (a stale block).
    if (conflict.caches.size() < 2) continue;
    auto chosen = taken.find(numbered.first);
    if (chosen != taken.end()) conflict.taken = chosen->second;
    conflict.undecided = undecided.count(numbered.first) != 0;
    conflicts.push_back(std::move(conflict));
  }
  return conflicts;
}

}  // namespace

CacheMerge MergeCaches(const std::vector<MergeInput>& inputs) {
  CacheMerge merge;
  std::vector<ByteSource*> files;
  for (const MergeInput& input : inputs) files.push_back(input.file);
  merge.joined = std::make_unique<JoinedCaches>(files);
  merge.alone.resize(inputs.size());
  ByteSource& joined = *merge.joined;

  // Every slot and block of every cache; ids in the order they are first
  // met: the first cache's index, its unindexed titles, then the next.
  std::vector<FoundSlot> slots;
  std::vector<FoundBlock> blocks;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::vector<FoundSlot> own = SlotsOf(*inputs[i].file, i);
    slots.insert(slots.end(), own.begin(), own.end());
    std::vector<FoundBlock> found = BlocksOf(*inputs[i].scanner, i);
    blocks.insert(blocks.end(), found.begin(), found.end());
  }
  std::vector<std::string> order;
  std::map<std::string, IdBlocks> ids;
  auto meet = [&](const std::string& id) -> IdBlocks& {
    auto it = ids.find(id);
    if (it == ids.end()) {
      order.push_back(id);
      it = ids.emplace(id, IdBlocks{}).first;
    }
    return it->second;
  };
  std::size_t nextBlock = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (const FoundSlot& slot : slots) {
      if (slot.offset / kContainerSize != i) continue;
      meet(slot.id).slotByCache.emplace(i, &slot);
    }
    for (; nextBlock < blocks.size() && blocks[nextBlock].source == i; ++nextBlock) {
      const FoundBlock& block = blocks[nextBlock];
      meet(block.id).byCache[i].push_back(&block);
    }
  }

  // Which caches each id is gathered from.
  CarveFinds finds;
  std::map<std::string, std::vector<std::size_t>> gathered;
  // The cache of the first piece that tells each gathered title's stream.
  std::map<std::string, std::size_t> referenceCache;
  for (const std::string& id : order) {
    IdBlocks& found = ids[id];
    if (found.byCache.size() < 2) {
      // One cache at most holds pieces: saved from it as it is (a title
      // with an index slot alone goes to the first cache naming it).
      const std::size_t cache = !found.byCache.empty() ? found.byCache.begin()->first
                                                      : found.slotByCache.begin()->first;
      merge.alone[cache].insert(id);
      continue;
    }
    // The first cache's first piece whose header reads tells the stream
    // (a damaged one tells nothing); a cache whose first piece starts
    // another stream keeps its own title.
    std::map<std::size_t, const FoundBlock*> headOf;
    const FoundBlock* reference = nullptr;
    for (const auto& held : found.byCache) {
      for (const FoundBlock* block : held.second) {
        if (block->head != media::MediaFormat::kNone) {
          headOf[held.first] = block;
          break;
        }
      }
      auto head = headOf.find(held.first);
      if (!reference && head != headOf.end() && StartsStream(joined, *head->second)) {
        reference = head->second;
      }
    }
    if (!reference && !headOf.empty()) reference = headOf.begin()->second;
    std::vector<std::size_t> caches;
    for (const auto& held : found.byCache) {
      auto ownHead = headOf.find(held.first);
      const FoundBlock* head = ownHead == headOf.end() ? nullptr : ownHead->second;
      // A first piece whose header does not read starts no other stream:
      // its cache's pieces are judged with the rest.
      if (head && head != reference && StartsStream(joined, *head) &&
          !SameStream(joined, *reference, *head)) {
        merge.alone[held.first].insert(id);
        continue;
      }
      caches.push_back(held.first);
    }
    if (caches.size() < 2) {
      for (std::size_t cache : caches) merge.alone[cache].insert(id);
      continue;
    }
    gathered[id] = caches;
    if (reference) referenceCache[id] = reference->source;
    for (std::size_t cache : caches) {
      for (const FoundBlock* block : found.byCache[cache]) finds.blocks.push_back(*block);
    }
    for (std::size_t cache : caches) {
      auto slot = found.slotByCache.find(cache);
      if (slot != found.slotByCache.end()) {
        finds.slots.push_back(*slot->second);
        break;
      }
    }
  }
  if (gathered.empty()) return merge;

  std::vector<CarvedTitle> judged = JudgeCarvedTitles(joined, finds);
  // Back into the order the ids were met in.
  std::map<std::string, std::size_t> place;
  for (std::size_t i = 0; i < order.size(); ++i) place[order[i]] = i;
  std::stable_sort(judged.begin(), judged.end(),
                   [&place](const CarvedTitle& a, const CarvedTitle& b) {
                     return place[a.id] < place[b.id];
                   });
  // One container after another, until every title that fits one is in.
  std::map<std::string, std::size_t> containerOf;
  std::vector<CarvedTitle> pending = judged;
  while (!pending.empty()) {
    std::unique_ptr<ByteSource> container = CarvedCache(joined, &pending);
    std::vector<CarvedTitle> left;
    for (CarvedTitle& title : pending) {
      if (!title.noRoom) {
        containerOf[title.id] = merge.containers.size();
      } else {
        title.noRoom = false;
        left.push_back(std::move(title));
      }
    }
    // Titles that no empty container holds stay out.
    if (left.size() == pending.size()) break;
    merge.containers.push_back(std::move(container));
    pending = std::move(left);
  }

  for (CarvedTitle& title : judged) {
    auto placed = containerOf.find(title.id);
    title.noRoom = placed == containerOf.end();
    MergedTitle merged;
    merged.id = title.id;
    merged.caches = gathered[title.id];
    merged.noStream = title.pieces.empty();
    merged.noRoom = title.noRoom;
    if (merged.noStream && referenceCache.count(title.id) != 0) {
      // The media cannot follow its stream, so they cannot judge its
      // pieces: saved from one cache as extract saves it.
      merged.savedFrom = referenceCache[title.id];
      merge.alone[*merged.savedFrom].insert(title.id);
    } else if (title.noRoom) {
      merged.savedFrom = gathered[title.id].front();
      merge.alone[*merged.savedFrom].insert(title.id);
    } else {
      merged.container = placed->second;
    }
    merged.missing = title.missingPieces;
    std::map<std::uint32_t, std::size_t> taken;
    std::set<std::uint32_t> undecided;
    for (const CarvedPiece& piece : title.pieces) {
      if (piece.choice) undecided.insert(piece.piece);
      const std::size_t cache = static_cast<std::size_t>(piece.offset / kContainerSize);
      taken[piece.piece] = cache;
      if (!merged.ranges.empty() && merged.ranges.back().cache == cache &&
          merged.ranges.back().last + 1 == piece.piece) {
        merged.ranges.back().last = piece.piece;
      } else {
        merged.ranges.push_back({piece.piece, piece.piece, cache});
      }
    }
    std::vector<const FoundBlock*> own;
    for (const FoundBlock& block : finds.blocks) {
      if (block.id == title.id) own.push_back(&block);
    }
    merged.conflicts = ConflictsOf(joined, own, taken, undecided);
    merge.titles.push_back(std::move(merged));
  }
  return merge;
}

}  // namespace zorva
