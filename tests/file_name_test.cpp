#include "extract/file_name.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

TEST(SanitizeFileNameTest, ReplacesExactlyTheNineCharacters) {
  EXPECT_EQ(SanitizeFileName("a\\b/c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(SanitizeFileName("plain name-1 (x).flv"), "plain name-1 (x).flv");
  // The trail byte 0x5C of a double-byte character is replaced as well.
  EXPECT_EQ(SanitizeFileName("\x81\x5C.rm"), "\x81_.rm");
  EXPECT_EQ(SanitizeFileName(""), "");
}

TEST(NumberedFileNameTest, NumberGoesBeforeTheExtension) {
  struct Case {
    const char* name;
    unsigned number;
    const char* numbered;
  } cases[] = {
      {"clip.flv", 2, "clip (2).flv"},
      {"a.b.rm", 3, "a.b (3).rm"},
      {"noext", 2, "noext (2)"},
      {".hidden", 2, ".hidden (2)"},
      {"", 2, " (2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberedFileName(c.name, c.number), c.numbered) << c.name;
  }
}

// Each row holds on Linux and on Windows: the file name text (invalid bytes
// as '_') and the shown text (invalid bytes as U+FFFD) of the same bytes.
TEST(CodePageToUtf8Test, SameTextOnEveryPlatform) {
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    unsigned codePage;
    std::string bytes;
    std::string text;  // '_' where a byte does not start a valid character
  } cases[] = {
      {936, "ok.flv", "ok.flv"},
      {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},  // GBK
      {936, "\x80", "\xE2\x82\xAC"},                          // the euro sign
      {936, "\xAA\xA1\xFE\xFE", "\xEE\x80\x80\xEE\x93\x85"},  // user-defined
      {936, "\xA2\xAB", "\xEE\x9D\xA6"},           // unassigned among symbols
      {936, "end\xD6", "end_"},                    // lead byte cut off
      {936, "\xD6 x", "_ x"},                      // lead byte, no trail
      {936, "a\xFF" "b", "a_b"},
      {950, "\xA4\xA4", "\xE4\xB8\xAD"},           // Big5
      {950, "\x81\x40", "\xEE\xBA\xB8"},           // user-defined
      {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},  // Shift-JIS
      {932, "\x80\xA0", "\xC2\x80_"},
      {949, "\xC7\xD1", "\xED\x95\x9C"},
      {949, "\xC9\xA1", "\xEE\x80\x80"},           // user-defined
      // 1252's bytes without a character of their own are C1 controls.
      {1252, "\x80\x81\x8D\x8F\x90\x9D\x9F",
       "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC5\xB8"},
      {1251, "\xC0\x98", "\xD0\x90\xC2\x98"},
      {1255, "\xCA\xD9", "\xD6\xBA_"},
      {1258, "A\xCC", "A\xCC\x80"},                // never combined
      {65001, "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {65001, "\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
      {65001, "\xC0\xAF", "__"},                   // over-long '/'
      {65001, "\xE0\x80\xAF", "___"},              // over-long, 3 bytes
      {65001, "\xF0\x80\x80\xAF", "____"},         // over-long, 4 bytes
      {65001, "\xED\xA0\x80", "___"},              // surrogate
      {65001, "\xF4\x90\x80\x80", "____"},         // above U+10FFFF
      {65001, "\xF8\x88\x80\x80\x80", "_____"},    // 5-byte form
      {65001, "\xFC\x84\x80\x80\x80\x80", "______"},  // 6-byte form
      {65001, "\xE4\xB8" "a", "__a"},              // cut off
      {65001, "\x80" "a", "_a"},                   // lone trail byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePageToUtf8(c.bytes, c.codePage, "_"), c.text)
        << c.codePage << " " << c.text;
    std::string shown = c.text;
    for (std::size_t at = 0; (at = shown.find('_', at)) != std::string::npos;) {
      shown.replace(at, 1, kBad);
      at += kBad.size();
    }
    EXPECT_EQ(CodePageToUtf8(c.bytes, c.codePage, kBad), shown)
        << c.codePage << " " << c.text;
  }
}

TEST(DecodeCodePageTest, TellsWhichCharactersAreValid) {
  std::vector<DecodedCharacter> characters =
      DecodeCodePage("a\xFF\xD6\xD0\xD6", 936);
  ASSERT_EQ(characters.size(), 4u);
  EXPECT_TRUE(characters[0].valid);
  EXPECT_FALSE(characters[1].valid);
  EXPECT_EQ(characters[1].bytes, "\xFF");
  EXPECT_TRUE(characters[2].valid);
  EXPECT_EQ(characters[2].bytes, "\xD6\xD0");
  EXPECT_EQ(characters[2].utf8, "\xE4\xB8\xAD");
  EXPECT_FALSE(characters[3].valid);
  EXPECT_EQ(characters[3].bytes, "\xD6");
}

TEST(IsSupportedCodePageTest, TheSameListOnEveryPlatform) {
  for (unsigned codePage : {874u, 932u, 936u, 949u, 950u, 1250u, 1254u,
                            1258u, 65001u}) {
    EXPECT_TRUE(IsSupportedCodePage(codePage)) << codePage;
  }
  // Not code pages, EBCDIC, UTF-16, UTF-7, and pages not offered.
  for (unsigned codePage : {0u, 1u, 37u, 500u, 1200u, 1201u, 65000u, 437u,
                            1249u, 1259u, 20127u, 54936u}) {
    EXPECT_FALSE(IsSupportedCodePage(codePage)) << codePage;
  }
}

TEST(FileNameKeyTest, NamesDifferingOnlyInCaseShareAKey) {
  const struct {
    const char* a;
    const char* b;
  } same[] = {
      {"Clip.FLV", "clip.flv"},
      {"\xC3\x84.rm", "\xC3\xA4.rm"},                  // A and a umlaut
      {"\xCE\xA3", "\xCF\x83"},                        // capital, small sigma
      {"\xCF\x82", "\xCF\x83"},                        // final sigma
      {"\xE2\x84\xAA", "k"},                           // Kelvin sign
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},              // fullwidth A, a
      {"\xD0\x94", "\xD0\xB4"},                        // Cyrillic De
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},    // Deseret, 4 bytes
  };
  for (const auto& c : same) {
    EXPECT_EQ(FileNameKey(c.a), FileNameKey(c.b)) << c.a;
  }
  // Simple folding only: sharp s does not become "ss"; Chinese and bytes
  // that are not UTF-8 stay as they are.
  EXPECT_NE(FileNameKey("\xC3\x9F"), FileNameKey("ss"));
  EXPECT_EQ(FileNameKey("\xE4\xB8\xAD.flv"), "\xE4\xB8\xAD.flv");
  EXPECT_EQ(FileNameKey("A\xFF"), "a\xFF");
  // An over-long form of "A" is not UTF-8 either: no folding, no clash
  // with "a".
  EXPECT_EQ(FileNameKey("\xC1\x81"), "\xC1\x81");
}

TEST(ControlOrFormatCharacterTest, ReplacesWhatReordersOrHidesText) {
  struct Case {
    const char* utf8;
    const char* replaced;
  } cases[] = {
      {"clip\xE2\x80\xAEgpj.bat", "clip_gpj.bat"},     // right-to-left override
      {"a\xE2\x81\xA6" "b\xE2\x81\xA9", "a_b_"},         // isolate and its end
      {"a\xE2\x80\x8F" "b\xE2\x80\x8B", "a_b_"},         // RLM, zero width space
      {"a\xEF\xBB\xBF\xD8\x9C", "a__"},               // BOM, Arabic letter mark
      {"a\x01\x1B\x7F\xC2\x9B", "a____"},             // C0, DEL, C1
      {"\xE6\x96\xB0\xE9\x97\xBB \xC3\xA9.flv", "\xE6\x96\xB0\xE9\x97\xBB \xC3\xA9.flv"},
      {"bad\xFF", "bad_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceControlAndFormatCharacters(c.utf8, "_"), c.replaced) << c.utf8;
  }
}

TEST(ReservedDeviceNameTest, OnlyOnWindows) {
  const char* devices[] = {"CON", "con.flv", "Nul.rm", "COM1", "lpt9.asf",
                           "aux", "PRN.tar.gz", "CON .flv", "CONIN$",
                           "conout$.flv", "Conin$.a.b", "COM\xC2\xB9.flv",
                           "lpt\xC2\xB3", "Com\xC2\xB2.rm"};
  const char* ordinary[] = {"CONSOLE.flv", "COM0", "COM10", "LPT", "xCON",
                            "_CON.flv", ".con", "CONIN", "CONOUT$x",
                            "CONIN$$", "COM\xC2\xB9\xC2\xB9",
                            "COM\xC2\xB0", "LPT\xE2\x81\xB4"};
  for (const char* name : devices) {
#ifdef _WIN32
    EXPECT_TRUE(IsReservedDeviceName(name)) << name;
#else
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
#endif
  }
  for (const char* name : ordinary) {
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
  }
}

}  // namespace
}  // namespace zorva
