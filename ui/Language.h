// The language the window speaks: the user's Windows display language, or
// the one a /lang: switch on the command line names for this run. Nothing
// is kept between runs. The application chooses once, at start
// (ui/ZorvaCacheParser.cpp); every text, dialog and menu is then loaded in
// that language (ui/framework/win_app.h, AfxSetResourceLanguage).
#ifndef ZORVA_UI_LANGUAGE_H_
#define ZORVA_UI_LANGUAGE_H_

#include <windows.h>

#include <string>

enum class UiLanguage {
  kSimplifiedChinese,
  kTraditionalChinese,
  kEnglish,
  // English with every text about 40 % longer and its letters accented,
  // to show where a longer translation would be cut.
  kPseudo,
};

// The language for a display language and a command line: a /lang:en,
// /lang:zh-CN, /lang:zh-TW or /lang:pseudo switch wins; otherwise Simplified
// Chinese for zh-CN and zh-SG, Traditional for zh-TW, zh-HK and zh-MO, and
// English for any other.
UiLanguage LanguageFor(LANGID displayLanguage, const std::wstring& commandLine);

// The resources' language of `language`.
LANGID ResourceLanguageOf(UiLanguage language);

// `text` lengthened and accented as the pseudo language shows it;
// placeholders (%1) and line ends kept.
std::wstring PseudoText(const std::wstring& text);

// `commandLine` without its /lang: switch: what the window reads as the
// cache to open.
std::wstring WithoutLanguageSwitch(const std::wstring& commandLine);

#endif  // ZORVA_UI_LANGUAGE_H_
