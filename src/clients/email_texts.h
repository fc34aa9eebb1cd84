// The texts of e-mails before the e-mail client sends them: addresses parsed
// and written again, HTML templates rendered with a variable map (every value
// HTML-escaped, so that a caller's name never becomes markup) and the subject
// taken from the title.
#pragma once
#include "util/address.h"
#include <map>

class str;

// "%s <%s>"; the address alone without a display name.
str format_email_address(const str& display_name, const str& address);
// Parsed and formatted again; empty when it does not parse.
str normalize_email_address(const str& text);
// Each {name} (or {name/default}) of the template replaced by the HTML-escaped value.
str email_render_template(const str& template_text, int tenant, const std::map<str, str>& variables);
// The text between <title> and </title>; empty without.
str html_extract_title(const str& html);
