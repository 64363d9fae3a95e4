#include "extract/code_page_guess.h"

#include <cstdint>

#include "cache/zorva_cache_parser.h"
#include "extract/file_name.h"

namespace zorva {

namespace {

// The order ties are broken in: the client's own code page first.
constexpr unsigned kCandidates[] = {936,  950,  65001, 932,  949,
                                    1252, 1250, 1251,  1253, 1254,
                                    1255, 1256, 1257,  1258, 874};

bool IsSingleByte(unsigned codePage) {
  return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

bool In(unsigned value, unsigned first, unsigned last) {
  return value >= first && value <= last;
}

// Whether a decoded character is one that text of `codePage` commonly
// holds, judged from its bytes where the code page orders its characters
// by use.
bool IsCommon(unsigned codePage, const DecodedCharacter& character) {
  const std::string& bytes = character.bytes;
  const unsigned lead = static_cast<unsigned char>(bytes[0]);
  const unsigned trail = bytes.size() > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
  switch (codePage) {
    case 936:  // GB2312's first level: the 3755 most used characters
      return bytes.size() == 2 && In(lead, 0xB0, 0xD7) && In(trail, 0xA1, 0xFE);
    case 950:  // Big5's frequently used characters
      return bytes.size() == 2 && In(lead, 0xA4, 0xC6);
    case 932:  // kana and the first level of kanji
      return bytes.size() == 2 &&
             ((lead == 0x82 && In(trail, 0x9F, 0xF1)) || (lead == 0x83 && In(trail, 0x40, 0x96)) ||
              In(lead, 0x88, 0x98));
    case 949:  // the 2350 Hangul syllables of KS X 1001
      return bytes.size() == 2 && In(lead, 0xB0, 0xC8) && In(trail, 0xA1, 0xFE);
    case 65001:
      // Valid UTF-8 beyond ASCII is rare by chance in the other code pages.
      return true;
    default: {
      // A letter of the script's block, not a symbol or a control.
      const std::uint32_t code = CodePointOfUtf8(character.utf8);
      return (In(code, 0xC0, 0x24F) && code != 0xD7 && code != 0xF7) || In(code, 0x370, 0x3FF) ||
             In(code, 0x400, 0x4FF) || In(code, 0x5D0, 0x5EA) || In(code, 0x620, 0x64A) ||
             In(code, 0xE01, 0xE5B);
    }
  }
}

}  // namespace

CodePageGuess GuessCodePage(const std::vector<std::string>& texts) {
  bool anyHigh = false;
  for (const std::string& text : texts) {
    for (char byte : text) anyHigh = anyHigh || static_cast<unsigned char>(byte) >= 0x80;
  }
  CodePageGuess guess;
  if (!anyHigh) return guess;
  guess.fromTexts = true;

  // Shares of the characters beyond ASCII: common ones count for a code
  // page, ones that do not decode twice as much against it, so that one
  // damaged name does not turn every other name to noise.
  double best = 0;
  bool first = true;
  for (unsigned codePage : kCandidates) {
    std::size_t high = 0, bad = 0, common = 0;
    for (const std::string& text : texts) {
      for (const DecodedCharacter& character : DecodeCodePage(text, codePage)) {
        if (static_cast<unsigned char>(character.bytes[0]) < 0x80) continue;
        ++high;
        if (!character.valid) {
          ++bad;
        } else if (IsCommon(codePage, character)) {
          ++common;
        }
      }
    }
    double score = static_cast<double>(common) / high;
    if (IsSingleByte(codePage)) score /= 2;
    score -= 2.0 * static_cast<double>(bad) / high;
    if (first || score > best) {
      best = score;
      guess.codePage = codePage;
      first = false;
    }
  }
  return guess;
}

CodePageGuess GuessCodePage(const ZorvaCacheParser& scanner) {
  std::vector<std::string> texts;
  for (const CacheEntry& entry : scanner.entries()) {
    texts.push_back(entry.name);
    texts.push_back(entry.id);
  }
  for (const HeadBlock& head : scanner.headBlocks()) texts.push_back(head.id);
  return GuessCodePage(texts);
}

}  // namespace zorva
