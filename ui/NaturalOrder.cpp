/*
 * Compares two names run by run, a run being a stretch of digits or of anything else. Two digit
 * runs compare by value, other pairs by the user's locale, and the first difference decides.
 * "title2" and "title10" tie on "title", then one digit against two puts "title2" first.
 */
#include "ui/NaturalOrder.h"

#include <windows.h>

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The end of the run at `at` of digits (or of anything else).
std::size_t RunEnd(const std::wstring& text, std::size_t at) {
  // `at` must lie inside the text, as its character sets the kind of run.
  const bool digits = IsDigit(text[at]);
  while (at < text.size() && IsDigit(text[at]) == digits) ++at;
  return at;
}

// Two runs of digits by value, however long: leading zeros dropped, the
// longer number the greater.
int CompareNumbers(const std::wstring& a, std::size_t aFrom, std::size_t aEnd,
                   const std::wstring& b, std::size_t bFrom, std::size_t bEnd) {
  while (aFrom + 1 < aEnd && a[aFrom] == L'0') ++aFrom;
  while (bFrom + 1 < bEnd && b[bFrom] == L'0') ++bFrom;
  // With leading zeros gone, length decides first: "007" is one digit and sorts before "10". No
  // number is built, so none can overflow.
  if (aEnd - aFrom != bEnd - bFrom) return aEnd - aFrom < bEnd - bFrom ? -1 : 1;
  for (; aFrom < aEnd; ++aFrom, ++bFrom) {
    if (a[aFrom] != b[bFrom]) return a[aFrom] < b[bFrom] ? -1 : 1;
  }
  return 0;
}

}  // namespace

int NaturalCompare(const std::wstring& a, const std::wstring& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const std::size_t aEnd = RunEnd(a, i);
    const std::size_t bEnd = RunEnd(b, j);
    int order = 0;
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      order = CompareNumbers(a, i, aEnd, b, j, bEnd);
    } else {
      // CompareStringW answers 1, 2 or 3; taking CSTR_EQUAL (2) away gives -1, 0 or 1.
      order = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str() + i,
                             static_cast<int>(aEnd - i), b.c_str() + j,
                             static_cast<int>(bEnd - j)) -
              CSTR_EQUAL;
    }
    if (order != 0) return order;
    i = aEnd;
    j = bEnd;
  }
  // All shared runs tied, so the name with text left sorts after: "title" before "title2". "a7"
  // and "a007" return 0 though they differ.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}
