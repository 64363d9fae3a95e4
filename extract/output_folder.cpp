/*
 * Checks that the save folder is still the one opened, searches it by listing, and picks output
 * names. The platform classes fall back on this listing when looking up one name settles nothing.
 * A free name is only a finding, not a reservation: SaveSession records it as used, and searches
 * on from the next number if the rename finds it taken.
 */
#include "extract/output_folder.h"

#include <system_error>

#include "extract/file_name.h"

namespace zorva {

namespace {

constexpr char kFolderGone[] = "the save folder was moved or removed";

}  // namespace

bool OutputFolder::StillInPlace(std::string* error) const {
  // Without an identity from opening, the check fails rather than letting two unknowns match.
  if (identity_ && IdentifyFile(path_) == identity_) return true;
  *error = kFolderGone;
  return false;
}

std::string OutputFolder::FindByIdentity(const FileIdentity& identity) const {
  std::error_code failed;
  // A listing error ends the loop without throwing and reads as not found.
  for (std::filesystem::directory_iterator it(path_, failed), end;
       !failed && it != end; it.increment(failed)) {
    std::string name = it->path().filename().u8string();
    if (Identify(name) == identity) return name;
  }
  return std::string();
}

bool OutputFolder::Lists(const std::string& utf8Name) const {
  const std::string key = FileNameKey(utf8Name);
  std::error_code failed;
  for (std::filesystem::directory_iterator it(path_, failed), end;
       !failed && it != end; it.increment(failed)) {
    if (FileNameKey(it->path().filename().u8string()) == key) return true;
  }
  return false;
}

std::optional<std::string> FindFreeName(const NameRules& rules,
                                        const std::string& base,
                                        unsigned* number, NameError* failure,
                                        std::string* error) {
  for (unsigned n = *number; n <= kMostNumberedNames; ++n) {
    std::string name = n == 1 ? base : NumberedFileName(base, n);
    // Names taken in this run may have no file on disk yet.
    if (rules.used != nullptr && rules.used->count(FileNameKey(name)) != 0) {
      continue;
    }
    const NameError fits = CheckFileName(rules.dir, name, error);
    if (fits != NameError::kNone) {
      *failure = fits;
      return std::nullopt;
    }
    const std::filesystem::path path = rules.dir / std::filesystem::u8path(name);
    // Applies even when existing files may be replaced.
    if (rules.isProtected && rules.isProtected(path)) continue;
    std::error_code ignored;
    // The link itself is examined, so a dangling one also counts as taken.
    if (rules.keepExisting &&
        std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
      continue;
    }
    *number = n;
    return name;
  }
  *failure = NameError::kTaken;
  *error = "every name from " + base + " to " +
           NumberedFileName(base, kMostNumberedNames) + " is taken";
  return std::nullopt;
}

std::string GuardedFileName(const std::string& utf8Name) {
  // A prefix leaves the extension intact for Mp4Name, which turns a trailing .flv into .mp4.
  if (IsReservedDeviceName(utf8Name) || LooksLikeUnfinishedFileName(utf8Name)) {
    return "_" + utf8Name;
  }
  return utf8Name;
}

}  // namespace zorva
