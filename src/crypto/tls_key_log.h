// The TLS key log: the master secret of every TLS 1.0-1.2 and DTLS session,
// so that captured traffic can be decrypted by an analyser. Two destinations,
// both off by default: the checked key-log file (lines in the NSS key log
// format, owner-only) and a UDP address (one JSON datagram per secret).
#pragma once

class str;

// The file that sessions configured with a key-log file append to; the
// caller passes a path already checked to lie inside the root directory.
// Empty: no file.
void tls_key_log_set_file(const str& path);
// Opens the UDP destination from "<ip-adr:port>" (IPv6 in brackets); false,
// logged, when the text does not parse, its port is 0 or its address
// 0.0.0.0.
bool tls_key_log_open_address(const str& text);
// Whether the UDP destination is open, and its close (tests).
bool tls_key_log_address_open();
void tls_key_log_close_address();
// One master secret of a session: a line to the file when the session names
// one and a file is set, a datagram when the destination is open.
void tls_key_log_record(const str& session_file, const str& suite_name, const str& client_random,
                        const str& master_secret);
