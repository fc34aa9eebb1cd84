#include "web/connection_accept.h"
#include "config/columns/macs.h"
#include "config/columns/trunks.h"
#include "storage/table.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/resource_scope.h"
#include "crypto/certificate_cache.h"
#include "crypto/tls.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/descriptor_table.h"
#include "net/loop_pass.h"
#include "sip/listen_ports.h"
#include "net/address_watchlist.h"
#include "sip/trunks.h"
#include "web/connection_hooks.h"
#include "web/ftp_server.h"
#include "web/http_connections.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include "sip/registrations.h"
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>


namespace {

const str ftp_greeting("220 Quilm PBX.\r\n");

void log_web(int level, const str& text) { LOG_AT(log_webserver, level, 0, text); }

bool tls_fits(int want_tls, bool tls) { return want_tls == 1 ? tls : want_tls == 0 ? !tls : true; }

int access_list_of(uint32_t kind) { return kind == connection_kind_sip ? 2 : 3; }

// A registration over the connection or a signed-in session on it: such
// connections are never shed and not capped per address. CSTA, LDAP and
// relay connections are vouched for by their own sign-in (a CSTA session, a
// bind, the relay's secret or address), which notes the connection
// authorised or gives it its account; until then, and FTP always (its PASS
// takes any password), they are strangers like any other.
bool vouched(const http_request& c) {
    if (c.authorised_noted || c.account_id > 0) return true;
    if (c.kind == connection_kind_sip) {
        str key = registration_index_key(str(c.tls_flag ? "tls" : "tcp"), c.socket.remote_adr());
        if (!registration_index_has(key)) return false;
        for (const str& call_id : registration_index_call_ids(key)) {
            const sip_registration* r = registration_find(call_id);
            if (r && r->registered) return true;
        }
        return false;
    }
    if (c.kind == connection_kind_http || c.kind == connection_kind_unknown || c.kind == connection_kind_websocket) {
        const web_session* s = c.has_session() ? &const_cast<http_request&>(c).get_session() : nullptr;
        return s && s->level != session_level_none;
    }
    return false;
}

// A request still arriving counts from its first byte, not its last: a client
// that trickles a byte a second would otherwise look busier than one that
// connected a moment ago and has not been served its first read yet.
usec_time waiting_since(const http_request& c) { return c.request_phase ? c.request_began : c.last_active; }

// Where a connection's sender counts when the table is full: an IPv4
// address, an IPv6 one by its /64, as the blocking counts senders.
struct sender_group {
    int length;
    uint64_t bytes;
    bool operator<(const sender_group& o) const { return length != o.length ? length < o.length : bytes < o.bytes; }
};

sender_group group_of(const ip_port& remote) {
    sender_group g{remote.adr.length() == 16 ? ipv6_sender_prefix_bits / 8 : remote.adr.length(), 0};
    if (g.length > 8) g.length = 8;
    if (g.length > 0) memcpy(&g.bytes, remote.adr.data(), size_t(g.length));
    return g;
}

struct shed_candidate {
    int id;
    sender_group group;
    bool heard;
    usec_time since;
};

// The connection to shed among those nobody vouches for and that are not
// sending: one of the sender that holds the most of them, so that a flood
// from a few addresses gives up its own before anybody else's goes, however
// fast it comes; among the senders that hold as many, one that has sent
// something (a request begun, an idle one between requests) before one that
// has sent nothing yet, which a client just connected may still be about to,
// and then the one that has waited longest.
int shed_victim() {
    std::vector<shed_candidate> candidates;
    std::map<sender_group, int> held;
    for (int b : http_request_nonempty_buckets()) {
        for (const auto& [key, c] : http_request_bucket(b)) {
            if (c.output_left() || c.throttled || c.internal_request || vouched(c)) continue;
            shed_candidate k{c.id, group_of(c.socket.remote_adr()), c.heard, waiting_since(c)};
            held[k.group]++;
            candidates.push_back(k);
        }
    }
    int most = 0;
    for (const auto& [group, n] : held) most = std::max(most, n);
    const shed_candidate* pick = nullptr;
    for (const shed_candidate& k : candidates) {
        if (held[k.group] != most) continue;
        if (!pick || (k.heard && !pick->heard) || (k.heard == pick->heard && k.since < pick->since)) pick = &k;
    }
    return pick ? pick->id : 0;
}

// Full: a connection nobody vouches for makes room (see shed_victim);
// registered phones and signed-in sessions keep theirs.
bool make_room(int limit) {
    int victim = shed_victim();
    if (victim == 0) return false;
    LOG_AT(log_webserver, 5, 0,
           format_text("Closing idle connection %d to admit a new one at the limit of %d",
                       {format_arg_int(victim), format_arg_int(limit)}));
    http_request::remove_http(victim);
    return true;
}

// Connections refused by the per-address cap: the first and every 100th are logged.
uint64_t refused = 0;

// One address holds at most max_tcp_per_address connections on one listener
// that nobody vouches for, so that a few addresses cannot fill the table.
bool over_address_cap(http_request& fresh) {
    int cap = setting_value(setting_max_tcp_per_address).to_int();
    if (cap <= 0) return false;
    ip_port remote = fresh.socket.remote_adr();
    int port = fresh.socket.local_adr().port;
    int held = 0;
    for (int b : http_request_nonempty_buckets()) {
        for (const auto& [key, c] : http_request_bucket(b)) {
            if (c.id == fresh.id || c.socket.remote_adr().adr != remote.adr) continue;
            if (const_cast<http_request&>(c).socket.local_adr().port != port || vouched(c)) continue;
            held++;
        }
    }
    if (held < cap) return false;
    refused++;
    if (refused == 1 || refused % 100 == 0)
        LOG_AT(log_webserver, 4, 0,
               format_text("Connection from %s refused: it holds %d connections on port %d (%d refused)",
                           {format_arg_str(ip_adr_to_text(remote.adr, true)), format_arg_int(held), format_arg_int(port),
                            format_arg_uint64(refused)}));
    return true;
}

// How long a connection of a blocked sender is held before it closes, with
// that many other connections in the table beside it.
int blocked_hold_ms(int limit, int others) {
    return limit > 0 ? int(int64_t(setting_value(setting_max_tcp_keep).to_int()) * (limit - others) / limit) : 0;
}

// Holds a connection of a blocked sender unserved, then closes it; false when
// the hold is too short and it went at once.
bool hold_unserved(http_request& c, int hold) {
    c.unserved = true;
    c.input.clear();
    if (hold < 10 || c.kind == connection_kind_websocket) {
        http_request::remove_http(c.id);
        return false;
    }
    c.remove_after(hold, true);
    return true;
}

// A connection just accepted from a black-listed address.
void hold_blacklisted(http_request& c, int hold) {
    LOG_AT(log_webserver, 8, 0,
           format_text("Accept connection from blacklisted address %s for %d ms",
                       {format_arg_str(ip_adr_to_text(c.socket.remote_adr().adr, false)), format_arg_int(hold)}));
    if (hold < 10) http_request_erase(c.id);
    else hold_unserved(c, hold);
}

}  // namespace

void connection_accept_clear() { refused = 0; }

bool close_unserved(http_request& c) {
    if (c.unserved) return true;
    int hold = blocked_hold_ms(setting_value(setting_http_threads).to_int(), http_request_count() - 1);
    LOG_AT(log_webserver, 8, 0,
           format_text("Connection %d from %s is blocked now: closing it in %d ms",
                       {format_arg_int(c.id), format_arg_str(ip_adr_to_text(c.socket.remote_adr().adr, false)),
                        format_arg_int(hold)}));
    return hold_unserved(c, hold);
}

void accept_pending_connection(listen_port_entry& entry) {
    int limit = setting_value(setting_http_threads).to_int();
    if (http_request_count() >= limit && !make_room(limit)) {
        // Accepted and closed at once, or the listening socket stays readable.
        tcp_socket refused;
        entry.listener.accept(refused);
        refused.release();
        LOG_AT(log_webserver, 3, 0,
               format_text("Current number of requests %d has reached maximum %d, connections not accepted",
                           {format_arg_int(http_request_count()), format_arg_int(limit)}));
        return;
    }
    int count = http_request_count();
    http_request* c = http_request_create();
    int id = c->id;
    c->tls_flag = entry.tls;
    c->kind = uint32_t(entry.kind);
    c->accept_from(entry);
    ip_port remote = c->socket.remote_adr();
    if (!fd_is_valid(c->socket.descriptor()) || remote.port == 0) {
        log_web(3, str("Could not accept connection"));
        http_request_erase(id);
        return;
    }
    if (over_address_cap(*c)) {
        http_request_erase(id);
        return;
    }
    http_request_watch(*c);
    int list = access_list_of(c->kind);
    int verdict = access_list_state(remote, list);
    if (verdict < 0) {
        hold_blacklisted(*c, blocked_hold_ms(limit, count));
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
    if (c->tls_session) c->tls_session->set_session_cache(true);
    if (verdict == 1) {
        access_list_clear_accept(remote.adr, list);
    } else {
        // A TLS connection weighs three plain ones in the flood guard.
        access_list_count_connection(remote, list, c->tls_flag ? 3 : 1, c->socket.local_adr());
        access_list_count_attempt(int64_t(scheduler_now().v), ip_port(remote.adr, 0), c->socket.local_adr(), 2, list,
                                  str("accept"), true, str());
        // This connection made its address black: it is held and closed as
        // the ones after it are, not left waiting unanswered for its idle time.
        if (access_list_state(remote, list) < 0) {
            hold_blacklisted(*c, blocked_hold_ms(limit, count));
            return;
        }
    }
    if (entry.kind == listen_kind_sip) {
        c->remove_after_seconds(8);
    } else if (entry.kind == listen_kind_ftp_data && !ftp_data_accepted(*c, entry.port())) {
        http_request_erase(id);
    } else if (entry.kind == listen_kind_ftp) {
        c->send(ftp_greeting);
        log_web(8, str("FTP: > 220 Quilm PBX."));
        c->remove_after_seconds(3);
    } else {
        c->remove_after_seconds(setting_value(setting_web_timeout).to_int());
    }
}

void http_request::accept_from(listen_port_entry& entry) {
    entry.listener.accept(socket);
    if (!tls_flag || !fd_is_valid(socket.descriptor())) return;
    start_tls_session();
}

void http_request::start_tls_session() {
    ip_port remote = socket.remote_adr();
    tls_session.make();
    set_tls_parameters(*tls_session);
    if (sip_watchlist_contains(remote.adr)) tls_session->set_log_unfiltered();
    str address = remote.to_text();
    switch (kind) {
    case connection_kind_ldap:
        tls_session->set_log_prefix(str("LDAP ") + address);
        choose_sip_ldap_certificate();
        break;
    case connection_kind_sip:
        tls_session->set_log_prefix(str("SIP ") + address);
        choose_trunk_certificate();
        choose_sip_ldap_certificate();
        break;
    case connection_kind_http:
        tls_session->set_log_prefix(str("HTTP ") + address);
        break;
    default:
        tls_session->set_log_prefix(address);
        break;
    }
}

void http_request::choose_trunk_certificate() {
    if (!tls_session) return;
    str key = trunk_for_connection(socket.remote_adr(), sip_transport_tls);
    if (key.empty()) return;
    int row = key.to_int();
    if (row <= 0 || !trunks::rows.exists(row)) return;
    // The trunk knows us by the registrar name it was given; a certificate for
    // that name is the one its peer expects.
    str registrar = trunks::rows.get(row, trunks::reg_registrar);
    str name = trunks::rows.get(row, trunks::name);
    if (registrar.empty() || !certificate_cache_has(str("domain"), registrar)) return;
    int tenant = trunks::rows.get(row, trunks::domain).to_int();
    LOG_WEB(log_tls, 8, tenant,
            format_text("Use certificate for %s for trunk %s", {format_arg_str(registrar), format_arg_str(name)}));
    tls_session->set_local_name(registrar);
}

void http_request::choose_sip_ldap_certificate() {
    if (!tls_session || setting_value(setting_sni_sip_ldap) != "auto") return;
    ip_port remote = socket.remote_adr();
    if (macs::rows.find(macs::ip, ip_adr_to_text(remote.adr, true)) == 0) return;
    str system_name = setting_value(setting_sys_adr);
    if (system_name.empty()) {
        LOG_AT(log_tls, 3, 0, str("No system DNS address available to set SIP/LDAP certificate"));
        return;
    }
    LOG_AT(log_tls, 8, 0,
           format_text("Use certificate for %s for SIP/LDAP from %s",
                       {format_arg_str(system_name), format_arg_str(remote.to_text())}));
    tls_session->set_local_name(system_name);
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

