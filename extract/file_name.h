// Turning a title's name, a byte string from the cache, into the name of
// the file it is saved as.
#ifndef ZORVA_EXTRACT_FILE_NAME_H_
#define ZORVA_EXTRACT_FILE_NAME_H_

#include <string>

namespace zorva {

// Replaces by '_' every byte that is one of the nine characters file names
// may not hold: \ / : * ? " < > |. Bytes are examined one by one, trail bytes
// of double-byte characters included.
std::string SanitizeFileName(const std::string& name);

// Decodes `bytes` of Windows code page `codePage` to UTF-8. Each byte that
// does not start a valid character becomes `replacement`. Code page 65001 is
// UTF-8 itself.
std::string CodePageToUtf8(const std::string& bytes, unsigned codePage,
                           const std::string& replacement);

// The ANSI code page names are read with by default: the system's on
// Windows, 936 (simplified Chinese) elsewhere.
unsigned DefaultCodePage();

// True when the code page can be decoded on this platform.
bool IsSupportedCodePage(unsigned codePage);

// True when Windows would open a device instead of a file for this UTF-8
// name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, in any case,
// alone or before a '.'). Always false on other platforms.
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
