#include "extract/output_file.h"

#include <chrono>
#include <cstdint>
#include <random>

#include "extract/file_name.h"
#include "extract/output_folder.h"

namespace zorva {

namespace {

constexpr char kUnfinishedPrefix[] = ".zorva-";
constexpr char kUnfinishedSuffix[] = ".part";
constexpr std::size_t kRandomDigits = 16;

}  // namespace

std::string UnfinishedFileName() {
  static std::mt19937_64 generator = [] {
    // The clock joins the device's entropy in case a platform's
    // random_device is a fixed sequence; exclusive creation is what keeps
    // two saves apart, the randomness only spares retries.
    std::random_device device;
    std::seed_seq seed{
        device(), device(), device(), device(),
        static_cast<unsigned>(
            std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<unsigned>(
            std::chrono::system_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  std::uint64_t value = generator();
  static const char kHex[] = "0123456789abcdef";
  std::string name = kUnfinishedPrefix;
  for (std::size_t i = 0; i < kRandomDigits; ++i) {
    name += kHex[(value >> (4 * i)) & 0xF];
  }
  return name + kUnfinishedSuffix;
}

bool IsUnfinishedFileName(const std::string& utf8Name) {
  const std::string prefix = kUnfinishedPrefix;
  const std::string suffix = kUnfinishedSuffix;
  if (utf8Name.size() != prefix.size() + kRandomDigits + suffix.size()) {
    return false;
  }
  if (utf8Name.compare(0, prefix.size(), prefix) != 0 ||
      utf8Name.compare(utf8Name.size() - suffix.size(), suffix.size(),
                       suffix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < prefix.size() + kRandomDigits; ++i) {
    char c = utf8Name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool LooksLikeUnfinishedFileName(const std::string& utf8Name) {
  const std::string key = FileNameKey(utf8Name);
  const std::string prefix = kUnfinishedPrefix;
  const std::string suffix = kUnfinishedSuffix;
  return key.size() >= prefix.size() + suffix.size() &&
         key.compare(0, prefix.size(), prefix) == 0 &&
         key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

OutputFile::~OutputFile() { Discard(); }

NameError OutputFile::CreateUnfinished(OutputFolder& folder,
                                       std::string* error) {
  Discard();
  if (!folder.StillInPlace(error)) return NameError::kFolderGone;
  // A name already there (another save's, by a rare chance) is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = UnfinishedFileName();
    std::intptr_t handle = -1;
    NameError created = folder.CreateNew(name, &handle, error);
    if (created == NameError::kNone) {
      handle_ = handle;
      folder_ = &folder;
      name_ = name;
      identity_ = IdentifyHandle(handle);
      return NameError::kNone;
    }
    if (created != NameError::kTaken) return created;
  }
  return NameError::kOther;
}

NameError OutputFile::Finish(const std::string& utf8Name, bool replace,
                             std::string* error) {
  static const char kNameChanged[] = "the file system changed the file's name";
  if (!folder_->StillInPlace(error)) return NameError::kFolderGone;
  // A file system that cuts or folds names finds another entry under this
  // one: the rename would replace that entry, a file of the user's or a
  // title saved before.
  if (folder_->Identify(utf8Name) && !folder_->Lists(utf8Name)) {
    *error = kNameChanged;
    return NameError::kNameChanged;
  }
  NameError renamed = folder_->Rename(name_, utf8Name, replace, error);
  if (renamed != NameError::kNone) return renamed;
  const std::string unfinished = name_;
  name_.clear();
  // The name must hold the file written, and be the folder's own name for
  // it: otherwise the file landed elsewhere and is not the title's file.
  if (!identity_ || folder_->Identify(utf8Name) != identity_ ||
      !folder_->Lists(utf8Name)) {
    std::string landed =
        identity_ ? folder_->FindByIdentity(*identity_) : unfinished;
    if (!landed.empty()) folder_->Remove(landed);
    *error = kNameChanged;
    return NameError::kNameChanged;
  }
  return NameError::kNone;
}

void OutputFile::Discard() {
  CloseQuietly();
  if (!name_.empty()) folder_->Remove(name_);
  name_.clear();
}

}  // namespace zorva
