#include <windows.h>

#include <string>

#include "extract/file_name.h"

namespace zorva {

namespace {

std::wstring Utf8ToWide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                   static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      &wide[0], length);
  return wide;
}

std::string WideToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                   static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      &utf8[0], length, nullptr, nullptr);
  return utf8;
}

// Decodes one character of `length` bytes, or returns false.
bool DecodeCharacter(unsigned codePage, const char* bytes, int length,
                     std::wstring* out) {
  wchar_t wide[4];
  int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes,
                                  length, wide, 4);
  if (count <= 0) return false;
  out->append(wide, static_cast<std::size_t>(count));
  return true;
}

}  // namespace

unsigned DefaultCodePage() { return GetACP(); }

bool IsSupportedCodePage(unsigned codePage) {
  return codePage == CP_UTF8 || IsValidCodePage(codePage);
}

std::string CodePageToUtf8(const std::string& bytes, unsigned codePage,
                           const std::string& replacement) {
  if (codePage == CP_UTF8) {
    // Whole-string check first; invalid UTF-8 falls back to ASCII below.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                     bytes.data(),
                                     static_cast<int>(bytes.size()), nullptr, 0);
    if (length > 0 || bytes.empty()) return bytes;
  }
  std::wstring wide;
  std::wstring wideReplacement = Utf8ToWide(replacement);
  std::size_t at = 0;
  while (at < bytes.size()) {
    unsigned char byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      wide += static_cast<wchar_t>(byte);
      ++at;
      continue;
    }
    if (codePage != CP_UTF8 && IsDBCSLeadByteEx(codePage, byte) &&
        at + 1 < bytes.size() &&
        DecodeCharacter(codePage, bytes.data() + at, 2, &wide)) {
      at += 2;
      continue;
    }
    if (codePage != CP_UTF8 && !IsDBCSLeadByteEx(codePage, byte) &&
        DecodeCharacter(codePage, bytes.data() + at, 1, &wide)) {
      ++at;
      continue;
    }
    wide += wideReplacement;
    ++at;
  }
  return WideToUtf8(wide);
}

bool IsReservedDeviceName(const std::string& utf8Name) {
  std::string base = utf8Name.substr(0, utf8Name.find('.'));
  // Windows ignores trailing spaces here: "CON .txt" is the console too.
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
      base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 ||
                           base.compare(0, 3, "LPT") == 0)) {
    return base[3] >= '1' && base[3] <= '9';
  }
  return false;
}

std::string ReplaceTrailingDotsAndSpaces(const std::string& utf8Name) {
  std::string name = utf8Name;
  for (std::size_t i = name.size(); i > 0 && (name[i - 1] == '.' ||
                                              name[i - 1] == ' ');
       --i) {
    name[i - 1] = '_';
  }
  return name;
}

}  // namespace zorva
