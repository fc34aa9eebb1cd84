#include "provisioning/ftp_server.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "net/connection_protocols.h"
#include "net/descriptor_table.h"
#include "net/tcp_connection.h"
#include "provisioning/tftp_server.h"
#include "net/tcp_ports.h"
#include "config/settings_catalogue.h"
#include <poll.h>

namespace {

// The most input an FTP connection holds, since no sign-in ever vouches for
// one (PASS takes any password): a command line, whose path a phone keeps
// far shorter. A data connection is sent a file and sends nothing; what it
// sends is held unread within the same bound.
constexpr int ftp_input_most = 4096;

const str ipv4_mapped_prefix("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);

// An IPv4 client seen through a dual-stack socket counts as that IPv4 address.
str plain_address(const str& adr) {
    if (adr.length() == 16 && adr.starts_with(ipv4_mapped_prefix)) return adr.substr(12);
    return adr;
}

std::map<int, ftp_session>& sessions() {
    static std::map<int, ftp_session> table;
    return table;
}

void reply(tcp_connection& c, const str& text) {
    LOG_AT(log_prov, 8, 0, format_text("FTP: > %s", {format_arg_str(text)}));
    c.send(text + "\r\n");
}

// The passive port goes, when there is one.
void close_data_port(ftp_session& f) {
    ftp_close_data_listener(f.data_port);
    f.data_port = 0;
}

void pasv(tcp_connection& c, ftp_session& f) {
    close_data_port(f);
    str local = plain_address(c.socket.local_adr().adr);
    if (local.length() != 4) return;
    if (!listen_port_open(0, str("0.0.0.0"), connection_kind::ftp_data, false, "FTP data")) {
        LOG_LIMITED(log_webserver, 3, 0, tcp_connection_peer(c), str("FTP: no passive port could be opened"));
        return;
    }
    int port = listen_ports().back().port();
    ftp_passive_ports()[port].control = c.id;
    f.data_port = port;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(local.data());
    reply(c, format_text("227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).",
                         {format_arg_int(b[0]), format_arg_int(b[1]), format_arg_int(b[2]), format_arg_int(b[3]),
                          format_arg_int(port / 256), format_arg_int(port % 256)}));
}

// The content of the path; generated again only for another path.
str generated(tcp_connection& c, ftp_session& f, const str& path) {
    if (!(f.file_name == path) || !f.content_made) {
        f.file_name = path;
        str content;
        // The TFTP server's files; the model script may tell phones apart by
        // the name they log in with.
        if (!tftp_generate_file(path, f.user, c.socket.remote_adr(), content)) content.clear();
        f.content = content;
        f.content_made = true;
    }
    return f.content;
}

// A client connects to the passive port before it sends RETR, but the loop
// may read the RETR before it accepts that connection: it is accepted now.
void accept_waiting(int port) {
    for (listen_port_entry& e : listen_ports()) {
        if (e.kind != connection_kind::ftp_data || e.port() != port) continue;
        for (int i = 0; i < 4; i++) {
            pollfd p{e.descriptor(), POLLIN, 0};
            if (poll(&p, 1, 0) != 1) break;
            accept_pending_connection(e);
        }
        return;
    }
}

void retr(tcp_connection& c, ftp_session& f, const str& path) {
    str content = generated(c, f, path);
    if (content.empty()) return reply(c, format_text("450 File %s not found.", {format_arg_str(path)}));
    accept_waiting(f.data_port);
    auto port = ftp_passive_ports().find(f.data_port);
    if (port != ftp_passive_ports().end()) {
        for (int id : port->second.data) {
            tcp_connection* data = tcp_connection_find(id);
            if (!data) continue;
            reply(c, str("150 Transfer started."));
            data->send(content);
            // Closed once the file is out: the end of the stream ends the
            // transfer for the client.
            data->close_when_done = 1;
        }
        port->second.data.clear();
    }
    reply(c, str("226 Transfer complete."));
}

// A name (of USER, CWD, SIZE, RETR) that is not text goes to no script and
// no log line as it came.
bool refused_argument(tcp_connection& c, const str& verb, const str& argument) {
    if (is_printable_line(argument)) return false;
    LOG_LIMITED(log_prov, 5, 0, tcp_connection_peer(c),
                format_text("FTP: Refused the %s argument \"%s\" from %s: it is not text",
                            {format_arg_str(verb), format_arg_str(argument),
                             format_arg_str(tcp_connection_peer(c))}));
    reply(c, str("501 Syntax error in parameters or arguments."));
    return true;
}

void command(tcp_connection& c, ftp_session& f, const str& line) {
    str text = line;
    while (text.ends_with("\r")) text = text.left(text.length() - 1);
    int blank = text.find(' ');
    str verb = blank < 0 ? text : text.left(blank);
    // A password stays out of the log, in whatever case its verb came.
    str shown = verb.equals_nocase("PASS") ? verb + " ***" : text;
    LOG_AT(log_prov, 8, 0, format_text("FTP: < %s", {format_arg_str(shown)}));
    str rest = blank < 0 ? str() : text.substr(blank + 1);
    int second = rest.find(' ');
    str argument = second < 0 ? rest : rest.left(second);
    bool restart = true;
    bool named = verb == "USER" || verb == "CWD" || verb == "SIZE" || verb == "RETR";
    if (named && !argument.empty() && refused_argument(c, verb, argument)) {
        restart = false;
    } else if (verb == "USER" && !argument.empty()) {
        f.user = argument;
        reply(c, str("331 Password required."));
    } else if (verb == "PASS") {
        f.signed_in = true;
        reply(c, str("230 Logged in."));
    } else if (verb == "PWD") {
        f.directory = str();
        reply(c, str("257 \"/\""));
    } else if (verb == "CWD" && !argument.empty()) {
        f.directory = f.directory + argument + "/";
        reply(c, str("250 Command successful."));
    } else if (verb == "PASV") {
        // A passive port is a listener of its own: none for a client that
        // has not logged in, and one at a time for one that has.
        if (f.signed_in) pasv(c, f);
        else reply(c, str("530 Not logged in."));
    } else if (verb == "PORT") {
        reply(c, str("200 PORT command successful."));
    } else if (verb == "TYPE") {
        reply(c, str("200 TYPE command successful."));
    } else if (verb == "QUIT") {
        reply(c, str("221 Goodbye."));
        c.remove_after_seconds(3);
        close_data_port(f);
        return;
    } else if (verb == "SIZE" && !argument.empty()) {
        str path = f.directory + argument;
        str content = generated(c, f, path);
        reply(c, content.empty() ? format_text("450 File %s not found.", {format_arg_str(path)})
                                 : format_text("213 %d", {format_arg_int(content.length())}));
        restart = false;
    } else if (verb == "RETR" && !argument.empty()) {
        retr(c, f, f.directory + argument);
        restart = false;
    } else {
        reply(c, str("450 File not found."));
        restart = false;
    }
    if (restart) c.remove_after_seconds(3);
}

}  // namespace

std::map<int, ftp_passive_port>& ftp_passive_ports() {
    static std::map<int, ftp_passive_port> ports;
    return ports;
}

void ftp_close_data_listener(int port) {
    if (port == 0) return;
    ftp_passive_ports().erase(port);
    std::list<listen_port_entry>& entries = listen_ports();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->kind != connection_kind::ftp_data || it->port() != port) continue;
        descriptor_remove(it->listener.descriptor());
        entries.erase(it);
        return;
    }
}

ftp_session& ftp_session_of(tcp_connection& connection) { return sessions()[connection.id]; }

void ftp_input(tcp_connection& c, usec_time) {
    int id = c.id;
    for (int end = c.input.find('\n'); end >= 0; end = c.input.find('\n')) {
        str line = c.input.left(end);
        c.input = c.input.substr(end + 1);
        command(c, ftp_session_of(c), line);
        if (!tcp_connection_find(id)) return;
    }
}

bool ftp_data_accepted(tcp_connection& data, int port) {
    auto it = ftp_passive_ports().find(port);
    tcp_connection* control = it == ftp_passive_ports().end() ? nullptr : tcp_connection_find(it->second.control);
    str client = plain_address(data.socket.remote_adr().adr);
    if (!control || !(plain_address(control->socket.remote_adr().adr) == client)) {
        // The file may hold the phone's SIP password: only the client that
        // asked for the port may fetch it.
        LOG_LIMITED(log_webserver, 4, 0, ip_adr_to_text(client, true),
                    format_text("FTP: data connection from %s on port %d refused: not the client of the control connection",
                                {format_arg_str(ip_adr_to_text(client, true)), format_arg_int(port)}));
        return false;
    }
    it->second.data.insert(data.id);
    return true;
}

namespace {

const str ftp_greeting("220 Quilm PBX.\r\n");

// A client that sends no command goes after 3 seconds, as after each one.
bool ftp_opened(tcp_connection& c) {
    c.send(ftp_greeting);
    LOG_AT(log_webserver, 8, 0, str("FTP: > 220 Quilm PBX."));
    c.remove_after_seconds(3);
    return true;
}

void ftp_close(tcp_connection& c) {
    auto it = sessions().find(c.id);
    ftp_close_data_listener(it == sessions().end() ? 0 : it->second.data_port);
    tcp_connection_log_end(log_webserver, 6, c, "Delete FTP connection %d from %s");
}

void ftp_release(tcp_connection& c) { sessions().erase(c.id); }

bool ftp_data_opened(tcp_connection& c) { return ftp_data_accepted(c, c.socket.local_adr().port); }

void ftp_data_close(tcp_connection& c) { tcp_connection_log_end(log_webserver, 6, c, "Delete FTP DATA connection %d from %s"); }

}  // namespace

void ftp_protocols_register() {
    const connection_protocol ftp{
        .name = "FTP",
        .scope = "TCP FTP",
        .counter = "ftp",
        .deadline = message_deadline::unread_input,
        .stranger_input_most = ftp_input_most,
        .input = ftp_input,
        .opened = ftp_opened,
        .close = ftp_close,
        .release = ftp_release,
    };
    connection_protocol_register(connection_kind::ftp, ftp);
    connection_protocol_register(connection_kind::ftp_data, {.name = "FTP data",
                                                             .stranger_input_most = ftp_input_most,
                                                             .opened = ftp_data_opened,
                                                             .close = ftp_data_close});
}

void ftp_start() {
    ftp_protocols_register();
    tcp_ports_register(connection_kind::ftp, {.plain = {.setting = setting_ip_ftp_port, .name = "FTP", .replacement = 21}});
}
