// End-to-end tests of ZorvaCacheParser.exe: the program runs as a user
// would run it and is driven through its real windows (see ui_driver.h).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cache_fixture.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_driver.h"

namespace zorva::ui_test {
namespace {

using testing::BuildTreePath;
using testing::BytesOf;
using testing::CacheFixture;
using testing::FilesIn;
using testing::Quoted;
using testing::ReadWholeFile;
using testing::RunCli;

namespace fs = std::filesystem;

constexpr wchar_t kAboutTitle[] = L"关于 ZorvaCacheParser";

// "测试视频" in code page 936, as the video client writes names.
const std::string kChineseName = "\xB2\xE2\xCA\xD4\xCA\xD3\xC6\xB5";
const std::wstring kChineseNameText = L"测试视频";

struct Title {
  std::string id;
  std::wstring name;   // as the list shows it
  bool complete;
};

// The sample cache, by slot. The list shows slot 4 on top.
const std::vector<Title> kTitles = {
    {"A1", L"first.rm", true},
    {"B2", L"second.asf", false},
    {"C3", kChineseNameText + L".flv", true},
    {"D4", L"fourth.flv", true},
    {"E5", L"fifth.rm", false},
};

CacheFixture SampleCache() {
  CacheFixture cache;
  cache.Slot(0, "A1", "mms://host.example/first.rm?k=1")
      .Slot(1, "B2", "mms://host.example/second.asf")
      .Slot(2, "C3", "mms://host.example/" + kChineseName + ".flv?x=2")
      .Slot(3, "D4", "mms://host.example/fourth.flv")
      .Slot(4, "E5", "mms://host.example/fifth.rm?k=5");
  // A1 in two pieces, C3 in two pieces stored backwards, D4 in one; B2 and
  // E5 lack their first piece.
  cache.Block(0, "A1", 0, testing::kRealMediaStart)
      .Block(1, "A1", 1)
      .Block(2, "B2", 1)
      .Block(3, "C3", 1)
      .Block(5, "C3", 0, testing::kFlvStart)
      .Block(7, "D4", 0, testing::kFlvStart)
      .Block(8, "E5", 2);
  return cache;
}

// Row of the list that shows slot `slot` of kTitles.
int RowOf(int slot) { return static_cast<int>(kTitles.size()) - 1 - slot; }

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(ScratchRoot());
    SampleCache().WriteTo(SampleCachePath());
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove(SampleCachePath(), ignored);
  }

  static fs::path ScratchRoot() { return BuildTreePath(ZORVA_UI_SCRATCH); }
  static fs::path SampleCachePath() { return ScratchRoot() / L"sample.pgf"; }

  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = ScratchRoot() / test->name();
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / L"save");
    fs::create_directories(scratch_ / L"cli");
    app_ = std::make_unique<AppUnderTest>(BuildTreePath(ZORVA_UI_PATH).wstring());
    app_->WaitUntilActive();
  }

  void TearDown() override {
    app_.reset();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  // Opens `cache` and waits until the list shows `rows` rows.
  void Open(const fs::path& cache, int rows) {
    app_->OpenCache(cache);
    ASSERT_TRUE(WaitFor([&] { return app_->RowCount() == rows; }))
        << "rows: " << app_->RowCount();
    EXPECT_EQ(WindowText(app_->Control(kCachePathId)), cache.wstring());
  }

  void TickWithMouse(int row) {
    ClickAt(app_->CheckBoxPoint(row));
    ASSERT_TRUE(WaitFor([&] { return app_->IsTicked(row); }))
        << "row " << row << " did not become ticked";
  }

  std::vector<bool> Ticks() const {
    std::vector<bool> ticks;
    for (int row = 0; row < app_->RowCount(); ++row) {
      ticks.push_back(app_->IsTicked(row));
    }
    return ticks;
  }

  bool Shown(int id) const { return IsWindowVisible(app_->Control(id)) != FALSE; }

  fs::path scratch_;
  std::unique_ptr<AppUnderTest> app_;
};

TEST_F(WindowTest, OpenListsEveryTitleWithItsStatusNewestSlotOnTop) {
  Open(SampleCachePath(), 5);
  for (int slot = 0; slot < static_cast<int>(kTitles.size()); ++slot) {
    const Title& title = kTitles[slot];
    int row = RowOf(slot);
    EXPECT_EQ(app_->RowText(row, 0), L"") << "row " << row;
    EXPECT_EQ(app_->RowText(row, 1), title.name) << "row " << row;
    EXPECT_EQ(app_->RowText(row, 2), title.complete ? L"已完成" : L"未完成")
        << "row " << row;
    EXPECT_FALSE(app_->IsTicked(row)) << "row " << row;
  }
  EXPECT_EQ(WindowText(app_->Control(kSavePathId)), L"");
  app_->SaveScreenshot(BuildTreePath(ZORVA_UI_SCREENSHOT));

  // A second Open replaces the rows instead of adding to them.
  fs::path other = scratch_ / L"other.pgf";
  CacheFixture()
      .Slot(0, "Q1", "mms://host.example/only.flv")
      .Block(4, "Q1", 0, testing::kFlvStart)
      .WriteTo(other);
  Open(other, 1);
  EXPECT_EQ(app_->RowText(0, 1), L"only.flv");
  EXPECT_EQ(app_->RowText(0, 2), L"已完成");
}

TEST_F(WindowTest, OnlyCompleteTitlesCanBeTickedByMouseOrKeyboard) {
  Open(SampleCachePath(), 5);
  const int fourth = RowOf(3);  // complete
  const int fifth = RowOf(4);   // incomplete
  const int second = RowOf(1);  // incomplete
  const int chinese = RowOf(2);  // complete

  TickWithMouse(fourth);
  UINT focus = LVIS_SELECTED | LVIS_FOCUSED;
  EXPECT_TRUE(WaitFor([&] { return app_->RowState(fourth, focus) == focus; }));
  EXPECT_TRUE(app_->NoMessageBox());

  ClickAt(app_->CheckBoxPoint(fifth));
  EXPECT_EQ(app_->TakeMessageBox(), L"不能选择未完成的文件！");
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, false, false, false}));

  // Space on the focused row: refused for an incomplete title, whatever
  // the mouse rests on, and no other row is touched.
  ClickAt(app_->NamePoint(second));
  ASSERT_TRUE(WaitFor([&] { return app_->RowState(second, focus) == focus; }));
  MoveMouseTo(app_->CheckBoxPoint(fifth));
  PressKey(VK_SPACE);
  EXPECT_EQ(app_->TakeMessageBox(), L"不能选择未完成的文件！");
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, false, false, false}));

  ClickAt(app_->NamePoint(chinese));
  ASSERT_TRUE(WaitFor([&] { return app_->RowState(chinese, focus) == focus; }));
  PressKey(VK_SPACE);
  EXPECT_TRUE(WaitFor([&] { return app_->IsTicked(chinese); }));
  EXPECT_TRUE(app_->NoMessageBox());
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, true, false, false}));
}

TEST_F(WindowTest, SelectAllTicksCompleteTitlesAndInvertUnticksAll) {
  // On an empty list the buttons only swap.
  EXPECT_TRUE(Shown(kSelectAllId));
  EXPECT_FALSE(Shown(kClearAllId));
  app_->ClickButton(kSelectAllId);
  ASSERT_TRUE(WaitFor([&] { return Shown(kClearAllId) && !Shown(kSelectAllId); }));
  app_->ClickButton(kClearAllId);
  ASSERT_TRUE(WaitFor([&] { return Shown(kSelectAllId) && !Shown(kClearAllId); }));

  Open(SampleCachePath(), 5);
  app_->ClickButton(kSelectAllId);
  ASSERT_TRUE(WaitFor([&] { return Shown(kClearAllId) && !Shown(kSelectAllId); }));
  // Rows from the top: E5, D4, C3, B2, A1.
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, true, false, true}));
  EXPECT_TRUE(app_->NoMessageBox());

  app_->ClickButton(kClearAllId);
  ASSERT_TRUE(WaitFor([&] { return Shown(kSelectAllId) && !Shown(kClearAllId); }));
  EXPECT_EQ(Ticks(), std::vector<bool>(5, false));
}

TEST_F(WindowTest, SavesTheTickedTitlesAsTheCommandLineToolDoes) {
  Open(SampleCachePath(), 5);
  TickWithMouse(RowOf(2));
  TickWithMouse(RowOf(3));
  app_->ChooseSaveFolder(scratch_ / L"save");
  EXPECT_EQ(WindowText(app_->Control(kSavePathId)),
            (scratch_ / L"save").wstring() + L"\\");

  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");

  ASSERT_EQ(RunCli(scratch_, "extract --id C3 --id D4 " +
                                 Quoted(SampleCachePath()) + " " +
                                 Quoted(scratch_ / L"cli")).exitCode,
            0);
  std::vector<std::string> written = FilesIn(scratch_ / L"save");
  EXPECT_EQ(written, FilesIn(scratch_ / L"cli"));
  EXPECT_EQ(written, (std::vector<std::string>{"fourth.flv", Utf8(kChineseNameText) + ".flv"}));
  for (const std::string& name : written) {
    auto saved = ReadWholeFile(scratch_ / L"save" / fs::u8path(name));
    auto expected = ReadWholeFile(scratch_ / L"cli" / fs::u8path(name));
    EXPECT_FALSE(saved.empty()) << name;
    EXPECT_TRUE(saved == expected) << name << " differs from the tool's";
  }
  EXPECT_EQ(ReadWholeFile(scratch_ / L"save" / L"fourth.flv").size(), 2u * 1024 * 1024);
}

TEST_F(WindowTest, SaveFindsTheTickedTitlesInAChangedFileAndNamesTheMissing) {
  fs::path cache = scratch_ / L"changing.pgf";
  SampleCache().WriteTo(cache);
  Open(cache, 5);
  TickWithMouse(RowOf(0));  // first.rm
  TickWithMouse(RowOf(2));  // the Chinese title
  app_->ChooseSaveFolder(scratch_ / L"save");

  // The client rewrote its index: the Chinese title is gone and the slots
  // moved, so a row's position no longer tells its title.
  CacheFixture changed = SampleCache();
  changed.Slot(0, "D4", "mms://host.example/fourth.flv")
      .Slot(1, "X9", "mms://host.example/new.flv")
      .Slot(2, "A1", "mms://host.example/first.rm?k=1")
      .Slot(3, "B2", "mms://host.example/second.asf")
      .Slot(4, "E5", "mms://host.example/fifth.rm?k=5");
  changed.WriteTo(cache);

  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(),
            L"以下文件未能保存：\n" + kChineseNameText + L".flv");
  EXPECT_EQ(FilesIn(scratch_ / L"save"), std::vector<std::string>{"first.rm"});
  ASSERT_EQ(RunCli(scratch_, "extract --id A1 " + Quoted(cache) + " " +
                                 Quoted(scratch_ / L"cli")).exitCode,
            0);
  EXPECT_TRUE(ReadWholeFile(scratch_ / L"save" / L"first.rm") ==
              ReadWholeFile(scratch_ / L"cli" / L"first.rm"));
}

TEST_F(WindowTest, SaveAsksForTheCacheTheFolderAndATick) {
  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"请输入zorva缓存文件路径");

  Open(SampleCachePath(), 5);
  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"请输入保存路径");

  app_->ChooseSaveFolder(scratch_ / L"save");
  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"请至少选择一个文件！");
  EXPECT_TRUE(FilesIn(scratch_ / L"save").empty());
}

TEST_F(WindowTest, HelpMenuOpensOneMoreAboutBoxEachTime) {
  app_->ChooseHelpMenuItem(0);
  HWND first = app_->WaitForOwnedWindow(L"#32770");
  app_->ChooseHelpMenuItem(0);
  HWND second = app_->WaitForOwnedWindow(L"#32770", nullptr, {first});
  for (HWND about : {first, second}) {
    EXPECT_EQ(WindowText(about), kAboutTitle);
    HWND version = nullptr;
    for (HWND child : Descendants(about)) {
      if (WindowText(child) == L"ZorvaCacheParser, Ver1.0") version = child;
    }
    EXPECT_NE(version, nullptr);
  }
  // Not centred: each opens at the same place, on top of the last.
  RECT firstRect;
  RECT secondRect;
  GetWindowRect(first, &firstRect);
  GetWindowRect(second, &secondRect);
  EXPECT_EQ(firstRect.left, secondRect.left);
  EXPECT_EQ(firstRect.top, secondRect.top);
  // Modeless: the main window stays usable.
  EXPECT_TRUE(IsWindowEnabled(app_->main()));
  app_->ClickButtonOf(second, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(second); }));
  EXPECT_TRUE(IsWindowVisible(first));
}

TEST_F(WindowTest, SystemMenuOpensTheAboutBoxModally) {
  app_->ChooseSystemMenuAbout();
  HWND about = app_->WaitForOwnedWindow(L"#32770");
  EXPECT_EQ(WindowText(about), kAboutTitle);
  EXPECT_TRUE(WaitFor([&] { return !IsWindowEnabled(app_->main()); }));
  // Centred over the main window.
  RECT box;
  RECT main;
  GetWindowRect(about, &box);
  GetWindowRect(app_->main(), &main);
  EXPECT_NEAR(box.left + box.right, main.left + main.right, 2);
  EXPECT_NEAR(box.top + box.bottom, main.top + main.bottom, 2);
  app_->ClickButtonOf(about, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }));
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(app_->main()) != FALSE; }));
}

TEST_F(WindowTest, F1ReportsThatHelpCannotStart) {
  RECT edit;
  GetWindowRect(app_->Control(kCachePathId), &edit);
  ClickAt({(edit.left + edit.right) / 2, (edit.top + edit.bottom) / 2});
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == app_->main(); }));
  PressKey(VK_F1);
  EXPECT_EQ(app_->TakeMessageBox(), L"启动帮助失败。");
}

TEST_F(WindowTest, EnterInTheCachePathClosesTheProgram) {
  RECT edit;
  GetWindowRect(app_->Control(kCachePathId), &edit);
  ClickAt({(edit.left + edit.right) / 2, (edit.top + edit.bottom) / 2});
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == app_->main(); }));
  PressKey(VK_RETURN);
  EXPECT_TRUE(app_->HasExited(kTimeout));
}

TEST_F(WindowTest, MinimisedWindowRestoresToTheDialog) {
  PostMessageW(app_->main(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(app_->main()) != FALSE; }));
  PostMessageW(app_->main(), WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsIconic(app_->main()); }));
  EXPECT_TRUE(IsWindowVisible(app_->Control(kListId)));
  EXPECT_TRUE(IsWindowVisible(app_->Control(kSelectAllId)));
}

// The version block, read the way Explorer's properties page reads it; its
// Chinese texts show that the resources were compiled as UTF-8.
TEST(ProgramFile, CarriesItsVersionBlock) {
  std::wstring program = BuildTreePath(ZORVA_UI_PATH).wstring();
  DWORD size = GetFileVersionInfoSizeW(program.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\",
                             reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);

  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\080403a8\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(),
                        reinterpret_cast<void**>(&value), &chars)) {
      return std::wstring(L"(missing)");
    }
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"FileDescription"), L"Zorva缓存解析器");
  EXPECT_EQ(text(L"ProductName"), L"Zorva缓存解析器");
  EXPECT_EQ(text(L"InternalName"), L"ZorvaCacheParser.exe");
  EXPECT_EQ(text(L"OriginalFilename"), L"ZorvaCacheParser.exe");
  EXPECT_EQ(text(L"FileVersion"), L"1.0.0.1");
}

}  // namespace
}  // namespace zorva::ui_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) {
    std::fprintf(stderr,
                 "DISPLAY is not set: the window tests need an X display "
                 "(start Xvfb and export DISPLAY).\n");
    return 1;
  }
  zorva::ui_test::ProvideCaptionFont();
  if (!zorva::ui_test::UseOwnDesktop(L"zorva-ui-tests")) {
    std::fprintf(stderr, "cannot create the test desktop\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
