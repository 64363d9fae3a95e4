// Names taken from the index are hostile input: whatever they hold, a title
// is written inside the save folder under the name the README describes, or
// it is reported as failed and leaves no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract/save_session.h"
#include "tests/cache_fixture.h"
#include "tests/hardening/hardening_support.h"

namespace zorva {
namespace {

using test_support::Bytes;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::kFlvStart;
using test_support::PayloadReader;
using test_support::ReadWholeFile;
using test_support::WatchedSave;

constexpr const char* kFails = nullptr;
// Before an expected name: the title may also fail, because the file system
// underneath may not take a name that long (Wine keeps Windows names on a
// Linux file system, at most 255 bytes of UTF-8 each).
constexpr char kIfItFits[] = "\x01";

struct NameCase {
  const char* label;
  std::string name;          // bytes after "mms://h/", code page 936
  const char* posixFile;     // UTF-8 file name, or kFails
  const char* windowsFile;
};

#ifdef _WIN32
const char* Expected(const NameCase& c) { return c.windowsFile; }
#else
const char* Expected(const NameCase& c) { return c.posixFile; }
#endif

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kLongAscii = Repeat("x", 244) + ".flv";       // 248 bytes
const std::string kLongGbk = Repeat("\xC4\xE3", 124);            // 372 in UTF-8
const std::string kLongGbkUtf8 = Repeat("\xE4\xBD\xA0", 124);
const std::string kLongAsciiIfItFits = kIfItFits + kLongAscii;
const std::string kLongGbkIfItFits = kIfItFits + kLongGbkUtf8 + ".flv";

// Each title k has its own id "n<k>" and one head block; the ids appear in
// fallback names.
const std::vector<NameCase>& Cases() {
  static const std::vector<NameCase> cases = {
      {"parent pieces", "../../escape.flv", "_._.._escape.flv", "_._.._escape.flv"},
      {"parent alone", "..", "n1.flv", "n1.flv"},
      {"dot alone", ".", "n2.flv", "n2.flv"},
      {"empty", "", "n3.flv", "n3.flv"},
      {"backslash", "b\\s.flv", "b_s.flv", "b_s.flv"},
      {"slash", "s/l.flv", "s_l.flv", "s_l.flv"},
      {"colon", "c:o.flv", "c_o.flv", "c_o.flv"},
      {"star", "s*t.flv", "s_t.flv", "s_t.flv"},
      {"question mark ends the name", "q?x.flv", "q.flv", "q.flv"},
      {"double quote", "d\"q.flv", "d_q.flv", "d_q.flv"},
      {"less than", "l<t.flv", "l_t.flv", "l_t.flv"},
      {"greater than", "g>t.flv", "g_t.flv", "g_t.flv"},
      {"bar", "b|r.flv", "b_r.flv", "b_r.flv"},
      {"all but '?' at once", "\\/:*\"<>|.flv", "________.flv", "________.flv"},
      {"absolute-looking", "/etc/passwd", "_etc_passwd.flv", "_etc_passwd.flv"},
      {"drive-looking", "C:\\Windows\\x.flv", "C__Windows_x.flv", "C__Windows_x.flv"},
      {"control characters", "c\t\x01\x1f.flv", "c___.flv", "c___.flv"},
      {"delete character", "d\x7f.flv", "d_.flv", "d_.flv"},
      {"valid double-byte", "\xC4\xE3\xBA\xC3.flv", "\xE4\xBD\xA0\xE5\xA5\xBD.flv",
       "\xE4\xBD\xA0\xE5\xA5\xBD.flv"},
      {"lead byte before a space", "\x81 a.flv", "_ a.flv", "_ a.flv"},
      {"byte 0xFF", "f\xFF.flv", "f_.flv", "f_.flv"},
      {"lead byte at the end", "z\x81", "z_.flv", "z_.flv"},
      {"byte 0x80 is the euro sign", "e\x80.flv", "e\xE2\x82\xAC.flv",
       "e\xE2\x82\xAC.flv"},
      {"248 ASCII bytes", kLongAscii, kLongAscii.c_str(), kLongAsciiIfItFits.c_str()},
      {"372 bytes once in UTF-8", kLongGbk, kFails, kLongGbkIfItFits.c_str()},
      {"device name", "CON", "CON.flv", "_CON.flv"},
      {"device name with extension", "nul.flv", "nul.flv", "_nul.flv"},
      {"serial port", "COM1.rm", "COM1.rm.flv", "_COM1.rm.flv"},
      {"printer port", "lpt9", "lpt9.flv", "_lpt9.flv"},
      {"device name and a space", "AUX .flv", "AUX .flv", "_AUX .flv"},
      {"not a device", "COM0.flv", "COM0.flv", "COM0.flv"},
      {"leading dash", "-rf", "-rf.flv", "-rf.flv"},
      // Windows drops dots and spaces at the end of a name.
      {"trailing dot", "t.", "t..flv", "t_.flv"},
      {"trailing space", "sp ", "sp .flv", "sp_.flv"},
      {"dots only", "...", "_...flv", "___.flv"},
      {"device name and a dot", "CON.", "CON..flv", "CON_.flv"},
      // Names are data: no hidden files, no extension but the stream's.
      {"hidden file", ".bashrc", "_bashrc.flv", "_bashrc.flv"},
      {"a program's extension", "run.bat", "run.bat.flv", "run.bat.flv"},
      {"another format's extension", "clip.rmvb", "clip.rmvb.flv", "clip.rmvb.flv"},
      {"the extension in capitals", "CLIP.FLV", "CLIP.FLV", "CLIP.FLV"},
  };
  return cases;
}

// Checks one title's result against `expected`: a file name, "" for a
// failure, or kIfItFits and a name. Adds the name of a written file to
// `written`.
void CheckOutcome(const ExtractResult& result, std::string expected,
                  const std::filesystem::path& saveDir, const Bytes& payload,
                  std::vector<std::string>* written) {
  bool mayFail = !expected.empty() && expected[0] == kIfItFits[0];
  if (mayFail) expected.erase(0, 1);
  if (expected.empty() || (mayFail && !result.ok())) {
    EXPECT_FALSE(result.ok()) << result.file.u8string();
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(result.bytes, 0u);
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.file.filename().u8string(), expected);
  EXPECT_EQ(result.file.parent_path(), saveDir);
  EXPECT_EQ(ReadWholeFile(result.file), payload);
  written->push_back(expected);
}

// The folder holds one file per title written, under its name. Names longer
// than 255 bytes are read back by name above but not looked for in the
// listing: Wine lists them under a shortened name.
void ExpectListing(const std::filesystem::path& saveDir,
                   const std::vector<std::string>& written) {
  std::vector<std::string> listed = FilesIn(saveDir);
  EXPECT_EQ(listed.size(), written.size());
  for (const std::string& name : written) {
    if (name.size() > 255) continue;
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
        << name;
  }
}

TEST(HostileNamesTest, EachTitleIsWrittenUnderItsNameOrFails) {
  CacheFixture fixture;
  const std::vector<NameCase>& cases = Cases();
  for (std::uint32_t k = 0; k < cases.size(); ++k) {
    std::string id = "n" + std::to_string(k);
    fixture.Slot(k, id, "mms://h/" + cases[k].name);
    fixture.Block(k, id, 0, kFlvStart);
  }
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  WatchedSave save;
  SaveSession session(scanner, save.dir(), 936);
  PayloadReader payloads(fixture);

  std::vector<std::string> written;
  for (std::uint32_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].label);
    const char* expected = Expected(cases[k]);
    CheckOutcome(session.ExtractEntry("n" + std::to_string(k)),
                 expected == kFails ? "" : expected, save.dir(),
                 payloads.Payload(k), &written);
  }
  ExpectListing(save.dir(), written);
  EXPECT_EQ(save.StrayItems(), std::vector<std::string>());
}

#ifndef _WIN32
TEST(HostileNamesTest, TooLongForTheFileSystemFailsWithTheReason) {
  CacheFixture fixture;
  fixture.Slot(0, "long", "mms://h/" + kLongGbk).Block(0, "long", 0, kFlvStart);
  ZorvaCacheParser scanner(fixture.ToSource());
  ASSERT_TRUE(scanner.Parse());
  WatchedSave save;
  ExtractResult result = SaveSession(scanner, save.dir(), 936).ExtractEntry("long");
  EXPECT_EQ(result.status, ExtractStatus::kNameTooLong);
  EXPECT_EQ(result.error, "File name too long");
  EXPECT_EQ(FilesIn(save.dir()), std::vector<std::string>());
}
#endif

struct ClashCase {
  const char* label;
  std::vector<std::string> names;  // in index order, one title each
  std::vector<std::string> posixFiles;
  std::vector<std::string> windowsFiles;
};

TEST(HostileNamesTest, TitlesOfOneSaveNeverShareAFile) {
  // 83 double-byte characters and ".flv" are 253 bytes in UTF-8: the
  // numbered second copy no longer fits a Linux file name.
  const std::string fullGbk = Repeat("\xC4\xE3", 83) + ".flv";
  const std::string fullUtf8 = Repeat("\xE4\xBD\xA0", 83) + ".flv";
  const std::string fullUtf8Second = Repeat("\xE4\xBD\xA0", 83) + " (2).flv";
  const ClashCase cases[] = {
      {"same name", {"same.flv", "same.flv", "same.flv"},
       {"same.flv", "same (2).flv", "same (3).flv"},
       {"same.flv", "same (2).flv", "same (3).flv"}},
      // Compared without case everywhere: a FAT or exFAT stick on Linux
      // would merge them.
      // Greek capital and small sigma in code page 936.
      {"case differs", {"Case.flv", "CASE.flv", "\xA6\xB2.flv", "\xA6\xD2.flv"},
       {"Case.flv", "CASE (2).flv", "\xCE\xA3.flv", "\xCF\x83 (2).flv"},
       {"Case.flv", "CASE (2).flv", "\xCE\xA3.flv", "\xCF\x83 (2).flv"}},
      {"no extension", {"plain", "plain"}, {"plain.flv", "plain (2).flv"},
       {"plain.flv", "plain (2).flv"}},
      {"leading dot", {".hidden", ".hidden"}, {"_hidden.flv", "_hidden (2).flv"},
       {"_hidden.flv", "_hidden (2).flv"}},
      {"a numbered name taken already", {"x (2).flv", "x.flv", "x.flv"},
       {"x (2).flv", "x.flv", "x (3).flv"}, {"x (2).flv", "x.flv", "x (3).flv"}},
      {"sanitised into the same name", {"a:b", "a*b", "a_b"},
       {"a_b.flv", "a_b (2).flv", "a_b (3).flv"},
       {"a_b.flv", "a_b (2).flv", "a_b (3).flv"}},
      {"fallback meets a real name", {"", "c0.flv"}, {"c0.flv", "c0 (2).flv"},
       {"c0.flv", "c0 (2).flv"}},
      {"device names", {"con", "CON"}, {"con.flv", "CON (2).flv"},
       {"_con.flv", "_CON (2).flv"}},
      {"trailing dot", {"dup", "dup.", "dup "}, {"dup.flv", "dup..flv", "dup .flv"},
       {"dup.flv", "dup_.flv", "dup_ (2).flv"}},
      {"numbering runs out of room", {fullGbk, fullGbk},
       {fullUtf8, ""}, {fullUtf8, kIfItFits + fullUtf8Second}},
  };
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.label);
    CacheFixture fixture;
    for (std::uint32_t k = 0; k < c.names.size(); ++k) {
      std::string id = "c" + std::to_string(k);
      fixture.Slot(k, id, "mms://h/" + c.names[k]).Block(k, id, 0, kFlvStart);
    }
    ZorvaCacheParser scanner(fixture.ToSource());
    ASSERT_TRUE(scanner.Parse());
    WatchedSave save;
    SaveSession session(scanner, save.dir(), 936);
    PayloadReader payloads(fixture);
#ifdef _WIN32
    const std::vector<std::string>& expected = c.windowsFiles;
#else
    const std::vector<std::string>& expected = c.posixFiles;
#endif
    std::vector<std::string> written;
    for (std::uint32_t k = 0; k < c.names.size(); ++k) {
      SCOPED_TRACE(k);
      CheckOutcome(session.ExtractEntry("c" + std::to_string(k)), expected[k],
                   save.dir(), payloads.Payload(k), &written);
    }
    ExpectListing(save.dir(), written);
    EXPECT_EQ(save.StrayItems(), std::vector<std::string>());
  }
}

TEST(HostileNamesTest, HostileIdsInFallbackNamesStayInside) {
  const struct {
    const char* id;
    const char* posixFile;
    const char* windowsFile;
  } cases[] = {
      {"../up", "_._up.flv", "_._up.flv"},
      {"a\\b:c", "a_b_c.flv", "a_b_c.flv"},
      // The question mark, which always ends a name, can be in an id.
      {"\\/:*?\"<>|", "_________.flv", "_________.flv"},
      {"", "_flv.flv", "_flv.flv"},
      {"..", "_..flv", "_..flv"},
      {"CON", "CON.flv", "_CON.flv"},
      {"\xFF\xFE", "__.flv", "__.flv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    CacheFixture fixture;
    fixture.Slot(0, c.id, "mms://h/").Block(0, c.id, 0, kFlvStart);
    ZorvaCacheParser scanner(fixture.ToSource());
    ASSERT_TRUE(scanner.Parse());
    WatchedSave save;
    ExtractResult result = SaveSession(scanner, save.dir(), 936).ExtractEntry(c.id);
    ASSERT_TRUE(result.ok()) << result.error;
#ifdef _WIN32
    EXPECT_EQ(result.file.filename().u8string(), c.windowsFile);
#else
    EXPECT_EQ(result.file.filename().u8string(), c.posixFile);
#endif
    EXPECT_EQ(save.StrayItems(), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace zorva
