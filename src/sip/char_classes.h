// The byte classes of SIP URI parts and header parameters, percent-escaping of
// URI parts (placeholders of the transport pass unescaped), and the split of a
// "host:port" text into its host and its port.
#pragma once
#include "core/char_set.h"

class str;

// Built at compile time from their member texts; never changed.
extern const char_set user_chars;     // user and password of a SIP URI
extern const char_set param_chars;    // names and values of URI parameters
extern const char_set header_chars;   // names and values of URI headers
extern const char_set token_chars;    // name-addr header parameters (RFC 3261 token)
// token_chars as one flag per byte value, for loops that run over whole tokens.
extern const bool* const token_byte;

// A class whose members are exactly the bytes of the text.
char_set char_class_from_text(const str& text);
bool is_token_char(int byte);

// Every byte outside the class written as "%" and two upper-case hex digits;
// a "{x-pre-...}" placeholder is copied whole.
str uri_escape(const str& text, const char_set& cls);
// "%" and the two bytes after it become one byte; a "%" too close to the end
// stays as it is.
void uri_unescape(str& text);
// Value of two hex digit characters; a byte that is no hex digit counts as 0.
unsigned char hex_pair_value(int high, int low);

// Whether the text holds the lower-case word (letters, digits, "-", ".") in
// any case: a quick test before a parse looks for a parameter of that name.
bool contains_nocase(const str& text, const char* word, int word_length);

// Host and port of "host:port"; an IPv6 host stands in square brackets.
str address_host_part(const str& text);
str address_port_part(const str& text);
