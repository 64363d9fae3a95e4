// libFuzzer target over the media reader, the trim plan and the join
// across missing pieces. An input is a title's stream split into pieces,
// small ones so that packets and tags cross many piece boundaries:
//
//   byte 0     bits 0-2: a piece holds 64 << value bytes
//              bits 3-7: of the five pieces after the first gap, those
//              missing as well (bit 3 the first)
//   byte 1     pieces present from the first (0: as many as the stream
//              fills); fewer than the stream fills is a gap after them
//   the rest   the stream; its last piece may be short
//
// The reader gets the first run; the join gets every run after the gap too.
// It aborts when a piece outside a run is asked for, when the save would
// take more bytes than are present, when a patch falls outside the bytes
// saved, when a joined byte outside the rewritten fields (patches, the
// rewritten head, the appended index) is not the stream's byte its range
// names, or when a join or a cut save does not walk from its header to its
// end; AddressSanitizer watches every read of the pieces.
//
// The whole stream is also a file on disk for check and repair: the check
// must stay inside the file, every repaired byte outside the rewritten
// fields must be the file's byte its range names, and a repair that cut or
// skipped anything must walk from its header to its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "media/media_check.h"
#include "media/media_join.h"
#include "media/media_reader.h"
#include "media/mp4_remux.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "media fuzzer: %s\n", what);
    std::abort();
  }
}

// An FLV written as MP4 holds the FLV whole in mdat, at the file's end,
// behind ftyp and its index; one that cannot be says why.
void CheckMp4(const unsigned char* flv, std::size_t size) {
  std::string why;
  const std::optional<std::vector<unsigned char>> mp4 =
      zorva::media::FlvToMp4Bytes(flv, size, &why);
  if (!mp4) {
    Check(!why.empty(), "an FLV refused as MP4 without a reason");
    return;
  }
  Check(mp4->size() >= size + 16 && std::memcmp(mp4->data() + 4, "ftyp", 4) == 0,
        "MP4 without ftyp first");
  Check(std::equal(flv, flv + size, mp4->end() - static_cast<std::ptrdiff_t>(size)),
        "MP4's mdat is not the FLV");
}

void CheckAndRepair(const std::uint8_t* stream, std::size_t size,
                    std::size_t pieceBytes) {
  zorva::media::MediaFile file;
  file.size = size;
  file.pieceBytes = pieceBytes;
  file.read = [=](std::uint64_t offset, unsigned char* buffer,
                  std::size_t count) -> std::size_t {
    Check(offset <= size && count <= size - offset, "read outside the file");
    std::memcpy(buffer, stream + offset, count);
    return count;
  };
  const zorva::media::FileCheck check = zorva::media::CheckMedia(file);
  Check(check.realBytes <= size, "stream longer than the file");
  Check(check.trailingBytes + check.unfinishedBytes <= size - check.realBytes,
        "bytes after the stream outside the file");
  std::uint64_t last = 0;
  for (const zorva::media::DamagedStretch& stretch : check.damaged) {
    Check(stretch.offset >= last && stretch.bytes <= size - stretch.offset,
          "damaged stretch out of order or outside the file");
    last = stretch.offset + stretch.bytes;
  }
  Check(check.damaged.size() <= zorva::media::kListedStretches &&
            check.damagedCount >= check.damaged.size() &&
            check.damagedBytes <= size && (check.damagedCount == 0) == check.damaged.empty(),
        "damaged stretches listed beyond the first or miscounted");
  Check(check.jumps.size() <= zorva::media::kListedJumps &&
            check.jumpCount >= check.jumps.size(),
        "timeline jumps listed beyond the first or miscounted");
  for (std::size_t i = 1; i < check.jumps.size(); ++i) {
    Check(check.jumps[i - 1].offset <= check.jumps[i].offset,
          "timeline jumps out of the file's order");
  }
  for (const bool join : {false, true}) {
    const zorva::media::RepairPlan plan = zorva::media::PlanRepair(file, join);
    Check(plan.check.verdict == check.verdict, "check and repair disagree");
    if (!plan.repairable) {
      Check(plan.ranges.empty(), "a plan for a file that cannot be repaired");
      continue;
    }
    std::vector<unsigned char> repaired;
    const bool whole = zorva::media::WriteRepair(
        file, plan, [&](const unsigned char* data, std::size_t count) {
          repaired.insert(repaired.end(), data, data + count);
          return true;
        });
    Check(whole && repaired.size() == plan.bytesWritten,
          "repair not written whole");
    CheckMp4(repaired.data(), repaired.size());
    Check(plan.file.FileBytes() == plan.bytesWritten, "repair is not its plan");
    // The stream the ranges name, then the file: head, the stream from
    // keptFrom with its patches, tail.
    std::vector<unsigned char> taken;
    for (const zorva::media::JoinRange& range : plan.ranges) {
      Check(range.segment == 0 && range.offset <= size &&
                range.length <= size - range.offset,
            "repair range outside the file");
      taken.insert(taken.end(), stream + range.offset,
                   stream + range.offset + range.length);
    }
    Check(plan.file.length == taken.size() && plan.file.keptFrom <= taken.size(),
          "repaired stream is not the ranges");
    std::vector<bool> patched(taken.size(), false);
    for (const zorva::media::HeaderPatch& patch : plan.file.patches) {
      Check(patch.offset <= taken.size() &&
                patch.bytes.size() <= taken.size() - patch.offset,
            "repair patch outside the repaired stream");
      std::fill(patched.begin() + patch.offset,
                patched.begin() + patch.offset + patch.bytes.size(), true);
    }
    std::size_t at = plan.file.head.size();
    for (std::size_t i = plan.file.keptFrom; i < taken.size(); ++i, ++at) {
      Check(patched[i] || repaired[at] == taken[i],
            "repaired byte not from the file");
    }
    if (plan.unchanged) {
      Check(std::equal(repaired.begin(), repaired.end(), stream),
            "an unchanged copy differs");
    }
    if (plan.rewritten && !repaired.empty()) {
      Check(zorva::media::WalksToItsEnd(repaired.data(), repaired.size()),
            "a cut or joined repair does not walk to its end");
    }
  }
}

// How many of the file's gaps are crossed (not the loss at the end).
std::size_t GapsCrossed(const zorva::media::JoinPlan& plan) {
  std::size_t crossed = 0;
  for (const zorva::media::JoinGap& gap : plan.gaps) crossed += gap.atEnd ? 0 : 1;
  return crossed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input,
                                      std::size_t size) {
  if (size < 2) return 0;
  const std::size_t pieceBytes = std::size_t{64} << (input[0] & 7);
  const std::uint8_t* stream = input + 2;
  const std::size_t streamSize = size - 2;
  const std::size_t filled = (streamSize + pieceBytes - 1) / pieceBytes;
  CheckAndRepair(stream, streamSize, pieceBytes);

  zorva::media::MediaPieces title;
  title.headPiece = 65530;
  title.pieceBytes = pieceBytes;
  title.count = input[1] != 0 ? std::min<std::size_t>(input[1], filled) : filled;
  title.bytes = std::min<std::uint64_t>(streamSize, title.count * pieceBytes);
  title.read = [&](std::size_t index, unsigned char* buffer) -> std::size_t {
    Check(index < title.count, "read a piece outside the chain");
    const std::size_t from = index * pieceBytes;
    const std::size_t length = std::min(pieceBytes, streamSize - from);
    // Exactly the piece's bytes, in a block of their own: ASan sees any
    // read past them.
    std::memcpy(buffer, stream + from, length);
    return length;
  };

  const zorva::media::MediaInfo info = zorva::media::ReadMedia(title);
  Check(info.trim.length <= title.bytes, "save longer than the bytes present");
  Check(info.trim.keptFrom <= info.trim.length, "head past the save");
  Check(info.trim.FileBytes() == info.savedBytes, "trim is not the save");
  if (info.state == zorva::media::MediaState::kComplete) {
    Check(info.totalBytes && *info.totalBytes == info.savedBytes,
          "complete title not saved to its end");
  }
  if (info.firstMissingPiece) {
    Check(*info.firstMissingPiece >= title.headPiece + title.count - 1,
          "missing piece among those present");
  }
  for (const zorva::media::HeaderPatch& patch : info.trim.patches) {
    Check(patch.offset <= info.trim.length &&
              patch.bytes.size() <= info.trim.length - patch.offset,
          "patch outside the save");
  }
  std::vector<unsigned char> saved;
  Check(zorva::media::WritePlanned(title, info.trim,
                                   [&saved](const unsigned char* data, std::size_t n) {
                                     saved.insert(saved.end(), data, data + n);
                                     return true;
                                   }),
        "trimmed save not written");
  Check(saved.size() == info.savedBytes, "trimmed save not its planned size");
  CheckMp4(saved.data(), saved.size());
  if (info.state == zorva::media::MediaState::kPartial && !saved.empty()) {
    Check(zorva::media::WalksToItsEnd(saved.data(), saved.size()),
          "cut save does not walk to its end");
  }

  // The runs of pieces present: the first, then those after the gap.
  std::vector<bool> present(filled, false);
  for (std::size_t i = 0; i < filled; ++i) {
    const std::size_t after = i - title.count;  // pieces past the first gap
    present[i] = i < title.count ||
                 (i > title.count && (after > 5 || !(input[0] >> (2 + after) & 1)));
  }
  std::vector<zorva::media::MediaSegment> runs;
  std::vector<std::size_t> firstIndex;
  for (std::size_t i = 0; i < filled; ++i) {
    if (!present[i]) continue;
    if (i == 0 || !present[i - 1]) {
      runs.emplace_back();
      runs.back().headPiece = title.headPiece + i;
      runs.back().pieceBytes = pieceBytes;
      firstIndex.push_back(i);
    }
    ++runs.back().count;
    runs.back().bytes += std::min(pieceBytes, streamSize - i * pieceBytes);
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::size_t first = firstIndex[r];
    const std::size_t count = runs[r].count;
    runs[r].read = [=](std::size_t index, unsigned char* buffer) -> std::size_t {
      Check(index < count, "join read a piece outside its run");
      const std::size_t from = (first + index) * pieceBytes;
      const std::size_t length = std::min(pieceBytes, streamSize - from);
      std::memcpy(buffer, stream + from, length);
      return length;
    };
  }
  if (runs.empty()) return 0;

  const zorva::media::JoinPlan plan = zorva::media::PlanJoin(runs);
  const std::vector<unsigned char> joined = zorva::media::JoinedBytes(runs, plan);
  Check(joined.size() == plan.bytesWritten, "joined bytes are not the plan's");
  Check(!plan.ranges.empty() || plan.bytesWritten == 0, "bytes without a range");
  // The joined stream the ranges name, then the file: head, the stream
  // from keptFrom with patches, tail.
  std::vector<unsigned char> taken;
  for (const zorva::media::JoinRange& range : plan.ranges) {
    Check(range.segment < runs.size(), "range of no run");
    Check(range.offset <= runs[range.segment].bytes &&
              range.length <= runs[range.segment].bytes - range.offset,
          "range outside its run");
    Check(!taken.empty() || (range.segment == 0 && range.offset == 0),
          "joined stream does not start at the header");
    const std::size_t from = firstIndex[range.segment] * pieceBytes + range.offset;
    taken.insert(taken.end(), stream + from, stream + from + range.length);
  }
  Check(plan.keptFrom <= taken.size(), "head past the joined stream");
  std::vector<bool> patched(taken.size(), false);
  std::uint64_t previous = 0;
  for (const zorva::media::HeaderPatch& patch : plan.patches) {
    Check(patch.offset >= previous && patch.offset <= taken.size() &&
              patch.bytes.size() <= taken.size() - patch.offset,
          "join patch outside the joined stream or out of order");
    std::fill(patched.begin() + patch.offset,
              patched.begin() + patch.offset + patch.bytes.size(), true);
    previous = patch.offset + patch.bytes.size();
  }
  Check(joined.size() == plan.head.size() + (taken.size() - plan.keptFrom) +
                             plan.tail.size(),
        "joined file is not head, stream and tail");
  std::size_t at = plan.head.size();
  for (std::size_t i = plan.keptFrom; i < taken.size(); ++i, ++at) {
    Check(patched[i] || joined[at] == taken[i], "joined byte not from the stream");
  }
  // A run may give several ranges (units a resume leaves out): count the
  // runs, each a segment of its own.
  std::size_t runsJoined = 0;
  for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
    if (i == 0 || plan.ranges[i].segment != plan.ranges[i - 1].segment) ++runsJoined;
  }
  const std::size_t crossed = GapsCrossed(plan);
  Check(crossed + 1 == runsJoined || plan.ranges.empty(), "a gap for every run joined");
  if (plan.ranges.size() > 1) {
    Check(zorva::media::WalksToItsEnd(joined.data(), joined.size()),
          "joined stream does not walk to its end");
  }
  return 0;
}
