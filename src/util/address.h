// Address texts between the settings and the network: host and port of a
// "host:port" text, whether a host needs a DNS lookup, matching a raw address
// against an address list, e-mail addresses with their display names, and
// switching a descriptor to non-blocking mode.
#pragma once

class str;

// Host of "host:port": the bracketed part of "[v6]:port", else the part before
// the first ":", trimmed of blanks, tabs, CR and LF; the text unchanged when it
// has neither a ":" nor a bracket pair.
str hostport_host(const str& text);
// The trimmed part after the first ":" outside brackets; empty when there is none.
str hostport_port(const str& text);
// False for address literals ("[...]", IPv6 text, dotted IPv4), true for names.
bool host_needs_dns(const str& host);
// The raw bytes (4 or 16) of a strict address literal: dotted IPv4, or IPv6
// optionally in brackets; empty for any other text.
str ip_literal_adr(const str& text);

// Whether the raw address (4 or 16 bytes) matches an entry of the blank-separated
// list: an address ("10.1.2.3", "::1", "[::1]"), a network ("10.0.0.0/8",
// "2001:db8::/32") or "localhost" (127.0.0.1 and ::1). An IPv4-mapped IPv6
// address also matches the entries of its IPv4 address. Entries that do not
// read as one of these forms (names, bad prefixes) match nothing.
bool ip_matches_net_list(const str& adr, const str& list);

// True when the text is an e-mail address with user and host: a bare
// "user@host", a name and "<user@host>" or "[user@host]", or a quoted name
// (backslashes escape) followed by one of these. The display name and the
// address (lower-cased) come out; an address holding a control byte, a blank,
// "<" or ">" does not parse.
bool parse_email_address(const str& text, str& display_name, str& address);

// Adds O_NONBLOCK to the descriptor's status flags; the result of F_SETFL.
int fd_set_nonblocking(int fd);
