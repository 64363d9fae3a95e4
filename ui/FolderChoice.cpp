#include "ui/FolderChoice.h"

#include <shlobj.h>

#include "res/resource.h"
#include "ui/ResourceText.h"
#include "ui/framework/win_app.h"

namespace {

// The folder browser opens at the folder chosen before, or at the cache's.
int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM,
                            LPARAM startFolder) {
  if (message == BFFM_INITIALIZED && startFolder != 0) {
    // Twice: the first walk down the tree expands each folder on the way,
    // but where a folder's children were not listed before (Wine, a cache
    // opened without the file dialog) it can stop short and select the
    // first child of the last folder it found; the second finds the folder.
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, startFolder);
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, startFolder);
  }
  return 0;
}

}  // namespace

std::optional<std::wstring> ChooseFolder(HWND owner,
                                         const std::wstring& startFolder) {
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return std::nullopt;

  const std::wstring title = ResourceText(IDS_CHOOSE_SAVE_FOLDER);
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW browse = {};
  browse.hwndOwner = owner;
  browse.pidlRoot = nullptr;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = title.c_str();
  // Not BIF_BROWSEFORCOMPUTER: with it the browser greys OK for anything
  // but a computer, so no folder could be chosen. The new-style browser
  // brings the button for a new folder.
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  browse.lpfn = BrowseCallback;
  browse.lParam = startFolder.empty()
                      ? 0
                      : reinterpret_cast<LPARAM>(startFolder.c_str());
  PIDLIST_ABSOLUTE folder = SHBrowseForFolderW(&browse);
  if (folder == nullptr) {
    allocator->Release();
    return std::nullopt;
  }

  std::optional<std::wstring> chosen;
  wchar_t path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(folder, path) || path[0] == L'\0') {
    AfxMessageBox(ResourceText(IDS_INVALID_FOLDER));
  } else {
    chosen = path;
  }
  allocator->Free(folder);
  allocator->Release();
  return chosen;
}
