// Which code page a cache's ids and names were written in, found from the
// bytes themselves: a cache keeps no record of it, and the machine reading
// it often uses another one than the machine that wrote it.
#ifndef ZORVA_EXTRACT_CODE_PAGE_GUESS_H_
#define ZORVA_EXTRACT_CODE_PAGE_GUESS_H_

#include <string>
#include <vector>

namespace zorva {

class ZorvaCacheParser;

struct CodePageGuess {
  unsigned codePage = 936;
  // False when no text held a byte of 0x80 or above: every code page reads
  // them alike, and `codePage` is only the first choice.
  bool fromTexts = false;
};

// Of the accepted code pages, the one whose reading of the texts looks
// most like real text of that code page: the share of its characters
// beyond ASCII that are common ones (the most used characters where the
// code page orders them by use; any character of UTF-8; letters of a
// single-byte code page, which count half, since a single-byte code page
// decodes almost anything), less twice the share that do not decode.
// Ties go to 936, 950, 65001, 932, 949, then the single-byte code pages,
// 1252 first.
CodePageGuess GuessCodePage(const std::vector<std::string>& texts);

// The same for a scanned cache: its index's names and ids and the ids of
// its first pieces.
CodePageGuess GuessCodePage(const ZorvaCacheParser& scanner);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_CODE_PAGE_GUESS_H_
