// Escaping of texts for embedding in JSON strings, XML and URLs and of a
// peer's bytes for a log line, and the form decoding of URL-encoded texts.
// Shared by the formatter (%j, %m, %r), the JSON and XML code, the log and
// the web server.
#pragma once

class str;

// The body of a JSON string (no surrounding quotes). Well-formed UTF-8 is copied;
// a text that is not well-formed UTF-8 is escaped wholly by json_escape_ascii.
str json_escape_utf8(const str& text);
// The body of a JSON string in printable ASCII only: every byte below 0x20 or
// above 0x7E becomes an escape.
str json_escape_ascii(const str& text);

// The five XML special characters (' " & < >) replaced by entities; the
// control bytes that XML 1.0 forbids (all below 32 but TAB, LF and CR) left out.
str xml_escape(const str& text);
// The same with every other byte kept, control bytes included: the system's
// own row files, whose reader takes them back, must not lose a stored byte.
str xml_escape_keeping_bytes(const str& text);

// Whether the bytes are printable text: well-formed UTF-8 without a control
// character (below 0x20, DEL, or U+0080 to U+009F).
bool is_printable_line(const str& bytes);
// Bytes a peer sent, as a log line may show them: printable text as it is;
// any other text with each printable character as it is but a backslash
// doubled, tab, line feed and carriage return as \t, \n and \r, and every
// other byte (a control byte, a byte outside well-formed UTF-8) as \u00XX
// with its value in upper-case hex. The log records every line's text so.
str printable_line(const str& bytes);
// printable_line's text in at most `most` bytes (most at least 64): a longer
// one is cut after the last whole character or escape that leaves room for
// " ... [N bytes cut]", N the bytes of printable_line's text left out.
str printable_line_within(const str& bytes, int most);
// At most `most` bytes of a text, as a line quotes a peer's: a longer text is
// cut before any UTF-8 sequence that would not fit whole and followed by
// " ... (N bytes more)", N the bytes left out.
str quote_within(const str& bytes, int most);

// Percent-encoding: every byte other than A-Z, a-z, 0-9, '_', '.' and '-' becomes
// '%' and two lower-case hex digits.
str url_encode(const str& text);
// Form decoding: "%hh" gives the byte, '+' a blank (unless keep_plus), '&' a line
// feed and '=' a colon; every other byte is copied.
str url_decode_form(const str& text, bool keep_plus);
