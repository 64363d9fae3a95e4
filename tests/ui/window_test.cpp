// End-to-end tests of ZorvaCacheParser.exe: the program runs as a user
// would run it and is driven through its real windows (see ui_driver.h).
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "res/resource.h"
#include "tests/cache_fixture.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_driver.h"
#include "ui/PieceBar.h"

namespace zorva::ui_test {
namespace {

using test_support::BuildTreePath;
using test_support::BytesOf;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::Quoted;
using test_support::ReadWholeFile;
using test_support::RunCli;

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
  cache.Block(0, "A1", 0, test_support::kRealMediaStart)
      .Block(1, "A1", 1)
      .Block(2, "B2", 1)
      .Block(3, "C3", 1)
      .Block(5, "C3", 0, test_support::kFlvStart)
      .Block(7, "D4", 0, test_support::kFlvStart)
      .Block(8, "E5", 2);
  return cache;
}

// Screenshots for the README are written when ZORVA_UI_SCREENSHOTS names
// a folder.
bool WriteScreenshots() {
  return GetEnvironmentVariableW(L"ZORVA_UI_SCREENSHOTS", nullptr, 0) > 0;
}

fs::path ScreenshotPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  GetEnvironmentVariableW(L"ZORVA_UI_SCREENSHOTS", folder, MAX_PATH);
  std::wstring path = folder;
  if (!path.empty() && path[0] == L'/') path = BuildTreePath(Utf8(path)).wstring();
  return fs::path(path) / name;
}

// A cache whose four titles fill the whole block area (511 pieces): the
// headers are written, the payloads stay sparse zeros, so saving it writes
// 1022 MiB.
constexpr std::uint32_t kFullBlocks = 511;
constexpr std::uint32_t kBlocksPerBigTitle[] = {128, 128, 128, 127};

CacheFixture FullCache() {
  CacheFixture cache;
  std::uint32_t block = 0;
  for (std::uint32_t title = 0; title < 4; ++title) {
    std::string id = "BIG" + std::to_string(title);
    cache.Slot(title, id, "mms://host.example/big" + std::to_string(title) + ".flv");
    for (std::uint32_t piece = 0; piece < kBlocksPerBigTitle[title]; ++piece) {
      test_support::Bytes header(kBlockHeaderReadSize, 0);
      std::copy(id.begin(), id.end(), header.begin() + kBlockIdOffset);
      header[kPieceNumberOffset] = static_cast<unsigned char>(piece & 0xFF);
      header[kPieceNumberOffset + 1] = static_cast<unsigned char>(piece >> 8);
      cache.Put(test_support::BlockOffset(block), header);
      if (piece == 0) {
        cache.Put(test_support::BlockOffset(block) + kBlockHeaderSize,
                  test_support::kFlvStart);
      }
      ++block;
    }
  }
  return cache;
}

std::uint64_t BigTitleBytes(int title) {
  return std::uint64_t{kBlocksPerBigTitle[title]} * kPayloadSize;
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
  bool Enabled(int id) const { return IsWindowEnabled(app_->Control(id)) != FALSE; }

  // The dialog of the program with `caption`, owned by the main window.
  HWND WaitForDialog(const wchar_t* caption) const {
    HWND found = nullptr;
    WaitFor([&] {
      for (HWND window : app_->OwnedWindows(L"#32770")) {
        if (WindowText(window) == caption) found = window;
      }
      return found != nullptr;
    });
    return found;
  }
  HWND WaitForSummary() const {
    HWND summary = WaitForDialog(L"保存结果");
    EXPECT_NE(summary, nullptr) << Utf8(DescribeWindows());
    return summary;
  }

  // The summary's rows as "name<TAB>reason".
  std::vector<std::wstring> SummaryRows(HWND summary) const {
    HWND list = GetDlgItem(summary, IDC_SUMMARY_LIST);
    int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    std::vector<std::wstring> rows;
    for (int row = 0; row < count; ++row) {
      rows.push_back(ListText(list, row, 0) + L"\t" + ListText(list, row, 1));
    }
    return rows;
  }

  std::wstring ListText(HWND list, int row, int column) const {
    constexpr std::size_t kChars = 512;
    RemoteBuffer remote(app_->process(),
                        sizeof(LVITEMW) + kChars * sizeof(wchar_t));
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = static_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
    item.cchTextMax = kChars;
    remote.Write(0, &item, sizeof(item));
    LRESULT length =
        SendMessageW(list, LVM_GETITEMTEXTW, row, remote.address());
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    remote.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
    return text;
  }

  // A window of any program whose caption names the folder `name`.
  static HWND FolderWindow(const std::wstring& name) {
    HWND found = nullptr;
    for (HWND window = GetTopWindow(nullptr); window != nullptr;
         window = GetWindow(window, GW_HWNDNEXT)) {
      if (!IsWindowVisible(window)) continue;
      // The file manager's caption is the folder's name or its path.
      std::wstring caption = WindowText(window);
      std::wstring tail = L"\\" + name;
      if (caption == name ||
          (caption.size() > tail.size() &&
           caption.compare(caption.size() - tail.size(), tail.size(), tail) == 0)) {
        found = window;
      }
    }
    return found;
  }


  std::vector<std::wstring> NameColumn() const {
    std::vector<std::wstring> names;
    for (int row = 0; row < app_->RowCount(); ++row) {
      names.push_back(app_->RowText(row, 1));
    }
    return names;
  }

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
      .Block(4, "Q1", 0, test_support::kFlvStart)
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

// A whole FLV title and one whose second piece is missing: the media
// columns, their numeric sort, and a trimmed save whose success message
// lists the partial title with how much it holds.
TEST_F(WindowTest, MediaColumnsAndATrimmedSaveWithAPartialTitle) {
  const test_support::FlvClip clip = test_support::MakeFlvClip();
  CacheFixture fixture;
  fixture.Slot(0, "G2", "mms://host.example/gap.flv")
      .Slot(1, "W1", "mms://host.example/a-whole.flv");
  for (std::uint16_t piece = 0; piece < 4; ++piece) {
    fixture.Block(piece, "W1", piece, test_support::PieceOf(clip.bytes, piece));
    if (piece != 1) {
      fixture.Block(10 + piece, "G2", piece, test_support::PieceOf(clip.bytes, piece));
    }
  }
  const fs::path cache = scratch_ / L"media.pgf";
  fixture.WriteTo(cache);
  Open(cache, 2);
  auto row = [&](int index) {
    std::wstring text;
    for (int column = 1; column <= 5; ++column) {
      text += (column > 1 ? L"|" : L"") + app_->RowText(index, column);
    }
    return text;
  };
  EXPECT_EQ(row(0), L"a-whole.flv|已完成|6.3|4:20|100%");
  EXPECT_EQ(row(1), L"gap.flv|已完成|6.3|4:20|31%");

  // By number, 31% comes before 100% (as text, and by name, it would
  // not); the columns lie right of the list's width, so it is scrolled
  // first.
  SendMessageW(app_->Control(kListId), LVM_SCROLL, 1000, 0);
  ClickAt(app_->HeaderPoint(5));
  ASSERT_TRUE(WaitFor([&] { return app_->RowText(0, 1) == L"gap.flv"; }))
      << Utf8(row(0));

  app_->ClickButton(kSelectAllId);
  ASSERT_TRUE(WaitFor([&] { return app_->IsTicked(0) && app_->IsTicked(1); }));
  app_->ChooseSaveFolder(scratch_ / L"save");
  app_->ClickButton(IDC_TRIM_SAVE);
  ASSERT_TRUE(WaitFor([&] {
    return SendMessageW(app_->Control(IDC_TRIM_SAVE), BM_GETCHECK, 0, 0) ==
           BST_CHECKED;
  }));
  app_->ClickButton(kSaveFilesId);
  HWND summary = WaitForSummary();
  EXPECT_EQ(WindowText(GetDlgItem(summary, IDC_SUMMARY_COUNTS)),
            L"保存成功！2 个文件中，完整保存 1 个，部分保存 1 个：");
  EXPECT_EQ(SummaryRows(summary),
            (std::vector<std::wstring>{L"gap.flv\t31%（82.6 / 260.0 秒）"}));
  app_->ClickButtonOf(summary, IDOK);

  EXPECT_TRUE(ReadWholeFile(scratch_ / L"save" / L"a-whole.flv") == clip.bytes);
  ASSERT_EQ(RunCli(scratch_, "extract --trim --id G2 " + Quoted(cache) + " " +
                                 Quoted(scratch_ / L"cli")).exitCode,
            0);
  // Cut at its last whole tag, with its own keyframe index: not the piece.
  const auto saved = ReadWholeFile(scratch_ / L"save" / L"gap.flv");
  EXPECT_NE(saved.size(), 2u * 1024 * 1024);
  EXPECT_TRUE(saved == ReadWholeFile(scratch_ / L"cli" / L"gap.flv"));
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
  HWND summary = WaitForSummary();
  EXPECT_EQ(WindowText(GetDlgItem(summary, IDC_SUMMARY_COUNTS)),
            L"2 个文件中，完整保存 1 个，1 个未能保存：");
  EXPECT_EQ(SummaryRows(summary),
            (std::vector<std::wstring>{kChineseNameText + L".flv\t已不在缓存文件中"}));
  if (WriteScreenshots()) {
    app_->SaveScreenshot(ScreenshotPath(L"ui-save-summary.png"), summary);
  }

  // The folder button hands the save folder to the shell, which opens it
  // in the file manager: under Wine, its explorer shows the folder.
  app_->ClickButtonOf(summary, IDC_OPEN_FOLDER);
  HWND browser = nullptr;
  EXPECT_TRUE(WaitFor([&] { return (browser = FolderWindow(L"save")) != nullptr; }))
      << Utf8(DescribeWindows());
  if (browser != nullptr) PostMessageW(browser, WM_CLOSE, 0, 0);
  app_->ClickButtonOf(summary, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(summary); }));
  EXPECT_EQ(FilesIn(scratch_ / L"save"), std::vector<std::string>{"first.rm"});
  ASSERT_EQ(RunCli(scratch_, "extract --id A1 " + Quoted(cache) + " " +
                                 Quoted(scratch_ / L"cli")).exitCode,
            0);
  EXPECT_TRUE(ReadWholeFile(scratch_ / L"save" / L"first.rm") ==
              ReadWholeFile(scratch_ / L"cli" / L"first.rm"));
}

TEST_F(WindowTest, JoinGapsCheckboxSavesOnAcrossAMissingPiece) {
  // Four pieces of an FLV stream; the cache lost the second.
  const std::vector<unsigned char> stream = test_support::KeyframeFlv(370);
  auto piece = [&](std::size_t k) {
    const std::size_t size = 2u * 1024 * 1024;
    return std::vector<unsigned char>(
        stream.begin() + k * size,
        stream.begin() + std::min(stream.size(), (k + 1) * size));
  };
  CacheFixture fixture;
  fixture.Slot(0, "gap", "mms://h.example/gap.flv")
      .Block(3, "gap", 0, piece(0))
      .Block(9, "gap", 2, piece(2))
      .Block(1, "gap", 3, piece(3));
  const fs::path cache = scratch_ / L"gap.pgf";
  fixture.WriteTo(cache);
  fs::create_directories(scratch_ / L"plain");
  fs::create_directories(scratch_ / L"joined");
  Open(cache, 1);
  HWND join = app_->Control(IDC_JOIN_GAPS);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(WindowText(join), L"跳过缺失的片段继续保存");
  EXPECT_EQ(SendMessageW(join, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  TickWithMouse(0);

  // Off: the title ends at its gap, as before, and is told as partial.
  app_->ChooseSaveFolder(scratch_ / L"plain");
  app_->ClickButton(kSaveFilesId);
  HWND partial = WaitForSummary();
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(WindowText(GetDlgItem(partial, IDC_SUMMARY_COUNTS)),
            L"保存成功！1 个文件中，部分保存 1 个：");
  app_->ClickButtonOf(partial, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(partial); }));
  EXPECT_EQ(ReadWholeFile(scratch_ / L"plain" / L"gap.flv").size(),
            2u * 1024 * 1024);

  app_->ClickButton(IDC_JOIN_GAPS);
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(join, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
  app_->ChooseSaveFolder(scratch_ / L"joined");
  app_->ClickButton(kSaveFilesId);
  HWND summary = WaitForSummary();
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(WindowText(GetDlgItem(summary, IDC_SUMMARY_COUNTS)),
            L"保存成功！1 个文件中，部分保存 1 个（其中 1 个跳过了缺失的片段）：");
  // The seconds the file holds and those lost, then each gap.
  std::vector<std::wstring> rows = SummaryRows(summary);
  ASSERT_EQ(rows.size(), 2u);
  const std::wstring held = L"gap.flv\t已保存 ";
  EXPECT_EQ(rows[0].compare(0, held.size(), held), 0) << Utf8(rows[0]);
  EXPECT_NE(rows[0].find(L" 秒，缺失 "), std::wstring::npos) << Utf8(rows[0]);
  const std::wstring start = L"gap.flv\t跳过片段 1，缺失约 ";
  EXPECT_EQ(rows[1].compare(0, start.size(), start), 0) << Utf8(rows[1]);
  EXPECT_EQ(rows[1].substr(rows[1].size() - 2), L" 秒") << Utf8(rows[1]);
  app_->ClickButtonOf(summary, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(summary); }));
  // Kept for the next save.
  EXPECT_EQ(SendMessageW(join, BM_GETCHECK, 0, 0), BST_CHECKED);

  ASSERT_EQ(RunCli(scratch_, "extract --join-gaps " + Quoted(cache) + " " +
                                 Quoted(scratch_ / L"cli")).exitCode,
            0);
  const auto joined = ReadWholeFile(scratch_ / L"joined" / L"gap.flv");
  EXPECT_GT(joined.size(), 2u * 1024 * 1024);
  EXPECT_TRUE(joined == ReadWholeFile(scratch_ / L"cli" / L"gap.flv"));
}

// The control of the program that has the keyboard focus.
HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
    return nullptr;
  }
  return info.hwndFocus;
}

// The button clicked hides itself; the focus goes to the one in its place,
// so Enter repeats the command and never closes the window.
TEST_F(WindowTest, FocusGoesToTheButtonThatAppearsAfterSelectAllAndInvert) {
  Open(SampleCachePath(), 5);
  ClickAt(AppUnderTest::CentreOf(app_->Control(kSelectAllId)));
  ASSERT_TRUE(WaitFor([&] { return Shown(kClearAllId); }));
  EXPECT_TRUE(WaitFor([&] { return FocusOf(app_->main()) == app_->Control(kClearAllId); }))
      << "focus on control " << GetDlgCtrlID(FocusOf(app_->main()));
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, true, true, false, true}));

  PressKey(VK_RETURN);  // 反选
  ASSERT_TRUE(WaitFor([&] { return Shown(kSelectAllId); }));
  EXPECT_TRUE(WaitFor([&] { return FocusOf(app_->main()) == app_->Control(kSelectAllId); }))
      << "focus on control " << GetDlgCtrlID(FocusOf(app_->main()));
  EXPECT_EQ(Ticks(), std::vector<bool>(5, false));

  PressKey(VK_SPACE);  // 全选
  ASSERT_TRUE(WaitFor([&] { return Shown(kClearAllId); }));
  EXPECT_TRUE(WaitFor([&] { return FocusOf(app_->main()) == app_->Control(kClearAllId); }));
  PressKey(VK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return Shown(kSelectAllId); }));
  EXPECT_FALSE(app_->HasExited(Milliseconds(300)));
}

// A gap of several pieces is named as the piece bar names pieces, in the
// middle of a stream and at its end.
TEST_F(WindowTest, GapsOfSeveralPiecesAreNamedByTheirRange) {
  // Five pieces of an FLV stream, twice: one lost pieces 1 and 2, the
  // other its last two.
  const std::vector<unsigned char> stream = test_support::KeyframeFlv(500);
  auto piece = [&](std::size_t k) {
    const std::size_t size = 2u * 1024 * 1024;
    return std::vector<unsigned char>(
        stream.begin() + k * size,
        stream.begin() + std::min(stream.size(), (k + 1) * size));
  };
  ASSERT_GT(stream.size(), 4u * 2 * 1024 * 1024);
  CacheFixture fixture;
  fixture.Slot(0, "mid", "mms://h.example/middle.flv")
      .Slot(1, "end", "mms://h.example/end.flv")
      .Block(0, "mid", 0, piece(0))
      .Block(1, "mid", 3, piece(3))
      .Block(2, "mid", 4, piece(4))
      .Block(3, "end", 0, piece(0))
      .Block(4, "end", 1, piece(1))
      .Block(5, "end", 2, piece(2));
  const fs::path cache = scratch_ / L"gaps.pgf";
  fixture.WriteTo(cache);
  Open(cache, 2);
  app_->ClickButton(kSelectAllId);
  ASSERT_TRUE(WaitFor([&] { return Ticks() == std::vector<bool>{true, true}; }));
  app_->ClickButton(IDC_JOIN_GAPS);
  app_->ChooseSaveFolder(scratch_ / L"save");
  app_->ClickButton(kSaveFilesId);
  HWND summary = WaitForSummary();
  ASSERT_NE(summary, nullptr);
  const std::vector<std::wstring> rows = SummaryRows(summary);
  auto hasRow = [&](const std::wstring& start) {
    return std::any_of(rows.begin(), rows.end(), [&](const std::wstring& row) {
      return row.compare(0, start.size(), start) == 0;
    });
  };
  std::wstring all;
  for (const std::wstring& row : rows) all += row + L"\n";
  EXPECT_TRUE(hasRow(L"middle.flv\t跳过片段 1–2（共 2 个），缺失")) << Utf8(all);
  EXPECT_TRUE(hasRow(L"end.flv\t结尾缺失：片段 3–4（共 2 个），缺失")) << Utf8(all);
}

// Names are read in the code page they were written in, whatever this
// system's is (a cache from a traditional Chinese Windows on a simplified
// Chinese one); the 名称编码 menu reads them in another, and the save
// names its file as the list shows the title, as zorva-cache does.
TEST_F(WindowTest, NamesAreReadInTheCodePageFoundAndTheMenuChangesIt) {
  const fs::path cache = scratch_ / L"big5.pgf";
  CacheFixture()
      .Slot(0, "T1", "mms://host.example/\xB7s\xBB" "D \xA4\xD1\xAE\xF0.flv")
      .Block(4, "T1", 0, test_support::kFlvStart)
      .WriteTo(cache);
  Open(cache, 1);
  const std::wstring traditional = L"\x65B0\x805E \x5929\x6C23.flv";  // 新聞 天氣
  EXPECT_EQ(app_->RowText(0, 1), traditional);

  app_->ChooseMenuItem(0, 1);  // 简体中文（GBK，936）
  EXPECT_TRUE(WaitFor([&] { return app_->RowText(0, 1) != traditional; }));
  const std::wstring simplified = app_->RowText(0, 1);
  EXPECT_NE(simplified, traditional);
  TickWithMouse(0);
  fs::create_directories(scratch_ / L"as936");
  fs::create_directories(scratch_ / L"found");
  app_->ChooseSaveFolder(scratch_ / L"as936");
  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");
  EXPECT_EQ(FilesIn(scratch_ / L"as936"), std::vector<std::string>{Utf8(simplified)});

  app_->ChooseMenuItem(0, 0);  // 自动
  EXPECT_TRUE(WaitFor([&] { return app_->RowText(0, 1) == traditional; }));
  app_->ChooseSaveFolder(scratch_ / L"found");
  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");
  EXPECT_EQ(FilesIn(scratch_ / L"found"), std::vector<std::string>{Utf8(traditional)});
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

// The maker item opens the guide the release packs beside the program;
// without one there, it says where it looked.
TEST_F(WindowTest, MakerItemOpensTheGuideBesideTheProgram) {
  const fs::path guide = BuildTreePath(ZORVA_UI_PATH).parent_path() / L"使用说明.txt";
  const fs::path expected = guide;
  fs::remove(guide);
  app_->ChooseHelpMenuItem(1);
  EXPECT_EQ(app_->TakeMessageBox(), L"找不到使用说明文件：" + expected.wstring());

  std::ofstream(guide, std::ios::binary) << "\xEF\xBB\xBFguide\r\n";
  app_->ChooseHelpMenuItem(1);
  // Under Wine, the shell hands a .txt to its notepad, whose caption
  // names the file.
  HWND editor = nullptr;
  EXPECT_TRUE(WaitFor([&] {
    for (HWND window = GetTopWindow(nullptr); window != nullptr;
         window = GetWindow(window, GW_HWNDNEXT)) {
      if (IsWindowVisible(window) &&
          WindowText(window).find(L"使用说明") != std::wstring::npos) {
        editor = window;
      }
    }
    return editor != nullptr;
  })) << Utf8(DescribeWindows());
  EXPECT_TRUE(app_->NoMessageBox());
  if (editor != nullptr) PostMessageW(editor, WM_CLOSE, 0, 0);
  std::error_code ignored;
  WaitFor([&] { return fs::remove(guide, ignored); }, Milliseconds(5000));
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

class SaveWindowTest : public WindowTest {
 protected:
  // Opens the full cache, ticks every title and starts saving it.
  void StartFullSave() {
    cache_ = scratch_ / L"full.pgf";
    FullCache().WriteTo(cache_);
    Open(cache_, 4);
    app_->ClickButton(kSelectAllId);
    ASSERT_TRUE(WaitFor([&] { return Shown(kClearAllId); }));
    app_->ChooseSaveFolder(scratch_ / L"save");
    app_->ClickButton(kSaveFilesId);
    ASSERT_TRUE(WaitFor([&] { return Shown(IDC_SAVE_PROGRESS); }))
        << "the save shows no progress bar";
  }

  int ProgressSteps() const {
    return static_cast<int>(
        SendMessageW(app_->Control(IDC_SAVE_PROGRESS), PBM_GETPOS, 0, 0));
  }

  fs::path cache_;
};

TEST_F(SaveWindowTest, AWholeCacheSaveKeepsTheWindowAnswering) {
  StartFullSave();
  int pollsDuringSave = 0;
  int lastSteps = -1;
  bool movedOn = false;
  bool screenshot = WriteScreenshots();
  while (app_->NoMessageBox()) {
    DWORD_PTR ignored = 0;
    auto start = std::chrono::steady_clock::now();
    LRESULT answered = SendMessageTimeoutW(app_->main(), WM_NULL, 0, 0,
                                           SMTO_ABORTIFHUNG, 500, &ignored);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_NE(answered, 0) << "the window did not answer within 0.5 s";
    EXPECT_LT(waited, Milliseconds(500));
    if (Shown(IDC_SAVE_PROGRESS)) {
      ++pollsDuringSave;
      bool cancelShown = Shown(IDC_SAVE_CANCEL);
      bool cancelEnabled = Enabled(IDC_SAVE_CANCEL);
      std::wstring cancelText = WindowText(app_->Control(IDC_SAVE_CANCEL));
      std::vector<int> enabled;
      for (int id : {kListId, 1003, 1004, kSaveFilesId, kClearAllId,
                     IDC_TRIM_SAVE, IDC_JOIN_GAPS, IDC_SAVE_AS_MP4}) {
        if (Enabled(id)) enabled.push_back(id);
      }
      // The save may have ended between the looks: only what was seen while
      // the bar stayed on screen counts.
      if (Shown(IDC_SAVE_PROGRESS)) {
        EXPECT_TRUE(cancelShown);
        EXPECT_TRUE(cancelEnabled);
        EXPECT_EQ(cancelText, L"取消");
        for (int id : enabled) ADD_FAILURE() << "control " << id << " is enabled";
      }
      EXPECT_TRUE(Enabled(IDCANCEL));
      int steps = ProgressSteps();
      if (lastSteps >= 0 && steps != lastSteps) movedOn = true;
      lastSteps = steps;
      if (screenshot && steps > 300) {
        app_->SaveScreenshot(ScreenshotPath(L"ui-save-progress.png"), nullptr,
                             false);
        screenshot = false;
      }
    }
    std::this_thread::sleep_for(Milliseconds(50));
  }
  EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");
  EXPECT_GE(pollsDuringSave, 3);
  EXPECT_TRUE(movedOn) << "the progress bar did not move";
  EXPECT_FALSE(Shown(IDC_SAVE_PROGRESS));
  for (int id : {kListId, 1003, 1004, kSaveFilesId, kClearAllId,
                 IDC_TRIM_SAVE, IDC_JOIN_GAPS, IDC_SAVE_AS_MP4}) {
    EXPECT_TRUE(Enabled(id)) << "control " << id << " stays disabled";
  }
  for (int title = 0; title < 4; ++title) {
    fs::path file = scratch_ / L"save" / (L"big" + std::to_wstring(title) + L".flv");
    EXPECT_EQ(fs::file_size(file), BigTitleBytes(title)) << file;
  }
}

TEST_F(SaveWindowTest, CancelStopsPartWayAndKeepsTheTitlesWritten) {
  StartFullSave();
  // Past the first title (a quarter of the bytes), into the second.
  ASSERT_TRUE(WaitFor([&] { return ProgressSteps() > 300; }, Milliseconds(120000)));
  ClickAt(AppUnderTest::CentreOf(app_->Control(IDC_SAVE_CANCEL)));
  HWND summary = WaitForSummary();
  ASSERT_NE(summary, nullptr);
  std::vector<std::wstring> rows = SummaryRows(summary);
  ASSERT_FALSE(rows.empty());
  for (const std::wstring& row : rows) {
    EXPECT_NE(row.find(L"\t保存已取消"), std::wstring::npos) << Utf8(row);
  }
  // Counted as cancelled, not as failed.
  const std::size_t saved = 4 - rows.size();
  EXPECT_EQ(WindowText(GetDlgItem(summary, IDC_SUMMARY_COUNTS)),
            L"4 个文件中，完整保存 " + std::to_wstring(saved) + L" 个，" +
                std::to_wstring(rows.size()) + L" 个已取消：");
  app_->ClickButtonOf(summary, IDOK);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(summary); }));

  // Every file under a title's name is the whole title; nothing else is
  // left behind.
  std::vector<std::string> files = FilesIn(scratch_ / L"save");
  EXPECT_GE(files.size(), 1u);
  EXPECT_LT(files.size(), 4u);
  EXPECT_EQ(files.size() + rows.size(), 4u);
  for (const std::string& name : files) {
    ASSERT_EQ(name.size(), 8u) << name;  // bigN.flv
    int title = name[3] - '0';
    EXPECT_EQ(name, "big" + std::to_string(title) + ".flv");
    EXPECT_EQ(fs::file_size(scratch_ / L"save" / fs::u8path(name)),
              BigTitleBytes(title))
        << name;
  }

  // The window is usable again.
  EXPECT_FALSE(Shown(IDC_SAVE_PROGRESS));
  EXPECT_FALSE(Shown(IDC_SAVE_CANCEL));
  EXPECT_TRUE(Enabled(kListId));
  app_->ClickButton(kClearAllId);
  EXPECT_TRUE(WaitFor([&] { return Shown(kSelectAllId); }));
  EXPECT_EQ(Ticks(), std::vector<bool>(4, false));
}

TEST_F(SaveWindowTest, ClosingDuringASaveAsksFirst) {
  StartFullSave();
  PostMessageW(app_->main(), WM_CLOSE, 0, 0);
  HWND question = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (HWND window : app_->OwnedWindows(L"#32770")) {
      if (WindowText(window) == L"ZorvaCacheParser") question = window;
    }
    return question != nullptr;
  }));
  EXPECT_FALSE(app_->HasExited(Milliseconds(0)));
  // 否: the save goes on.
  app_->ClickButtonOf(question, IDNO);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(question); }));
  EXPECT_FALSE(app_->HasExited(Milliseconds(0)));
  PressKey(VK_ESCAPE);
  question = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (HWND window : app_->OwnedWindows(L"#32770")) {
      if (WindowText(window) == L"ZorvaCacheParser") question = window;
    }
    return question != nullptr;
  }));
  app_->ClickButtonOf(question, IDYES);
  EXPECT_TRUE(app_->HasExited(kTimeout));
  // No file under a title's name that is not the whole title.
  for (const std::string& name : FilesIn(scratch_ / L"save")) {
    int title = name[3] - '0';
    EXPECT_EQ(fs::file_size(scratch_ / L"save" / fs::u8path(name)),
              BigTitleBytes(title))
        << name;
  }
}

// A file held open by another process with no sharing at all, until the
// process is ended.
class ExclusiveHolder {
 public:
  explicit ExclusiveHolder(const fs::path& file) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine =
        L"\"" + std::wstring(self) + L"\" --hold-exclusively \"" + file.wstring() + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    started_ = CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE,
                              CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                              &process_) != FALSE;
  }
  ~ExclusiveHolder() {
    if (!started_) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 5000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  bool started() const { return started_; }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_ = {};
};

bool HeldByAnother(const fs::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

TEST_F(WindowTest, OpenSaysWhyAFileListsNoTitles) {
  struct Case {
    const wchar_t* file;
    std::string content;
    bool held;
    std::wstring message;
  };
  const Case cases[] = {
      {L"empty.pgf", "", false, L"该文件是空的，不是zorva缓存文件。"},
      {L"notes.pgf", "these are my notes\r\n", false,
       L"该文件只有 20 字节，太小，不是zorva缓存文件（缓存文件为 1 GB）。"},
      {L"in use.pgf", "", true,
       L"无法打开缓存文件：文件正被其他程序使用，请关闭该程序后再试。"},
  };
  // A failed Open keeps the list that was there, with its ticks, and the
  // path of its cache, which Save still reads.
  Open(SampleCachePath(), 5);
  TickWithMouse(RowOf(0));
  const std::vector<bool> ticks = Ticks();
  for (const Case& test : cases) {
    fs::path file = scratch_ / test.file;
    std::ofstream(file, std::ios::binary) << test.content;
    std::unique_ptr<ExclusiveHolder> holder;
    if (test.held) {
      holder = std::make_unique<ExclusiveHolder>(file);
      ASSERT_TRUE(holder->started());
      ASSERT_TRUE(WaitFor([&] { return HeldByAnother(file); }));
    }
    app_->OpenCache(file);
    EXPECT_EQ(app_->TakeMessageBox(), test.message) << Utf8(test.file);
    EXPECT_EQ(app_->RowCount(), 5);
    EXPECT_EQ(Ticks(), ticks);
    EXPECT_EQ(WindowText(app_->Control(kCachePathId)), SampleCachePath().wstring());
  }

  // A whole cache whose index names nothing and whose blocks hold no first
  // piece.
  fs::path noTitles = scratch_ / L"no titles.pgf";
  CacheFixture().Block(0, "A1", 1).WriteTo(noTitles);
  app_->OpenCache(noTitles);
  EXPECT_EQ(app_->TakeMessageBox(), L"该缓存文件的索引中没有任何文件。");
  EXPECT_EQ(Ticks(), ticks);
  app_->ChooseSaveFolder(scratch_ / L"save");
  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");
  EXPECT_EQ(FilesIn(scratch_ / L"save"), std::vector<std::string>{"first.rm"});

  // With a first piece, the title the index lost is listed instead.
  fs::path onlyLost = scratch_ / L"only lost.pgf";
  CacheFixture().Block(0, "A1", 0, test_support::kFlvStart).WriteTo(onlyLost);
  app_->OpenCache(onlyLost);
  ASSERT_TRUE(WaitFor([&] { return app_->RowCount() == 1; }));
  EXPECT_EQ(app_->RowText(0, 1), L"(无索引) A1");
  EXPECT_TRUE(app_->NoMessageBox());
}

// The cache is held by another program when 保存文件 is clicked: one
// message with the reason, nothing saved, and no title blamed for it.
TEST_F(WindowTest, SaveOfACacheHeldByAnotherProgramSaysWhyAndSavesNothing) {
  fs::path cache = scratch_ / L"held.pgf";
  SampleCache().WriteTo(cache);
  Open(cache, 5);
  TickWithMouse(RowOf(0));
  TickWithMouse(RowOf(2));
  app_->ChooseSaveFolder(scratch_ / L"save");
  {
    ExclusiveHolder holder(cache);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(WaitFor([&] { return HeldByAnother(cache); }));
    app_->ClickButton(kSaveFilesId);
    if (WriteScreenshots()) {
      WaitFor([&] { return !app_->NoMessageBox(); });
      app_->SaveScreenshot(ScreenshotPath(L"ui-save-cache-held.png"));
    }
    std::wstring message = app_->TakeMessageBox();
    EXPECT_EQ(message.rfind(L"无法打开缓存文件：文件正被其他程序使用，请关闭该程序后再试。", 0),
              0u) << Utf8(message);
    EXPECT_NE(message.find(L"没有保存任何文件。"), std::wstring::npos)
        << Utf8(message);
    EXPECT_TRUE(app_->NoMessageBox());
    EXPECT_TRUE(FilesIn(scratch_ / L"save").empty());
  }
  // Once the other program lets go, the same save goes through.
  ASSERT_TRUE(WaitFor([&] { return !HeldByAnother(cache); }));
  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");
  EXPECT_EQ(FilesIn(scratch_ / L"save").size(), 2u);
}

TEST_F(WindowTest, HeaderClickSortsAndTicksFollowEachRowsStatus) {
  Open(SampleCachePath(), 5);
  std::vector<std::wstring> ascending;
  for (const Title& title : kTitles) ascending.push_back(title.name);
  std::sort(ascending.begin(), ascending.end(),
            [](const std::wstring& a, const std::wstring& b) {
              return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE,
                                    a.c_str(), -1, b.c_str(), -1) == CSTR_LESS_THAN;
            });
  ClickAt(app_->HeaderPoint(1));
  ASSERT_TRUE(WaitFor([&] { return NameColumn() == ascending; }))
      << Utf8(NameColumn()[0]);

  auto rowNamed = [&](const std::wstring& name) {
    std::vector<std::wstring> names = NameColumn();
    return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  // The incomplete fifth.rm is refused wherever it now stands; the
  // complete fourth.flv is ticked.
  ClickAt(app_->CheckBoxPoint(rowNamed(L"fifth.rm")));
  EXPECT_EQ(app_->TakeMessageBox(), L"不能选择未完成的文件！");
  EXPECT_FALSE(app_->IsTicked(rowNamed(L"fifth.rm")));
  TickWithMouse(rowNamed(L"fourth.flv"));
  EXPECT_TRUE(app_->NoMessageBox());

  // A second click reverses; the tick stays with its title.
  ClickAt(app_->HeaderPoint(1));
  std::vector<std::wstring> descending(ascending.rbegin(), ascending.rend());
  ASSERT_TRUE(WaitFor([&] { return NameColumn() == descending; }));
  for (int row = 0; row < app_->RowCount(); ++row) {
    EXPECT_EQ(app_->IsTicked(row), app_->RowText(row, 1) == L"fourth.flv") << row;
  }

  // Saving still writes the ticked title.
  app_->ChooseSaveFolder(scratch_ / L"save");
  app_->ClickButton(kSaveFilesId);
  EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");
  EXPECT_EQ(FilesIn(scratch_ / L"save"), std::vector<std::string>{"fourth.flv"});
}

// Numbers in names sort by value, the text around them as the locale
// orders it, case aside.
TEST_F(WindowTest, NamesSortInNaturalOrder) {
  const std::vector<std::string> names = {"title10.flv", "Title2.flv", "title1.flv",
                                          "title02.flv", "clip 9.flv", "clip 100.flv"};
  CacheFixture cache;
  for (std::size_t slot = 0; slot < names.size(); ++slot) {
    cache.Slot(static_cast<std::uint32_t>(slot), "N" + std::to_string(slot),
               "mms://host.example/" + names[slot]);
  }
  fs::path file = scratch_ / L"numbered.pgf";
  cache.WriteTo(file);
  Open(file, static_cast<int>(names.size()));
  ClickAt(app_->HeaderPoint(1));
  // Title2 and title02 are equal: the newer slot (title02) comes first.
  const std::vector<std::wstring> ascending = {L"clip 9.flv", L"clip 100.flv",
                                               L"title1.flv", L"title02.flv",
                                               L"Title2.flv", L"title10.flv"};
  EXPECT_TRUE(WaitFor([&] { return NameColumn() == ascending; }))
      << Utf8(NameColumn()[0]) << " " << Utf8(NameColumn()[1]);
  // Not so soon that the two clicks make a double click.
  std::this_thread::sleep_for(Milliseconds(GetDoubleClickTime() + 100));
  ClickAt(app_->HeaderPoint(1));
  EXPECT_TRUE(WaitFor([&] {
    return NameColumn() == std::vector<std::wstring>(ascending.rbegin(), ascending.rend());
  }));
}

TEST_F(WindowTest, FolderBrowserStartsAtTheCacheFolderThenAtTheLastChoice) {
  // The folder the browser shows selected, and whether it offers a new
  // folder; closes it with 取消.
  auto browse = [&](std::wstring* selected, bool* newFolderButton) {
    std::vector<HWND> before = app_->OwnedWindows(L"#32770");
    app_->ClickButton(1004);
    HWND browser = app_->WaitForOwnedWindow(L"#32770", app_->main(), before);
    HWND tree = nullptr;
    HTREEITEM item = nullptr;
    WaitFor([&] {
      tree = FindDescendant(browser, WC_TREEVIEWW);
      item = tree == nullptr ? nullptr
                             : reinterpret_cast<HTREEITEM>(SendMessageW(
                                   tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
      return item != nullptr;
    });
    *selected = item == nullptr ? L"" : app_->TreeItemText(tree, item);
    *newFolderButton = false;
    for (HWND child : Descendants(browser)) {
      if (ClassNameOf(child) == L"Button" &&
          WindowText(child).find(L"新建文件夹") != std::wstring::npos) {
        *newFolderButton = true;
      }
    }
    app_->ClickButtonOf(browser, IDCANCEL);
    WaitFor([&] { return !IsWindow(browser); });
  };

  Open(SampleCachePath(), 5);
  std::wstring selected;
  bool newFolderButton = false;
  browse(&selected, &newFolderButton);
  EXPECT_EQ(selected, L"scratch");  // the cache's folder
  EXPECT_TRUE(newFolderButton);

  app_->ChooseSaveFolder(scratch_ / L"save");
  browse(&selected, &newFolderButton);
  EXPECT_EQ(selected, L"save");
}

TEST_F(WindowTest, TooltipsShowCutNamesAndTheIdsOfNamesakes) {
  fs::path cache = scratch_ / L"namesakes.pgf";
  const std::string longName =
      "a title whose name is far too long for the column of names.flv";
  CacheFixture()
      .Slot(0, "S1", "mms://host.example/same.flv")
      .Slot(1, "S2", "mms://host.example/same.flv")
      .Slot(2, "L1", "mms://host.example/" + longName)
      .Slot(3, "K1", "mms://host.example/short.flv")
      .Block(0, "S1", 0, test_support::kFlvStart)
      .WriteTo(cache);
  Open(cache, 4);

  // The text of the program's visible tooltip, or empty.
  auto shownTip = [&] {
    std::wstring text;
    for (HWND tip : app_->OwnedWindows(TOOLTIPS_CLASSW)) text = WindowText(tip);
    return text;
  };
  auto pointAt = [&](int slot) {
    POINT point = app_->NamePoint(3 - slot);  // slot 3 is on top
    MoveMouseTo({point.x + 1, point.y});
    MoveMouseTo(point);
  };
  std::wstring seen;
  pointAt(0);
  EXPECT_TRUE(WaitFor([&] { return (seen = shownTip()) == L"same.flv\nID：S1"; }))
      << Utf8(seen);
  pointAt(1);
  EXPECT_TRUE(WaitFor([&] { return (seen = shownTip()) == L"same.flv\nID：S2"; }))
      << Utf8(seen);
  pointAt(2);
  EXPECT_TRUE(WaitFor([&] { return (seen = shownTip()) == Utf16(longName); }))
      << Utf8(seen);
  // A short name of its own needs no tip.
  pointAt(3);
  EXPECT_TRUE(WaitFor([&] { return shownTip().empty(); }));
  std::this_thread::sleep_for(Milliseconds(1500));
  EXPECT_EQ(shownTip(), L"");
}

// A name without spaces wider than the details area ends in "…" there;
// pointing at it shows it whole in a tip that wraps inside the screen, and
// the path boxes show their whole paths the same way.
TEST_F(WindowTest, CutNamesAndLongPathsShowWholeInTipsThatFitTheScreen) {
  // As long as the index's address field leaves room for.
  const std::string longName = std::string(110, 'x') + "_" + std::string(90, 'y') + ".flv";
  fs::path folder = scratch_ / (std::wstring(60, L'f') + L" folder of caches");
  fs::create_directories(folder);
  fs::path cache = folder / L"long names.pgf";
  CacheFixture()
      .Slot(0, "L1", "mms://host.example/" + longName)
      .Block(0, "L1", 0, test_support::kFlvStart)
      .WriteTo(cache);
  Open(cache, 1);

  auto shownTip = [&](HWND* window) {
    std::wstring text;
    for (HWND tip : app_->OwnedWindows(TOOLTIPS_CLASSW)) {
      text = WindowText(tip);
      *window = tip;
    }
    return text;
  };
  auto withoutBreaks = [](std::wstring text) {
    text.erase(std::remove(text.begin(), text.end(), L'\r'), text.end());
    text.erase(std::remove(text.begin(), text.end(), L'\n'), text.end());
    return text;
  };
  // The tip shows `whole`, and lies inside the screen.
  auto expectWholeTip = [&](POINT point, const std::wstring& whole) {
    MoveMouseTo({point.x + 1, point.y});
    MoveMouseTo(point);
    HWND tip = nullptr;
    std::wstring seen;
    EXPECT_TRUE(WaitFor([&] { return withoutBreaks(seen = shownTip(&tip)) == whole; }))
        << Utf8(seen);
    if (tip == nullptr) return;
    RECT tipRect;
    GetWindowRect(tip, &tipRect);
    EXPECT_GE(tipRect.left, 0);
    EXPECT_LE(tipRect.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LT(tipRect.right - tipRect.left, GetSystemMetrics(SM_CXSCREEN) * 3 / 4);
  };

  ClickAt(app_->NamePoint(0));
  HWND details = app_->Control(IDC_DETAILS_TEXT);
  ASSERT_TRUE(WaitFor([&] { return WindowText(details).find(L"格式：") != std::wstring::npos; }));
  const std::wstring firstLine = WindowText(details).substr(0, WindowText(details).find(L"\r\n"));
  ASSERT_GT(firstLine.size(), 2u);
  EXPECT_EQ(firstLine.back(), L'…') << Utf8(firstLine);
  EXPECT_EQ(Utf16(longName).rfind(firstLine.substr(0, firstLine.size() - 1), 0), 0u);
  EXPECT_NE(WindowText(details).find(L"\r\n\r\n格式：FLV"), std::wstring::npos);
  if (WriteScreenshots()) {
    app_->SaveScreenshot(ScreenshotPath(L"ui-long-name.png"));
  }
  auto nearLeftOf = [](HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    return POINT{rect.left + 20, rect.top + 6};
  };
  expectWholeTip(nearLeftOf(details), Utf16(longName));
  if (WriteScreenshots()) {
    app_->SaveScreenshot(ScreenshotPath(L"ui-long-name-tip.png"), GetDesktopWindow(), false);
  }
  // The list's tip for the same name stays on the screen as well.
  expectWholeTip(app_->NamePoint(0), Utf16(longName));
  expectWholeTip(nearLeftOf(app_->Control(kCachePathId)), cache.wstring());
  if (WriteScreenshots()) {
    app_->SaveScreenshot(ScreenshotPath(L"ui-path-tip.png"), GetDesktopWindow(), false);
  }
}

// The dots per inch Wine gives the programs it starts from now on, as the
// display settings would; restores 96 when it goes.
// At 96, 120 and 144 dots per inch the list shows 状态 and the media
// columns whole, inside its width, without scrolling sideways.
TEST_F(WindowTest, EveryColumnFitsTheListAtEachDpi) {
  RECT at96;
  GetWindowRect(app_->main(), &at96);
  app_.reset();
  for (DWORD dots : {96u, 120u, 144u}) {
    SCOPED_TRACE(dots);
    DotsPerInch setting(dots);
    app_ = std::make_unique<AppUnderTest>(BuildTreePath(ZORVA_UI_PATH).wstring());
    app_->WaitUntilActive();
    RECT window;
    GetWindowRect(app_->main(), &window);
    // The setting took: the window grew with it (its dialog units follow
    // the font, which grows in steps).
    const int width96 = at96.right - at96.left;
    EXPECT_GE(window.right - window.left, width96 + MulDiv(width96, dots - 96, 96) / 2);
    Open(SampleCachePath(), 5);
    HWND list = app_->Control(kListId);
    RECT client;
    GetClientRect(list, &client);
    int total = 0;
    for (int column = 0; column < 6; ++column) {
      total += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
    }
    EXPECT_LE(total, client.right - client.left);
    // No horizontal scroll bar.
    EXPECT_EQ(GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL, 0);
    // Each figure and status whole in its column.
    for (int row = 0; row < app_->RowCount(); ++row) {
      for (int column = 2; column < 6; ++column) {
        const std::wstring text = app_->RowText(row, column);
        if (text.empty()) continue;
        RemoteBuffer remote(app_->process(), (text.size() + 1) * sizeof(wchar_t));
        remote.Write(0, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        const int width = static_cast<int>(
            SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, remote.address()));
        EXPECT_LE(width + 12, SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0))
            << Utf8(text) << " in column " << column;
      }
    }
    if (WriteScreenshots()) {
      app_->SaveScreenshot(ScreenshotPath(
          (L"ui-list-" + std::to_wstring(dots) + L"dpi.png").c_str()));
    }
    app_.reset();
  }
}

TEST_F(WindowTest, ACachePathOnTheCommandLineIsOpenedAtStart) {
  app_.reset();
  app_ = std::make_unique<AppUnderTest>(BuildTreePath(ZORVA_UI_PATH).wstring(),
                                        L"\"" + SampleCachePath().wstring() + L"\"");
  ASSERT_TRUE(WaitFor([&] { return app_->RowCount() == 5; }));
  EXPECT_EQ(WindowText(app_->Control(kCachePathId)), SampleCachePath().wstring());
  EXPECT_EQ(app_->RowText(RowOf(2), 1), kChineseNameText + L".flv");
}

TEST_F(WindowTest, SavingOverExistingFilesAsksAndCanKeepBoth) {
  Open(SampleCachePath(), 5);
  TickWithMouse(RowOf(3));  // fourth.flv
  app_->ChooseSaveFolder(scratch_ / L"save");
  fs::path earlier = scratch_ / L"save" / L"fourth.flv";
  std::ofstream(earlier, std::ios::binary) << "an earlier file";

  // 取消 saves nothing and leaves the file alone.
  app_->ClickButton(kSaveFilesId);
  HWND question = WaitForDialog(L"文件已存在");
  ASSERT_NE(question, nullptr) << Utf8(DescribeWindows());
  HWND names = GetDlgItem(question, IDC_EXISTING_LIST);
  EXPECT_EQ(SendMessageW(names, LB_GETCOUNT, 0, 0), 1);
  app_->ClickButtonOf(question, IDCANCEL);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(question); }));
  EXPECT_TRUE(app_->NoMessageBox());
  EXPECT_EQ(FilesIn(scratch_ / L"save"), std::vector<std::string>{"fourth.flv"});

  // 保留两者: the title gets the next free number, the old file stays.
  app_->ClickButton(kSaveFilesId);
  question = WaitForDialog(L"文件已存在");
  ASSERT_NE(question, nullptr);
  app_->ClickButtonOf(question, IDC_KEEP_BOTH);
  EXPECT_EQ(app_->TakeMessageBox(),
            L"保存成功！\n\n保存目录中已有同名文件，新文件另加了编号：\nfourth (2).flv");
  EXPECT_EQ(FilesIn(scratch_ / L"save"),
            (std::vector<std::string>{"fourth (2).flv", "fourth.flv"}));
  EXPECT_TRUE(ReadWholeFile(earlier) == BytesOf("an earlier file"));
  EXPECT_EQ(fs::file_size(scratch_ / L"save" / L"fourth (2).flv"), kPayloadSize);

  // 替换: the file becomes the title.
  app_->ClickButton(kSaveFilesId);
  question = WaitForDialog(L"文件已存在");
  ASSERT_NE(question, nullptr);
  app_->ClickButtonOf(question, IDC_REPLACE);
  EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");
  EXPECT_EQ(fs::file_size(earlier), kPayloadSize);
}

// F1 inside a dialog of a save: its message belongs to that dialog, which
// goes on working, and the program still closes afterwards.
void PressF1In(HWND dialog) {
  SetForegroundWindow(dialog);
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == dialog; }))
      << Utf8(DescribeWindows());
  PressKey(VK_F1);
}

TEST_F(WindowTest, F1InTheExistingFilesQuestionReturnsToItAndEnterKeepsBoth) {
  Open(SampleCachePath(), 5);
  TickWithMouse(RowOf(3));  // fourth.flv
  app_->ChooseSaveFolder(scratch_ / L"save");
  fs::path earlier = scratch_ / L"save" / L"fourth.flv";
  std::ofstream(earlier, std::ios::binary) << "an earlier file";
  app_->ClickButton(kSaveFilesId);
  HWND question = WaitForDialog(L"文件已存在");
  ASSERT_NE(question, nullptr) << Utf8(DescribeWindows());

  PressF1In(question);
  EXPECT_EQ(app_->TakeMessageBox(question), L"启动帮助失败。");
  EXPECT_TRUE(IsWindowVisible(question));
  EXPECT_TRUE(IsWindowEnabled(question));
  EXPECT_FALSE(IsWindowEnabled(app_->main()));

  // Enter keeps the file that was there.
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == question; }));
  PressKey(VK_RETURN);
  EXPECT_EQ(app_->TakeMessageBox(),
            L"保存成功！\n\n保存目录中已有同名文件，新文件另加了编号：\nfourth (2).flv");
  EXPECT_TRUE(ReadWholeFile(earlier) == BytesOf("an earlier file"));
  EXPECT_EQ(fs::file_size(scratch_ / L"save" / L"fourth (2).flv"), kPayloadSize);

  app_->ClickButton(IDCANCEL);
  EXPECT_TRUE(app_->HasExited(kTimeout));
}

TEST_F(WindowTest, F1InTheSaveSummaryReturnsToIt) {
  fs::path cache = scratch_ / L"changing.pgf";
  SampleCache().WriteTo(cache);
  Open(cache, 5);
  TickWithMouse(RowOf(2));  // the Chinese title, soon gone from the index
  app_->ChooseSaveFolder(scratch_ / L"save");
  CacheFixture changed = SampleCache();
  changed.Slot(2, "X9", "mms://host.example/new.flv");
  changed.WriteTo(cache);
  app_->ClickButton(kSaveFilesId);
  HWND summary = WaitForSummary();
  ASSERT_NE(summary, nullptr);

  PressF1In(summary);
  EXPECT_EQ(app_->TakeMessageBox(summary), L"启动帮助失败。");
  EXPECT_TRUE(IsWindowVisible(summary));
  EXPECT_TRUE(IsWindowEnabled(summary));
  EXPECT_FALSE(IsWindowEnabled(app_->main()));
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == summary; }));
  PressKey(VK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(summary); }));

  PressKey(VK_ESCAPE);
  EXPECT_TRUE(app_->HasExited(kTimeout));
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

// The icon's group lists the 32 px image in 256 colours and the 16, 48
// and 256 px ones in full colour.
TEST(ProgramFile, CarriesTheIconInFourSizes) {
  std::wstring program = BuildTreePath(ZORVA_UI_PATH).wstring();
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(IDR_MAINFRAME),
                              MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* bytes =
      static_cast<const std::uint8_t*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(bytes, nullptr);
  // GRPICONDIR: reserved, type, count; then 14-byte entries that start
  // with width, height, colour count.
  int count = bytes[4] | bytes[5] << 8;
  std::vector<std::string> images;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes + 6 + 14 * i;
    int width = entry[0] == 0 ? 256 : entry[0];
    int bits = entry[6] | entry[7] << 8;
    images.push_back(std::to_string(width) + "x" + std::to_string(bits));
  }
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, (std::vector<std::string>{"16x32", "256x32", "32x8", "48x32"}));
  FreeLibrary(module);
}

TEST_F(WindowTest, TitlesTheIndexLostAreListedTickedAndSaved) {
  fs::path cache = scratch_ / L"lost.pgf";
  // "NEW" took over the slot of the complete title "LOST", whose pieces
  // 0, 1 and 3 are still there.
  CacheFixture()
      .Slot(0, "KEEP", "mms://host.example/keep.flv")
      .Slot(1, "NEW", "mms://host.example/new.flv")
      .Block(0, "KEEP", 0, test_support::kFlvStart)
      .Block(4, "LOST", 0, test_support::kRealMediaStart)
      .Block(2, "LOST", 1)
      .Block(6, "LOST", 3)
      .WriteTo(cache);
  Open(cache, 3);
  const int lost = 2;  // below the indexed titles
  EXPECT_EQ(NameColumn(),
            (std::vector<std::wstring>{L"new.flv", L"keep.flv", L"(无索引) LOST"}));
  EXPECT_EQ(app_->RowText(lost, 2), L"已完成");

  // Its pieces, in the details area when its row has the focus: 0 and 1
  // saved, 2 missing, 3 present but past the gap.
  ClickAt(app_->NamePoint(lost));
  HWND bar = app_->Control(IDC_PIECE_BAR);
  std::vector<LRESULT> marks;
  EXPECT_TRUE(WaitFor([&] {
    marks.clear();
    for (int i = 0; i < 4; ++i) marks.push_back(SendMessageW(bar, PBAR_GETMARK, i, 0));
    return marks == std::vector<LRESULT>{0, 0, 2, 1};
  })) << marks.size();
  EXPECT_EQ(WindowText(app_->Control(IDC_PIECE_NOTE)).find(L"片段 0–3，缺 1 个"), 0u)
      << Utf8(WindowText(app_->Control(IDC_PIECE_NOTE)));

  TickWithMouse(lost);
  app_->ChooseSaveFolder(scratch_ / L"save");
  app_->ClickButton(kSaveFilesId);
  // Its stream tells no length, but pieces follow its gap: it is told as
  // holding only the part before the gap.
  HWND summary = WaitForSummary();
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(WindowText(GetDlgItem(summary, IDC_SUMMARY_COUNTS)),
            L"保存成功！1 个文件中，部分保存 1 个：");
  EXPECT_EQ(SummaryRows(summary),
            (std::vector<std::wstring>{L"(无索引) LOST\t缺口前的部分（4.0 MB）"}));
  app_->ClickButtonOf(summary, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(summary); }));

  ASSERT_EQ(RunCli(scratch_, "extract --id LOST " + Quoted(cache) + " " +
                                 Quoted(scratch_ / L"cli")).exitCode,
            0);
  EXPECT_EQ(FilesIn(scratch_ / L"save"), std::vector<std::string>{"LOST.rm"});
  auto saved = ReadWholeFile(scratch_ / L"save" / L"LOST.rm");
  EXPECT_EQ(saved.size(), 2u * kPayloadSize);  // up to the missing piece 2
  EXPECT_TRUE(saved == ReadWholeFile(scratch_ / L"cli" / L"LOST.rm"));
}

}  // namespace
}  // namespace zorva::ui_test

int main(int argc, char** argv) {
  // The helper of the exclusive-use test: holds a file open with no
  // sharing until it is ended.
  if (argc == 3 && std::string(argv[1]) == "--hold-exclusively") {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) return 1;
    HANDLE file = CreateFileW(arguments[2], GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    Sleep(INFINITE);
    return 0;
  }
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
