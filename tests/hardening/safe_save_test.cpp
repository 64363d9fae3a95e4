// Saving into a folder that already holds things: the cache itself, files
// and links named like a title. A save never writes into the cache, never
// writes through a link, and replaces a file that was there only by a whole
// title (or, with keepExisting, keeps it).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "extract/save_session.h"
#include "extract/output_file.h"
#include "extract/output_folder.h"
#include "tests/cache_fixture.h"
#include "tests/hardening/hardening_support.h"
#include "tests/support/test_support.h"

namespace zorva {
namespace {

using test_support::BlockOffset;
using test_support::Bytes;
using test_support::BytesOf;
using test_support::CacheFixture;
using test_support::FilesIn;
using test_support::kFlvStart;
using test_support::ReadWholeFile;
using test_support::TempFolder;
using test_support::Arg;
using test_support::Quoted;
using test_support::RunCli;
using test_support::ToolRun;

// What tells that the cache file was not touched: its identity, size and
// time of last change, and the bytes of its blocks and index that the
// fixtures fill.
struct CacheFingerprint {
  std::optional<FileIdentity> identity;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written;
  Bytes start;
  Bytes end;

  static CacheFingerprint Of(const std::filesystem::path& path) {
    CacheFingerprint print;
    print.identity = IdentifyFile(path);
    print.size = std::filesystem::file_size(path);
    print.written = std::filesystem::last_write_time(path);
    std::ifstream in(path, std::ios::binary);
    print.start.resize(BlockOffset(4));
    in.read(reinterpret_cast<char*>(print.start.data()),
            static_cast<std::streamsize>(print.start.size()));
    print.end.resize(1 << 16);
    in.seekg(-static_cast<std::streamoff>(print.end.size()), std::ios::end);
    in.read(reinterpret_cast<char*>(print.end.data()),
            static_cast<std::streamsize>(print.end.size()));
    return print;
  }
  bool operator==(const CacheFingerprint& other) const {
    return identity == other.identity && size == other.size &&
           written == other.written && start == other.start &&
           end == other.end;
  }
};

// The save folder holds the cache as "victim.pgf" (or the row's name for
// it, relative to the save folder); "outside" is a folder beside it that
// links may point into.
struct Folders {
  TempFolder root;
  std::filesystem::path save = root.path() / "save";
  std::filesystem::path outside = root.path() / "outside";
  std::filesystem::path cache;
  explicit Folders(const std::string& cacheName = "victim.pgf") {
    std::filesystem::create_directory(save);
    std::filesystem::create_directory(outside);
    cache = (save / std::filesystem::u8path(cacheName)).lexically_normal();
  }
};

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct SaveCase {
  const char* label;
  bool needsLinks;                     // skipped where links need rights
  std::vector<std::string> titles;     // names, one title each, in order
  bool keepExisting;
  std::function<void(const Folders&)> before;
  // Every name in the save folder afterwards, sorted.
  std::vector<std::string> posixFiles;
  std::vector<std::string> windowsFiles;
  // Further checks; payload k is title k's bytes, result k its save's.
  std::function<void(const Folders&, const std::vector<Bytes>&,
                     const std::vector<ExtractResult>&)>
      after;
  const char* cacheName = "victim.pgf";
  // Saved by zorva-cache extract with --report and this name in the save
  // folder ("" as the empty argument), ending with `exitCode`.
  std::optional<std::string> report;
  int exitCode = 0;
  // Called as title k starts to be written.
  std::function<void(const Folders&, std::uint32_t)> during;
  // Titles expected to fail, by position; every other one is written.
  std::vector<std::uint32_t> failing;
};

const std::string kFolderGone = "the save folder was moved or removed";

// Rows name only the fields they use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const SaveCase kCases[] = {
    // A cache kept under a media file's name.
    {"named like the cache", false, {"victim.flv"}, false, nullptr,
     {"victim (2).flv", "victim.flv"}, {"victim (2).flv", "victim.flv"},
     nullptr, "victim.flv"},
    // Windows opens the cache under any case of its name.
    {"a case variant of the cache's name", false, {"VICTIM.FLV"}, false,
     nullptr, {"VICTIM.FLV", "victim.flv"}, {"VICTIM (2).FLV", "victim.flv"},
     nullptr, "victim.flv"},
    // Any other name gets the stream's extension, so it cannot be the
    // cache's nor any file but a title's.
    {"named like the cache, without the extension", false, {"victim.pgf"},
     false, nullptr, {"victim.pgf", "victim.pgf.flv"},
     {"victim.pgf", "victim.pgf.flv"}, nullptr},
    // A name from the cache is data: it never replaces a hidden file or
    // becomes a program.
    {"names of a shell's start-up file and of a program", false,
     {".bashrc", "run.bat", "desktop.ini"}, false,
     [](const Folders& f) { WriteText(f.save / ".bashrc", "mine"); },
     {".bashrc", "_bashrc.flv", "desktop.ini.flv", "run.bat.flv", "victim.pgf"},
     {".bashrc", "_bashrc.flv", "desktop.ini.flv", "run.bat.flv", "victim.pgf"},
     [](const Folders& f, const std::vector<Bytes>& payloads,
        const std::vector<ExtractResult>&) {
       EXPECT_EQ(ReadWholeFile(f.save / ".bashrc"), BytesOf("mine"));
       EXPECT_EQ(ReadWholeFile(f.save / "_bashrc.flv"), payloads[0]);
     }},
    {"a link to the cache named like the title", true, {"a.flv"}, false,
     [](const Folders& f) {
       std::filesystem::create_symlink(f.cache, f.save / "a.flv");
     },
     {"a (2).flv", "a.flv", "victim.pgf"}, {},
     [](const Folders& f, const std::vector<Bytes>&,
        const std::vector<ExtractResult>&) {
       EXPECT_EQ(std::filesystem::read_symlink(f.save / "a.flv"), f.cache);
     }},
    {"a file that was there is replaced", false, {"a.flv"}, false,
     [](const Folders& f) { WriteText(f.save / "a.flv", "old"); },
     {"a.flv", "victim.pgf"}, {"a.flv", "victim.pgf"},
     [](const Folders& f, const std::vector<Bytes>& payloads,
        const std::vector<ExtractResult>&) {
       EXPECT_EQ(ReadWholeFile(f.save / "a.flv"), payloads[0]);
     }},
    {"keepExisting keeps it", false, {"a.flv"}, true,
     [](const Folders& f) { WriteText(f.save / "a.flv", "old"); },
     {"a (2).flv", "a.flv", "victim.pgf"}, {"a (2).flv", "a.flv", "victim.pgf"},
     [](const Folders& f, const std::vector<Bytes>& payloads,
        const std::vector<ExtractResult>&) {
       EXPECT_EQ(ReadWholeFile(f.save / "a.flv"), BytesOf("old"));
       EXPECT_EQ(ReadWholeFile(f.save / "a (2).flv"), payloads[0]);
     }},
    {"a link pointing outside", true, {"a.flv"}, false,
     [](const Folders& f) {
       WriteText(f.outside / "target", "outside");
       std::filesystem::create_symlink(f.outside / "target", f.save / "a.flv");
     },
     {"a.flv", "victim.pgf"}, {},
     [](const Folders& f, const std::vector<Bytes>& payloads,
        const std::vector<ExtractResult>&) {
       EXPECT_FALSE(std::filesystem::is_symlink(f.save / "a.flv"));
       EXPECT_EQ(ReadWholeFile(f.save / "a.flv"), payloads[0]);
       EXPECT_EQ(ReadWholeFile(f.outside / "target"), BytesOf("outside"));
     }},
    {"a dangling link", true, {"a.flv"}, false,
     [](const Folders& f) {
       std::filesystem::create_symlink(f.outside / "missing", f.save / "a.flv");
     },
     {"a.flv", "victim.pgf"}, {},
     [](const Folders& f, const std::vector<Bytes>& payloads,
        const std::vector<ExtractResult>&) {
       EXPECT_EQ(ReadWholeFile(f.save / "a.flv"), payloads[0]);
       EXPECT_TRUE(std::filesystem::is_empty(f.outside));
     }},
    {"keepExisting keeps a dangling link", true, {"a.flv"}, true,
     [](const Folders& f) {
       std::filesystem::create_symlink(f.outside / "missing", f.save / "a.flv");
     },
     {"a (2).flv", "a.flv", "victim.pgf"}, {},
     [](const Folders& f, const std::vector<Bytes>&,
        const std::vector<ExtractResult>&) {
       EXPECT_TRUE(std::filesystem::is_symlink(f.save / "a.flv"));
       EXPECT_TRUE(std::filesystem::is_empty(f.outside));
     }},
    {"names differing only in case", false, {"Clip.flv", "clip.flv"}, false,
     nullptr, {"Clip.flv", "clip (2).flv", "victim.pgf"},
     {"Clip.flv", "clip (2).flv", "victim.pgf"}, nullptr},
    // The report is an output like the titles: refused before anything is
    // written when it would go over the cache or a title's file.
    {"the report named like the cache", false, {"a.flv"}, false, nullptr,
     {"c.csv"}, {"c.csv"}, nullptr, "c.csv", std::string("c.csv"), 2},
    // A title takes its stream's extension, so it never meets the report.
    {"a title named like the report", false, {"report.csv", "b.flv"}, false,
     nullptr, {"b.flv", "report.csv", "report.csv.flv", "victim.pgf"},
     {"b.flv", "report.csv", "report.csv.flv", "victim.pgf"}, nullptr,
     "victim.pgf", std::string("report.csv"), 0},
    {"a title named like the report, keeping existing files", false,
     {"report.csv"}, true,
     [](const Folders& f) { WriteText(f.save / "report.csv", "old"); },
     {"report (2).csv", "report.csv", "report.csv.flv", "victim.pgf"},
     {"report (2).csv", "report.csv", "report.csv.flv", "victim.pgf"},
     [](const Folders& f, const std::vector<Bytes>&,
        const std::vector<ExtractResult>&) {
       EXPECT_EQ(ReadWholeFile(f.save / "report.csv"), BytesOf("old"));
     },
     "victim.pgf", std::string("report (2).csv"), 0},
    {"the report in another case of a title's name", false, {"report.csv"},
     false, nullptr, {"REPORT.CSV", "report.csv.flv", "victim.pgf"},
     {"REPORT.CSV", "report.csv.flv", "victim.pgf"}, nullptr, "victim.pgf",
     std::string("REPORT.CSV"), 0},
    {"an empty report path", false, {"a.flv"}, false, nullptr,
     {"victim.pgf"}, {"victim.pgf"}, nullptr, "victim.pgf", std::string(), 2},
    {"a report beside the titles", false, {"a.flv"}, false, nullptr,
     {"a.flv", "r.json", "victim.pgf"}, {"a.flv", "r.json", "victim.pgf"},
     [](const Folders& f, const std::vector<Bytes>& payloads,
        const std::vector<ExtractResult>&) {
       EXPECT_EQ(ReadWholeFile(f.save / "a.flv"), payloads[0]);
       EXPECT_NE(test_support::ReadText(f.save / "r.json").find("\"a.flv\""),
                 std::string::npos);
     },
     "victim.pgf", std::string("r.json"), 0},
    // The tool's own unfinished files are what users are told to delete.
    {"a name like an unfinished file", false,
     {".zorva-0123456789abcdef.part"}, false, nullptr,
     {"_zorva-0123456789abcdef.part.flv", "victim.pgf"},
     {"_zorva-0123456789abcdef.part.flv", "victim.pgf"}, nullptr},
    // The folder is swapped for another while the second title is written:
    // nothing lands in the new one, nothing unfinished stays in the old.
    {"the folder renamed during the save", false,
     {"a.flv", "b.flv", "c.flv"}, false, nullptr, {}, {},
     [](const Folders& f, const std::vector<Bytes>& payloads,
        const std::vector<ExtractResult>& results) {
       EXPECT_EQ(FilesIn(f.root.path() / "moved"),
                 std::vector<std::string>{"a.flv"});
       EXPECT_EQ(ReadWholeFile(f.root.path() / "moved" / "a.flv"),
                 payloads[0]);
       for (std::size_t k = 1; k < results.size(); ++k) {
         EXPECT_EQ(results[k].error, kFolderGone);
       }
     },
     "../outside/victim.pgf", std::nullopt, 0,
     [](const Folders& f, std::uint32_t title) {
       if (title != 1) return;
       std::filesystem::rename(f.save, f.root.path() / "moved");
       std::filesystem::create_directory(f.save);
     },
     {1, 2}},
};
#pragma GCC diagnostic pop

TEST(SafeSaveTest, FolderThatHoldsTheCacheFilesAndLinks) {
  for (const SaveCase& c : kCases) {
    SCOPED_TRACE(c.label);
#ifdef _WIN32
    if (c.needsLinks) continue;
    // Windows holds the folder open against renaming: the row's point
    // cannot be made there.
    if (c.during) continue;
    const std::vector<std::string>& expected = c.windowsFiles;
#else
    const std::vector<std::string>& expected = c.posixFiles;
#endif
    Folders folders(c.cacheName);
    CacheFixture fixture;
    for (std::uint32_t k = 0; k < c.titles.size(); ++k) {
      std::string id = "t" + std::to_string(k);
      fixture.Slot(k, id, "mms://h/" + c.titles[k]).Block(k, id, 0, kFlvStart);
    }
    fixture.WriteTo(folders.cache);
    if (c.before) c.before(folders);
    const CacheFingerprint cacheBefore = CacheFingerprint::Of(folders.cache);

    std::vector<Bytes> payloads;
    for (std::uint32_t k = 0; k < c.titles.size(); ++k) {
      payloads.push_back(fixture.Chain({k}));
    }
    std::vector<ExtractResult> results;
    if (c.report) {
      std::string report =
          c.report->empty() ? Arg("") : Quoted(folders.save / *c.report);
      ToolRun run = RunCli(folders.root.path(),
                           std::string("extract ") +
                               (c.keepExisting ? "--keep-existing "
                                               : "--replace ") +
                               "--report " + report + " " +
                               Quoted(folders.cache) + " " +
                               Quoted(folders.save));
      EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
      if (c.exitCode == 2) {
        EXPECT_NE(run.err.find("zorva-cache: "), std::string::npos);
      }
    } else {
      ZorvaCacheParser scanner(folders.cache);
      ASSERT_TRUE(scanner.Parse());
      SaveSession session(scanner, folders.save, 936,
                          SaveOptions{c.keepExisting});
      for (std::uint32_t k = 0; k < c.titles.size(); ++k) {
        bool started = false;
        ExtractProgress progress = [&](std::uint64_t, std::uint64_t) {
          if (!started && c.during) c.during(folders, k);
          started = true;
          return true;
        };
        results.push_back(
            session.ExtractEntry("t" + std::to_string(k), progress));
        const ExtractResult& result = results.back();
        bool fails = std::count(c.failing.begin(), c.failing.end(), k) != 0;
        EXPECT_EQ(result.ok(), !fails) << k << ": " << result.error;
        if (!fails) {
          EXPECT_EQ(ReadWholeFile(result.file), payloads[k]);
        }
      }
    }

    EXPECT_EQ(FilesIn(folders.save), expected);
    EXPECT_TRUE(CacheFingerprint::Of(folders.cache) == cacheBefore);
    if (c.after) c.after(folders, payloads, results);
  }
}

// A file system in front of the real folder that keeps only the first
// `keep` bytes of every name, as one that cuts long names does; or, with
// `alwaysTaken`, one where every name is taken.
class CuttingFolder : public OutputFolder {
 public:
  CuttingFolder(const std::filesystem::path& path, std::size_t keep,
                bool alwaysTaken = false)
      : OutputFolder(path, IdentifyFile(path)),
        inner_(Open(path, &failure_, &error_)),
        keep_(keep),
        alwaysTaken_(alwaysTaken) {}

  NameError CreateNew(const std::string& name, std::intptr_t* handle,
                      std::string* error) override {
    return inner_->CreateNew(Cut(name), handle, error);
  }
  NameError Rename(const std::string& from, const std::string& to,
                   bool replace, std::string* error) override {
    if (alwaysTaken_) return NameError::kTaken;
    return inner_->Rename(Cut(from), Cut(to), replace, error);
  }
  void Remove(const std::string& name) override { inner_->Remove(Cut(name)); }
  std::optional<FileIdentity> Identify(const std::string& name) const override {
    return inner_->Identify(Cut(name));
  }

 private:
  std::string Cut(const std::string& name) const {
    return name.substr(0, keep_);
  }
  NameError failure_ = NameError::kNone;
  std::string error_;
  std::unique_ptr<OutputFolder> inner_;
  std::size_t keep_;
  bool alwaysTaken_;
};

// Titles whose names the file system cuts to the same name fail, none
// replaces another nor a file of the user's, and none is reported written;
// numbering that never finds a free name ends.
TEST(SafeSaveTest, NamesTheFileSystemChangesAreNotReportedWritten) {
  const std::string common(40, 'x');
  const std::vector<std::string> titles = {common + "-first.flv",
                                           common + "-second.flv"};
  for (bool keepExisting : {false, true}) {
    for (bool userFile : {false, true}) {
      SCOPED_TRACE(std::string(keepExisting ? "keep existing" : "replace") +
                   (userFile ? ", a file of the cut name" : ""));
      Folders folders("../outside/victim.pgf");
      CacheFixture fixture;
      for (std::uint32_t k = 0; k < titles.size(); ++k) {
        std::string id = "t" + std::to_string(k);
        fixture.Slot(k, id, "mms://h/" + titles[k])
            .Block(k, id, 0, kFlvStart);
      }
      fixture.WriteTo(folders.cache);
      if (userFile) WriteText(folders.save / common, "mine");
      ZorvaCacheParser scanner(folders.cache);
      ASSERT_TRUE(scanner.Parse());
      SaveSession session(scanner, folders.save, 936,
                          SaveOptions{keepExisting});
      session.UseOutputFolder(
          std::make_unique<CuttingFolder>(folders.save, common.size()));
      for (std::uint32_t k = 0; k < titles.size(); ++k) {
        ExtractResult result = session.ExtractEntry("t" + std::to_string(k));
        EXPECT_EQ(result.status, ExtractStatus::kNameChanged) << result.error;
      }
      EXPECT_EQ(FilesIn(folders.save),
                userFile ? std::vector<std::string>{common}
                         : std::vector<std::string>{});
      if (userFile) {
        EXPECT_EQ(ReadWholeFile(folders.save / common), BytesOf("mine"));
      }
    }
  }

  Folders folders("../outside/victim.pgf");
  CacheFixture fixture;
  fixture.Slot(0, "t0", "mms://h/a.flv").Block(0, "t0", 0, kFlvStart);
  fixture.WriteTo(folders.cache);
  ZorvaCacheParser scanner(folders.cache);
  ASSERT_TRUE(scanner.Parse());
  SaveSession session(scanner, folders.save, 936, SaveOptions{true});
  session.UseOutputFolder(std::make_unique<CuttingFolder>(
      folders.save, std::string::npos, /*alwaysTaken=*/true));
  ExtractResult result = session.ExtractEntry("t0");
  EXPECT_EQ(result.status, ExtractStatus::kNoFreeName);
  EXPECT_EQ(result.error, "every name from a.flv to a (9999).flv is taken");
  EXPECT_TRUE(FilesIn(folders.save).empty());
}

// ExistingFileNames lists exactly the files a save with replacing allowed
// then replaces: not the cache, not a folder, not a name that a title of
// the same save moves to a number.
// The check after a rename looks up the one name where the folder keeps
// names as given; its answers are those of the folder's listing, a name of
// other case included.
TEST(SafeSaveTest, LookingUpOneNameAnswersAsTheListing) {
  TempFolder dir;
  WriteText(dir.path() / "Clip.flv", "x");
  NameError kind = NameError::kNone;
  std::string error;
  std::unique_ptr<OutputFolder> folder =
      OutputFolder::Open(dir.path(), &kind, &error);
  ASSERT_TRUE(folder) << error;
  const struct {
    const char* name;
    bool listed;
  } cases[] = {{"Clip.flv", true}, {"clip.FLV", true}, {"Clip.fl", false},
               {"Clip.flv.", false}, {"other.flv", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(folder->Lists(c.name), c.listed) << c.name;
  }
}

TEST(SafeSaveTest, ExistingFileNamesAreTheOnesASaveReplaces) {
  Folders folders;
  const std::vector<std::string> titles = {"a.flv", "victim.pgf", "A.FLV",
                                           "new.flv", "folder.flv", "b.flv"};
  CacheFixture fixture;
  for (std::uint32_t k = 0; k < titles.size(); ++k) {
    std::string id = "t" + std::to_string(k);
    fixture.Slot(k, id, "mms://h/" + titles[k]).Block(k, id, 0, kFlvStart);
  }
  fixture.WriteTo(folders.cache);
  for (const char* name : {"a.flv", "A (2).FLV", "b.flv"}) {
    WriteText(folders.save / name, "old");
  }
  std::filesystem::create_directory(folders.save / "folder.flv");

  ZorvaCacheParser scanner(folders.cache);
  ASSERT_TRUE(scanner.Parse());
  SaveSession session(scanner, folders.save, 936);
  std::vector<std::string> ids = {"t0", "t1", "t2", "t3", "t4", "t5", "t0"};
  std::vector<std::string> existing = session.ExistingFileNames(ids);
  EXPECT_EQ(existing,
            (std::vector<std::string>{"a.flv", "A (2).FLV", "b.flv"}));
  EXPECT_EQ(FilesIn(folders.save),
            (std::vector<std::string>{"A (2).FLV", "a.flv", "b.flv",
                                      "folder.flv", "victim.pgf"}));

  // Which of the files that were there the save wrote over, in order.
  const std::vector<std::string> old = {"a.flv", "A (2).FLV", "b.flv"};
  std::vector<std::string> replaced;
  for (const std::string& id : ids) {
    ExtractResult result = session.ExtractEntry(id);
    std::string name = result.file.filename().u8string();
    if (result.ok() && std::count(old.begin(), old.end(), name) != 0 &&
        std::count(replaced.begin(), replaced.end(), name) == 0) {
      replaced.push_back(name);
    }
  }
  EXPECT_EQ(replaced, existing);
  EXPECT_EQ(session.ExtractEntry("t4").status, ExtractStatus::kCannotCreate);
  EXPECT_TRUE(std::filesystem::is_empty(folders.save / "folder.flv"));
}

}  // namespace
}  // namespace zorva
