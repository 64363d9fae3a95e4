// A media file being written: first as a new, unfinished file beside its
// final place, which gets its final name only once it is whole. A save that
// fails or is killed half-way therefore never leaves a file under a final
// name that is not the whole title, and never writes through a link.
#ifndef ZORVA_EXTRACT_OUTPUT_FILE_H_
#define ZORVA_EXTRACT_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cache/byte_source.h"

namespace zorva {

enum class WriteError {
  kNone,
  kDiskFull,
  kOther,
};

// Why a file could not be created or named.
enum class NameError {
  kNone,
  kTaken,        // the final name exists and may not be replaced
  kTooLong,      // the name or the path is too long for the platform
  kDiskFull,
  kInvalidName,  // holds characters no file name may hold
  kOther,
  // The file system gave the file another name than the one asked for (it
  // cuts or folds names): the name does not hold the file written.
  kNameChanged,
  // The folder was renamed, moved or removed since the save opened it.
  kFolderGone,
};

class OutputFolder;

// Whether `utf8Name` can name a file in `folder` as far as can be told
// without creating it: its length and, on Windows, its characters.
NameError CheckFileName(const std::filesystem::path& folder,
                        const std::string& utf8Name, std::string* error);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes an unfinished file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates a new file under a fresh name marked as unfinished (hidden, and
  // ".part" at its end) in `folder`, which must outlive this object; it
  // never opens a file that exists nor follows a link.
  NameError CreateUnfinished(OutputFolder& folder, std::string* error);

  // Asks the file system to set room aside for the `size` bytes about to be
  // written, leaving the file's length as it is: on ext4 writing into room
  // set aside was measured a tenth faster than growing the file block by
  // block. A file system that cannot does nothing; room left unwritten is
  // given back when the file is closed.
  void Reserve(std::uint64_t size);
  // Appends `size` bytes to the unfinished file.
  WriteError Write(const unsigned char* data, std::size_t size,
                   std::string* error);
  // Rewrites `size` bytes already appended, from byte `offset` on (an
  // index whose room was kept ahead of the data it describes); the next
  // append still goes at the end.
  WriteError WriteAt(std::uint64_t offset, const unsigned char* data,
                     std::size_t size, std::string* error);
  // Appends `size` bytes read from the file `descriptor` at `offset`,
  // copied by the system without passing through the program (Linux).
  // Sets `*copied` to the bytes appended: fewer than `size` with kNone
  // means the source ended or could not be read. `*unsupported` is set,
  // with nothing appended, when the system cannot copy between these
  // files; the caller then copies through a buffer.
  WriteError CopyFrom(int descriptor, std::uint64_t offset, std::size_t size,
                      std::size_t* copied, bool* unsupported,
                      std::string* error);
  // Closes the unfinished file: some file systems report a full disk only
  // here.
  WriteError Close(std::string* error);
  // Gives the closed file the name `utf8Name` in its folder. With
  // `replace`, a file or link of that name is replaced in one step (the link
  // itself, not its target); without, kTaken when the name exists. Then
  // makes sure the name holds the file written: kNameChanged, with the file
  // removed from wherever it landed, when the file system gave it another
  // name. kFolderGone when the folder is no longer where it was opened. On
  // any other failure the unfinished file stays until Discard.
  NameError Finish(const std::string& utf8Name, bool replace,
                   std::string* error);
  // Closes and removes the unfinished file, if there is one.
  void Discard();

  const std::string& unfinishedName() const { return name_; }

 private:
  // Closes the handle, if open, without reporting.
  void CloseQuietly();

  std::intptr_t handle_ = -1;
  std::uint64_t reserved_ = 0;  // room asked for by Reserve
  std::uint64_t written_ = 0;   // bytes appended
  OutputFolder* folder_ = nullptr;
  std::string name_;  // of the unfinished file; empty once named
  std::optional<FileIdentity> identity_;  // of the file written
};

// A fresh name for an unfinished file: ".zorva-", 16 random hexadecimal
// digits, ".part". Two saves running at once never pick the same one.
std::string UnfinishedFileName();
// True for the names UnfinishedFileName gives.
bool IsUnfinishedFileName(const std::string& utf8Name);
// True for any name a user could take for an unfinished file and delete:
// ".zorva-" ... ".part", in any case.
bool LooksLikeUnfinishedFileName(const std::string& utf8Name);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_OUTPUT_FILE_H_
