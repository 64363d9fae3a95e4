// The window's half of the real-media save test (media_save_test.py): the
// script builds a cache of real clips and runs this test with
// ZORVA_UI_MEDIA_DIR naming its work folder, which holds
//   cache.pgf  the cache to open
//   rows.txt   the names the list must show, top row first, UTF-8
//   media.txt  per row, top first: the size, duration and saved columns'
//              texts, separated by tabs
//   save/      an empty folder to save into
//   trimmed/   another, for a save with "按媒体实际长度保存" ticked
//   large.pgf  500 titles of one piece each (make_sample_cache.py --large)
//   realmedia.pgf  a full cache of RealMedia titles, whole and partial
//   opening.txt    per line: one of those two caches, a tab, its rows
//   mp4.pgf    an H.264 FLV title and an flv1 one; mp4.txt: the rows the
//              summary must show after a save with the MP4 box ticked, top
//              first, name and text separated by a tab; mp4/: its folder
// The tests open the cache, tick every title with 全选, save into save/
// (and leave window.png beside it), then into trimmed/ with the check box
// ticked; the script then checks the bytes. They open the two large caches,
// one from the command line and one with 打开文件, and ask the window all
// the while whether it answers. Another save of mp4.pgf into mp4/ has the
// MP4 box ticked.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/ui/ui_driver.h"

namespace zorva::ui_test {
namespace {

namespace fs = std::filesystem;

using test_support::BuildTreePath;

std::wstring EnvironmentValue(const wchar_t* name) {
  DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) return {};
  std::wstring value(length, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), length));
  return value;
}

std::vector<std::wstring> LinesOf(const fs::path& file) {
  std::istringstream in(test_support::ReadText(file));
  std::vector<std::wstring> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(Utf16(line));
  }
  return lines;
}

constexpr int kTrimSaveId = 1013;

// The summary's rows as "name<TAB>text", top first.
std::vector<std::wstring> SummaryRows(const AppUnderTest& app, HWND summary) {
  HWND list = GetDlgItem(summary, IDC_SUMMARY_LIST);
  const int count =
      static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  constexpr std::size_t kChars = 512;
  std::vector<std::wstring> rows;
  for (int row = 0; row < count; ++row) {
    std::wstring line;
    for (int column = 0; column < 2; ++column) {
      RemoteBuffer remote(app.process(),
                          sizeof(LVITEMW) + kChars * sizeof(wchar_t));
      LVITEMW item = {};
      item.iSubItem = column;
      item.pszText = static_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
      item.cchTextMax = kChars;
      remote.Write(0, &item, sizeof(item));
      const LRESULT length =
          SendMessageW(list, LVM_GETITEMTEXTW, row, remote.address());
      std::wstring text(static_cast<std::size_t>(length), L'\0');
      remote.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
      line += (column > 0 ? L"\t" : L"") + text;
    }
    rows.push_back(line);
  }
  return rows;
}

TEST(RealMedia, SelectAllAndSaveWritesEveryTitle) {
  std::wstring work = EnvironmentValue(L"ZORVA_UI_MEDIA_DIR");
  if (work.empty()) {
    GTEST_SKIP() << "run by media_save_test.py, which sets ZORVA_UI_MEDIA_DIR";
  }
  const fs::path folder = BuildTreePath(work);
  const fs::path cache = folder / L"cache.pgf";
  const fs::path save = folder / L"save";
  const std::vector<std::wstring> names = LinesOf(folder / L"rows.txt");
  ASSERT_FALSE(names.empty()) << "rows.txt lists no titles";
  const int rows = static_cast<int>(names.size());

  auto app = std::make_unique<AppUnderTest>(BuildTreePath(Utf16(ZORVA_UI_PATH)).wstring());
  app->WaitUntilActive();
  app->OpenCache(cache);
  ASSERT_TRUE(WaitFor([&] { return app->RowCount() == rows; }))
      << "rows: " << app->RowCount();
  EXPECT_EQ(WindowText(app->Control(kCachePathId)), cache.wstring());
  for (int row = 0; row < rows; ++row) {
    EXPECT_EQ(app->RowText(row, 1), names[row]) << "row " << row;
    EXPECT_EQ(app->RowText(row, 2), L"已完成") << "row " << row;
  }

  app->ClickButton(kSelectAllId);
  ASSERT_TRUE(WaitFor([&] {
    return IsWindowVisible(app->Control(kClearAllId)) &&
           !IsWindowVisible(app->Control(kSelectAllId));
  }));
  for (int row = 0; row < rows; ++row) {
    EXPECT_TRUE(app->IsTicked(row)) << "row " << row;
  }
  EXPECT_TRUE(app->NoMessageBox());

  app->ChooseSaveFolder(save);
  EXPECT_EQ(WindowText(app->Control(kSavePathId)), save.wstring() + L"\\");
  app->SaveScreenshot(folder / L"window.png");

  app->ClickButton(kSaveFilesId);
  EXPECT_EQ(app->TakeMessageBox(), L"保存成功！");
}

TEST(RealMedia, MediaColumnsAndTrimmedSave) {
  std::wstring work = EnvironmentValue(L"ZORVA_UI_MEDIA_DIR");
  if (work.empty()) {
    GTEST_SKIP() << "run by media_save_test.py, which sets ZORVA_UI_MEDIA_DIR";
  }
  const fs::path folder = BuildTreePath(work);
  const std::vector<std::wstring> media = LinesOf(folder / L"media.txt");
  ASSERT_FALSE(media.empty()) << "media.txt lists no titles";
  const int rows = static_cast<int>(media.size());

  auto app = std::make_unique<AppUnderTest>(BuildTreePath(Utf16(ZORVA_UI_PATH)).wstring());
  app->WaitUntilActive();
  // Off by default: a save gives the whole pieces unless asked.
  EXPECT_EQ(SendMessageW(app->Control(kTrimSaveId), BM_GETCHECK, 0, 0),
            BST_UNCHECKED);
  EXPECT_EQ(WindowText(app->Control(kTrimSaveId)), L"按媒体实际长度保存");
  app->OpenCache(folder / L"cache.pgf");
  ASSERT_TRUE(WaitFor([&] { return app->RowCount() == rows; }))
      << "rows: " << app->RowCount();
  for (int row = 0; row < rows; ++row) {
    EXPECT_EQ(app->RowText(row, 2), L"已完成") << "row " << row;
    EXPECT_EQ(app->RowText(row, 3) + L"\t" + app->RowText(row, 4) + L"\t" +
                  app->RowText(row, 5),
              media[row])
        << "row " << row;
  }

  app->ClickButton(kSelectAllId);
  ASSERT_TRUE(WaitFor([&] { return app->IsTicked(rows - 1); }));
  app->ChooseSaveFolder(folder / L"trimmed");
  app->ClickButton(kTrimSaveId);
  ASSERT_TRUE(WaitFor([&] {
    return SendMessageW(app->Control(kTrimSaveId), BM_GETCHECK, 0, 0) ==
           BST_CHECKED;
  }));
  app->ClickButton(kSaveFilesId);
  EXPECT_EQ(app->TakeMessageBox(), L"保存成功！");
  // Kept for the next save while the program runs.
  EXPECT_EQ(SendMessageW(app->Control(kTrimSaveId), BM_GETCHECK, 0, 0),
            BST_CHECKED);
}

// With the MP4 box ticked the H.264 title is written as MP4 and the flv1
// one kept as FLV; the script compares the files with `extract --to mp4`.
TEST(RealMedia, Mp4BoxSavesH264TitlesAsMp4AndKeepsTheOthers) {
  std::wstring work = EnvironmentValue(L"ZORVA_UI_MEDIA_DIR");
  if (work.empty()) {
    GTEST_SKIP() << "run by media_save_test.py, which sets ZORVA_UI_MEDIA_DIR";
  }
  const fs::path folder = BuildTreePath(work);
  const std::vector<std::wstring> expected = LinesOf(folder / L"mp4.txt");
  ASSERT_FALSE(expected.empty()) << "mp4.txt lists no rows";

  auto app = std::make_unique<AppUnderTest>(BuildTreePath(Utf16(ZORVA_UI_PATH)).wstring());
  app->WaitUntilActive();
  HWND mp4 = app->Control(IDC_SAVE_AS_MP4);
  ASSERT_NE(mp4, nullptr);
  EXPECT_EQ(WindowText(mp4), L"保存为 MP4（H.264 视频的 FLV）");
  // Off by default, and reached by Tab right after the other two boxes.
  EXPECT_EQ(SendMessageW(mp4, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(GetNextDlgTabItem(app->main(), app->Control(IDC_JOIN_GAPS), FALSE),
            mp4);
  app->OpenCache(folder / L"mp4.pgf");
  const int rows = static_cast<int>(expected.size());
  ASSERT_TRUE(WaitFor([&] { return app->RowCount() == rows; }))
      << "rows: " << app->RowCount();

  app->ClickButton(kSelectAllId);
  ASSERT_TRUE(WaitFor([&] { return app->IsTicked(rows - 1); }));
  app->ChooseSaveFolder(folder / L"mp4");
  app->ClickButton(IDC_SAVE_AS_MP4);
  ASSERT_TRUE(WaitFor(
      [&] { return SendMessageW(mp4, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
  app->ClickButton(kSaveFilesId);

  // Every title written whole, each listed with what its file became.
  HWND summary = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (HWND window : app->OwnedWindows(L"#32770")) {
      if (WindowText(window) == L"保存结果") summary = window;
    }
    return summary != nullptr;
  })) << Utf8(DescribeWindows());
  EXPECT_EQ(WindowText(GetDlgItem(summary, IDC_SUMMARY_COUNTS)),
            L"保存成功！" + std::to_wstring(rows) + L" 个文件中，完整保存 " +
                std::to_wstring(rows) + L" 个：");
  EXPECT_EQ(SummaryRows(*app, summary), expected);
  wchar_t shots[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"ZORVA_UI_SCREENSHOTS", shots, MAX_PATH) > 0) {
    app->SaveScreenshot(BuildTreePath(shots) / L"ui-save-summary-mp4.png",
                        summary);
  }
  app->ClickButtonOf(summary, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(summary); }));
  // Kept for the next save while the program runs.
  EXPECT_EQ(SendMessageW(mp4, BM_GETCHECK, 0, 0), BST_CHECKED);
}

// The window answers every message within 0.5 s while it lists a large
// cache and reads the media facts of its titles (every piece of a partial
// RealMedia title), and the list is complete when the fill ends.
TEST(RealMedia, OpeningLargeCachesKeepsTheWindowAnswering) {
  std::wstring work = EnvironmentValue(L"ZORVA_UI_MEDIA_DIR");
  if (work.empty()) {
    GTEST_SKIP() << "run by media_save_test.py, which sets ZORVA_UI_MEDIA_DIR";
  }
  const fs::path folder = BuildTreePath(work);
  const std::vector<std::wstring> lines = LinesOf(folder / L"opening.txt");
  ASSERT_FALSE(lines.empty()) << "opening.txt lists no cache";
  bool fromCommandLine = true;
  for (const std::wstring& line : lines) {
    const std::size_t tab = line.find(L'\t');
    ASSERT_NE(tab, std::wstring::npos) << Utf8(line);
    const fs::path cache = folder / line.substr(0, tab);
    const int rows = std::stoi(line.substr(tab + 1));
    SCOPED_TRACE(Utf8(cache.wstring()) +
                 (fromCommandLine ? " from the command line" : " with 打开文件"));

    const std::wstring program = BuildTreePath(Utf16(ZORVA_UI_PATH)).wstring();
    auto app = fromCommandLine
                   ? std::make_unique<AppUnderTest>(
                         program, L"\"" + cache.wstring() + L"\"")
                   : std::make_unique<AppUnderTest>(program);
    if (!fromCommandLine) {
      app->WaitUntilActive();
      app->OpenCache(cache);
    }
    // The top row's facts are read last.
    const AnswerPoll poll = PollAnswers(
        app->main(),
        [&] {
          return app->RowCount() == rows &&
                 IsWindowEnabled(app->Control(kListId)) &&
                 !app->RowText(0, 3).empty();
        },
        Milliseconds(500), Milliseconds(180000));
    EXPECT_TRUE(poll.answered)
        << "the window did not answer within 0.5 s (poll " << poll.polls
        << ")";
    ASSERT_TRUE(poll.done) << "rows: " << app->RowCount();
    std::printf("%s: %d polls, slowest answer %d ms\n",
                Utf8(cache.filename().wstring()).c_str(), poll.polls,
                static_cast<int>(poll.slowest.count()));
    for (int row = 0; row < rows; ++row) {
      EXPECT_EQ(app->RowText(row, 2), L"已完成") << "row " << row;
      EXPECT_FALSE(app->RowText(row, 5).empty()) << "row " << row;
    }
    EXPECT_TRUE(app->NoMessageBox());
    fromCommandLine = false;
  }
}

}  // namespace
}  // namespace zorva::ui_test
