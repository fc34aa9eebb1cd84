// The text of a str as a std::string, for comparisons and failure messages.
#pragma once
#include "core/str.h"
#include <string>

// An object rather than a function: argument-dependent lookup never finds it,
// so a test file's own s() does not clash with it when the files of a test
// program are compiled together.
struct str_text {
    std::string operator()(const str& v) const { return std::string(v.data(), size_t(v.length())); }
};
inline constexpr str_text s{};
