// The window in each of its languages: chosen by the user's display
// language or by a /lang: switch, in the main window, the details area, the
// question about existing files and the save's summary. Names in GBK are
// listed and saved the same under any locale (ctest runs this file again in
// the en_US and zh_TW locales).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "res/resource.h"
#include "tests/cache_fixture.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_driver.h"
#include "ui/Language.h"

namespace zorva::ui_test {
namespace {

using test_support::BuildTreePath;
using test_support::CacheFixture;
using test_support::FilesIn;

namespace fs = std::filesystem;

// "测试视频" in code page 936, as the video client writes names.
const std::string kGbkName = "\xB2\xE2\xCA\xD4\xCA\xD3\xC6\xB5";

// Two complete FLV titles; the list shows the last slot on top.
CacheFixture TwoTitleCache() {
  CacheFixture cache;
  cache.Slot(0, "C3", "mms://host.example/" + kGbkName + ".flv?x=2")
      .Slot(1, "D4", "mms://host.example/fourth.flv");
  cache.Block(0, "C3", 0, test_support::kFlvStart).Block(1, "D4", 0, test_support::kFlvStart);
  return cache;
}
constexpr int kGbkRow = 1;
constexpr int kFourthRow = 0;

// What each language shows; the simplified Chinese texts are today's.
struct LanguageTexts {
  std::wstring name;
  std::wstring languageSwitch;
  std::wstring caption;
  std::wstring openButton;
  std::wstring trimBox;
  std::wstring savedHeading;  // a line of the details area
  std::wstring questionCaption;
  std::wstring questionText;
  std::wstring keepBoth;
  std::wstring summaryCaption;
  std::wstring summaryHeadline;
  std::wstring helpFailed;
};

const LanguageTexts kSimplified = {
    L"Simplified", L"/lang:zh-CN", L"Zorva缓存解析器", L"打开文件",
    L"按媒体实际长度保存", L"保存后：", L"文件已存在",
    L"保存目录中已有下列文件：", L"保留两者", L"保存结果",
    L"1 个文件中，1 个未能保存：", L"启动帮助失败。"};
const LanguageTexts kTraditional = {
    L"Traditional", L"/lang:zh-TW", L"Zorva快取解析器", L"開啟檔案",
    L"按媒體實際長度儲存", L"儲存後：", L"檔案已存在",
    L"儲存位置中已有下列檔案：", L"保留兩者", L"儲存結果",
    L"1 個檔案中，1 個未能儲存：", L"啟動說明失敗。"};
const LanguageTexts kEnglish = {
    L"English", L"/lang:en", L"Zorva Cache Parser", L"Open file",
    L"Save at the media's real length", L"Saved:", L"Files already there",
    L"The save folder already holds these files:", L"Keep both", L"Save result",
    L"Of 1 file(s): 1 not saved.", L"Failed to start Help."};

// `format` with %1 and %2 filled.
std::wstring Filled(std::wstring format, const std::wstring& first,
                    const std::wstring& second = L"") {
  format.replace(format.find(L"%1"), 2, first);
  const std::size_t at = format.find(L"%2");
  if (at != std::wstring::npos) format.replace(at, 2, second);
  return format;
}

// The English texts as the pseudo language lengthens them.
const LanguageTexts kPseudo = {
    L"Pseudo", L"/lang:pseudo", PseudoText(L"Zorva Cache Parser"),
    PseudoText(L"Open file"), PseudoText(L"Save at the media's real length"),
    PseudoText(L"Saved:"), PseudoText(L"Files already there"),
    PseudoText(L"The save folder already holds these files:"),
    PseudoText(L"Keep both"), PseudoText(L"Save result"),
    Filled(PseudoText(L"Of %1 file(s): %2."), L"1",
           Filled(PseudoText(L"%1 not saved"), L"1")),
    PseudoText(L"Failed to start Help.")};

// The texts this test process's own display language should bring.
const LanguageTexts& TextsOfThisLocale() {
  switch (LanguageFor(GetUserDefaultUILanguage(), L"")) {
    case UiLanguage::kSimplifiedChinese: return kSimplified;
    case UiLanguage::kTraditionalChinese: return kTraditional;
    default: return kEnglish;
  }
}

bool WriteScreenshots() {
  return GetEnvironmentVariableW(L"ZORVA_UI_SCREENSHOTS", nullptr, 0) > 0;
}

fs::path ScreenshotPath(const std::wstring& name) {
  wchar_t folder[MAX_PATH] = {};
  GetEnvironmentVariableW(L"ZORVA_UI_SCREENSHOTS", folder, MAX_PATH);
  std::wstring path = folder;
  if (!path.empty() && path[0] == L'/') path = BuildTreePath(Utf8(path)).wstring();
  return fs::path(path) / name;
}

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = Utf16(test->name());
    for (wchar_t& c : name) {
      if (c == L'/') c = L'_';
    }
    scratch_ = BuildTreePath(ZORVA_UI_SCRATCH) / (L"language-" + name);
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / L"save");
    cache_ = scratch_ / L"two.pgf";
    TwoTitleCache().WriteTo(cache_);
  }

  void TearDown() override {
    app_.reset();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  void Start(const std::wstring& arguments) {
    app_ = std::make_unique<AppUnderTest>(BuildTreePath(ZORVA_UI_PATH).wstring(),
                                          arguments);
    app_->WaitUntilActive();
  }

  void Open() {
    app_->OpenCache(cache_);
    ASSERT_TRUE(WaitFor([&] { return app_->RowCount() == 2; }))
        << Utf8(DescribeWindows());
  }

  void Tick(int row) {
    ClickAt(app_->CheckBoxPoint(row));
    ASSERT_TRUE(WaitFor([&] { return app_->IsTicked(row); }));
  }

  HWND WaitForDialog(const std::wstring& caption) const {
    HWND found = nullptr;
    WaitFor([&] {
      for (HWND window : app_->OwnedWindows(L"#32770")) {
        if (WindowText(window) == caption) found = window;
      }
      return found != nullptr;
    });
    return found;
  }

  // The text of control `id` of `dialog`.
  static std::wstring StaticText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
  }

  void Screenshot(const std::wstring& name, HWND window = nullptr) {
    if (WriteScreenshots()) app_->SaveScreenshot(ScreenshotPath(name), window);
  }

  fs::path scratch_;
  fs::path cache_;
  std::unique_ptr<AppUnderTest> app_;
};

// Texts of the pseudo language: bracketed, accented and about 40 % longer.
bool IsPseudo(const std::wstring& text, const std::wstring& english) {
  return text.size() > 2 && text.front() == L'[' && text.back() == L']' &&
         text.size() * 10 >= english.size() * 13;
}

// Each language at 96, 120 and 144 dots per inch; with ZORVA_UI_SCREENSHOTS
// set, the pictures show whether any text is cut.
class WindowLanguageTest
    : public LanguageTest,
      public ::testing::WithParamInterface<std::tuple<const LanguageTexts*, DWORD>> {};

TEST_P(WindowLanguageTest, MainWindowDetailsQuestionAndSummarySpeakIt) {
  const LanguageTexts& texts = *std::get<0>(GetParam());
  const DWORD dots = std::get<1>(GetParam());
  DotsPerInch setting(dots);
  Start(texts.languageSwitch);
  const std::wstring name = texts.name + L"-" + std::to_wstring(dots);
  EXPECT_EQ(WindowText(app_->main()), texts.caption);
  EXPECT_EQ(WindowText(app_->Control(IDC_OPEN_FILE)), texts.openButton);
  EXPECT_EQ(WindowText(app_->Control(IDC_TRIM_SAVE)), texts.trimBox);

  // The switch is no cache to open: the list waits for Open.
  EXPECT_EQ(app_->RowCount(), 0);
  EXPECT_TRUE(app_->NoMessageBox());
  Open();
  EXPECT_EQ(app_->RowText(kGbkRow, 1), L"测试视频.flv");
  ClickAt(app_->NamePoint(kFourthRow));
  const std::wstring saved = std::wstring(L"\r\n") + texts.savedHeading + L"\r\n";
  ASSERT_TRUE(WaitFor([&] {
    return WindowText(app_->Control(IDC_DETAILS_TEXT)).find(saved) != std::wstring::npos;
  })) << Utf8(WindowText(app_->Control(IDC_DETAILS_TEXT)));
  Screenshot(L"lang-" + name + L"-main.png");

  // The question about a file already in the folder.
  Tick(kFourthRow);
  app_->ChooseSaveFolder(scratch_ / L"save");
  std::ofstream(scratch_ / L"save" / L"fourth.flv", std::ios::binary) << "earlier";
  app_->ClickButton(IDC_SAVE_FILES);
  HWND question = WaitForDialog(texts.questionCaption);
  ASSERT_NE(question, nullptr) << Utf8(DescribeWindows());
  bool asked = false;
  for (HWND child : Descendants(question)) {
    if (WindowText(child) == texts.questionText) asked = true;
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(WindowText(GetDlgItem(question, IDC_KEEP_BOTH)), texts.keepBoth);
  Screenshot(L"lang-" + name + L"-question.png", question);
  // F1's message, in the dialog in front.
  SetForegroundWindow(question);
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == question; }));
  PressKey(VK_F1);
  EXPECT_EQ(app_->TakeMessageBox(question), texts.helpFailed);
  app_->ClickButtonOf(question, IDCANCEL);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(question); }));

  // The summary: the ticked title is gone from the index by the save.
  CacheFixture changed = TwoTitleCache();
  changed.Slot(1, "X9", "mms://host.example/new.flv");
  changed.WriteTo(cache_);
  app_->ClickButton(IDC_SAVE_FILES);
  HWND summary = WaitForDialog(texts.summaryCaption);
  ASSERT_NE(summary, nullptr) << Utf8(DescribeWindows());
  EXPECT_EQ(StaticText(summary, IDC_SUMMARY_COUNTS), texts.summaryHeadline);
  Screenshot(L"lang-" + name + L"-summary.png", summary);
  app_->ClickButtonOf(summary, IDOK);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(summary); }));
  app_->ClickButton(IDCANCEL);
  EXPECT_TRUE(app_->HasExited(kTimeout));
}

INSTANTIATE_TEST_SUITE_P(
    EachLanguage, WindowLanguageTest,
    ::testing::Combine(::testing::Values(&kSimplified, &kTraditional, &kEnglish,
                                         &kPseudo),
                       ::testing::Values(96u, 120u, 144u)),
    [](const auto& info) {
      return Utf8(std::get<0>(info.param)->name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

// Every text of the pseudo language is the English one lengthened, so its
// screenshots show what a longer translation would cut.
TEST_F(LanguageTest, PseudoLanguageLengthensEveryText) {
  Start(L"/lang:pseudo");
  EXPECT_TRUE(IsPseudo(WindowText(app_->main()), kEnglish.caption))
      << Utf8(WindowText(app_->main()));
  for (int id : {IDC_OPEN_FILE, IDC_SAVE_FOLDER, IDC_SAVE_FILES, IDC_SELECT_ALL,
                 IDC_TRIM_SAVE, IDC_JOIN_GAPS, IDC_SAVE_AS_MP4, IDCANCEL}) {
    const std::wstring text = WindowText(app_->Control(id));
    EXPECT_TRUE(text.size() > 2 && text.front() == L'[' && text.back() == L']')
        << id << ": " << Utf8(text);
  }
}

// With no switch the window speaks the user's display language; GBK names
// read and save the same whatever the system's code page.
TEST_F(LanguageTest, FollowsTheDisplayLanguageAndReadsGbkNamesInAnyLocale) {
  const LanguageTexts& texts = TextsOfThisLocale();
  Start(L"");
  EXPECT_EQ(WindowText(app_->main()), texts.caption);
  Open();
  EXPECT_EQ(app_->RowText(kGbkRow, 1), L"测试视频.flv");
  Tick(kGbkRow);
  app_->ChooseSaveFolder(scratch_ / L"save");
  app_->ClickButton(IDC_SAVE_FILES);
  app_->TakeMessageBox();
  EXPECT_EQ(FilesIn(scratch_ / L"save"), std::vector<std::string>{"测试视频.flv"});
  EXPECT_EQ(fs::file_size(scratch_ / L"save" / L"测试视频.flv"), kPayloadSize);
}

// The program's strings of one language by id, read from its file.
std::map<UINT, std::wstring> StringsIn(HMODULE program, LANGID language) {
  std::map<UINT, std::wstring> strings;
  // Blocks of sixteen strings; block n holds ids 16 (n - 1) to 16 n - 1.
  for (UINT block = 1; block < 4096; ++block) {
    HRSRC found = FindResourceExW(program, RT_STRING, MAKEINTRESOURCEW(block),
                                  language);
    if (found == nullptr) continue;
    const auto* at = static_cast<const WCHAR*>(
        LockResource(LoadResource(program, found)));
    for (UINT index = 0; index < 16; ++index) {
      if (*at != 0) strings[(block - 1) * 16 + index] = std::wstring(at + 1, *at);
      at += 1 + *at;
    }
  }
  return strings;
}

// The numbered placeholders of a text, in order of their numbers.
std::set<int> Placeholders(const std::wstring& text) {
  std::set<int> numbers;
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != L'%') continue;
    if (text[at + 1] == L'%') {
      ++at;
      continue;
    }
    int number = 0;
    while (at + 1 < text.size() && text[at + 1] >= L'0' && text[at + 1] <= L'9') {
      number = number * 10 + (text[++at] - L'0');
    }
    if (number > 0) numbers.insert(number);
  }
  return numbers;
}

// Every string, dialog and menu is in each language, the strings with the
// placeholders of the simplified Chinese one (a text that is not
// translated would show Chinese in an English window).
TEST(ProgramFile, EveryTextIsInEachLanguageWithItsPlaceholders) {
  HMODULE program = LoadLibraryExW(BuildTreePath(ZORVA_UI_PATH).wstring().c_str(),
                                   nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  const LANGID simplified = ResourceLanguageOf(UiLanguage::kSimplifiedChinese);
  const std::map<UINT, std::wstring> reference = StringsIn(program, simplified);
  EXPECT_GT(reference.size(), 90u);  // the tables were read
  for (UiLanguage language : {UiLanguage::kTraditionalChinese, UiLanguage::kEnglish}) {
    const LANGID id = ResourceLanguageOf(language);
    SCOPED_TRACE(id);
    const std::map<UINT, std::wstring> strings = StringsIn(program, id);
    for (const auto& [number, text] : reference) {
      auto translated = strings.find(number);
      if (translated == strings.end()) {
        ADD_FAILURE() << "string " << number << " (" << Utf8(text) << ") has no translation";
        continue;
      }
      EXPECT_EQ(Placeholders(translated->second), Placeholders(text))
          << number << ": " << Utf8(translated->second);
    }
    EXPECT_EQ(strings.size(), reference.size());
    for (UINT dialog : {IDD_ABOUTBOX, IDD_MAIN_DIALOG, IDD_SAVE_SUMMARY, IDD_REPLACE_FILES}) {
      EXPECT_NE(FindResourceExW(program, RT_DIALOG, MAKEINTRESOURCEW(dialog), id), nullptr)
          << "dialog " << dialog;
    }
    EXPECT_NE(FindResourceExW(program, RT_MENU, MAKEINTRESOURCEW(IDR_MAIN_MENU), id),
              nullptr);
  }
  FreeLibrary(program);
}

// The choice itself: a switch wins; otherwise the display language, with
// English for any language without its own texts.
TEST(LanguageChoice, SwitchThenDisplayLanguage) {
  struct Case {
    LANGID display;
    const wchar_t* commandLine;
    UiLanguage expected;
  };
  const LANGID zhCN = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
  const LANGID zhTW = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
  const Case cases[] = {
      {zhCN, L"", UiLanguage::kSimplifiedChinese},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SINGAPORE), L"",
       UiLanguage::kSimplifiedChinese},
      {zhTW, L"", UiLanguage::kTraditionalChinese},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_HONGKONG), L"",
       UiLanguage::kTraditionalChinese},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_MACAU), L"",
       UiLanguage::kTraditionalChinese},
      {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK), L"", UiLanguage::kEnglish},
      {MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), L"", UiLanguage::kEnglish},
      {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), L"", UiLanguage::kEnglish},
      {zhCN, L"/lang:en", UiLanguage::kEnglish},
      {zhCN, L"/LANG:ZH-TW \"C:\\a b\\c.pgf\"", UiLanguage::kTraditionalChinese},
      {zhTW, L"\"C:\\c.pgf\" -lang:zh-CN", UiLanguage::kSimplifiedChinese},
      {zhCN, L"/lang:pseudo", UiLanguage::kPseudo},
      // A path that merely holds the word is no switch.
      {zhCN, L"\"C:\\x/lang:en.pgf\"", UiLanguage::kSimplifiedChinese},
      // An unknown language leaves the display language's choice.
      {zhTW, L"/lang:fr", UiLanguage::kTraditionalChinese},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageFor(c.display, c.commandLine), c.expected)
        << Utf8(c.commandLine) << " on " << c.display;
  }
  EXPECT_EQ(WithoutLanguageSwitch(L"/lang:en \"C:\\a b\\c.pgf\""), L"\"C:\\a b\\c.pgf\"");
  EXPECT_EQ(WithoutLanguageSwitch(L"\"C:\\c.pgf\" /lang:zh-TW"), L"\"C:\\c.pgf\"");
  EXPECT_EQ(WithoutLanguageSwitch(L"/lang:en"), L"");
  EXPECT_EQ(WithoutLanguageSwitch(L"c.pgf"), L"c.pgf");
}

TEST(LanguageChoice, PseudoTextKeepsPlaceholdersAndLineEnds) {
  const std::wstring text = PseudoText(L"Saved %1 s, missing %2 s\r\nsecond");
  EXPECT_EQ(text.front(), L'[');
  EXPECT_EQ(text.back(), L']');
  EXPECT_NE(text.find(L"%1"), std::wstring::npos);
  EXPECT_NE(text.find(L"%2"), std::wstring::npos);
  EXPECT_NE(text.find(L"\r\n"), std::wstring::npos);
  EXPECT_EQ(text.find(L"Saved"), std::wstring::npos);  // accented
  const std::wstring plain = L"Saved %1 s, missing %2 s\r\nsecond";
  EXPECT_GE(text.size() * 10, plain.size() * 13);
}

}  // namespace
}  // namespace zorva::ui_test
