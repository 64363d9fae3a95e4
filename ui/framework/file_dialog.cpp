/*
 * Wraps the system's open and save dialogs: the constructor turns its arguments into strings this
 * object owns, DoModal points m_ofn at them and runs the dialog, and GetPathName reads the buffer
 * the dialog wrote to.
 */
#include "ui/framework/file_dialog.h"

#include "ui/framework/dialog.h"
#include "ui/framework/win_app.h"

namespace {

// Long enough for any path the dialog lets the user pick.
constexpr std::size_t kPathBufferSize = 32768;

}  // namespace

CFileDialog::CFileDialog(BOOL openFileDialog, const wchar_t* defaultExt,
                         const wchar_t* fileName, DWORD flags,
                         const wchar_t* filter, CWnd* parent)
    : m_ofn(), openFileDialog_(openFileDialog), parent_(parent),
      path_(kPathBufferSize, L'\0') {
  if (defaultExt != nullptr) defaultExt_ = defaultExt;
  if (fileName != nullptr) {
    std::wstring name(fileName);
    // A name that would leave no room for its ending NUL is dropped, and the dialog starts with an
    // empty name.
    if (name.size() < path_.size()) name.copy(path_.data(), name.size());
  }
  // The dialog wants the pairs separated by NULs and ended by two.
  if (filter != nullptr) {
    filter_ = filter;
    for (wchar_t& c : filter_) {
      if (c == L'|') c = L'\0';
    }
    // "Caches (*.pgf)|*.pgf|" already ends in one NUL after the loop; this adds the second that
    // ends the list.
    filter_.push_back(L'\0');
  }
  m_ofn.lStructSize = sizeof(m_ofn);
  m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLESIZING;
}

INT_PTR CFileDialog::DoModal() {
  m_ofn.hwndOwner = parent_ != nullptr ? parent_->m_hWnd : nullptr;
  if (m_ofn.hwndOwner == nullptr && AfxGetApp()->m_pMainWnd != nullptr) {
    m_ofn.hwndOwner = AfxGetApp()->m_pMainWnd->m_hWnd;
  }
  m_ofn.hInstance = AfxGetApp()->m_hInstance;
  m_ofn.lpstrFilter = filter_.empty() ? nullptr : filter_.c_str();
  m_ofn.lpstrDefExt = defaultExt_.empty() ? nullptr : defaultExt_.c_str();
  m_ofn.lpstrFile = path_.data();
  m_ofn.nMaxFile = static_cast<DWORD>(path_.size());
  BOOL chosen = openFileDialog_ ? GetOpenFileNameW(&m_ofn)
                                : GetSaveFileNameW(&m_ofn);
  // A dialog that fails gives IDCANCEL too, just like the user backing out.
  return chosen ? IDOK : IDCANCEL;
}

std::wstring CFileDialog::GetPathName() const { return path_.data(); }
