// Turning a title's name, a byte string from the cache, into the name of
// the file it is saved as.
#ifndef ZORVA_EXTRACT_FILE_NAME_H_
#define ZORVA_EXTRACT_FILE_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorva {

// Replaces by '_' every byte that is one of the nine characters file names
// may not hold: \ / : * ? " < > |. Bytes are examined one by one, trail bytes
// of double-byte characters included.
std::string SanitizeFileName(const std::string& name);

// One character of a name decoded from its code page: the bytes it came
// from and, when they form a valid character, its UTF-8 text. A byte that
// does not start a valid character is a character of its own, not valid.
struct DecodedCharacter {
  std::string bytes;
  std::string utf8;  // empty when not valid
  bool valid = false;
};

// Decodes `bytes` of Windows code page `codePage` one character at a time,
// with the same result on every platform: bytes below 0x80 are ASCII; 65001
// is strict UTF-8 (no over-long forms, surrogates or values past U+10FFFF).
// A code page that is not supported decodes only ASCII.
std::vector<DecodedCharacter> DecodeCodePage(const std::string& bytes,
                                             unsigned codePage);

// Decodes `bytes` to UTF-8; each byte that does not start a valid character
// becomes `replacement`.
std::string CodePageToUtf8(const std::string& bytes, unsigned codePage,
                           const std::string& replacement);

// The ANSI code page names are read with by default: the system's on
// Windows when it is supported, else 936 (simplified Chinese).
unsigned DefaultCodePage();

// True for the code pages names can be read in, the same on every platform:
// 874, 932, 936, 949, 950, 1250-1258 and 65001. Code pages whose bytes below
// 0x80 are not ASCII are not among them: names are cut at ASCII bytes.
bool IsSupportedCodePage(unsigned codePage);

// The platform's decoding of one character of a supported code page other
// than 65001 at the start of `bytes` (`size` bytes, the first one 0x80 or
// above): its length in bytes and its UTF-8 text, or 0 when the first byte
// does not start a valid character.
std::size_t DecodeAnsiCharacter(const char* bytes, std::size_t size,
                                unsigned codePage, std::string* utf8);

// UTF-8 of one Unicode code point.
std::string CodePointToUtf8(std::uint32_t codePoint);

// The code point of one character given as its valid UTF-8.
std::uint32_t CodePointOfUtf8(const std::string& utf8Character);

// True for one character (its UTF-8) that changes how the text around it
// shows instead of showing itself: C0 and C1 controls, DEL, bidirectional
// marks, embeddings, overrides and isolates, zero-width and other format
// characters. A name from the cache must not reorder what a terminal or a
// file list shows ("clip<RLO>gpj.bat" showing as a picture).
bool IsControlOrFormatCharacter(const std::string& utf8Character);

// `utf8` with each such character, and each byte that is not UTF-8,
// replaced by `replacement`.
std::string ReplaceControlAndFormatCharacters(const std::string& utf8,
                                              const std::string& replacement);

// True when Windows would open a device instead of a file for this UTF-8
// name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9 and COM and LPT
// with a superscript 1, 2 or 3, in any case, alone or before a '.'). Always
// false on other platforms.
bool IsReservedDeviceName(const std::string& utf8Name);

// Replaces by '_' the dots and spaces a UTF-8 name ends with, which Windows
// would drop: the file would get another name than the one reported, and
// could meet another title's file. Unchanged on other platforms.
std::string ReplaceTrailingDotsAndSpaces(const std::string& utf8Name);

// The key under which two names of one save count as the same file: the
// name with Unicode simple case folding, as NTFS, exFAT and FAT compare
// names, on every platform, so that no file system can merge two titles.
std::string FileNameKey(const std::string& utf8Name);

// Inserts " (n)" before the extension, which starts at the last '.' unless
// that '.' is the name's first character.
std::string NumberedFileName(const std::string& utf8Name, unsigned number);

}  // namespace zorva

#endif  // ZORVA_EXTRACT_FILE_NAME_H_
