// Cutting text messages (SIP, HTTP) out of a byte stream: where the header block
// ends, the header and body parts, and the first complete message of a buffer as
// its header block and Content-Length say.
#pragma once

class str;

// Just behind the empty line (CR LF CR LF, CR CR or LF LF) that ends the header
// block, searched from the first byte that is no NUL, TAB, LF, CR or blank; 0
// when there is none.
int header_block_end(const str& text);
// The text from the end of the header block on; empty without an end.
str message_body_after_blank_line(const str& text);
// From the first non-blank byte up to and including the empty line; empty
// without an end.
str message_header_part(const str& text);
// The first complete message after any leading blank bytes, or empty while more
// bytes are needed. Content-Length (or its compact form "l") gives the body size;
// a missing, non-numeric or negative value counts as 0. The caller removes the
// message and the skipped blank bytes from its buffer.
str complete_message(const str& buffer);
// The same without the compact form; expect receives the "Expect" header's value
// once the header block is complete.
str complete_http_message(const str& buffer, str& expect);
// Blank bytes before the first message in the buffer (keep-alive line ends).
int leading_blank_bytes(const str& buffer);
