// The system's own small regular-expression engine for administrator-written
// patterns (dial plans, number rewriting, NAPTR regexp fields): first match and
// delimiter-separated substitution, interpreted directly, plus the ENUM domain.
#pragma once
#include "core/str.h"
#include <map>

// Text of the first non-empty match of the pattern in the text, or an empty text.
// Quantifiers are lazy towards what follows them and groups keep their first
// match; there is no backtracking. A match that needs too much work fails and
// is logged, so a hostile pattern cannot stall the caller.
str regex_find_match(const str& text, const str& pattern, bool case_insensitive);

// Substitution written as "<d>pattern<d>replacement<d>flags" with any delimiter
// d (e.g. "!^(.*)$!tel:+1\1!"); "i" in the flags ignores ASCII case. "\1".."\9"
// insert captures; "\x" inserts escapes[x] when present, else x. An empty
// replacement gives the matched text. Empty result when nothing matches.
str regex_substitute(const str& text, const str& substitution);
str regex_substitute_with_escapes(const str& text, const str& substitution, const std::map<char, str>& escapes);

// ENUM lookup domain: the digits of the number reversed, each followed by a
// dot, then the suffix ("+49 (30) 1234", "x" gives "4.3.2.1.0.3.9.4.x"). Empty
// when the number holds a letter.
str enum_lookup_domain(const str& number, const str& suffix);
