// Test helper: reads a media file as a title of 2 MiB pieces, prints what
// the media reader says of it as one JSON object and, with --write, writes
// the trimmed and patched save.
//
//   media_probe [--pieces N] [--head PIECE] [--write OUT] FILE
//
// --pieces N keeps only the first N pieces, as a cache missing piece N
// would hold the title.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media/media_reader.h"

namespace {

using zorva::media::kPieceBytes;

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

}  // namespace

int main(int argc, char** argv) {
  std::size_t keep = static_cast<std::size_t>(-1);
  std::uint64_t head = 0;
  const char* out = nullptr;
  const char* in = nullptr;
  for (int i = 1; i < argc; ++i) {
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
  bytes.resize(pieces * kPieceBytes, 0);
  zorva::media::MediaPieces title;
  title.headPiece = head;
  title.count = keep < pieces ? keep : pieces;
  title.bytes = std::uint64_t{title.count} * kPieceBytes;
  title.read = [&bytes](std::size_t index, unsigned char* buffer) {
    std::memcpy(buffer, bytes.data() + index * kPieceBytes, kPieceBytes);
    return static_cast<std::size_t>(kPieceBytes);
  };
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
  std::printf("\"trimLength\": %llu, \"patches\": %zu, ",
              static_cast<unsigned long long>(info.trim.length),
              info.trim.patches.size());
  std::printf("\"state\": \"%s\"}\n", zorva::media::StateName(info.state));

  if (out) {
    std::vector<unsigned char> saved(bytes.begin(),
                                     bytes.begin() + info.trim.length);
    zorva::media::ApplyTrimPatches(info.trim, 0, saved.data(), saved.size());
    std::ofstream write(out, std::ios::binary);
    write.write(reinterpret_cast<const char*>(saved.data()),
                static_cast<std::streamsize>(saved.size()));
    if (!write) return 1;
  }
  return 0;
}
