// The texts of e-mails: addresses parsed and written again, the envelope form
// of an address for the SMTP commands, header lines encoded for the wire, and
// the subject taken from a rendered HTML body's title. The templates
// themselves are rendered by clients/email_template.h.
#pragma once
#include "util/address.h"

class str;

// "%s <%s>"; with an empty display name the text begins with the blank.
str format_email_address(const str& display_name, const str& address);
// Parsed and formatted again; empty when it does not parse.
str normalize_email_address(const str& text);
// The text has an "@" that is not its first byte.
bool email_address_has_at(const str& text);
// The text between the first "</title>" and the last "<title>" before it
// (tags in any letter case), unchanged; empty, and logged, without one.
str html_extract_title(const str& html);

// The address of a display text as MAIL FROM and RCPT TO carry it: the part
// after a quoted name, else the last "<...>" before the first ">" after it,
// else the whole text, in angle brackets.
str email_envelope_address(const str& display_text);
// The text itself when empty or beginning with "<", else "<%s>".
str email_angle_address(const str& text);

// A header line (without its line break) of at most 78 characters per line:
// "Name: value" as it is when that needs no encoding, else UTF-8 Base64
// encoded words; the address of a From, To or Cc value stays readable.
str email_encode_header(const str& name, const str& value);
// "=?" inside, or a byte below 0x20 or above 0x7E.
bool header_needs_encoding(const str& value);
// Longer than 15 bytes, each CR, LF or from 0x20 to 0x7F.
bool is_plain_text(const str& text);
