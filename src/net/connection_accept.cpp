#include "net/connection_accept.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "crypto/tls.h"
#include "net/access_list.h"
#include "net/address_watchlist.h"
#include "net/blocking.h"
#include "net/connection_input.h"
#include "net/connection_protocols.h"
#include "net/ip_port.h"
#include "net/tcp_connection.h"
#include "net/tcp_listener.h"
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

// A request still arriving counts from its first byte, not its last: a client
// that trickles a byte a second would otherwise look busier than one that
// connected a moment ago and has not been served its first read yet.
usec_time waiting_since(const tcp_connection& c) { return c.request_phase ? c.request_began : c.last_active; }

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
    for (int b : tcp_connection_nonempty_buckets()) {
        for (const auto& [key, c] : tcp_connection_bucket(b)) {
            if (c.output_left() || c.throttled || connection_vouched(c)) continue;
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
    // Each new connection at the limit makes room: the line is limited.
    LOG_LIMITED(log_webserver, 5, 0, str(),
                format_text("Closing idle connection %d to admit a new one at the limit of %d",
                            {format_arg_int(victim), format_arg_int(limit)}));
    tcp_connection::remove(victim);
    return true;
}

// Connections refused by the per-address cap, in the line (limited per address).
uint64_t refused = 0;

// One address holds at most max_tcp_per_address connections on one listener
// that nobody vouches for, so that a few addresses cannot fill the table.
bool over_address_cap(tcp_connection& fresh) {
    int cap = setting_value(setting_max_tcp_per_address).to_int();
    if (cap <= 0) return false;
    ip_port remote = fresh.socket.remote_adr();
    int port = fresh.socket.local_adr().port;
    int held = 0;
    for (int b : tcp_connection_nonempty_buckets()) {
        for (const auto& [key, c] : tcp_connection_bucket(b)) {
            if (c.id == fresh.id || c.socket.remote_adr().adr != remote.adr) continue;
            if (const_cast<tcp_connection&>(c).socket.local_adr().port != port || connection_vouched(c)) continue;
            held++;
        }
    }
    if (held < cap) return false;
    refused++;
    str who = ip_adr_to_text(remote.adr, true);
    LOG_LIMITED(log_webserver, 4, 0, who,
                format_text("Connection from %s refused: it holds %d connections on port %d (%d refused)",
                            {format_arg_str(who), format_arg_int(held), format_arg_int(port),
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
bool hold_unserved(tcp_connection& c, int hold) {
    c.unserved = true;
    c.input.clear();
    if (hold < 10 || connection_protocol_of(c.kind).own_timers) {
        tcp_connection::remove(c.id);
        return false;
    }
    c.remove_after(hold, true);
    return true;
}

// A connection just accepted from a black-listed address.
void hold_blacklisted(tcp_connection& c, int hold) {
    LOG_AT(log_webserver, 8, 0,
           format_text("Accept connection from blacklisted address %s for %d ms",
                       {format_arg_str(ip_adr_to_text(c.socket.remote_adr().adr, false)), format_arg_int(hold)}));
    if (hold < 10) tcp_connection_erase(c.id);
    else hold_unserved(c, hold);
}

}  // namespace

void connection_accept_clear() { refused = 0; }

bool connection_vouched(const tcp_connection& c) {
    if (c.authorised_noted || c.account_id > 0) return true;
    const connection_protocol& p = connection_protocol_of(c.kind);
    return p.vouched && p.vouched(c);
}

void connection_note_authorised(tcp_connection& c) {
    if (c.authorised_noted) return;
    c.authorised_noted = 1;
    access_list_clear_accept(c.socket.remote_adr().adr, access_list_id::services);
}

bool close_unserved(tcp_connection& c) {
    if (c.unserved) return true;
    int hold = blocked_hold_ms(setting_value(setting_http_threads).to_int(), tcp_connection_count() - 1);
    LOG_AT(log_webserver, 8, 0,
           format_text("Connection %d from %s is blocked now: closing it in %d ms",
                       {format_arg_int(c.id), format_arg_str(ip_adr_to_text(c.socket.remote_adr().adr, false)),
                        format_arg_int(hold)}));
    return hold_unserved(c, hold);
}

void tcp_connection_accept(tcp_listener& listener, connection_kind kind, bool tls) {
    int limit = setting_value(setting_http_threads).to_int();
    if (tcp_connection_count() >= limit && !make_room(limit)) {
        // Accepted and closed at once, or the listening socket stays readable.
        tcp_socket refused_socket;
        listener.accept(refused_socket);
        refused_socket.release();
        LOG_LIMITED(log_webserver, 3, 0, str(),
                    format_text("Current number of requests %d has reached maximum %d, connections not accepted",
                                {format_arg_int(tcp_connection_count()), format_arg_int(limit)}));
        return;
    }
    int count = tcp_connection_count();
    tcp_connection* c = tcp_connection_create();
    int id = c->id;
    c->tls_flag = tls;
    c->kind = kind;
    listener.accept(c->socket);
    if (tls && fd_is_valid(c->socket.descriptor())) c->start_tls_session();
    ip_port remote = c->socket.remote_adr();
    if (!fd_is_valid(c->socket.descriptor()) || remote.port == 0) {
        LOG_LIMITED(log_webserver, 3, 0, str(), str("Could not accept connection"));
        tcp_connection_erase(id);
        return;
    }
    if (over_address_cap(*c)) {
        tcp_connection_erase(id);
        return;
    }
    tcp_connection_watch(*c);
    const connection_protocol& p = connection_protocol_of(kind);
    access_list_id list = p.access_list;
    int verdict = access_list_state(remote, list);
    if (verdict < 0) {
        hold_blacklisted(*c, blocked_hold_ms(limit, count));
        return;
    }
    if (p.watched_accept && sip_watchlist_contains(remote.adr)) {
        LOG_AT(log_packets, 5, 0,
               format_text(p.watched_accept, {format_arg_int(id), format_arg_str(ip_adr_to_text(remote.adr, true))}));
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
    if (!p.opened) {
        c->remove_after_seconds(setting_value(setting_web_timeout).to_int());
    } else if (!p.opened(*c)) {
        tcp_connection_erase(id);
    }
}

int relayed_connection_open(const str& tunnel_name, const ip_port& remote, const ip_port& local, bool tls) {
    int limit = setting_value(setting_http_threads).to_int();
    int count = tcp_connection_count();
    if (count >= limit) {
        LOG_LIMITED(log_webserver, 3, 0, str(),
                    format_text("Current number of requests %d has reached maximum %d, connections not accepted",
                                {format_arg_int(count), format_arg_int(limit)}));
        return 0;
    }
    tcp_connection* c = tcp_connection_create();
    c->tls_flag = tls ? 1 : 0;
    c->socket.set_tunnel_client(tunnel_name, remote, local);
    if (tls) c->start_tls_session();
    c->remove_after_seconds(setting_value(setting_web_timeout).to_int());
    return c->id;
}

bool relayed_connection_input(int id, const str& data, usec_time arrival) {
    tcp_connection* c = tcp_connection_find(id);
    if (!c) return false;
    if (data.empty()) {
        tcp_connection::remove(id);
        return true;
    }
    c->remove_after_seconds(0);
    on_input(*c, data, arrival);
    return true;
}
