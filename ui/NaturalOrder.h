// The order of names people expect: numbers in a name compare by their
// value, so "title2" comes before "title10".
#ifndef ZORVA_UI_NATURAL_ORDER_H_
#define ZORVA_UI_NATURAL_ORDER_H_

#include <string>

// Negative, zero or positive as `a` sorts before, with or after `b`. The
// text between numbers compares as the user's locale does, ignoring case.
int NaturalCompare(const std::wstring& a, const std::wstring& b);

#endif  // ZORVA_UI_NATURAL_ORDER_H_
