#include "web/connection_accept.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/descriptor_table.h"
#include "net/loop_pass.h"
#include "sip/transport_receive.h"
#include "web/http_connections.h"
#include "sip/listen_ports.h"

namespace {

const str ftp_greeting("220 Quilm PBX.\r\n");

void log_web(int level, const str& text) { LOG_AT(log_webserver, level, 0, text); }

bool tls_fits(int want_tls, bool tls) { return want_tls == 1 ? tls : want_tls == 0 ? !tls : true; }

}  // namespace

void accept_pending_connection(listen_port_entry& entry) {
    int limit = setting_value(setting_http_threads).to_int();
    int count = http_request_count();
    if (count >= limit) {
        // Accepted and closed at once, or the listening socket stays readable.
        tcp_socket refused;
        entry.listener.accept(refused);
        refused.release();
        LOG_AT(log_webserver, 3, 0,
               format_text("Current number of requests %d has reached maximum %d, connections not accepted",
                           {format_arg_int(count), format_arg_int(limit)}));
        return;
    }
    http_request* c = http_request::create();
    int id = c->id;
    c->tls_flag = entry.tls;
    c->kind = entry.kind;
    entry.listener.accept(c->socket);
    if (entry.tls) tls_server_session_setup(*c);
    ip_port remote = c->socket.remote_adr();
    if (!fd_is_valid(c->socket.descriptor()) || remote.port == 0) {
        log_web(3, str("Could not accept connection"));
        http_request_delete(id);
        return;
    }
    http_request_watch(*c);
    int list = entry.kind == listen_kind_sip ? 2 : 3;
    int verdict = access_list_state(remote, list);
    if (verdict < 0) {
        int hold = int(int64_t(setting_value(setting_max_tcp_keep).to_int()) * (limit - count) / limit);
        LOG_AT(log_webserver, 8, 0,
               format_text("Accept connection from blacklisted address %s for %d ms",
                           {format_arg_str(ip_adr_to_text(remote.adr, false)), format_arg_int(hold)}));
        if (hold < 10) http_request_delete(id);
        else c->schedule_removal(hold, true);
        return;
    }
    if (entry.kind == listen_kind_sip && sip_watchlist_contains(remote.adr)) {
        LOG_AT(log_packets, 5, 0,
               format_text("Accept SIP connection %d from %s",
                           {format_arg_int(id), format_arg_str(ip_adr_to_text(remote.adr, true))}));
    } else {
        LOG_AT(log_webserver, 9, 0,
               format_text("Accept connection %d from %s",
                           {format_arg_int(id), format_arg_str(ip_adr_to_text(remote.adr, true))}));
    }
    c->tls_session_ids = true;
    if (verdict == 1) access_list_clear_accept(remote.adr, list);
    else access_list_count_accept(remote, c->socket.local_adr(), list);
    if (entry.kind == listen_kind_sip) {
        c->remove_after_seconds(8);
    } else if (entry.kind == listen_kind_ftp) {
        c->send(ftp_greeting);
        log_web(8, str("FTP: > 220 Quilm PBX."));
        c->remove_after_seconds(3);
    } else {
        c->remove_after_seconds(setting_value(setting_web_timeout).to_int());
    }
}

int listen_port_ready(int fd, int, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    for (listen_port_entry& e : listen_ports()) {
        if (e.listener.descriptor() != fd) continue;
        resource_scope scope("HTTP fork");
        accept_pending_connection(e);
        resource_event_count("tcp_syn");
        break;
    }
    return 0;
}

int get_http_port(int want_tls, const str& address) {
    for (const listen_port_entry& e : listen_ports()) {
        if (e.kind != listen_kind_http) continue;
        if (e.listener.address().length() != address.length() || !tls_fits(want_tls, e.tls)) continue;
        return e.port();
    }
    return 0;
}

str get_ldap_port(int want_tls, const str& address) {
    for (const listen_port_entry& e : listen_ports()) {
        if (e.kind != listen_kind_ldap) continue;
        if (e.listener.address().length() != address.length() || !tls_fits(want_tls, e.tls)) continue;
        return str(e.port());
    }
    return str();
}

void notify_provisioning_watchers() { provisioning_watchers_notify(); }
