// The about box: the program's name, version and credits.
#ifndef ZORVA_UI_ABOUT_DLG_H_
#define ZORVA_UI_ABOUT_DLG_H_

#include "res/resource.h"
#include "ui/framework/dialog.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
};

#endif  // ZORVA_UI_ABOUT_DLG_H_
