#include "sip/tunnel_server.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/tlv.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/tls.h"
#include "net/access_list.h"
#include "net/address_watchlist.h"
#include "net/blocking.h"
#include "net/framing.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/tunnel_frames.h"
#include "sip/sip_udp.h"
#include "sip/transport_receive.h"
#include "util/encoding.h"
#include "util/address.h"
#include "util/text.h"
#include "net/connection_input.h"
#include "net/connection_protocols.h"
#include "net/tcp_connection.h"
#include <map>

namespace {

// The most a relay's connection holds before its sign-in: its first frame,
// whose field holds the secret (up to 4,088 bytes: the frame's and the
// field's headers take eight).
constexpr int tunnel_stranger_input_most = 4096;

// By remote address: the connection object that carries its stream, across
// every tunnel connection.
std::map<ip_port, int>& tunnel_map() {
    static std::map<ip_port, int> map;
    return map;
}

struct frame_fields {
    str data;
    ip_port remote, local;
};

frame_fields fields_of(str value) {
    frame_fields f;
    int type;
    str item;
    while (tlv_decode_next(value, type, item)) {
        if (type == 1) f.data = item;
        else if (type == 2) f.remote = tunnel_address_decode(item);
        else if (type == 3) f.local = tunnel_address_decode(item);
    }
    return f;
}

str frame(int type, const ip_port& address, const str& data) {
    return tlv_encode(type, tlv_encode(3, tunnel_address_encode(address)) + tlv_encode(1, data));
}

// A relay speaks for outside clients: one that claims a loopback address or
// one of the system's own would pass the trust the system gives to itself.
bool claimable(const ip_port& remote) {
    const str& adr = remote.adr;
    if (adr.empty() || is_unspecified_adr(adr) || is_loopback_adr(adr)) return false;
    for (const str& own : get_system_ip_addresses(false))
        if (own == adr) return false;
    return true;
}

// A relay speaks for the outside addresses it names, so the trust it gets
// must be earned: its address is one of the trusted relays', or its first
// frame holds the relay secret. Without either setting nobody is a relay.
void admit_relay(tcp_connection& t, const char* how) {
    t.authorised_noted = 1;
    access_list_clear_accept(t.socket.remote_adr().adr, access_list_id::services);
    LOG_AT(log_webserver, 5, 0,
           format_text("Tunnel: relay %s signed in by its %s",
                       {format_arg_str(t.socket.remote_adr().to_text()), format_arg_cstr(how)}));
}

void refuse_relay(tcp_connection& t, const char* why) {
    LOG_LIMITED(log_webserver, 5, 0, tcp_connection_peer(t),
                format_text("Tunnel: relay %s refused: %s",
                            {format_arg_str(t.socket.remote_adr().to_text()), format_arg_cstr(why)}));
    tcp_connection::remove(t.id);
}

// Before the first frame: false when the relay was refused (and is gone).
bool relay_address_passes(tcp_connection& t) {
    // The address of a tunneled connection is one its relay names.
    if (t.socket.is_tunnelled()) {
        refuse_relay(t, "carried by another tunnel");
        return false;
    }
    str trusted = setting_value(setting_tunnel_relay_trusted_ip);
    if (ip_matches_net_list(t.socket.remote_adr().adr, trusted)) {
        admit_relay(t, "address");
        return true;
    }
    if (!setting_value(setting_tunnel_relay_secret).empty()) return true;
    refuse_relay(t, trusted.trim(str(" \t\r\n")).empty() ? "the relay protocol is off" : "not a trusted relay address");
    return false;
}

// The relay's first frame: false when it holds no right secret (the relay
// is refused and gone). A secret tried during a sign-in block of the relay's
// address fails like a wrong one; a wrong one counts as a failed sign-in.
bool relay_secret_passes(tcp_connection& t, int type, const str& value) {
    if (type != tunnel_frame_relay_secret) {
        refuse_relay(t, "its first frame holds no secret");
        return false;
    }
    ip_port remote = t.socket.remote_adr();
    // Compared as digests: the time taken tells nothing of the secret's length.
    str presented = sha256_digest(fields_of(value).data);
    str secret = sha256_digest(setting_value(setting_tunnel_relay_secret));
    if (constant_time_equal(presented, secret) && !sign_in_blocked(remote)) {
        admit_relay(t, "secret");
        return true;
    }
    sign_in_failure(remote, "Tunnel");
    refuse_relay(t, "wrong secret");
    return false;
}

int udp_weight(const str& d) {
    if (d.starts_with("REGISTER ")) return 16;
    if (d.starts_with("INVITE ")) return 32;
    if (d.starts_with("SUBSCRIBE ") && d.find(str("response=")) >= 0) return 0;
    return 1;
}

// The host of the request URI names one of the tenants.
bool names_tenant(const str& d) {
    str uri = d.word(1, str(" "));
    int at = uri.find('@');
    str host = (at < 0 ? uri.field(1, ':') : uri.substr(at + 1)).field(0, ';').field(0, ':').field(0, '>');
    return !host.empty() && domain_find_by_name_exact(host.to_lower()) > 0;
}

void udp_frame(tcp_connection& t, const frame_fields& f) {
    resource_scope scope("SIP tunnel UDP", f.data);
    const str& d = f.data;
    int state = access_list_state(f.remote, access_list_id::sip_udp);
    if (state < 0) return;
    if (d.length() >= 8 && (d.at(0) == 0 || d.at(0) == 1)) {
        str answer = stun_binding_answer(d, f.remote);
        if (!answer.empty()) {
            t.send(frame(2, f.remote, answer));
            t.flush();
        }
        return;
    }
    if (d.length() > 4 && complete_message(d).length() > 0) {
        str key = format_text("tud:%d:%s:%d", {format_arg_int(t.id), format_arg_str(hex_encode(f.local.adr, false)),
                                               format_arg_int(f.local.port)});
        deliver_sip_packet(key, d, f.remote, f.local, str("udp"), str(), state);
        int weight = state == 0 ? udp_weight(d) : 0;
        if (weight > 0)
            access_list_count_attempt(int64_t(scheduler_now().v), f.remote, f.local, weight, access_list_id::sip_udp,
                                      str("SIP"), names_tenant(d), d);
        return;
    }
    if (d.length() < 1024 && is_valid_utf8(d)) {
        LOG_AT(log_sip, 8, 0, format_text("Illegal pdu(%s)", {format_arg_str(f.remote.to_text())}), d);
    } else {
        LOG_AT(log_sip, 8, 0,
               format_text("Illegal pdu(%s=%d): %s", {format_arg_str(f.remote.to_text()), format_arg_int(d.length()),
                                                      format_arg_str(hex_encode(d.left(100), false))}));
    }
}

void stream_frame(tcp_connection& t, int type, const frame_fields& f, usec_time arrival) {
    const ip_port& remote = f.remote;
    bool sip = type == 2 || type == 3, tls = type == 3 || type == 5 || type == 7;
    auto known = tunnel_map().find(remote);
    if (known == tunnel_map().end()) {
        if (f.data.empty()) return;
        access_list_id list = sip ? access_list_id::sip_tcp : access_list_id::services;
        int state = access_list_state(remote, list);
        if (state < 0) {
            int limit = setting_value(setting_http_threads).to_int();
            int hold = limit > 0 ? int(int64_t(setting_value(setting_max_tcp_keep).to_int()) *
                                       (limit - tcp_connection_count()) / limit)
                                 : 0;
            LOG_AT(log_webserver, 8, 0,
                   format_text("Accepted connection from blacklisted address %s for %d ms",
                               {format_arg_str(remote.to_text()), format_arg_int(hold)}));
            return;
        }
        tcp_connection* c = tcp_connection_create();
        int id = c->id;
        tunnel_map()[remote] = id;
        c->kind = sip ? connection_kind::sip : (type == 6 || type == 7) ? connection_kind::ldap : connection_kind::web;
        c->tls_flag = tls ? 1 : 0;
        c->socket.set_tunnel_connection(t.id, remote, f.local);
        c->relay_address = t.socket.remote_adr();
        if (sip && sip_watchlist_contains(remote.adr)) {
            LOG_AT(log_packets, 5, 0,
                   format_text("Accept connection %d from %s",
                               {format_arg_int(id), format_arg_str(ip_adr_to_text(remote.adr, true))}));
        } else {
            LOG_AT(log_webserver, 9, 0,
                   format_text("Accept connection %d from %s",
                               {format_arg_int(id), format_arg_str(ip_adr_to_text(remote.adr, true))}));
        }
        // Tunneled SIP over TLS arrives as plain SIP text: only the web and
        // LDAP streams are decrypted here.
        if (tls && !sip) c->start_tls_session();
        if (c->tls_session) c->tls_session->set_session_cache(true);
        if (state == 0)
            access_list_count_attempt(int64_t(scheduler_now().v), ip_port(remote.adr, 0), f.local, 2, list,
                                      str("accept"), true, str());
        c->remove_after_seconds(sip ? 8 : setting_value(setting_web_timeout).to_int());
        known = tunnel_map().find(remote);
    }
    tcp_connection* c = tcp_connection_find(known->second);
    if (!c) return;
    if (f.data.empty()) return tcp_connection::remove(c->id);
    c->remove_after_seconds(0);
    if (sip) {
        deliver_sip_packet(tunnel_stream_key(type == 3, t.id, c->id, remote), f.data, remote, f.local,
                           str(type == 3 ? "tls" : "tcp"), str());
    } else {
        on_input(*c, f.data, arrival);
    }
}

}  // namespace

str tunnel_stream_key(bool tls, int tunnel, int connection, const ip_port& remote) {
    return format_text("t%s:%d:%d:%s:%d", {format_arg_cstr(tls ? "tl" : "tc"), format_arg_int(tunnel),
                                           format_arg_int(connection), format_arg_str(hex_encode(remote.adr, false)),
                                           format_arg_int(remote.port)});
}

void tunnel_server_input(tcp_connection& t, usec_time arrival) {
    resource_scope scope("TCP TUNNEL");
    int id = t.id;
    if (!t.authorised_noted && !relay_address_passes(t)) return;
    // Whatever the relay carries signs in under the relay's address as well.
    sign_in_relay_scope relay(t.socket.remote_adr());
    int type;
    str value;
    while (tlv_decode_next(t.input, type, value)) {
        if (!t.authorised_noted) {
            if (!relay_secret_passes(t, type, value)) return;
            continue;
        }
        if (type < 1 || type > 7) continue;
        frame_fields f = fields_of(value);
        if (!claimable(f.remote)) {
            LOG_LIMITED(log_webserver, 4, 0, tcp_connection_peer(t),
                        format_text("Tunnel: dropped a frame from %s claiming %s",
                                    {format_arg_str(t.socket.remote_adr().to_text()),
                                     format_arg_str(f.remote.to_text())}));
            continue;
        }
        if (type == 1) udp_frame(t, f);
        else stream_frame(t, type, f, arrival);
        if (tcp_connection_find(id) != &t) return;
    }
}

void tunnel_send_stream(int tunnel, const ip_port& remote, const str& data) {
    tcp_connection* t = tcp_connection_find(tunnel);
    if (!t) return;
    t->send(frame(1, remote, data));
    t->flush();
}

bool tunnel_send_udp(int tunnel, const ip_port& destination, const str& data) {
    tcp_connection* t = tcp_connection_find(tunnel);
    if (!t) return false;
    t->send(frame(2, destination, data));
    t->flush();
    return true;
}

void tunnel_map_forget_connection(const ip_port& remote, int connection) {
    auto it = tunnel_map().find(remote);
    if (it != tunnel_map().end() && it->second == connection) tunnel_map().erase(it);
}

namespace {

void stream_released(tcp_connection& c) { tunnel_map_forget_connection(c.socket.remote_adr(), c.id); }

}  // namespace

int tunnel_map_size() { return int(tunnel_map().size()); }

namespace {

void tunnel_close(tcp_connection& c) { tcp_connection_log_end(log_webserver, 8, c, "Delete tunnel connection %d from %s"); }

bool tunnel_opened(tcp_connection& c) {
    LOG_LIMITED_WITH_DOMAIN(log_webserver, 5, c.domain_id, tcp_connection_peer(c),
                            format_text("Tunnel: New connection from %s", {format_arg_str(c.socket.remote_adr().to_text())}));
    return true;
}

}  // namespace

void tunnel_protocol_register() {
    const connection_protocol tunnel{
        .name = "Tunnel",
        .scope = "TCP TUNNEL",
        .marker = "QLB!",
        .deadline = message_deadline::until_signed_in,
        .stranger_input_most = tunnel_stranger_input_most,
        .input = tunnel_server_input,
        .opened = tunnel_opened,
        .close = tunnel_close,
    };
    connection_protocol_register(connection_kind::tunnel, tunnel);
    // However a stream's connection goes, its address leaves the map, or a
    // later stream from that address would be handed to a connection that is gone.
    tcp_connection_released.subscribe(stream_released);
}
