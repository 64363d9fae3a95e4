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
// hold more bytes than are present, when a patch falls outside the save's
// header, when a joined byte is not the stream's byte its range names, or
// when a join that crossed a gap does not walk from its header to its end;
// AddressSanitizer watches every read of the pieces.
//
// The whole stream is also a file on disk for check and repair: the check
// must stay inside the file, and every repaired byte must be the file's
// byte its range names, except inside the header patches; a repair that
// skipped damaged stretches must walk from its header to its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/media_check.h"
#include "media/media_join.h"
#include "media/media_reader.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "media fuzzer: %s\n", what);
    std::abort();
  }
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
    Check(plan.bytesWritten <= size, "repair longer than the file");
    const std::uint64_t header = plan.ranges.empty() ? 0 : plan.ranges[0].length;
    std::vector<bool> patched(repaired.size(), false);
    for (const zorva::media::HeaderPatch& patch : plan.patches) {
      Check(patch.offset <= header && patch.bytes.size() <= header - patch.offset,
            "repair patch outside the first range");
      std::fill(patched.begin() + patch.offset,
                patched.begin() + patch.offset + patch.bytes.size(), true);
    }
    std::size_t at = 0;
    for (const zorva::media::JoinRange& range : plan.ranges) {
      Check(range.offset <= size && range.length <= size - range.offset,
            "repair range outside the file");
      for (std::uint64_t i = 0; i < range.length; ++i, ++at) {
        Check(patched[at] || repaired[at] == stream[range.offset + i],
              "repaired byte not from the file");
      }
    }
    if (plan.unchanged) {
      Check(std::equal(repaired.begin(), repaired.end(), stream),
            "an unchanged copy differs");
    }
    if (plan.ranges.size() > 1) {
      Check(zorva::media::WalksToItsEnd(repaired.data(), repaired.size()),
            "repair across damage does not walk to its end");
    }
  }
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
  Check(info.savedBytes <= title.bytes, "save longer than the bytes present");
  Check(info.trim.length == info.savedBytes, "trim length is not the save");
  if (info.state == zorva::media::MediaState::kComplete) {
    Check(info.totalBytes && *info.totalBytes == info.savedBytes,
          "complete title not saved to its end");
  }
  if (info.firstMissingPiece) {
    Check(*info.firstMissingPiece >= title.headPiece + title.count - 1,
          "missing piece among those present");
  }
  for (const zorva::media::HeaderPatch& patch : info.trim.patches) {
    Check(patch.offset <= info.savedBytes &&
              patch.bytes.size() <= info.savedBytes - patch.offset,
          "patch outside the save");
  }
  std::vector<unsigned char> saved(stream, stream + info.savedBytes);
  zorva::media::ApplyTrimPatches(info.trim, 0, saved.data(), saved.size());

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
  const std::uint64_t header = plan.ranges.empty() ? 0 : plan.ranges[0].length;
  std::vector<bool> patched(joined.size(), false);
  for (const zorva::media::HeaderPatch& patch : plan.patches) {
    Check(patch.offset <= header && patch.bytes.size() <= header - patch.offset,
          "join patch outside the first run's save");
    std::fill(patched.begin() + patch.offset,
              patched.begin() + patch.offset + patch.bytes.size(), true);
  }
  std::size_t at = 0;
  for (const zorva::media::JoinRange& range : plan.ranges) {
    Check(range.segment < runs.size(), "range of no run");
    Check(range.offset <= runs[range.segment].bytes &&
              range.length <= runs[range.segment].bytes - range.offset,
          "range outside its run");
    Check(at > 0 || (range.segment == 0 && range.offset == 0),
          "joined stream does not start at the header");
    const std::size_t from = firstIndex[range.segment] * pieceBytes;
    for (std::uint64_t i = 0; i < range.length; ++i, ++at) {
      Check(patched[at] || joined[at] == stream[from + range.offset + i],
            "joined byte not from the stream");
    }
  }
  Check(plan.gaps.size() + 1 == plan.ranges.size() || plan.ranges.empty(),
        "a gap for every run joined");
  if (plan.ranges.size() > 1) {
    Check(zorva::media::WalksToItsEnd(joined.data(), joined.size()),
          "joined stream does not walk to its end");
  }
  return 0;
}
