/*
 * Turns cache or disk bytes into text that can be shown. Text is decoded by code page first, and
 * then characters are kept, replaced or escaped; the terminal and display forms can lose
 * information, while the escaped form spells out the bytes it cannot show. One pass over a cache's
 * ids at construction decides which of them get the stricter escaping later.
 */
#include "cli/shown_text.h"

#include <cstdio>
#include <map>

#include "extract/file_name.h"

namespace zorva {

namespace {

// UTF-8 writes U+0080 to U+009F as 0xC2 and a byte up to 0x9F, so C2 85 is a control character but
// C2 A0 is not.
bool IsControlCharacter(const std::string& utf8) {
  unsigned char first = static_cast<unsigned char>(utf8[0]);
  if (first < 0x20 || first == 0x7F) return true;
  return utf8.size() == 2 && first == 0xC2 &&
         static_cast<unsigned char>(utf8[1]) <= 0x9F;
}

}  // namespace

std::string TerminalText(const std::string& text) {
  std::string out;
  for (const DecodedCharacter& character : DecodeCodePage(text, 65001)) {
    if (!character.valid) {
      out += character.bytes;  // not UTF-8: shown as the terminal can
    } else if (IsControlOrFormatCharacter(character.utf8)) {
      out += '?';
    } else {
      out += character.utf8;
    }
  }
  return out;
}

std::string Display(const std::string& bytes, unsigned codePage) {
  return CodePageToUtf8(bytes, codePage, "\xEF\xBF\xBD");
}

std::string EscapedId(const std::string& id, unsigned codePage,
                      bool escapeAll) {
  std::string shown;
  for (const DecodedCharacter& character : DecodeCodePage(id, codePage)) {
    // Doubling keeps an id that spells out \x0A apart from one that holds the byte 0A.
    if (character.valid && character.utf8 == "\\") {
      shown += "\\\\";
    } else if (character.valid && !IsControlCharacter(character.utf8) &&
               !(escapeAll && character.utf8[0] & 0x80)) {
      shown += character.utf8;
    } else {
      for (unsigned char byte : character.bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
      }
    }
  }
  return shown;
}

IdForms::IdForms(const ZorvaCacheParser& scanner, unsigned codePage,
                 const TitleSurvey& survey)
    : codePage_(codePage) {
  // Sets count an id found in several of the three sources once, so a form is shared only when
  // different ids produce it.
  std::map<std::string, std::set<std::string>> idsByForm;
  for (const CacheEntry& entry : scanner.entries()) {
    idsByForm[EscapedId(entry.id, codePage)].insert(entry.id);
  }
  for (const HeadBlock& head : scanner.headBlocks()) {
    idsByForm[EscapedId(head.id, codePage)].insert(head.id);
  }
  for (const OrphanPieces& orphan : survey.orphanPieces) {
    idsByForm[EscapedId(orphan.id, codePage)].insert(orphan.id);
  }
  for (const auto& form : idsByForm) {
    if (form.second.size() > 1) {
      sharedForm_.insert(form.second.begin(), form.second.end());
    }
  }
}

std::string IdForms::Shown(const std::string& id) const {
  return EscapedId(id, codePage_, sharedForm_.count(id) != 0);
}

}  // namespace zorva
