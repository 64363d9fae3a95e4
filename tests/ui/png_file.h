// Writes a picture as a PNG file, so screenshots of the window can be looked
// at anywhere. Stored (uncompressed) deflate blocks keep it short.
#ifndef ZORVA_TESTS_UI_PNG_FILE_H_
#define ZORVA_TESTS_UI_PNG_FILE_H_

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zorva::ui_test {

// `rgb` holds height rows of width pixels, top row first, three bytes
// (red, green, blue) per pixel. False when the file cannot be written.
bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<std::uint8_t>& rgb);

}  // namespace zorva::ui_test

#endif  // ZORVA_TESTS_UI_PNG_FILE_H_
