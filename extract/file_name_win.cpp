/*
 * Windows' own conversion tables and naming rules stand behind these functions. A character goes
 * from code page bytes to UTF-16 and from there to UTF-8, one character a call. The two name
 * functions work on the UTF-8 bytes directly, comparing or changing ASCII characters at the end or
 * before the first dot.
 */
#include <windows.h>

#include <string>

#include "extract/file_name.h"

namespace zorva {

namespace {

std::string WideToUtf8(const std::wstring& wide) {
  // The conversion call reports a length of zero as an error, so empty text never reaches it.
  if (wide.empty()) return std::string();
  // The first call only measures; with the length passed explicitly, no final NUL is counted or
  // written.
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                   static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      &utf8[0], length, nullptr, nullptr);
  return utf8;
}

}  // namespace

unsigned DefaultCodePage() {
  unsigned system = GetACP();
  return IsSupportedCodePage(system) ? system : 936;
}

std::size_t DecodeAnsiCharacter(const char* bytes, std::size_t size,
                                unsigned codePage, std::string* utf8) {
  std::size_t length =
      IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[0])) ? 2 : 1;
  // A lead byte that ends the name has no trail byte to read, so it is not valid.
  if (size < length) return 0;
  wchar_t wide[4];
  // Without MB_ERR_INVALID_CHARS, bytes that map to nothing would come back as a substitute
  // character and count as valid.
  int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes,
                                  static_cast<int>(length), wide, 4);
  if (count <= 0) return 0;
  *utf8 = WideToUtf8(std::wstring(wide, static_cast<std::size_t>(count)));
  return length;
}

bool IsReservedDeviceName(const std::string& utf8Name) {
  std::string base = utf8Name.substr(0, utf8Name.find('.'));
  // Windows ignores trailing spaces here: "CON .txt" is the console too.
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // Only ASCII letters change, so the bytes of a superscript digit stay comparable below.
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
      base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  // At least four bytes are needed: "COM" alone is an ordinary name, and so is "COM10", whose
  // number has two digits.
  const bool port = base.size() >= 4 && (base.compare(0, 3, "COM") == 0 ||
                                         base.compare(0, 3, "LPT") == 0);
  if (!port) return false;
  const std::string number = base.substr(3);
  // Windows takes the superscript digits one to three as port numbers too.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
         number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string ReplaceTrailingDotsAndSpaces(const std::string& utf8Name) {
  std::string name = utf8Name;
  // Walks back to the last other character, keeping the length: "a. ." becomes "a___".
  for (std::size_t i = name.size(); i > 0 && (name[i - 1] == '.' ||
                                              name[i - 1] == ' ');
       --i) {
    name[i - 1] = '_';
  }
  return name;
}

}  // namespace zorva
