// How the commands show text that came from a cache or a disk: on the
// terminal, decoded from the cache's code page, and ids in a form that can
// be typed back.
#ifndef ZORVA_CLI_SHOWN_TEXT_H_
#define ZORVA_CLI_SHOWN_TEXT_H_

#include <set>
#include <string>

#include "cache/zorva_cache_parser.h"
#include "extract/title_survey.h"

namespace zorva {

// Text for the terminal: control characters from a cache (C0, DEL and the
// C1 range) could move the cursor or retitle the window, so they show as '?'.
std::string TerminalText(const std::string& utf8);

// Bytes of the cache's code page as UTF-8; invalid bytes become U+FFFD.
std::string Display(const std::string& bytes, unsigned codePage);

// The shown form of an id (or of any bytes in `codePage`): its text, with
// "\xHH" for each byte of a control character or of bytes that do not
// decode, and "\\" for '\', so that it can be typed back and never shows
// two ids alike. `escapeAll` escapes every byte above 0x7F as well.
std::string EscapedId(const std::string& id, unsigned codePage,
                      bool escapeAll = false);

// The ids of one cache as list shows them and --id takes them. A code page
// with two codes for one character (950 has a few) would show two ids
// alike; those ids show every byte above 0x7F escaped instead.
class IdForms {
 public:
  IdForms(const ZorvaCacheParser& scanner, unsigned codePage,
          const TitleSurvey& survey);
  std::string Shown(const std::string& id) const;

 private:
  unsigned codePage_;
  std::set<std::string> sharedForm_;
};

}  // namespace zorva

#endif  // ZORVA_CLI_SHOWN_TEXT_H_
