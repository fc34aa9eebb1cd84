// The small FTP server of phones that fetch their configuration by FTP:
// every file is generated on demand, as for TFTP, and sent over a passive
// data connection that only the control connection's own client may open,
// once it has logged in (USER and PASS).
#pragma once
#include "core/str.h"
#include <map>
#include <set>

class tcp_connection;
class usec_time;

// A passive port's owner and the data connections accepted on it.
struct ftp_passive_port {
    int control = 0;
    std::set<int> data;
};
// By port number: every passive port a PASV opened and not yet closed.
std::map<int, ftp_passive_port>& ftp_passive_ports();

// Closes the passive data listener on the port; 0 does nothing.
void ftp_close_data_listener(int port);

// What an FTP control connection keeps between its commands.
struct ftp_session {
    str user;                // of USER
    bool signed_in = false;  // PASS came (any password)
    str directory;           // of CWD, "/"-ended pieces
    int data_port = 0;       // the passive port PASV opened, 0 for none
    // The last file generated and its content (made once per name).
    str file_name;
    str content;
    bool content_made = false;
};
// The FTP side of the connection, made on first use.
ftp_session& ftp_session_of(tcp_connection& connection);

// The FTP input: answers each complete command line of the connection's input.
void ftp_input(tcp_connection& connection, usec_time arrival);
// A connection accepted on a passive port: false (the caller drops it) when
// its client is not the client of the control connection that opened the port.
bool ftp_data_accepted(tcp_connection& data, int port);
// Registers FTP and its data connections on the connection table: the
// greeting and the short idle time of a control connection, the check of a
// data connection's client, their ends.
void ftp_protocols_register();
// The protocols, and the FTP ports of ip_ftp_port (provisioning_start).
void ftp_start();
