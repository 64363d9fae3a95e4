// The application: starts the main window and ends when it closes.
#ifndef ZORVA_UI_ZORVA_CACHE_PARSER_H_
#define ZORVA_UI_ZORVA_CACHE_PARSER_H_

#include "ui/framework/win_app.h"

class CZorvaCacheParserApp : public CWinApp {
 public:
  BOOL InitInstance() override;
  // No help file ships with the program, so F1 ends in the message the
  // platform's help gives when none is found.
  void OnHelp() override;
};

extern CZorvaCacheParserApp theApp;

#endif  // ZORVA_UI_ZORVA_CACHE_PARSER_H_
