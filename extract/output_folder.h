// The folder a save writes into, held open for the whole save. Every file
// of the save is created, renamed and removed relative to the folder that
// was opened (POSIX: its descriptor with openat, renameat, unlinkat;
// Windows: a handle without delete sharing, so the folder cannot be renamed
// or removed while it is held), and its path is checked to still name that
// folder before each new file and each rename.
#ifndef ZORVA_EXTRACT_OUTPUT_FOLDER_H_
#define ZORVA_EXTRACT_OUTPUT_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cache/byte_source.h"
#include "extract/output_file.h"

namespace zorva {

class OutputFolder {
 public:
  virtual ~OutputFolder() = default;

  // Opens the folder `path`; null, with `kind` and `error` set, when it
  // cannot be opened as a folder.
  static std::unique_ptr<OutputFolder> Open(const std::filesystem::path& path,
                                            NameError* kind,
                                            std::string* error);

  const std::filesystem::path& path() const { return path_; }

  // Whether the path still names the folder that was opened; false, with
  // `error` set, when it was renamed, moved or removed.
  virtual bool StillInPlace(std::string* error) const;

  // Creates the new file `name` for writing: never an existing file, never
  // through a link. Hidden where the platform has the attribute.
  virtual NameError CreateNew(const std::string& utf8Name, std::intptr_t* handle,
                              std::string* error) = 0;
  // Renames `from` to `to` inside the folder. With `replace`, a file or link
  // named `to` is replaced in one step (the link itself); without, kTaken
  // when anything of that name exists, a link or a dangling one included.
  virtual NameError Rename(const std::string& from, const std::string& to,
                           bool replace, std::string* error) = 0;
  virtual void Remove(const std::string& utf8Name) = 0;
  // The identity of what `name` names in the folder, a link itself rather
  // than its target; nullopt when nothing has that name.
  virtual std::optional<FileIdentity> Identify(
      const std::string& utf8Name) const = 0;

  // The name in the folder of the file with `identity`, or empty: where a
  // rename landed when the file system changed the name asked for.
  std::string FindByIdentity(const FileIdentity& identity) const;
  // Whether the folder lists an entry of this very name (compared as the
  // names of one save are, without case). A file system that cuts or folds
  // names finds a file under a name it does not list. Looks up that one
  // name where the system can say how the folder stores it, so the check
  // costs the same in a folder of 100,000 files as in an empty one.
  virtual bool Lists(const std::string& utf8Name) const;

 protected:
  OutputFolder(std::filesystem::path path, std::optional<FileIdentity> identity)
      : path_(std::move(path)), identity_(identity) {}

 private:
  std::filesystem::path path_;
  std::optional<FileIdentity> identity_;  // as opened
};

// The highest number a name gets: a file system that cuts long names makes
// every number of a name land on the same file, so the search is bounded.
constexpr unsigned kMostNumberedNames = 9999;

// What makes a name of `dir` unfree for one file the tool writes there.
struct NameRules {
  std::filesystem::path dir;
  // FileNameKeys that other files of the same run took.
  const std::set<std::string>* used = nullptr;
  // A file already in the folder under the name is kept, not replaced.
  bool keepExisting = false;
  // Paths never written whatever the options: the cache, the inputs.
  std::function<bool(const std::filesystem::path&)> isProtected;
};

// The first free name of `base`, "base (2)", ... "base (9999)" from
// `*number` on, with `*number` set to its number. Nullopt with `failure`
// and `error` when a name does not fit the folder (a longer number fits no
// better), or kTaken when every number is taken.
std::optional<std::string> FindFreeName(const NameRules& rules,
                                        const std::string& base,
                                        unsigned* number, NameError* failure,
                                        std::string* error);

// A name a user could take for something else gets a leading '_': a
// Windows device name, or one like the tool's unfinished files (which users
// are told to delete).
std::string GuardedFileName(const std::string& utf8Name);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_OUTPUT_FOLDER_H_
