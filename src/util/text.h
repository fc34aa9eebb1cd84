// Text utilities on str: splitting and joining lists (settings, table cells,
// header lists, JSON lists), laying text out in lines for mail and contact
// cards, small text counters, and checking, counting and converting UTF-8.
#pragma once
#include "core/str.h"
#include "core/utf8.h"   // utf8_to_lower, utf8_to_upper
#include <cstdint>
#include <list>
#include <set>
#include <vector>

// Splitting. A limit n counts parts; a negative n means no limit. No quotes or
// escapes are known: every separator splits.
std::vector<str> str_split(const str& text, char sep, int n);
std::vector<str> str_split_by(const str& text, const str& sep, int n);
std::list<str> str_split_list(const str& text, char sep);   // non-empty parts only
std::set<str> str_split_set(const str& text, char sep);     // non-empty parts only

// CSV, as administrators write rates: a field that begins with a double quote
// runs to the closing quote (two quotes inside stand for one) and whatever
// follows it up to the separator is dropped; any other field runs to the
// separator. Each takes its piece off the front of the text.
str csv_take_field(str& line, char separator);
// The first line: it ends at a line feed outside double quotes; CR and LF are
// trimmed from both ends.
str csv_take_line(str& text);

// Joining.
str str_join(const std::vector<str>& parts, char sep);
str str_join_with(const std::vector<str>& parts, const str& sep);
int format_arg_json_list(const std::vector<str>& items);   // formatter slot, for "[%s]" or %j
str str_set_join(const std::set<str>& parts, char sep);
str str_set_join_space(const std::set<str>& parts);
str str_list_join(const std::list<str>& parts, char sep);
str str_list_join_space(const std::list<str>& parts);

// Membership.
bool str_list_contains(const str& text, const str& item, char sep);
bool str_in_word_set(const str& item, const str& word_list);   // true for an empty list

// Layout and markup.
str text_wrap_lines(const str& text, int width);   // e-mail bodies, CR LF after every line
str text_fold_lines(const str& text, int width);   // one long contact-card value
str html_tag_content(const str& text, const str& tag);
// The dictionary section of a translated file: its name without the last
// dotted part ("email_missed.htm" -> "email_missed"), a name without "."
// unchanged, "g" (the global section) for an empty result.
str dict_parent_section(const str& name);

// Counters and numbers in text.
str str_increment_trailing_number(const str& text);
int ms_text_to_seconds(const str& text);

// UTF-8.
bool is_valid_utf8(const str& text);
// The same for bytes where they lie (a span of a document being read).
bool is_valid_utf8(const unsigned char* bytes, int length);
// Each byte that starts no well-formed sequence becomes U+FFFD: documents that
// carry texts from callers must stay well-formed.
str utf8_replace_invalid(const str& text);
int utf8_length(const str& text);
str utf8_encode_codepoint(uint32_t cp);
void utf8_to_codepoints(const str& text, std::vector<int>& out);
str utf8_to_utf16le(const str& text);
