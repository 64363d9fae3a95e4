#include "extract/output_folder.h"

#include <system_error>

#include "extract/file_name.h"

namespace zorva {

namespace {

constexpr char kFolderGone[] = "the save folder was moved or removed";

}  // namespace

bool OutputFolder::StillInPlace(std::string* error) const {
  if (identity_ && IdentifyFile(path_) == identity_) return true;
  *error = kFolderGone;
  return false;
}

std::string OutputFolder::FindByIdentity(const FileIdentity& identity) const {
  std::error_code failed;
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

}  // namespace zorva
