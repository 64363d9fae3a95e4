// The system's file-open (or save-as) dialog as a value: the settings, a
// buffer for the chosen path, and DoModal.
#ifndef ZORVA_UI_FRAMEWORK_FILE_DIALOG_H_
#define ZORVA_UI_FRAMEWORK_FILE_DIALOG_H_

#include <windows.h>
#include <commdlg.h>

#include <string>
#include <vector>

#include "ui/framework/window.h"

class CFileDialog {
 public:
  // `filter` holds "text|pattern|" pairs, for example
  // "Caches (*.pgf)|*.pgf|". Null `defaultExt` and `fileName` mean none;
  // a null `parent` makes the application's main window the owner.
  CFileDialog(BOOL openFileDialog, const wchar_t* defaultExt,
              const wchar_t* fileName, DWORD flags, const wchar_t* filter,
              CWnd* parent = nullptr);

  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // IDOK when the user chose a file, IDCANCEL otherwise.
  INT_PTR DoModal();
  std::wstring GetPathName() const;

  OPENFILENAMEW m_ofn;

 private:
  BOOL openFileDialog_;
  CWnd* parent_;
  std::wstring defaultExt_;
  std::wstring filter_;
  std::vector<wchar_t> path_;
};

#endif  // ZORVA_UI_FRAMEWORK_FILE_DIALOG_H_
