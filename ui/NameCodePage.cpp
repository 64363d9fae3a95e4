/*
 * Links the code page menu to the decoding of names. One table pairs each menu command with its
 * code page, and the ticking of the menu runs over it. Decoding goes through UTF-8 to the wide
 * text Windows shows.
 */
#include "ui/NameCodePage.h"

#include "extract/file_name.h"
#include "resource.h"
#include "ui/ResourceText.h"

const std::vector<CodePageCommand>& CodePageCommands() {
  // The first and last entries bound the radio group when the menu is ticked, so they must stay at
  // its ends.
  static const std::vector<CodePageCommand> commands = {
      {ID_CODEPAGE_AUTO, 0},       {ID_CODEPAGE_936, 936},
      {ID_CODEPAGE_950, 950},      {ID_CODEPAGE_65001, 65001},
      {ID_CODEPAGE_932, 932},      {ID_CODEPAGE_949, 949},
      {ID_CODEPAGE_1252, 1252},    {ID_CODEPAGE_1250, 1250},
      {ID_CODEPAGE_1251, 1251},    {ID_CODEPAGE_1253, 1253},
      {ID_CODEPAGE_1254, 1254},    {ID_CODEPAGE_1255, 1255},
      {ID_CODEPAGE_1256, 1256},    {ID_CODEPAGE_1257, 1257},
      {ID_CODEPAGE_1258, 1258},    {ID_CODEPAGE_874, 874},
  };
  return commands;
}

void ShowCodePageChoice(HMENU menu, unsigned chosen, unsigned found) {
  if (menu == nullptr) return;
  const std::vector<CodePageCommand>& commands = CodePageCommands();
  // A code page the table does not hold leaves the tick on the automatic item.
  UINT tick = ID_CODEPAGE_AUTO;
  for (const CodePageCommand& command : commands) {
    if (command.codePage == chosen) tick = command.command;
  }
  CheckMenuRadioItem(menu, commands.front().command, commands.back().command,
                     tick, MF_BYCOMMAND);
  const std::wstring automatic =
      FormatResourceText(IDS_CODEPAGE_AUTO, {std::to_wstring(found)});
  ModifyMenuW(menu, ID_CODEPAGE_AUTO, MF_BYCOMMAND | MF_STRING |
                                          (tick == ID_CODEPAGE_AUTO ? MF_CHECKED : 0),
              ID_CODEPAGE_AUTO, automatic.c_str());
  if (tick == ID_CODEPAGE_AUTO) {
    // ModifyMenuW has replaced the item and its radio mark, so the mark is set again.
    CheckMenuRadioItem(menu, commands.front().command, commands.back().command,
                       ID_CODEPAGE_AUTO, MF_BYCOMMAND);
  }
}

std::wstring NameText(const std::string& bytes, unsigned codePage) {
  const std::string utf8 = zorva::CodePageToUtf8(bytes, codePage, "\xEF\xBF\xBD");
  // MultiByteToWideChar fails on a length of zero, so empty text returns before it.
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // The first call only counts the characters; the second fills a string of that size.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
  return text;
}
