// Free functions beside the text operations of str (declared in core/str.h):
// separator-set tests and byte-wise combination of byte strings, as the
// protocol parsers and the HMAC pads use them.
#pragma once
#include "core/str.h"

// Whether the byte is one of the bytes of the set; never for an empty set.
bool char_in_set(unsigned char c, const str& set);

// A string as long as the longer input: the common prefix combined byte by
// byte, the rest zero bytes.
str str_bytes_and(const str& a, const str& b);
str str_bytes_xor(const str& a, const str& b);
