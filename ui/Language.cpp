/*
 * Picks the window's language, first from a switch on the command line and then from the Windows
 * display language, and maps it to the language of the resources. Reading the switch and cutting
 * it out go through one search, so both work on the same characters. The functions keep no state
 * between calls.
 */
#include "ui/Language.h"

#include <cwchar>
#include <cwctype>
#include <utility>

namespace {

const LANGID kSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// The /lang: (or -lang:) word of `commandLine`: where it starts and its
// length; npos when there is none.
std::pair<std::size_t, std::size_t> FindLanguageSwitch(
    const std::wstring& commandLine) {
  // Searched in lower case so that /LANG: is found too. The copy has one character for each of the
  // original, so a position found here holds in `commandLine`.
  std::wstring lower;
  for (wchar_t c : commandLine) lower += static_cast<wchar_t>(std::towlower(c));
  for (std::size_t at = 0; (at = lower.find(L"lang:", at)) != std::wstring::npos;
       ++at) {
    if (at == 0 || (lower[at - 1] != L'/' && lower[at - 1] != L'-')) continue;
    // The slash must open a word: in "C:/lang:en" the colon before it rules the match out and the
    // search goes on.
    if (at >= 2 && lower[at - 2] != L' ' && lower[at - 2] != L'\t') continue;
    std::size_t end = at;
    while (end < lower.size() && lower[end] != L' ' && lower[end] != L'\t') ++end;
    return {at - 1, end - (at - 1)};
  }
  return {std::wstring::npos, 0};
}

// The switch's language, lower case; empty when there is none.
std::wstring LanguageSwitch(const std::wstring& commandLine) {
  const auto [at, length] = FindLanguageSwitch(commandLine);
  if (at == std::wstring::npos) return std::wstring();
  // "/lang:" takes six characters. "/lang:EN x" is found at 0 with length 8, which leaves the two
  // of "EN".
  std::wstring value = commandLine.substr(at + 6, length - 6);
  for (wchar_t& c : value) c = static_cast<wchar_t>(std::towlower(c));
  return value;
}

}  // namespace

UiLanguage LanguageFor(LANGID displayLanguage, const std::wstring& commandLine) {
  const std::wstring chosen = LanguageSwitch(commandLine);
  if (chosen == L"en") return UiLanguage::kEnglish;
  if (chosen == L"zh-cn") return UiLanguage::kSimplifiedChinese;
  if (chosen == L"zh-tw") return UiLanguage::kTraditionalChinese;
  if (chosen == L"pseudo" || chosen == L"qps") return UiLanguage::kPseudo;
  // An unknown value such as /lang:fr gets here too, as if there were no switch.
  if (PRIMARYLANGID(displayLanguage) != LANG_CHINESE) return UiLanguage::kEnglish;
  switch (SUBLANGID(displayLanguage)) {
    case SUBLANG_CHINESE_TRADITIONAL:
    case SUBLANG_CHINESE_HONGKONG:
    case SUBLANG_CHINESE_MACAU:
    case 0x1F:  // zh-Hant
      return UiLanguage::kTraditionalChinese;
    default:  // zh-CN, zh-SG, zh-Hans
      return UiLanguage::kSimplifiedChinese;
  }
}

LANGID ResourceLanguageOf(UiLanguage language) {
  switch (language) {
    case UiLanguage::kSimplifiedChinese: return kSimplified;
    case UiLanguage::kTraditionalChinese:
      return MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
    case UiLanguage::kEnglish:
    case UiLanguage::kPseudo:
      return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  }
  return kSimplified;
}

std::wstring PseudoText(const std::wstring& text) {
  // The two tables pair by position, so they must keep the same length and order.
  static const wchar_t kPlain[] = L"aceinousyACEINOUSY";
  static const wchar_t kAccented[] = L"àçéîñöûšýÀÇÉÎÑÖÛŠÝ";
  std::wstring out = L"[";
  std::size_t letters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    wchar_t c = text[at];
    // A placeholder's digits stay as they are.
    if (c == L'%' && at + 1 < text.size()) {
      out += c;
      while (at + 1 < text.size() && std::iswdigit(text[at + 1])) out += text[++at];
      continue;
    }
    const wchar_t* plain = std::wcschr(kPlain, c);
    out += plain != nullptr && c != L'\0' ? kAccented[plain - kPlain] : c;
    if (c != L'\r' && c != L'\n') ++letters;
  }
  // About 40 % longer in all, the brackets counted.
  const std::size_t padding = letters * 2 / 5 > 2 ? letters * 2 / 5 - 2 : 0;
  // The brackets count towards the lengthening: 10 letters give 10 * 2 / 5 - 2 = 2 fillers, 14
  // characters in all. Up to 7 letters get the brackets alone.
  for (std::size_t i = 0; i < padding; ++i) out += i % 2 == 0 ? L'~' : L'·';
  return out + L"]";
}

std::wstring WithoutLanguageSwitch(const std::wstring& commandLine) {
  const auto [at, length] = FindLanguageSwitch(commandLine);
  if (at == std::wstring::npos) return commandLine;
  std::wstring rest = commandLine;
  rest.erase(at, length);
  // Trims the blanks the cut leaves at either end; a command line holding just the switch becomes
  // empty.
  const std::size_t first = rest.find_first_not_of(L" \t");
  const std::size_t last = rest.find_last_not_of(L" \t");
  return first == std::wstring::npos ? std::wstring()
                                     : rest.substr(first, last - first + 1);
}
