#include "app/startup_screen.h"
#include "app/startup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include "sip/listen_ports.h"
#include <cstdio>

namespace {

str address_text(const str& raw, bool ipv6, int port) {
    str host = raw.empty() ? str(ipv6 ? "[::]" : "0.0.0.0") : ip_adr_to_text(raw, true);
    return host + str(":") + str(port);
}

void add(str& list, const str& item) {
    if (!list.empty()) list += ' ';
    list += item;
}

// The TCP listeners of one kind and TLS flag.
str tcp_addresses(int kind, bool tls) {
    str out;
    for (const listen_port_entry& e : listen_ports())
        if (e.kind == kind && e.tls == tls && e.descriptor() >= 0)
            add(out, address_text(e.address(), e.listener.is_ipv6(), e.port()));
    return out;
}

str udp_addresses() {
    str out;
    for (const auto& [index, socket] : sip_udp_sockets())
        if (socket.is_open()) add(out, address_text(socket.local_address().adr, socket.is_ipv6(), socket.local_port()));
    return out;
}

void log_line(const str& line) { LOG_AT(log_general, 1, 0, line); }

}  // namespace

str startup_listening_line(const char* what, const str& addresses) {
    if (addresses.empty()) return format_text("Not listening for %s: no port could be opened", {format_arg_cstr(what)});
    return format_text("Listening for %s on %s", {format_arg_cstr(what), format_arg_str(addresses)});
}

void startup_screen_show() {
    log_line(startup_listening_line("SIP on UDP", udp_addresses()));
    log_line(startup_listening_line("SIP on TCP", tcp_addresses(listen_kind_sip, false)));
    log_line(startup_listening_line("SIP on TLS", tcp_addresses(listen_kind_sip, true)));
    log_line(startup_listening_line("HTTP", tcp_addresses(listen_kind_http, false)));
    log_line(startup_listening_line("HTTPS", tcp_addresses(listen_kind_http, true)));
    // Written to standard error directly, never through the log: the line is
    // the only place the drawn password ever appears in the clear.
    str password = first_administrator_password_take();
    if (password.empty()) return;
    str port = setting_value(setting_ip_http_port);
    str where = port.empty() ? str() : format_text(" at http://localhost:%s/", {format_arg_str(port)});
    str line = format_text("First start: sign in to the web interface%s as system administrator with the user name "
                           "\"%s\" and the password \"%s\". It is shown only this once.\n",
                           {format_arg_str(where), format_arg_str(setting_value(setting_pw_user)),
                            format_arg_str(password)});
    fwrite(line.data(), 1, size_t(line.length()), stderr);
    fflush(stderr);
}
