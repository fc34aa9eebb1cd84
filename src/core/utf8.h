// UTF-8 case mapping for str::to_lower and str::to_upper: the code points up to
// the Armenian block change case by tables of the Unicode Character Database;
// ASCII, two- and three-byte sequences are mapped, longer ones copied.
#pragma once

class str;

str utf8_to_lower(const str& text);
str utf8_to_upper(const str& text);
