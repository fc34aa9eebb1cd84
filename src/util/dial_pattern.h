// Dial patterns: the small glob language administrators use to pick numbers and
// account names (cell-phone ring rules, caller-ID rule conditions, bulk account
// changes). "$" is one dial character, "%" a run of them, "*" and "?" any bytes.
#pragma once

class str;

// Whether the whole text matches the pattern. Dial characters are 0-9 # * + -.
// "[...]" holds bytes and ranges a-b; a backslash makes the next byte literal.
// Runs in time proportional to text length times pattern length.
bool dial_pattern_match(const str& text, const str& pattern);
