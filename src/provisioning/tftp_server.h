// The TFTP server of booting phones (RFC 1350, 512-byte blocks, no options):
// read requests are served from the "tftp/" folder or generated from the
// template the device-model script gives for the name; write requests are
// acknowledged and their data stored there only while tftp_write allows it.
#pragma once
#include "core/str.h"

class ip_port;

// A write transfer keeps at most this much; more ends it with ERROR 3.
constexpr int tftp_write_most = 16 * 1024 * 1024;
// Transfers one source address may hold at once; further requests are dropped.
constexpr int tftp_transfers_per_address_most = 8;

// Applies ip_tftp_port: the listening sockets are reopened when its text changed.
void tftp_set_port();
void tftp_close_ports();
// The bytes before the first NUL byte; empty when the text has none.
str str_until_nul(const str& text);
// The file the device-model script names for a requested file and the user
// name the client gave (FTP's USER; empty over TFTP), expanded for the device
// (shared with the FTP server): false when the script has no template for the
// name ("File Not Found").
bool tftp_generate_file(const str& file_name, const str& user, const ip_port& source, str& content);
// Handed to the listening socket's handler and the transfers' handler; public
// for the packet-level tests, which drive them through real sockets.
void tftp_on_listen_packet(int listen_index, const str& packet, const ip_port& source);
int tftp_transfer_count();
// The local UDP ports of the listening sockets, in setting order (tests).
int tftp_listen_port(int index);
