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

TEST(CodePageToUtf8Test, DecodesAndReplacesInvalidBytes) {
  EXPECT_EQ(CodePageToUtf8("\xD6\xD0\xCE\xC4", 936, "_"),
            "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(CodePageToUtf8("ok.flv", 936, "_"), "ok.flv");
  EXPECT_EQ(CodePageToUtf8("a\xFF" "b", 936, "?"), "a?b");
  EXPECT_EQ(CodePageToUtf8("end\xD6", 936, "_"), "end_");  // cut-off pair
  EXPECT_EQ(CodePageToUtf8("\xE4\xB8\xAD", 65001, "_"), "\xE4\xB8\xAD");
  EXPECT_TRUE(IsSupportedCodePage(936));
  EXPECT_FALSE(IsSupportedCodePage(1));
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
}

TEST(ReservedDeviceNameTest, OnlyOnWindows) {
  const char* devices[] = {"CON", "con.flv", "Nul.rm", "COM1", "lpt9.asf",
                           "aux", "PRN.tar.gz", "CON .flv", "CONIN$",
                           "conout$.flv", "Conin$.a.b"};
  const char* ordinary[] = {"CONSOLE.flv", "COM0", "COM10", "LPT", "xCON",
                            "_CON.flv", ".con", "CONIN", "CONOUT$x",
                            "CONIN$$"};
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
