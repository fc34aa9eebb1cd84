// The texts of e-mails before the e-mail client sends them: addresses parsed
// and written again, and the subject taken from a rendered HTML body's title.
// The templates themselves are rendered by clients/email_template.h.
#pragma once
#include "util/address.h"

class str;

// "%s <%s>"; the address alone without a display name.
str format_email_address(const str& display_name, const str& address);
// Parsed and formatted again; empty when it does not parse.
str normalize_email_address(const str& text);
// The text between the first "</title>" and the last "<title>" before it
// (tags in any letter case), unchanged; empty, and logged, without one.
str html_extract_title(const str& html);
