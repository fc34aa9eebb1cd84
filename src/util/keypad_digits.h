// The telephone keypad digits of a text (ITU E.161 letter groups), shared by
// dial by name and the web's directory search.
#pragma once
#include "core/str.h"

// Lower-cased and read as UTF-8: a-c 2, d-f 3, g-i 4, j-l 5, m-o 6, p-s 7,
// t-v 8, w-z 9; 0 and 2-9 stand for themselves; every other character (the
// digit 1 and each non-ASCII letter included) is one "1".
str keypad_digits(const str& text);
