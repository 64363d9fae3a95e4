// Runs one fuzz input through the scanner and the extraction and aborts on
// anything the tool promises never to do: read outside the cache file, write
// outside the save folder, write a byte that is not the cache's, change the
// cache, leave an unfinished file behind, or report a title as written when
// its file is not complete.
//
// An input describes a cache file. Its first byte holds flags:
//
//   bit 0     the rest of the input is a small file, read as it is
//   bit 1     the file loses its tail between the scan and the save
//   bit 2     reads touching one range of the file fail (a bad sector)
//   bits 3-4  code page of the names: 936, 65001, 1252, 936
//
// Otherwise the input describes a sparse container of up to 1 GiB, zeros
// except for patches placed by layout position:
//
//   bytes 1-3       bytes missing from the end of a 1 GiB container (LE)
//   if bit 1:       4 bytes, size after the scan = value % (size + 1)
//   if bit 2:       4 bytes offset and 2 bytes length of the failing range
//   then, repeated: 1 byte region, 2 bytes position, 2 bytes offset,
//                   1 byte length, that many bytes (cut at the input's end)
//
// Regions (byte % 5): 0 start of index slot `position`, 1 its URL field,
// 2 header of block `position % 513`, 3 its payload, 4 the absolute offset
// position * 65536 + offset. Later patches win where they overlap.
//
// One input in eight (by a hash of its bytes) has its titles written; the
// others are saved into a folder that does not exist.
#ifndef ZORVA_FUZZ_CACHE_FUZZ_HARNESS_H_
#define ZORVA_FUZZ_CACHE_FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zorva::fuzzing {

enum class SaveMode {
  kOneInEight,  // the fuzzer's choice, by a hash of the input
  kAlways,      // replaying kept inputs
};

// `jail` must be an empty folder; the save folder is made inside it and
// removed again before this returns.
void CheckCacheInput(const std::uint8_t* data, std::size_t size,
                     const std::filesystem::path& jail,
                     SaveMode saveMode = SaveMode::kOneInEight);

}  // namespace zorva::fuzzing

#endif  // ZORVA_FUZZ_CACHE_FUZZ_HARNESS_H_
