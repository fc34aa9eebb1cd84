/*
 * Serves generated files over FTP. Each control connection keeps its state (user, directory,
 * passive port, last file) as strings in its request variables, and ftp_input feeds its lines one
 * by one to command. The port number ties a control connection to its data connections through the
 * map of ftp_passive_ports. A transfer therefore needs PASV after the login, then a data
 * connection from the same client, then RETR, which sends the content and has the data connection
 * closed. ftp_protocols_register hooks these functions to the two connection kinds.
 */
#include "web/ftp_server.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "net/connection_protocols.h"
#include "net/tcp_connection.h"
#include "sip/listen_ports.h"
#include <poll.h>
#include "web/http_connections.h"
#include "web/web_log.h"
#include "web/web_text.h"

// Called with the path, the name given with USER, the client's address and a string to fill. A
// false result and empty content end alike, in a 450 reply.
provider<bool(const str&, const str&, const ip_port&, str&)> ftp_file_generate("ftp_file_generate",
                                                                               provider_need::required);

namespace {

// The length is given because the text begins with a zero byte, where a plain C string would end.
const str ipv4_mapped_prefix("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);

// An IPv4 client seen through a dual-stack socket counts as that IPv4 address.
str plain_address(const str& adr) {
    if (adr.length() == 16 && adr.starts_with(ipv4_mapped_prefix)) return adr.substr(12);
    return adr;
}

// Creates an empty entry when the name is missing. Code that must tell a missing entry from an
// empty one uses find or count instead.
str& variable(http_request& c, const char* name) { return c.variables[str(name)]; }

void reply(http_request& c, const str& text) {
    LOG_AT(log_prov, 8, 0, format_text("FTP: > %s", {format_arg_str(text)}));
    c.send(text + "\r\n");
}

void pasv(http_request& c) {
    // The entry is erased along with the listener, so that "socket" names no closed port if
    // opening a new one fails below.
    auto it = c.variables.find(str("socket"));
    if (it != c.variables.end()) {
        ftp_close_data_listener(it->second.to_int());
        c.variables.erase(it);
    }
    str local = plain_address(c.tcp.socket.local_adr().adr);
    // The 227 reply has room for four address bytes only, so a connection whose local address is
    // real IPv6 gets no passive port.
    if (local.length() != 4) return;
    // Port 0 lets the system choose a free port, so the number is known only once the listener is
    // open.
    if (!listen_port_open(0, str("0.0.0.0"), connection_kind::ftp_data, false, "FTP data")) {
        LOG_AT(log_webserver, 3, 0, str("FTP: no passive port could be opened"));
        return;
    }
    // Takes the listener just opened to be the last in the list; nothing that opens another may
    // come in between.
    int port = listen_ports().back().port();
    // Recorded before the client learns the port, since ftp_data_accepted refuses a connection to
    // a port without an entry.
    ftp_passive_ports()[port].control = c.id;
    variable(c, "socket") = str(port);
    // Unsigned, so that an address byte of 192 is not printed as a negative number. The port goes
    // out as two bytes: 50000 becomes 195,80, as 195 * 256 + 80 = 50000.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(local.data());
    reply(c, format_text("227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).",
                         {format_arg_int(b[0]), format_arg_int(b[1]), format_arg_int(b[2]), format_arg_int(b[3]),
                          format_arg_int(port / 256), format_arg_int(port % 256)}));
}

// The content of the path; generated again only for another path.
str generated(http_request& c, const str& path) {
    // A SIZE and the RETR after it for the same path thus work on one content, and the size told
    // matches the bytes sent. A failure is kept as empty content and is not tried again until
    // another path is asked for.
    if (!(variable(c, "filename") == path) || !c.variables.count(str("content"))) {
        variable(c, "filename") = path;
        str content;
        if (!ftp_file_generate(path, variable(c, "username"), c.tcp.socket.remote_adr(), content))
            content.clear();
        variable(c, "content") = content;
    }
    return variable(c, "content");
}

// A client connects to the passive port before it sends RETR, but the loop
// may read the RETR before it accepts that connection: it is accepted now.
void accept_waiting(int port) {
    for (listen_port_entry& e : listen_ports()) {
        if (e.kind != connection_kind::ftp_data || e.port() != port) continue;
        for (int i = 0; i < 4; i++) {
            // With a timeout of 0 poll answers at once, so a RETR without a waiting client does
            // not hold up the loop; four rounds limit the work for one command.
            pollfd p{e.descriptor(), POLLIN, 0};
            if (poll(&p, 1, 0) != 1) break;
            accept_pending_connection(e);
        }
        return;
    }
}

void retr(http_request& c, const str& path) {
    str content = generated(c, path);
    // Ends before any data connection is touched, so one that is already accepted stays in the
    // port's set for the next RETR.
    if (content.empty()) return reply(c, format_text("450 File %s not found.", {format_arg_str(path)}));
    accept_waiting(variable(c, "socket").to_int());
    auto port = ftp_passive_ports().find(variable(c, "socket").to_int());
    if (port != ftp_passive_ports().end()) {
        // The set holds ids, not pointers, because a data connection may have gone since it was
        // accepted; such an id finds nothing and is passed over.
        for (int id : port->second.data) {
            tcp_connection* data = tcp_connection_find(id);
            if (!data) continue;
            reply(c, str("150 Transfer started."));
            data->send(content);
            // Closed once the file is out: the end of the stream ends the
            // transfer for the client.
            data->close_when_done = 1;
        }
        // These connections are closing; a later RETR on the same port must find only new ones.
        port->second.data.clear();
    }
    reply(c, str("226 Transfer complete."));
}

// The argument ends at the next blank: "RETR a b" asks for "a". At the end, restart sets the
// 3-second removal anew; SIZE, RETR and unknown commands leave it as it was.
void command(http_request& c, const str& line) {
    LOG_AT(log_prov, 8, 0, format_text("FTP: < %s", {format_arg_str(line)}));
    str text = line;
    while (text.ends_with("\r")) text = text.left(text.length() - 1);
    int blank = text.find(' ');
    str verb = blank < 0 ? text : text.left(blank);
    str rest = blank < 0 ? str() : text.substr(blank + 1);
    int second = rest.find(' ');
    str argument = second < 0 ? rest : rest.left(second);
    bool restart = true;
    if (verb == "USER" && !argument.empty()) {
        variable(c, "username") = argument;
        reply(c, str("331 Password required."));
    } else if (verb == "PASS") {
        variable(c, "signed_in") = str("true");
        reply(c, str("230 Logged in."));
    } else if (verb == "PWD") {
        // The directory is set back to the root here, which makes the answer "/" true.
        variable(c, "cwd") = str();
        reply(c, str("257 \"/\""));
    } else if (verb == "CWD" && !argument.empty()) {
        // The directory grows with each command: after CWD a and CWD b it is "a/b/", and RETR c
        // asks for "a/b/c".
        variable(c, "cwd") = variable(c, "cwd") + argument + "/";
        reply(c, str("250 Command successful."));
    } else if (verb == "PASV") {
        // A passive port is a listener of its own: none for a client that
        // has not logged in, and one at a time for one that has.
        if (variable(c, "signed_in") == "true") pasv(c);
        else reply(c, str("530 Not logged in."));
    } else if (verb == "PORT") {
        reply(c, str("200 PORT command successful."));
    } else if (verb == "TYPE") {
        reply(c, str("200 TYPE command successful."));
    } else if (verb == "QUIT") {
        reply(c, str("221 Goodbye."));
        // The control connection stays for 3 more seconds, but its passive port closes right away.
        // With the entry erased, ftp_close later finds no port to close.
        c.tcp.remove_after_seconds(3);
        auto it = c.variables.find(str("socket"));
        if (it != c.variables.end()) {
            ftp_close_data_listener(it->second.to_int());
            c.variables.erase(it);
        }
        return;
    } else if (verb == "SIZE" && !argument.empty()) {
        str path = variable(c, "cwd") + argument;
        str content = generated(c, path);
        reply(c, content.empty() ? format_text("450 File %s not found.", {format_arg_str(path)})
                                 : format_text("213 %d", {format_arg_int(content.length())}));
        restart = false;
    } else if (verb == "RETR" && !argument.empty()) {
        retr(c, variable(c, "cwd") + argument);
        restart = false;
    } else {
        reply(c, str("450 File not found."));
        restart = false;
    }
    if (restart) c.tcp.remove_after_seconds(3);
}

}  // namespace

// A static inside the function is built on first use, so the map does not depend on the order in
// which source files initialise their globals.
std::map<int, ftp_passive_port>& ftp_passive_ports() {
    static std::map<int, ftp_passive_port> ports;
    return ports;
}

void ftp_input(tcp_connection& connection, usec_time) {
    http_request& c = http_request_of(connection);
    // Copied because a command may remove the connection, after which neither c nor connection may
    // be touched; the lookup by id in the loop finds that out.
    int id = c.id;
    for (int end = connection.input.find('\n'); end >= 0; end = connection.input.find('\n')) {
        str line = connection.input.left(end);
        // The line is taken off the input before it is run. Text without a line feed stays there
        // until the rest arrives.
        connection.input = connection.input.substr(end + 1);
        command(c, line);
        if (!tcp_connection_find(id)) return;
    }
}

// Only addresses are compared, as the client's port differs between its two connections. Both are
// made plain first: the passive listener is IPv4, while the control connection may come through a
// dual-stack socket with the mapped form.
bool ftp_data_accepted(tcp_connection& data, int port) {
    auto it = ftp_passive_ports().find(port);
    tcp_connection* control = it == ftp_passive_ports().end() ? nullptr : tcp_connection_find(it->second.control);
    str client = plain_address(data.socket.remote_adr().adr);
    if (!control || !(plain_address(control->socket.remote_adr().adr) == client)) {
        // The file may hold the phone's SIP password: only the client that
        // asked for the port may fetch it.
        LOG_AT(log_webserver, 4, 0,
               format_text("FTP: data connection from %s on port %d refused: not the client of the control connection",
                           {format_arg_str(ip_adr_to_text(client, true)), format_arg_int(port)}));
        return false;
    }
    // This is the set in which retr looks for connections to send to.
    it->second.data.insert(data.id);
    return true;
}

namespace {

const str ftp_greeting("220 Quilm PBX.\r\n");

// The format must take an integer and then a string: the connection's id and its remote address.
void log_removal(int level, const tcp_connection& c, const char* what) {
    LOG_WEB(log_webserver, level, c.domain_id,
            format_text(what, {format_arg_int(c.id), format_arg_str(c.socket.remote_adr().to_text())}));
}

// A client that sends no command goes after 3 seconds, as after each one.
bool ftp_opened(tcp_connection& c) {
    c.send(ftp_greeting);
    LOG_AT(log_webserver, 8, 0, str("FTP: > 220 Quilm PBX."));
    c.remove_after_seconds(3);
    return true;
}

// The port stays 0 when the request is gone or holds no passive port.
void ftp_close(tcp_connection& c) {
    int port = 0;
    if (http_request* h = http_request_find(c.id)) {
        auto it = h->variables.find(str("socket"));
        if (it != h->variables.end()) port = it->second.to_int();
    }
    ftp_close_data_listener(port);
    log_removal(6, c, "Delete FTP connection %d from %s");
}

// The local port of an accepted connection is that of its listener, which is the key of the
// passive port map.
bool ftp_data_opened(tcp_connection& c) { return ftp_data_accepted(c, c.socket.local_adr().port); }

void ftp_data_close(tcp_connection& c) { log_removal(6, c, "Delete FTP DATA connection %d from %s"); }

}  // namespace

void ftp_protocols_register() {
    connection_protocol ftp;
    ftp.name = "FTP";
    ftp.scope = "TCP FTP";
    ftp.counter = "ftp";
    ftp.deadline = message_deadline::unread_input;
    ftp.input = ftp_input;
    ftp.opened = ftp_opened;
    ftp.close = ftp_close;
    connection_protocol_register(connection_kind::ftp, ftp);

    // No input function is set: data connections only carry files out, and RETR on the control
    // connection starts that.
    connection_protocol data;
    data.opened = ftp_data_opened;
    data.close = ftp_data_close;
    connection_protocol_register(connection_kind::ftp_data, data);
}
