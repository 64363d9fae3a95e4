// Why a cache could not be read, in the user's words.
#ifndef ZORVA_UI_CACHE_PROBLEM_TEXT_H_
#define ZORVA_UI_CACHE_PROBLEM_TEXT_H_

#include <string>

#include "cache/zorva_cache_parser.h"

// Empty when the scan could read the cache.
std::wstring CacheProblemText(const zorva::ZorvaCacheParser& scanner);

#endif  // ZORVA_UI_CACHE_PROBLEM_TEXT_H_
