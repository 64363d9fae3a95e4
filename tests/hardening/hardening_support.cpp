/*
 * Sets up a save folder nested in an outer one, lists whatever lands anywhere but directly in the
 * save folder, and reads single block payloads.
 */
#include "tests/hardening/hardening_support.h"

#include <algorithm>
#include <system_error>

namespace zorva::test_support {

WatchedSave::WatchedSave() : dir_(outer_.path() / "save") {
  std::filesystem::create_directory(dir_);
}

std::vector<std::string> WatchedSave::StrayItems() const {
  std::vector<std::string> stray;
  for (auto it = std::filesystem::recursive_directory_iterator(outer_.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::filesystem::path& path = it->path();
    bool saveDir = path == dir_;
    // is_regular_file follows links, so without the is_symlink test a link to a file would pass as
    // a saved title.
    bool fileInSave = path.parent_path() == dir_ && it->is_regular_file() &&
                      !it->is_symlink();
    if (!saveDir && !fileInSave) {
      // A file f in a subfolder sub of the save folder adds two items, one for sub and one for f.
      stray.push_back(path.lexically_relative(outer_.path()).u8string());
    }
  }
  return stray;
}

Bytes PayloadReader::Payload(std::uint32_t k) {
  Bytes payload(kPayloadSize);
  std::size_t got = source_->ReadAt(BlockOffset(k) + kBlockHeaderSize,
                                    payload.data(), payload.size());
  // A short read gives a shorter payload, not one padded with zeros.
  payload.resize(got);
  return payload;
}

}  // namespace zorva::test_support
