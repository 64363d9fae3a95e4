// The details area beside the list, the keyboard's way into the list, the
// menus during a save, and the small confusions around them; driven through
// the real program under Wine (see ui_driver.h).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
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
using test_support::Bytes;
using test_support::CacheFixture;

namespace fs = std::filesystem;

// A long FLV title of 300 pieces, built sparsely: the stream's bytes are
// zeros but for the FLV header, onMetaData and each tag's header, its first
// data byte and its PreviousTagSize. Tags of 1 MiB, one second apart.
constexpr std::uint32_t kLongPieces = 300;
constexpr std::uint32_t kMissingPiece = 250;
// Present, but emptied: no tag can be found in them, so a join steps over
// them and resumes in the piece after.
constexpr std::uint32_t kEmptiedPieces[] = {251, 252};
constexpr std::uint32_t kTagDataSize = 0x100000;
constexpr std::uint32_t kTags = 599;

void PutBigEndian(Bytes& b, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    b.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

void PutDouble(Bytes& b, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutBigEndian(b, bits, 8);
}

// The stream's non-zero bytes by offset: `tags` tags of 1 MiB. A live
// stream's metadata says a duration of 0 and no file size.
std::map<std::uint64_t, Bytes> LongFlvStream(std::uint32_t tags = kTags,
                                             bool live = false) {
  std::map<std::uint64_t, Bytes> stream;
  Bytes head = {'F', 'L', 'V', 1, 1};
  PutBigEndian(head, 9, 4);
  PutBigEndian(head, 0, 4);
  Bytes meta = {0x02, 0, 10};
  for (char c : std::string("onMetaData")) meta.push_back(static_cast<unsigned char>(c));
  meta.push_back(0x08);
  PutBigEndian(meta, live ? 1 : 2, 4);
  std::size_t fileSizeAt = 0;
  for (const char* key : {"duration", "filesize"}) {
    if (live && std::string(key) == "filesize") continue;
    PutBigEndian(meta, std::strlen(key), 2);
    for (const char* c = key; *c; ++c) meta.push_back(static_cast<unsigned char>(*c));
    meta.push_back(0x00);
    if (std::string(key) == "duration") {
      PutDouble(meta, live ? 0.0 : tags * 1.0);
    } else {
      fileSizeAt = meta.size();
      PutDouble(meta, 0);
    }
  }
  PutBigEndian(meta, 0, 2);
  meta.push_back(0x09);
  const std::size_t metaStart = head.size();
  head.push_back(18);
  PutBigEndian(head, meta.size(), 3);
  PutBigEndian(head, 0, 4);
  PutBigEndian(head, 0, 3);
  head.insert(head.end(), meta.begin(), meta.end());
  PutBigEndian(head, meta.size() + 11, 4);
  fileSizeAt += metaStart + 11;

  std::uint64_t at = head.size();
  for (std::uint32_t tag = 0; tag < tags; ++tag) {
    Bytes header = {9};
    PutBigEndian(header, kTagDataSize, 3);
    const std::uint32_t ms = tag * 1000;
    PutBigEndian(header, ms & 0xFFFFFF, 3);
    header.push_back(static_cast<unsigned char>(ms >> 24));
    PutBigEndian(header, 0, 3);
    header.push_back(0x17);  // a keyframe
    stream[at] = header;
    Bytes previous;
    PutBigEndian(previous, kTagDataSize + 11, 4);
    stream[at + 11 + kTagDataSize] = previous;
    at += 11 + kTagDataSize + 4;
  }
  if (!live) {
    Bytes size;
    PutDouble(size, static_cast<double>(at));
    std::copy(size.begin(), size.end(), head.begin() + fileSizeAt);
  }
  stream[0] = head;
  return stream;
}

void PutBlockHeader(CacheFixture& cache, std::uint32_t block,
                    const std::string& id, std::uint32_t piece) {
  Bytes header(kBlockHeaderReadSize, 0);
  std::copy(id.begin(), id.end(), header.begin() + kBlockIdOffset);
  header[kPieceNumberOffset] = static_cast<unsigned char>(piece & 0xFF);
  header[kPieceNumberOffset + 1] = static_cast<unsigned char>(piece >> 8);
  cache.Put(test_support::BlockOffset(block), header);
}

// Slot 0: the long title "long.flv", piece k at block k, piece 250 lost and
// pieces 251 and 252 emptied. Slot 1: "short.flv", one piece. With other
// arguments: `pieces` pieces of `tags` tags, `missing` lost, none emptied.
CacheFixture LongTitleCache(std::uint32_t pieces = kLongPieces,
                            std::uint32_t tags = kTags,
                            std::uint32_t missing = kMissingPiece,
                            bool live = false) {
  const bool emptied = pieces == kLongPieces;
  CacheFixture cache;
  cache.Slot(0, "LONG", "mms://host.example/long.flv")
      .Slot(1, "SHORT", "mms://host.example/short.flv")
      .Block(emptied ? 400 : pieces + 2, "SHORT", 0, test_support::kFlvStart);
  auto kept = [&](std::uint32_t piece) {
    return piece != missing &&
           (!emptied ||
            std::find(std::begin(kEmptiedPieces), std::end(kEmptiedPieces), piece) ==
                std::end(kEmptiedPieces));
  };
  for (std::uint32_t piece = 0; piece < pieces; ++piece) {
    if (piece != missing) PutBlockHeader(cache, piece, "LONG", piece);
  }
  for (const auto& [offset, bytes] : LongFlvStream(tags, live)) {
    // Split at piece ends: each part goes into its piece's payload.
    std::uint64_t done = 0;
    while (done < bytes.size()) {
      const std::uint64_t at = offset + done;
      const auto piece = static_cast<std::uint32_t>(at / kPayloadSize);
      const std::uint64_t inPiece = at % kPayloadSize;
      const std::uint64_t part =
          std::min<std::uint64_t>(bytes.size() - done, kPayloadSize - inPiece);
      if (kept(piece)) {
        cache.Put(test_support::BlockOffset(piece) + kBlockHeaderSize + inPiece,
                  Bytes(bytes.begin() + done, bytes.begin() + done + part));
      }
      done += part;
    }
  }
  return cache;
}

class DetailsTest : public ::testing::Test {
 protected:
  static fs::path ScratchRoot() { return BuildTreePath(ZORVA_UI_SCRATCH); }

  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = ScratchRoot() / (std::string("details-") + test->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / L"save");
    app_ = std::make_unique<AppUnderTest>(BuildTreePath(ZORVA_UI_PATH).wstring());
    app_->WaitUntilActive();
  }

  void TearDown() override {
    app_.reset();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  void Open(const fs::path& cache, int rows) {
    app_->OpenCache(cache);
    ASSERT_TRUE(WaitFor([&] { return app_->RowCount() == rows; }))
        << "rows: " << app_->RowCount();
  }

  std::wstring Details() const { return WindowText(app_->Control(IDC_DETAILS_TEXT)); }
  std::wstring Note() const { return WindowText(app_->Control(IDC_PIECE_NOTE)); }
  HWND Bar() const { return app_->Control(IDC_PIECE_BAR); }
  int Marks() const { return static_cast<int>(SendMessageW(Bar(), PBAR_GETCOUNT, 0, 0)); }
  int Mark(int index) const {
    return static_cast<int>(SendMessageW(Bar(), PBAR_GETMARK, index, 0));
  }
  bool Shown(int id) const { return IsWindowVisible(app_->Control(id)) != FALSE; }

  std::wstring ListText(HWND list, int row, int column) const {
    constexpr std::size_t kChars = 512;
    RemoteBuffer remote(app_->process(), sizeof(LVITEMW) + kChars * sizeof(wchar_t));
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = static_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
    item.cchTextMax = kChars;
    remote.Write(0, &item, sizeof(item));
    LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, row, remote.address());
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    remote.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
    return text;
  }

  // The width of `text` in the list's font, asked of the list itself.
  int StringWidth(HWND list, const std::wstring& text) const {
    RemoteBuffer remote(app_->process(), (text.size() + 1) * sizeof(wchar_t));
    remote.Write(0, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, remote.address()));
  }

  // Pictures for the README, when ZORVA_UI_SCREENSHOTS names a folder.
  void SaveScreenshotFor(const wchar_t* name, HWND window) const {
    wchar_t folder[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"ZORVA_UI_SCREENSHOTS", folder, MAX_PATH) == 0) return;
    std::wstring path = folder;
    if (!path.empty() && path[0] == L'/') path = BuildTreePath(Utf8(path)).wstring();
    app_->SaveScreenshot(fs::path(path) / name, window);
  }

  fs::path scratch_;
  std::unique_ptr<AppUnderTest> app_;
};

COLORREF ColourOfMark(int mark) {
  switch (static_cast<PieceMark>(mark)) {
    case PieceMark::kPresent: return kPresentColour;
    case PieceMark::kSkipped: return kSkippedColour;
    case PieceMark::kMissing: return kMissingColour;
  }
  return 0;
}

TEST_F(DetailsTest, ShowsTheFocusedTitlesFactsAndPieceBar) {
  const fs::path cache = scratch_ / L"long.pgf";
  LongTitleCache().WriteTo(cache);
  Open(cache, 2);  // short.flv on top, long.flv below
  EXPECT_EQ(Details(), L"");
  EXPECT_EQ(Marks(), 0);

  ClickAt(app_->NamePoint(1));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"long.flv", 0) == 0; }))
      << Utf8(Details());
  const std::wstring details = Details();
  for (const wchar_t* line :
       {L"格式：FLV\r\n", L"时长：9:59（599.0 秒）\r\n",
        L"片段：已有 299 个，需要 300 个\r\n", L"直接保存：500.0 MB，约 ",
        L"按实际长度：", L"跳过缺失的片段：", L"（跨过 1 处，少 3 个片段）"}) {
    EXPECT_NE(details.find(line), std::wstring::npos)
        << Utf8(line) << " not in:\n" << Utf8(details);
  }
  EXPECT_EQ(Note(), L"片段 0–299，缺 1 个，首个缺失：250");

  // One mark per piece: present, missing at 250, skipped where the join
  // found no tag, present again after.
  ASSERT_EQ(Marks(), 300);
  const int present = static_cast<int>(PieceMark::kPresent);
  for (int piece : {0, 1, 249, 253, 299}) EXPECT_EQ(Mark(piece), present) << piece;
  EXPECT_EQ(Mark(250), static_cast<int>(PieceMark::kMissing));
  EXPECT_EQ(Mark(251), static_cast<int>(PieceMark::kSkipped));
  EXPECT_EQ(Mark(252), static_cast<int>(PieceMark::kSkipped));

  // The screen: each pixel column of the bar in the colour of the worst
  // mark it holds, the missing piece's column red.
  RECT rect;
  GetWindowRect(Bar(), &rect);
  const int width = rect.right - rect.left;
  const int barHeight = static_cast<int>(SendMessageW(Bar(), PBAR_GETBARHEIGHT, 0, 0));
  ASSERT_GT(width, 100);
  ASSERT_GT(barHeight, 3);
  app_->SaveScreenshot(scratch_ / L"window.png");
  const std::vector<std::uint8_t> picture = CaptureRgb(rect);
  auto pixel = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return RGB(picture[at], picture[at + 1], picture[at + 2]);
  };
  int missingColumns = 0;
  int skippedColumns = 0;
  for (int x = 0; x < width; ++x) {
    std::size_t first = 0;
    std::size_t last = 0;
    MarksInColumn(x, width, 300, &first, &last);
    int worst = 0;
    for (std::size_t i = first; i < last; ++i) worst = std::max(worst, Mark(static_cast<int>(i)));
    // A column shows the worst of its marks, or the red of a missing piece
    // widened so it can be seen.
    const int drawn = static_cast<int>(SendMessageW(Bar(), PBAR_GETMARKATX, x, 0));
    ASSERT_EQ(pixel(x, barHeight / 2), ColourOfMark(drawn)) << "column " << x;
    EXPECT_TRUE(drawn == worst || drawn == static_cast<int>(PieceMark::kMissing))
        << "column " << x;
    if (first <= kMissingPiece && kMissingPiece < last) {
      EXPECT_EQ(pixel(x, barHeight / 2), kMissingColour);
    }
    missingColumns += ColourOfMark(drawn) == kMissingColour;
    skippedColumns += ColourOfMark(drawn) == kSkippedColour;
  }
  // One missing piece: a few columns of red, not one, and not many.
  EXPECT_GE(missingColumns, 3);
  EXPECT_LE(missingColumns, 8);
  EXPECT_GE(skippedColumns, 1);
  SaveScreenshotFor(L"ui-details.png", nullptr);

  // The arrow keys move the focus, and the details follow.
  PressKey(VK_UP);
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"short.flv", 0) == 0; }))
      << Utf8(Details());
  EXPECT_EQ(Marks(), 1);
  PressKey(VK_DOWN);
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"long.flv", 0) == 0; }))
      << Utf8(Details());
  EXPECT_EQ(Marks(), 300);

  // Reopening empties the list: no row has the focus, the area is empty.
  Open(cache, 2);
  EXPECT_TRUE(WaitFor([&] { return Details().empty() && Marks() == 0; }));
  EXPECT_EQ(Note(), L"");
}

// The last of 500 pieces lost: where a piece is narrower than a pixel, its
// red still shows several columns wide at the bar's end, and the whole
// pointer under it.
TEST_F(DetailsTest, ALastMissingPieceOfManyShowsWithItsWholePointer) {
  constexpr std::uint32_t kPieces = 500;
  const fs::path cache = scratch_ / L"five hundred.pgf";
  LongTitleCache(kPieces, 999, kPieces - 1).WriteTo(cache);
  Open(cache, 2);
  ClickAt(app_->NamePoint(1));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"long.flv", 0) == 0; }))
      << Utf8(Details());
  ASSERT_TRUE(WaitFor([&] { return Marks() == static_cast<int>(kPieces); }));
  EXPECT_EQ(Mark(kPieces - 1), static_cast<int>(PieceMark::kMissing));
  EXPECT_EQ(Note(), L"片段 0–499，缺 1 个，首个缺失：499");

  RECT rect;
  GetWindowRect(Bar(), &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const int barHeight = static_cast<int>(SendMessageW(Bar(), PBAR_GETBARHEIGHT, 0, 0));
  app_->SaveScreenshot(scratch_ / L"window.png");
  const std::vector<std::uint8_t> picture = CaptureRgb(rect);
  auto pixel = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return RGB(picture[at], picture[at + 1], picture[at + 2]);
  };
  int redColumns = 0;
  for (int x = 0; x < width; ++x) redColumns += pixel(x, barHeight / 2) == kMissingColour;
  EXPECT_GE(redColumns, 3);
  EXPECT_LE(redColumns, 8);
  EXPECT_EQ(pixel(width - 1, barHeight / 2), kMissingColour);

  // The pointer: a triangle whose tip is its first row of red; its widest
  // row reaches as far right of the tip as left, so none of it is cut off.
  int tip = -1;
  int widestLeft = -1;
  int widestRight = -1;
  for (int y = barHeight + 1; y < std::min(height, barHeight + 16); ++y) {
    int left = -1;
    int right = -1;
    for (int x = 0; x < width; ++x) {
      if (pixel(x, y) != kMissingColour) continue;
      if (left < 0) left = x;
      right = x;
    }
    if (left < 0) continue;
    if (tip < 0) tip = (left + right) / 2;
    if (right - left > widestRight - widestLeft) {
      widestLeft = left;
      widestRight = right;
    }
  }
  ASSERT_GE(tip, 0) << "no pointer under the bar";
  EXPECT_GE(widestRight - widestLeft + 1, 5);
  EXPECT_NEAR(widestRight - tip, tip - widestLeft, 1);
  EXPECT_GT(tip, width * 9 / 10);
  SaveScreenshotFor(L"ui-details-last-piece.png", nullptr);
}

// A live stream (no length in its header) with a gap: partial, as the
// command line says; the list and the details agree on what lies before
// the gap, and the details say how much the cache holds.
TEST_F(DetailsTest, ALiveTitleWithAGapReadsTheSameInTheListTheDetailsAndTheCli) {
  const fs::path cache = scratch_ / L"live with gap.pgf";
  LongTitleCache(5, 9, 2, /*live=*/true).WriteTo(cache);
  const test_support::ToolRun cli =
      test_support::RunCli(scratch_, "list --json " + test_support::Quoted(cache));
  ASSERT_EQ(cli.exitCode, 0) << cli.err;
  EXPECT_NE(cli.out.find("\"live\": true"), std::string::npos) << cli.out;
  EXPECT_NE(cli.out.find("\"state\": \"partial\""), std::string::npos) << cli.out;

  Open(cache, 2);
  ASSERT_EQ(app_->RowText(1, 1), L"long.flv");
  EXPECT_EQ(app_->RowText(1, 5), L"缺口前");
  const std::wstring duration = app_->RowText(1, 4);
  EXPECT_FALSE(duration.empty());
  const std::wstring size = app_->RowText(1, 3);
  ClickAt(app_->NamePoint(1));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"long.flv", 0) == 0; }))
      << Utf8(Details());
  const std::wstring details = Details();
  EXPECT_NE(details.find(L"实际大小：未知（缺口前 " + size + L" MB，缓存中有 8.0 MB）"),
            std::wstring::npos) << Utf8(details);
  EXPECT_NE(details.find(L"时长：未知（直播流，缺口前 " + duration + L"）"),
            std::wstring::npos) << Utf8(details);
  SaveScreenshotFor(L"ui-details-live-gap.png", nullptr);
}

// The sample's rows from the top: an incomplete title, then two complete
// ones.
CacheFixture ThreeTitleCache() {
  CacheFixture cache;
  cache.Slot(0, "C1", "mms://host.example/third.flv")
      .Slot(1, "B1", "mms://host.example/second.flv")
      .Slot(2, "A1", "mms://host.example/first.rm")
      .Block(0, "C1", 0, test_support::kFlvStart)
      .Block(1, "B1", 0, test_support::kFlvStart)
      .Block(2, "A1", 1);
  return cache;
}

TEST_F(DetailsTest, TabIntoTheListThenSpaceTicksTheFirstCompleteRow) {
  const fs::path cache = scratch_ / L"three.pgf";
  ThreeTitleCache().WriteTo(cache);
  Open(cache, 3);
  ASSERT_EQ(app_->RowText(0, 2), L"未完成");
  for (int row = 0; row < 3; ++row) EXPECT_EQ(app_->RowState(row, LVIS_FOCUSED), 0u);

  // 全选 comes just before the list in the tab order.
  PostMessageW(app_->main(), WM_NEXTDLGCTL,
               reinterpret_cast<WPARAM>(app_->Control(IDC_SELECT_ALL)), TRUE);
  std::this_thread::sleep_for(Milliseconds(300));
  PressKey(VK_TAB);
  ASSERT_TRUE(WaitFor([&] { return app_->RowState(1, LVIS_FOCUSED) != 0; }));
  EXPECT_EQ(app_->RowState(1, LVIS_SELECTED), 0u);
  EXPECT_TRUE(WaitFor([&] { return Details().rfind(L"second.flv", 0) == 0; }));
  PressKey(VK_SPACE);
  EXPECT_TRUE(WaitFor([&] { return app_->IsTicked(1); }));
  EXPECT_TRUE(app_->NoMessageBox());
  EXPECT_FALSE(app_->IsTicked(0));
  EXPECT_FALSE(app_->IsTicked(2));

  // An incomplete title: what the cache holds of it, and why it cannot be
  // saved.
  ClickAt(app_->NamePoint(0));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"first.rm", 0) == 0; }))
      << Utf8(Details());
  EXPECT_NE(Details().find(L"状态：未完成（缓存中没有它的第一个片段，不能保存）"),
            std::wstring::npos);
  // Its bar starts at the missing first piece, in red.
  ASSERT_EQ(Marks(), 2);
  EXPECT_EQ(Mark(0), static_cast<int>(PieceMark::kMissing));
  EXPECT_EQ(Mark(1), static_cast<int>(PieceMark::kPresent));
  EXPECT_EQ(Note(), L"片段 0–1（缺少第一个片段）");
  EXPECT_EQ(SendMessageW(Bar(), PBAR_GETMARKATX, 0, 0),
            static_cast<int>(PieceMark::kMissing));
}

TEST_F(DetailsTest, SelectAllShowsAgainAfterReopening) {
  const fs::path cache = scratch_ / L"three.pgf";
  ThreeTitleCache().WriteTo(cache);
  Open(cache, 3);
  app_->ClickButton(IDC_SELECT_ALL);
  ASSERT_TRUE(WaitFor([&] { return Shown(IDC_CLEAR_ALL) && !Shown(IDC_SELECT_ALL); }));
  Open(cache, 3);
  EXPECT_TRUE(WaitFor([&] { return Shown(IDC_SELECT_ALL) && !Shown(IDC_CLEAR_ALL); }));
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(app_->IsTicked(row));
  // One click ticks again.
  app_->ClickButton(IDC_SELECT_ALL);
  EXPECT_TRUE(WaitFor([&] { return app_->IsTicked(1) && app_->IsTicked(2); }));
}

// The folder the folder browser shows selected once it settles (at
// `expected`, or after 3 s); closes it with 取消.
std::wstring BrowserStart(const AppUnderTest& app, const std::wstring& expected) {
  std::vector<HWND> before = app.OwnedWindows(L"#32770");
  app.ClickButton(IDC_SAVE_FOLDER);
  HWND browser = app.WaitForOwnedWindow(L"#32770", app.main(), before);
  HWND tree = nullptr;
  HTREEITEM item = nullptr;
  WaitFor([&] {
    tree = FindDescendant(browser, WC_TREEVIEWW);
    item = tree == nullptr ? nullptr
                           : reinterpret_cast<HTREEITEM>(SendMessageW(
                                 tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    return item != nullptr;
  });
  // The selection may still move to the start folder.
  std::wstring selected;
  WaitFor(
      [&] {
        item = reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        selected = item == nullptr ? L"" : app.TreeItemText(tree, item);
        return selected == expected;
      },
      Milliseconds(3000));
  app.ClickButtonOf(browser, IDCANCEL);
  WaitFor([&] { return !IsWindow(browser); });
  return selected;
}

TEST_F(DetailsTest, FolderBrowserStartsAtTheCacheFolderOfACommandLineCache) {
  fs::create_directories(scratch_ / L"caches here");
  const fs::path cache = scratch_ / L"caches here" / L"three.pgf";
  ThreeTitleCache().WriteTo(cache);
  for (const std::wstring& argument :
       {L"\"" + cache.wstring() + L"\"",
        L"\"" + fs::path(cache).generic_wstring() + L"\""}) {
    app_.reset();
    app_ = std::make_unique<AppUnderTest>(BuildTreePath(ZORVA_UI_PATH).wstring(),
                                          argument);
    ASSERT_TRUE(WaitFor([&] { return app_->RowCount() == 3; })) << Utf8(argument);
    EXPECT_EQ(BrowserStart(*app_, L"caches here"), L"caches here") << Utf8(argument);
  }
}

TEST_F(DetailsTest, SummaryCountsGroupsThatAddUpAndShowsWholeTexts) {
  CacheFixture fixture = LongTitleCache();
  // A title whose file cannot be created: a folder of its name is there.
  fixture.Slot(2, "BAD", "mms://host.example/taken.flv")
      .Block(401, "BAD", 0, test_support::kFlvStart)
      .Slot(3, "FINE", "mms://host.example/fine.flv")
      .Block(402, "FINE", 0, test_support::kFlvStart);
  const fs::path cache = scratch_ / L"summary.pgf";
  fixture.WriteTo(cache);
  fs::create_directories(scratch_ / L"save" / L"taken.flv");
  Open(cache, 4);
  app_->ClickButton(IDC_SELECT_ALL);
  ASSERT_TRUE(WaitFor([&] { return app_->IsTicked(0) && app_->IsTicked(3); }));
  app_->ClickButton(IDC_JOIN_GAPS);
  app_->ChooseSaveFolder(scratch_ / L"save");
  app_->ClickButton(IDC_SAVE_FILES);
  HWND summary = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (HWND window : app_->OwnedWindows(L"#32770")) {
      if (WindowText(window) == L"保存结果") summary = window;
    }
    return summary != nullptr;
  }, Milliseconds(120000))) << Utf8(DescribeWindows());
  // fine.flv and short.flv whole, long.flv joined, taken.flv failed.
  EXPECT_EQ(WindowText(GetDlgItem(summary, IDC_SUMMARY_COUNTS)),
            L"4 个文件中，完整保存 2 个，部分保存 1 个（其中 1 个跳过了缺失的片段），"
            L"1 个未能保存：");
  HWND list = GetDlgItem(summary, IDC_SUMMARY_LIST);
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  ASSERT_EQ(rows, 3);
  EXPECT_EQ(ListText(list, 0, 0), L"taken.flv");
  EXPECT_EQ(ListText(list, 0, 1), L"无法创建文件");
  // The joined title: the seconds held and lost, then its gap.
  EXPECT_EQ(ListText(list, 1, 0), L"long.flv");
  EXPECT_EQ(ListText(list, 1, 1).rfind(L"已保存 ", 0), 0u) << Utf8(ListText(list, 1, 1));
  EXPECT_EQ(ListText(list, 2, 0), L"long.flv");
  EXPECT_EQ(ListText(list, 2, 1).rfind(L"跳过片段 250，缺失约 ", 0), 0u)
      << Utf8(ListText(list, 2, 1));
  EXPECT_NE(ListText(list, 2, 1).find(L"，缺失约 "), std::wstring::npos);
  // Every text fits its column (the list scrolls sideways when needed).
  for (int column = 0; column < 2; ++column) {
    const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
    for (int row = 0; row < rows; ++row) {
      EXPECT_GE(width, StringWidth(list, ListText(list, row, column)) + 6)
          << "row " << row << ", column " << column;
    }
  }
  SaveScreenshotFor(L"ui-summary-joined.png", summary);
  app_->ClickButtonOf(summary, IDOK);
}

// Two titles of 200 header-only pieces each: 800 MiB to save, long enough
// to look at the window during the save.
CacheFixture BigCache() {
  CacheFixture cache;
  for (std::uint32_t title = 0; title < 2; ++title) {
    const std::string id = "BIG" + std::to_string(title);
    cache.Slot(title, id, "mms://host.example/" + id + ".flv");
    for (std::uint32_t piece = 0; piece < 200; ++piece) {
      PutBlockHeader(cache, title * 200 + piece, id, piece);
    }
    cache.Put(test_support::BlockOffset(title * 200) + kBlockHeaderSize, test_support::kFlvStart);
  }
  return cache;
}

TEST_F(DetailsTest, MenusWaitWhileASaveRuns) {
  const fs::path cache = scratch_ / L"big.pgf";
  BigCache().WriteTo(cache);
  auto aboutBoxes = [&] {
    int count = 0;
    for (HWND window : app_->OwnedWindows(L"#32770")) {
      count += WindowText(window) == L"关于 ZorvaCacheParser";
    }
    return count;
  };
  auto progress = [&] {
    return static_cast<int>(
        SendMessageW(app_->Control(IDC_SAVE_PROGRESS), PBM_GETPOS, 0, 0));
  };
  Open(cache, 2);
  app_->ClickButton(IDC_SELECT_ALL);
  ASSERT_TRUE(WaitFor([&] { return app_->IsTicked(0) && app_->IsTicked(1); }));
  app_->ChooseSaveFolder(scratch_ / L"save");

  // Twice: a save that ends, and one that is cancelled.
  for (bool cancel : {false, true}) {
    fs::remove_all(scratch_ / L"save");
    fs::create_directories(scratch_ / L"save");
    app_->ClickButton(IDC_SAVE_FILES);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(app_->Control(IDC_SAVE_PROGRESS)); }));
    // Neither the menu bar by keyboard, the system menu's about command
    // nor F1 opens anything, and the save goes on meanwhile.
    const int before = progress();
    PressKey(VK_F10);
    PressKey(VK_DOWN);
    PostMessageW(app_->main(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    PostMessageW(app_->main(), WM_COMMAND, ID_HELP_ABOUT_PROGRAM, 0);
    PressKey(VK_F1);
    bool moved = WaitFor([&] { return progress() > before || app_->RowCount() < 0; },
                         Milliseconds(10000));
    if (IsWindowVisible(app_->Control(IDC_SAVE_PROGRESS))) {
      EXPECT_TRUE(moved) << "the save stopped";
      EXPECT_EQ(OpenPopupMenu(), nullptr);
      EXPECT_EQ(aboutBoxes(), 0);
    }
    if (cancel) app_->ClickButton(IDC_SAVE_CANCEL);
    if (cancel) {
      HWND summary = nullptr;
      ASSERT_TRUE(WaitFor([&] {
        for (HWND window : app_->OwnedWindows(L"#32770")) {
          if (WindowText(window) == L"保存结果") summary = window;
        }
        return summary != nullptr;
      })) << Utf8(DescribeWindows());
      app_->ClickButtonOf(summary, IDOK);
      ASSERT_TRUE(WaitFor([&] { return !IsWindow(summary); }));
    } else {
      EXPECT_EQ(app_->TakeMessageBox(), L"保存成功！");
    }
    EXPECT_EQ(aboutBoxes(), 0);
  }

  // Usable again: the Help menu's about box, then the system menu's.
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(app_->main()) != FALSE; }));
  // The menu opens again (the driver requires its popup), and its command
  // opens an about box.
  app_->ChooseHelpMenuItem(0);
  PostMessageW(app_->main(), WM_COMMAND, ID_HELP_ABOUT_PROGRAM, 0);
  EXPECT_TRUE(WaitFor([&] { return aboutBoxes() >= 1; })) << Utf8(DescribeWindows());
  const int before = aboutBoxes();
  app_->ChooseSystemMenuAbout();
  EXPECT_TRUE(WaitFor([&] { return aboutBoxes() == before + 1; }))
      << Utf8(DescribeWindows());
}


// The program as on a cold disk: every read of an Open or of the details
// waits a little first, so the window's state during a read can be seen.
class SlowDiskTest : public DetailsTest {
 protected:
  static constexpr wchar_t kReadPause[] = L"ZORVA_UI_READ_PAUSE_MS";
  // Before each read of a scan: with 511 block positions a scan takes over
  // 4 s.
  static constexpr int kPauseMs = 8;
  // A read told to stop ends before its next read; the process ends
  // within this once the window closes.
  static constexpr Milliseconds kPrompt{1500};

  void SetUp() override {
    SetEnvironmentVariableW(kReadPause, std::to_wstring(kPauseMs).c_str());
    DetailsTest::SetUp();
  }
  void TearDown() override {
    DetailsTest::TearDown();
    SetEnvironmentVariableW(kReadPause, nullptr);
  }

  std::wstring OpenStatus() const {
    HWND status = app_->Control(IDC_OPEN_STATUS);
    return IsWindowVisible(status) ? WindowText(status) : std::wstring();
  }
  bool Enabled(int id) const { return IsWindowEnabled(app_->Control(id)) != FALSE; }
  // Opens `cache`, slowly, and waits until the list shows `rows` rows.
  void SlowOpen(const fs::path& cache, int rows) {
    app_->OpenCache(cache);
    ASSERT_TRUE(WaitFor([&] { return app_->RowCount() == rows; }, Milliseconds(90000)))
        << "rows: " << app_->RowCount();
  }
  // Where the window tests leave their pictures for a look.
  static fs::path PicturePath(const wchar_t* name) { return ScratchRoot() / name; }
};

TEST_F(SlowDiskTest, OpenSaysItReadsAndCancelKeepsTheListThatWasThere) {
  const fs::path cache = scratch_ / L"long.pgf";
  LongTitleCache().WriteTo(cache);
  SlowOpen(cache, 2);
  ClickAt(app_->CheckBoxPoint(0));
  ASSERT_TRUE(WaitFor([&] { return app_->IsTicked(0); }));

  app_->OpenCache(cache);
  ASSERT_TRUE(WaitFor([&] { return OpenStatus() == L"正在读取缓存…"; }))
      << Utf8(DescribeWindows());
  // In the list's place; nothing that starts another Open or a save can be
  // used, 取消 and 退出 can.
  EXPECT_FALSE(Shown(IDC_FILE_LIST));
  for (int id : {IDC_OPEN_FILE, IDC_SAVE_FOLDER, IDC_SAVE_FILES, IDC_SELECT_ALL,
                 IDC_CLEAR_ALL, IDC_TRIM_SAVE, IDC_JOIN_GAPS, IDC_SAVE_AS_MP4}) {
    EXPECT_FALSE(Enabled(id)) << id;
  }
  EXPECT_TRUE(Shown(IDC_SAVE_CANCEL) && Enabled(IDC_SAVE_CANCEL));
  EXPECT_TRUE(Enabled(IDCANCEL));
  // The tick focused short.flv, whose details were being read: that read
  // ended for the Open instead of waiting under it with its mark shown.
  EXPECT_EQ(Details(), L"");
  // The window answers all the while.
  const AnswerPoll poll = PollAnswers(
      app_->main(), [] { return false; }, Milliseconds(500), Milliseconds(1500));
  EXPECT_TRUE(poll.answered) << "slowest answer " << poll.slowest.count() << " ms";
  EXPECT_EQ(OpenStatus(), L"正在读取缓存…") << "the Open ended too soon to be seen";
  app_->SaveScreenshot(PicturePath(L"reading-cache.png"), nullptr, false);

  // 取消 ends the Open at once; the list, its tick and the path stay.
  const auto stopped = std::chrono::steady_clock::now();
  app_->ClickButton(IDC_SAVE_CANCEL);
  ASSERT_TRUE(WaitFor([&] { return Shown(IDC_FILE_LIST) && OpenStatus().empty(); },
                      kPrompt))
      << "still reading after " << kPrompt.count() << " ms";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, kPrompt);
  EXPECT_TRUE(app_->NoMessageBox());
  EXPECT_EQ(app_->RowCount(), 2);
  EXPECT_TRUE(app_->IsTicked(0));
  EXPECT_EQ(WindowText(app_->Control(IDC_CACHE_PATH)), cache.wstring());
  EXPECT_TRUE(WaitFor([&] { return Enabled(IDC_OPEN_FILE) && !Shown(IDC_SAVE_CANCEL); }));
  // The focused title's details are read again.
  EXPECT_TRUE(WaitFor([&] { return Details().rfind(L"short.flv", 0) == 0; },
                      Milliseconds(60000)))
      << Utf8(Details());
}

// Esc, the close box or 退出 during an Open: the read stops and the program
// ends, without waiting for the rest of the cache.
TEST_F(SlowDiskTest, ClosingDuringAnOpenEndsTheProgramPromptly) {
  const fs::path cache = scratch_ / L"long.pgf";
  LongTitleCache().WriteTo(cache);
  for (const char* how : {"close box", "Esc"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "Esc") {
      app_ = std::make_unique<AppUnderTest>(BuildTreePath(ZORVA_UI_PATH).wstring());
      app_->WaitUntilActive();
    }
    app_->OpenCache(cache);
    ASSERT_TRUE(WaitFor([&] { return OpenStatus() == L"正在读取缓存…"; }));
    const auto asked = std::chrono::steady_clock::now();
    if (std::string(how) == "Esc") {
      PressKey(VK_ESCAPE);
    } else {
      PostMessageW(app_->main(), WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(app_->HasExited(kPrompt))
        << "still running " << kPrompt.count() << " ms after the close";
    const auto took = std::chrono::duration_cast<Milliseconds>(
        std::chrono::steady_clock::now() - asked);
    std::printf("%s during an Open: the program ended in %lld ms\n", how,
                static_cast<long long>(took.count()));
  }
}

TEST_F(SlowDiskTest, DetailsSayTheyAreReadingAndAnotherTitleEndsTheRead) {
  const fs::path cache = scratch_ / L"long.pgf";
  LongTitleCache().WriteTo(cache);
  SlowOpen(cache, 2);  // short.flv on top, long.flv below
  ClickAt(app_->NamePoint(0));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"short.flv", 0) == 0; },
                      Milliseconds(60000)))
      << Utf8(Details());

  // long.flv's join reads every piece: the mark, never short.flv's facts.
  ClickAt(app_->NamePoint(1));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"正在读取…", 0) == 0; },
                      Milliseconds(2000)))
      << Utf8(Details());
  EXPECT_NE(Details().find(L"long.flv"), std::wstring::npos) << Utf8(Details());
  EXPECT_EQ(Details().find(L"short.flv"), std::wstring::npos) << Utf8(Details());
  EXPECT_EQ(Marks(), 0);
  EXPECT_EQ(Note(), L"");
  const AnswerPoll poll = PollAnswers(
      app_->main(), [] { return false; }, Milliseconds(500), Milliseconds(1000));
  EXPECT_TRUE(poll.answered) << "slowest answer " << poll.slowest.count() << " ms";
  ASSERT_EQ(Details().rfind(L"正在读取…", 0), 0u) << "the read ended too soon to be seen";
  app_->SaveScreenshot(PicturePath(L"reading-details.png"), nullptr, false);

  // Another title: the read ends at once and that title's facts show.
  const auto chosen = std::chrono::steady_clock::now();
  ClickAt(app_->NamePoint(0));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"short.flv", 0) == 0; }, kPrompt))
      << Utf8(Details());
  EXPECT_LT(std::chrono::steady_clock::now() - chosen, kPrompt);
  EXPECT_EQ(Marks(), 1);

  // Back to long.flv: read afresh (the ended read kept nothing), and whole.
  ClickAt(app_->NamePoint(1));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"正在读取…", 0) == 0; },
                      Milliseconds(2000)));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"long.flv", 0) == 0; },
                      Milliseconds(60000)))
      << Utf8(Details());
  EXPECT_NE(Details().find(L"（跨过 1 处，少 3 个片段）"), std::wstring::npos)
      << Utf8(Details());
  EXPECT_EQ(Marks(), 300);
}

TEST_F(SlowDiskTest, ClosingWhileTheDetailsAreReadEndsTheProgramPromptly) {
  const fs::path cache = scratch_ / L"long.pgf";
  LongTitleCache().WriteTo(cache);
  SlowOpen(cache, 2);
  ClickAt(app_->NamePoint(1));
  ASSERT_TRUE(WaitFor([&] { return Details().rfind(L"正在读取…", 0) == 0; },
                      Milliseconds(2000)));
  PostMessageW(app_->main(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(app_->HasExited(kPrompt))
      << "still running " << kPrompt.count() << " ms after the close";
}

}  // namespace
}  // namespace zorva::ui_test
