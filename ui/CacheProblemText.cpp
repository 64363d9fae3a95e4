/*
 * Puts the outcome of a cache scan into words built from string resources. The scanner's problem
 * picks the message, and its system error or file size, worded by the two helpers, fills the gap
 * in those messages that have one.
 */
#include "ui/CacheProblemText.h"

#include <windows.h>

#include "res/resource.h"
#include "ui/ResourceText.h"

namespace {

// A system error, in the user's words.
std::wstring ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ResourceText(IDS_ERROR_NOT_FOUND);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ResourceText(IDS_ERROR_IN_USE);
    case ERROR_ACCESS_DENIED:
      return ResourceText(IDS_ERROR_NO_ACCESS);
    case ERROR_DIRECTORY:
      return ResourceText(IDS_ERROR_FOLDER);
    // A failure can arrive with no system error recorded; without this case the default would show
    // the user the number 0.
    case ERROR_SUCCESS:
      return ResourceText(IDS_ERROR_READ);
    default:
      return FormatResourceText(IDS_ERROR_SYSTEM, {std::to_wstring(error)});
  }
}

// Bytes as the user reads them.
std::wstring SizeText(std::uint64_t bytes) {
  // Division drops the remainder, so 1023 stays in bytes, 1536 gives 1 and 1048575 gives 1023 in
  // the middle unit.
  if (bytes < 1024) {
    return FormatResourceText(IDS_SIZE_BYTES, {std::to_wstring(bytes)});
  }
  if (bytes < 1024 * 1024) {
    return FormatResourceText(IDS_SIZE_KB, {std::to_wstring(bytes / 1024)});
  }
  // The largest unit: 5 GB comes out as 5120.
  return FormatResourceText(IDS_SIZE_MB,
                            {std::to_wstring(bytes / (1024 * 1024))});
}

}  // namespace

std::wstring CacheProblemText(const zorva::ZorvaCacheParser& scanner) {
  const DWORD error = static_cast<DWORD>(scanner.SystemError());
  switch (scanner.Problem()) {
    case zorva::CacheProblem::kNone: return std::wstring();
    case zorva::CacheProblem::kCannotOpen:
      return FormatResourceText(IDS_CACHE_CANNOT_OPEN, {ErrorText(error)});
    case zorva::CacheProblem::kEmpty:
      return ResourceText(IDS_CACHE_EMPTY);
    case zorva::CacheProblem::kTooSmall:
      return FormatResourceText(IDS_CACHE_TOO_SMALL,
                                {SizeText(scanner.FileSize())});
    case zorva::CacheProblem::kIndexUnreadable:
      return FormatResourceText(IDS_CACHE_UNREADABLE, {ErrorText(error)});
    case zorva::CacheProblem::kNoTitles:
      return ResourceText(IDS_CACHE_NO_TITLES);
  }
  // Reached only by a value with no case above; callers then get the same empty text as for kNone,
  // so a new problem needs its own case.
  return std::wstring();
}
