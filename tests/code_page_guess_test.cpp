/*
 * Checks how GuessCodePage picks one code page for a whole list of raw byte names. The first test
 * runs a table of lists through it and expects both the page and fromTexts set. The second gives
 * it no byte above 0x7F and expects the default with fromTexts clear.
 */
#include "extract/code_page_guess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva {
namespace {

// Names as each Windows would write them (the same titles in each code
// page where the script allows), and the code page they must be read in.
TEST(GuessCodePageTest, FindsTheCodePageTheNamesWereWrittenIn) {
  struct Case {
    const char* what;
    unsigned codePage;
    // Literals are split where a hex digit follows an escape: "\xBB" "D" is byte BB and then the
    // letter D, which the escape would otherwise swallow. One GBK row ends in a lone lead byte,
    // D2, and must still give 936.
    std::vector<std::string> texts;
  } cases[] = {
      {"simplified Chinese (GBK)", 936,
       {"\xD0\xC2\xCE\xC5\xC1\xAA\xB2\xA5 \xB5\xDA\xD2\xBB\xBC\xAF",
        "\xCC\xEC\xC6\xF8\xD4\xA4\xB1\xA8.flv",
        "\xB5\xE7\xCA\xD3\xBE\xE7 \xB4\xF3\xBD\xE1\xBE\xD6",
        "hello"}},
      {"GBK with one name cut in half", 936,
       {"\xD0\xC2\xCE\xC5\xC1\xAA\xB2\xA5 \xB5\xDA\xD2\xBB\xBC\xAF",
        "\xCC\xEC\xC6\xF8\xD4\xA4\xB1\xA8",
        "\xB5\xE7\xCA\xD3\xBE\xE7\xB4\xF3\xBD\xE1\xBE\xD6",
        "\xD6\xD0\xB9\xFA\xBA\xC3\xC9\xF9\xD2"}},
      {"traditional Chinese (Big5)", 950,
       {"\xB7s\xBB" "D\xC1p\xBC\xBD \xB2\xC4\xA4@\xB6\xB0",
        "\xA4\xD1\xAE\xF0\xB9w\xB3\xF8.flv",
        "\xB9q\xB5\xF8\xBC@ \xA4j\xB5\xB2\xA7\xBD",
        "\xA7\xDA\xAD\xCC\xAA\xBA\xBAq"}},
      {"UTF-8", 65001,
       {"\xE6\x96\xB0\xE9\x97\xBB\xE8\x81\x94\xE6\x92\xAD \xE7\xAC\xAC\xE4\xB8\x80\xE9\x9B\x86",
        "\xE5\xA4\xA9\xE6\xB0\x94\xE9\xA2\x84\xE6\x8A\xA5.flv",
        "\xE7\x94\xB5\xE8\xA7\x86\xE5\x89\xA7 \xE5\xA4\xA7\xE7\xBB\x93\xE5\xB1\x80"}},
      {"Japanese (Shift-JIS)", 932,
       {"\x83j\x83\x85\x81[\x83X \x91\xE6\x88\xEA\x98" "b",
        "\x93V\x8B" "C\x97\x5C\x95\xF1.flv",
        "\x83" "A\x83j\x83\x81\x81@\x8D\xC5\x8FI\x89\xF1"}},
      {"Western European", 1252,
       {"M\xFCller caf\xE9.flv",
        "Se\xF1or Ni\xF1o",
        "\xC6r\xF8"}},
  };
  for (const Case& c : cases) {
    const CodePageGuess guess = GuessCodePage(c.texts);
    EXPECT_EQ(guess.codePage, c.codePage) << c.what;
    // 936 is also the answer without evidence, so the page alone would not prove that the GBK rows
    // were recognised.
    EXPECT_TRUE(guess.fromTexts) << c.what;
  }
}

TEST(GuessCodePageTest, AsciiAloneDecidesNothing) {
  // An empty list and a list of plain ASCII must give the same result.
  for (const std::vector<std::string>& texts :
       {std::vector<std::string>{}, std::vector<std::string>{"clip.flv", "http://v/1"}}) {
    const CodePageGuess guess = GuessCodePage(texts);
    EXPECT_EQ(guess.codePage, 936u);
    EXPECT_FALSE(guess.fromTexts);
  }
}

}  // namespace
}  // namespace zorva
