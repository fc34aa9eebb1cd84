// Multipart MIME bodies: fresh boundaries, the writers of delimiters, part
// headers and part bodies, and the splitting of a body into its part texts.
// SIP bodies and e-mail messages are written and read with the same functions.
#pragma once
#include "core/str.h"
#include <vector>

// The part texts of a multipart body, in order, cut at "--" and the boundary.
// Text before the first delimiter is a part of its own; a delimiter followed by
// "--" ends the body; text after the last delimiter that is not closed is lost.
// Each part keeps the CR LF that stands before the next delimiter.
std::vector<str> mime_split_parts(const str& body, const str& boundary);

// "b-" followed by 26 random characters from 0-9 and a-z.
str mime_new_boundary();

// Appends "name: value" and CR LF. Control bytes of the value are left out:
// a value built from outside data (a file name, a caller's name) must not end
// the part's header block or start a header of its own.
void mime_append_header(str& text, const str& name, const str& value);
// Appends "--", the boundary and CR LF.
void mime_append_boundary(str& text, const str& boundary);
// Appends "--", the boundary, "--" and CR LF.
void mime_append_closing_boundary(str& text, const str& boundary);
// Appends "Content-Type: " with the type (unchanged, also when empty), an
// empty line, the content line by line (a line ends at CR, LF, CR LF or LF CR;
// each is written with CR LF, one more "." in front of a line that begins with
// "."), and a final CR LF.
void mime_append_part_body(str& text, const str& content_type, const str& content);
