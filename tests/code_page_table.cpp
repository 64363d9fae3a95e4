// Prints how every one- and two-byte sequence of each accepted code page
// decodes, one line each, so that the Linux and Windows builds can be
// compared with diff (docs/codepages.md says how).
#include <cstdio>
#include <string>

#include "extract/file_name.h"

namespace {

void PrintFirstCharacter(unsigned codePage, const std::string& bytes) {
  std::vector<zorva::DecodedCharacter> characters =
      zorva::DecodeCodePage(bytes, codePage);
  const zorva::DecodedCharacter& first = characters.front();
  if (bytes.size() == 2 && first.bytes.size() != 2) return;
  std::printf("%u", codePage);
  for (unsigned char byte : bytes) std::printf(" %02X", byte);
  std::printf(":");
  if (!first.valid) std::printf(" invalid");
  for (unsigned char byte : first.utf8) std::printf(" %02X", byte);
  std::printf("\n");
}

}  // namespace

int main() {
  for (unsigned codePage = 0; codePage <= 65535; ++codePage) {
    if (!zorva::IsSupportedCodePage(codePage)) continue;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      PrintFirstCharacter(codePage, std::string(1, static_cast<char>(lead)));
      for (int trail = 0; trail <= 0xFF; ++trail) {
        std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
        PrintFirstCharacter(codePage, pair);
      }
    }
  }
  return 0;
}
