// Pattern matching for the tests' checks of texts the system sends. The
// patterns are ECMAScript regular expressions, compiled in text_match.cpp
// alone: the standard regex library costs seconds of compile time in every
// file that includes it, and this way a build pays for it once.
#pragma once
#include <string>
#include <vector>

// Whether the whole text matches the pattern. When given, groups receives the
// whole match first and then each group ("" for one that took no part); it is
// emptied when the text does not match.
bool text_matches(const std::string& text, const std::string& pattern, std::vector<std::string>* groups = nullptr);

// Whether the pattern matches somewhere in the text; groups as above, for the
// first match.
bool text_search(const std::string& text, const std::string& pattern, std::vector<std::string>* groups = nullptr,
                 bool icase = false);

// The given group of every match in the text, in order.
std::vector<std::string> text_search_all(const std::string& text, const std::string& pattern, int group);
