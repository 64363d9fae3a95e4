// Test helper: reads a media file as a title of 2 MiB pieces, prints what
// the media reader says of it as one JSON object and, with --write, writes
// the trimmed and rewritten save.
//
//   media_probe [--pieces N] [--head PIECE] [--write OUT] FILE
//   media_probe --join MISSING[,MISSING...] [--piece-bytes N] [--head PIECE]
//               [--write OUT] FILE
//
// --pieces N keeps only the first N pieces, as a cache missing piece N
// would hold the title. --join drops the pieces listed (0 is the first),
// plans the join of the runs left and prints it; --write then writes the
// joined file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cache/cache_format.h"
#include "media/media_join.h"
#include "media/media_reader.h"

namespace {

// Shared by main and the read callbacks, which look it up each time they are called. It may change
// only while main parses the options; once the file is padded to a multiple of it, a new value
// would make the callbacks copy the wrong spans.
std::size_t kPieceBytes = zorva::kPayloadSize;  // --piece-bytes

// Ends with a comma and a space, so the caller must print another member after it before closing
// the object.
void PrintOptional(const char* key, const std::optional<std::uint64_t>& value) {
  if (value) {
    std::printf("\"%s\": %llu, ", key, static_cast<unsigned long long>(*value));
  } else {
    std::printf("\"%s\": null, ", key);
  }
}

void PrintOptional(const char* key, const std::optional<double>& value) {
  if (value) {
    std::printf("\"%s\": %.6f, ", key, *value);
  } else {
    std::printf("\"%s\": null, ", key);
  }
}

// The runs of pieces left when `missing` are gone, planned and joined.
int Join(const std::vector<unsigned char>& bytes, std::size_t pieces,
         const std::vector<std::size_t>& missing, std::uint64_t head,
         const char* out) {
  std::vector<zorva::media::MediaSegment> runs;
  // `piece` counts from 0 in the file, while headPiece counts from `head`. With head 7, five
  // pieces and piece 2 missing, piece 1 extends the first run (7 + 1 == 8), but at piece 3 that
  // run ends at 9, not 10, so a second run starts with headPiece 10.
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    if (std::find(missing.begin(), missing.end(), piece) != missing.end()) {
      continue;
    }
    if (runs.empty() || runs.back().headPiece + runs.back().count != head + piece) {
      zorva::media::MediaSegment run;
      run.headPiece = head + piece;
      run.pieceBytes = kPieceBytes;
      const std::size_t first = piece;
      // `index` counts within the run: in a run that starts at piece 3, index 1 copies piece 4.
      // `first` is captured by value because each run has its own; `bytes` is held by reference
      // and must outlive the runs.
      run.read = [&bytes, first](std::size_t index, unsigned char* buffer) {
        std::memcpy(buffer, bytes.data() + (first + index) * kPieceBytes, kPieceBytes);
        return static_cast<std::size_t>(kPieceBytes);
      };
      runs.push_back(run);
    }
    ++runs.back().count;
    // The last piece counts in full too, as main has already padded it.
    runs.back().bytes += kPieceBytes;
  }
  // The emptiness test must come first, since runs[0] does not exist when all the pieces are
  // listed or the file is empty.
  if (runs.empty() || runs[0].headPiece != head) {
    std::fprintf(stderr, "the first piece cannot be missing\n");
    return 2;
  }
  const zorva::media::JoinPlan plan = zorva::media::PlanJoin(runs);
  const std::vector<unsigned char> joined = zorva::media::JoinedBytes(runs, plan);
  const char* format = zorva::media::FormatName(plan.format);
  // The quotes are separate arguments so that a format without a name prints as a bare JSON null,
  // not as a string.
  std::printf("{\"format\": %s%s%s, \"gaps\": [", format ? "\"" : "",
              format ? format : "null", format ? "\"" : "");
  for (std::size_t i = 0; i < plan.gaps.size(); ++i) {
    std::printf("%s{", i ? ", " : "");
    // The explicit optional picks the integer overload; a plain integer converts equally well to
    // both optionals and the call would be ambiguous.
    PrintOptional("firstMissingPiece",
                  std::optional<std::uint64_t>(plan.gaps[i].firstMissingPiece));
    PrintOptional("missingPieces",
                  std::optional<std::uint64_t>(plan.gaps[i].missingPieces));
    PrintOptional("skippedPieces",
                  std::optional<std::uint64_t>(plan.gaps[i].skippedPieces));
    PrintOptional("secondsLost", plan.gaps[i].secondsLost);
    PrintOptional("atSeconds", plan.gaps[i].atSeconds);
    std::printf("\"atEnd\": %s}", plan.gaps[i].atEnd ? "true" : "false");
  }
  std::printf("], ");
  // Each entry is [run, offset in that run, length]; the first number indexes `runs`, not the
  // pieces.
  std::printf("\"ranges\": [");
  for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
    std::printf("%s[%zu, %llu, %llu]", i ? ", " : "", plan.ranges[i].segment,
                static_cast<unsigned long long>(plan.ranges[i].offset),
                static_cast<unsigned long long>(plan.ranges[i].length));
  }
  // Only the offset and byte count are printed. The offset counts through the ranges laid end to
  // end, before keptFrom cuts their start and the new head goes in front, so it can differ from
  // the position in the written file.
  std::printf("], \"patches\": [");
  for (std::size_t i = 0; i < plan.patches.size(); ++i) {
    std::printf("%s[%llu, %zu]", i ? ", " : "",
                static_cast<unsigned long long>(plan.patches[i].offset),
                plan.patches[i].bytes.size());
  }
  std::printf("], ");
  PrintOptional("keptFrom", std::optional<std::uint64_t>(plan.keptFrom));
  PrintOptional("head", std::optional<std::uint64_t>(plan.head.size()));
  PrintOptional("tail", std::optional<std::uint64_t>(plan.tail.size()));
  PrintOptional("bytesWritten", std::optional<std::uint64_t>(plan.bytesWritten));
  PrintOptional("secondsHeld", plan.secondsHeld);
  PrintOptional("stoppedAtPiece", plan.stoppedAtPiece);
  std::printf("\"walkable\": %s}\n",
              zorva::media::WalksToItsEnd(joined.data(), joined.size()) ? "true"
                                                                        : "false");
  // Checked after the JSON is out, so the plan can still be read, but before the output file is
  // opened.
  if (joined.size() != plan.bytesWritten) return 1;
  if (out) {
    std::ofstream write(out, std::ios::binary);
    write.write(reinterpret_cast<const char*>(joined.data()),
                static_cast<std::streamsize>(joined.size()));
    if (!write) return 1;
  }
  return 0;
}

}  // namespace

// Exit code 2 means bad arguments, unreadable input or a missing first piece; 1 means that the
// output failed or its size differs from the plan. All options are parsed before the file is cut
// into pieces, so --piece-bytes may stand anywhere.
int main(int argc, char** argv) {
  // The largest value stands for no limit, as the smaller of this and the real piece count is
  // used.
  std::size_t keep = static_cast<std::size_t>(-1);
  std::uint64_t head = 0;
  const char* out = nullptr;
  const char* in = nullptr;
  std::vector<std::size_t> missing;
  bool join = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--piece-bytes") == 0 && i + 1 < argc) {
      kPieceBytes = std::strtoull(argv[++i], nullptr, 10);
      // Zero, which strtoull also gives for text that is no number, would be a divisor below.
      if (kPieceBytes == 0) return 2;
      continue;
    }
    if (std::strcmp(argv[i], "--join") == 0 && i + 1 < argc) {
      join = true;
      // strtoull moves p past each number: "2,4" stores 2, steps over the comma, stores 4 and
      // stops at the end. Any other character left after a number ends the program.
      for (char* p = argv[++i]; *p;) {
        missing.push_back(std::strtoull(p, &p, 10));
        if (*p == ',') ++p;
        else if (*p) return 2;
      }
      continue;
    }
    if (std::strcmp(argv[i], "--pieces") == 0 && i + 1 < argc) {
      keep = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--head") == 0 && i + 1 < argc) {
      head = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else {
      in = argv[i];
    }
  }
  if (!in) {
    std::fprintf(stderr, "usage: media_probe [--pieces N] [--head PIECE] "
                         "[--write OUT] FILE\n");
    return 2;
  }
  std::ifstream file(in, std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg the file's size. If the open failed, the buffer stays empty and
  // the check after the read reports it.
  std::vector<unsigned char> bytes(file ? static_cast<std::size_t>(file.tellg()) : 0);
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", in);
    return 2;
  }
  // A cache holds whole pieces: the last one is padded with zeros.
  const std::size_t pieces = (bytes.size() + kPieceBytes - 1) / kPieceBytes;
  // The callbacks copy whole pieces and would read past the buffer without this. With 4096-byte
  // pieces, a 10000-byte file makes 3 pieces and grows to 12288 bytes.
  bytes.resize(pieces * kPieceBytes, 0);
  zorva::media::MediaPieces title;
  title.headPiece = head;
  title.pieceBytes = kPieceBytes;
  title.count = keep < pieces ? keep : pieces;
  title.bytes = std::uint64_t{title.count} * kPieceBytes;
  title.read = [&bytes](std::size_t index, unsigned char* buffer) {
    std::memcpy(buffer, bytes.data() + index * kPieceBytes, kPieceBytes);
    return static_cast<std::size_t>(kPieceBytes);
  };
  // The join gets the full piece count, so --pieces has no effect on it.
  if (join) return Join(bytes, pieces, missing, head, out);
  const zorva::media::MediaInfo info = zorva::media::ReadMedia(title);

  const char* format = zorva::media::FormatName(info.format);
  std::printf("{\"format\": %s%s%s, ", format ? "\"" : "",
              format ? format : "null", format ? "\"" : "");
  PrintOptional("totalBytes", info.totalBytes);
  PrintOptional("durationSeconds", info.durationSeconds);
  std::printf("\"live\": %s, ", info.live ? "true" : "false");
  PrintOptional("piecesNeeded", info.piecesNeeded);
  PrintOptional("firstMissingPiece", info.firstMissingPiece);
  std::printf("\"savedBytes\": %llu, ",
              static_cast<unsigned long long>(info.savedBytes));
  PrintOptional("savedSeconds", info.savedSeconds);
  std::printf("\"trimLength\": %llu, \"patches\": %zu, \"keptFrom\": %llu, "
              "\"head\": %zu, \"tail\": %zu, ",
              static_cast<unsigned long long>(info.trim.length),
              info.trim.patches.size(),
              static_cast<unsigned long long>(info.trim.keptFrom),
              info.trim.head.size(), info.trim.tail.size());
  std::printf("\"state\": \"%s\"}\n", zorva::media::StateName(info.state));

  if (out) {
    std::ofstream write(out, std::ios::binary);
    const bool whole = zorva::media::WritePlanned(
        title, info.trim, [&write](const unsigned char* data, std::size_t size) {
          write.write(reinterpret_cast<const char*>(data),
                      static_cast<std::streamsize>(size));
          return static_cast<bool>(write);
        });
    // Testing the stream as well catches an output that could not be opened even if no data was
    // handed to the callback.
    if (!whole || !write) return 1;
  }
  return 0;
}
