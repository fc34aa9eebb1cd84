// Small text operations the web server and its neighbours share: HTML
// escaping, content types by file name, keypad digits and the address-book
// search built on them. Percent-encoding and form decoding are the core's
// (core/escape.h: url_encode, url_decode_form), the HTML text of a plain value
// util's (util/html_text.h: html_escape_text, html_char_ref), since the e-mail
// templates below the web server write it too.
#pragma once
#include "util/keypad_digits.h"
#include "core/str.h"
#include "util/html_text.h"
#include <map>
#include <set>

// Text inside an attribute value: the double quote, '<', '>', '&' and the
// apostrophe as "&#%d;".
str html_attribute_escape(const str& text);
// The content type by the name's ending (case matters); unknown endings give
// "application/octet-stream".
str mime_type_for_name(const str& name);
// A request (or URL) text as logs and stored copies show it: the value of
// every Authorization header line, and of every query parameter of those
// names, as "********".
str request_text_masked(const str& text, const std::set<str>& secret_parameters);
// True when trimming the blanks (space, tab, CR, LF) off its ends and
// lowering its case would leave the text as it is: ASCII without capitals and
// without blanks at its ends. Header words mostly come so; the request path
// then keeps them rather than making them anew.
bool is_trimmed_lower_ascii(const str& text);

// One match of the address-book search.
struct directory_entry {
    str first;
    str last;
    str full;
    str number;
    str display_number;
};
// Entries whose first name (or else last name) starts with the keypad digits,
// under the key "<last> <first> <number>", at most max_count of them: the
// tenant's shared entries, or the account's own.
void directory_search_domain(std::map<str, directory_entry>& result, const str& domain_name, const str& digits,
                             int max_count);
void directory_search_user(std::map<str, directory_entry>& result, const str& account_name, const str& digits,
                           int max_count);

