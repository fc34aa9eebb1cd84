// The pattern language of dial plan rules and the ways a rule's replacement
// turns a match into a destination: a local account name, a request URI on a
// trunk or the loopback, or a template for the regular-expression rewrite. A
// pattern that is not simple is a regular expression for that rewrite.
#pragma once
#include "core/str.h"
#include <map>

// Placeholder character -> value, for the backslash escapes of the rewrite.
using dial_plan_placeholder_map = std::map<char, str>;

// Tests the number against the pattern. simple is set to true when the
// pattern is simple (else left as the caller set it); output is set to the
// matched number (the star remainder, else the whole number) on a match, else
// left as the caller set it. The call object's flag decides a "[fax]" term.
void dial_plan_pattern_match(int tenant, int call_object, const str& pattern, const str& number, bool& simple,
                             str& output);
// The destination of a "+" rule (and of the auto attendant's patterns).
str dial_plan_apply_replacement(const str& matched, const str& replacement, const dial_plan_placeholder_map& placeholders);
// The rewrite template of a replacement.
str dial_plan_uri_template(const str& replacement);
// The request URI of a simple match on a trunk or the loopback.
str dial_plan_trunk_uri(const str& replacement, const str& matched, const str& host,
                        const dial_plan_placeholder_map& placeholders);
