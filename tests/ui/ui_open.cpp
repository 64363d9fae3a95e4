// Starts ZorvaCacheParser.exe and opens a cache in it through its own file
// dialog, for scripts/ui-run.sh: the way a user opens one, and a picture
// of the window when nobody looks at the display.
//
//   zorva_ui_open.exe [--screenshot PNG] PROGRAM CACHE
//
// With --screenshot (for a display nobody looks at) it saves a picture of
// the window and closes the program; otherwise it waits until the user
// closes it.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"
#include "tests/ui/ui_driver.h"

int wmain(int argc, wchar_t** argv) {
  using namespace zorva::ui_test;
  std::filesystem::path screenshot;
  int first = 1;
  if (argc > 2 && std::wstring(argv[1]) == L"--screenshot") {
    screenshot = zorva::test_support::BuildTreePath(argv[2]);
    first = 3;
  }
  if (argc - first != 2) {
    std::fprintf(stderr,
                 "usage: zorva_ui_open.exe [--screenshot PNG] PROGRAM CACHE\n");
    return 2;
  }
  try {
    ProvideCaptionFont();
    if (!screenshot.empty() && !UseOwnDesktop(L"zorva-ui-run")) {
      std::fprintf(stderr, "cannot create a desktop\n");
      return 1;
    }
    AppUnderTest app(zorva::test_support::BuildTreePath(argv[first]).wstring());
    app.OpenCache(zorva::test_support::BuildTreePath(argv[first + 1]));
    WaitFor([&app] { return app.RowCount() > 0; }, Milliseconds(5000));
    if (!screenshot.empty()) {
      app.SaveScreenshot(screenshot);
      return 0;
    }
    app.WaitForExit();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
