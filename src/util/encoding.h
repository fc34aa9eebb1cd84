// Byte-to-text encodings used across the system: hexadecimal (digests, ids,
// keys), Base64 and Base64url (stored bytes, mail, HTTP auth, tokens), Base32
// (one-time-password secrets) and big-endian conversions between bytes and numbers.
#pragma once
#include <cstdint>

class str;

// Two digits per byte, high half first; upper picks A-F over a-f.
str hex_encode(const str& bytes, bool upper);
// Pairs of hex digits (either case) to bytes. A bad digit in any pair empties the
// whole result; an odd last character is ignored.
str hex_decode(const str& text);
// Value of a hexadecimal text accumulated in 32 bits; 0 for the empty text and
// for a text holding any byte that is not a hex digit.
int hex_to_int(const str& text);
// For log lines: up to 7 bytes as upper-case hex; longer texts as the hex of the
// first four bytes, "..", and the hex of the last four.
str hex_abbrev(const str& bytes);

// Most significant byte first; of more than four bytes only the last four count.
uint32_t bytes_to_uint_be(const str& bytes);
// The low n bytes of value, most significant first (n = 2: a 16-bit field).
str uint_to_bytes_be(uint32_t value, int n);
// count / 2 bytes (count is a number of hex digits) of value, most significant first.
str ulong_to_bytes_be(uint64_t value, int count);

// RFC 4648 Base64 with "=" padding. Before each group of four characters, once
// `groups` groups were written since the start or the last break, CR LF is
// written; groups 0 starts the text with CR LF and breaks nowhere else; a
// negative count never breaks. The text never ends with a break.
str base64_encode(const str& bytes, int groups);
// The URL-safe alphabet ("-" and "_"); "=" padding only when pad is set.
str base64url_encode(const str& bytes, int groups, bool pad);
// Lenient: a "=" ends the text, every byte outside the alphabet is skipped, and
// bits left over at the end are dropped.
str base64_decode(const str& text);
// As base64_decode with "-" and "_"; "=" is skipped, so padded and unpadded
// texts read alike.
str base64url_decode(const str& text);
// RFC 4648 Base32 (A-Z, 2-7); every other byte, "=" and lower case included,
// is skipped; bits left over at the end are dropped.
str base32_decode(const str& text);

// Number of NUL, tab, LF, CR and blank bytes at the start of the text.
int str_leading_blanks(const str& text);
