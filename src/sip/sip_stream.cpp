#include "sip/sip_stream.h"
#include "config/columns/macs.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/certificate_cache.h"
#include "crypto/tls.h"
#include "net/access_list.h"
#include "net/connection_input.h"
#include "net/connection_protocols.h"
#include "net/framing.h"
#include "net/tcp_connection.h"
#include "sip/message.h"
#include "sip/registrations.h"
#include "sip/sip_udp.h"
#include "sip/transport_receive.h"
#include "sip/trunks.h"
#include "storage/table.h"
#include "util/random.h"
#include <climits>
#include <cstdint>
#include <set>

namespace {

// The connections of phones in device-initiated refresh mode: their blank
// lines are echoed and their OPTIONS pings answered here.
std::set<int>& refreshing_connections() {
    static std::set<int> ids;
    return ids;
}

bool is_white_space(int c) { return c == ' ' || c == '\r' || c == '\n'; }

// Blank lines and OPTIONS pings of a phone in device-initiated refresh mode
// are answered here, without the SIP layers.
void answer_options_ping(tcp_connection& c, int tenant) {
    str text = complete_message(c.input);
    if (text.empty()) return;
    sip_message ping = sip_message::from_text(text, c.tls_flag ? sip_transport_tls : sip_transport_tcp);
    if (ping.via.size() != 1) return;
    name_addr from = ping.from;
    name_addr to = ping.to;
    to.set_tag(random_base36_string(6));
    c.input = c.input.substr(leading_blank_bytes(c.input) + text.length());
    c.send(format_text("SIP/2.0 200 Ok\r\nVia: %s\r\nFrom: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d OPTIONS\r\n"
                       "Allow: INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE\r\nContent-Length: 0\r\n\r\n",
                       {format_arg_str(ping.via[0]), format_arg_str(from.to_text_compact()),
                        format_arg_str(to.to_text_compact()), format_arg_str(ping.call_id),
                        format_arg_uint(ping.cseq)}));
    str user = ping.from.uri.get_user();
    bool global = log_enabled(log_sip, 9);
    bool domain = tenant >= 1 && log_enabled_for_domain(log_sip, 9, tenant);
    if (!global && !domain) return;
    str line = format_text("OPTIONS refresh for %s", {format_arg_str(user)});
    if (global) log_message(log_sip, 9, 0, line);
    if (domain) log_message_for_domain(log_sip, 9, tenant, line);
}

// The STUN frame at the front of the input: its length, or 0 when there is
// none or it is not complete yet.
int stun_frame_length(const str& input) {
    if (input.length() < 20) return 0;
    if (input.at(0) > 1 || input.at(1) == 0) return 0;
    int length = ((input.at(2) << 8) | input.at(3)) + 20;
    return input.length() >= length ? length : 0;
}

}  // namespace

bool sip_stream_refreshing(int id) { return refreshing_connections().count(id) != 0; }

void sip_stream_set_refreshing(int id, bool refreshing) {
    if (refreshing) refreshing_connections().insert(id);
    else refreshing_connections().erase(id);
}

void on_sip_stream_input(tcp_connection& connection) {
    int id = connection.id;
    ip_port remote = connection.socket.remote_adr();
    int state = access_list_state(remote, access_list_id::sip_tcp);
    // A blocked sender's bytes are thrown away, not kept to pile up.
    if (state < 0) {
        connection.input = str();
        return;
    }
    bool refreshing = refreshing_connections().count(id) != 0;
    if (!refreshing && connection.input == "\r\n\r\n") {
        LOG_AT(log_sip, 6, 0,
               format_text("SIP: Switch to device-initiated refresh from %s", {format_arg_str(remote.to_text())}));
        refreshing_connections().insert(id);
        refreshing = true;
    }
    if (refreshing && connection.input.starts_with("OPTIONS "))
        answer_options_ping(connection, connection.domain_id);
    str transport(connection.tls_flag ? "tls" : "tcp");
    str key = format_text("%s:%d", {format_arg_str(transport), format_arg_int(id)});
    ip_port local = connection.socket.local_adr();
    tcp_connection* c = &connection;
    while (!c->input.empty()) {
        int blanks = 0;
        while (blanks < c->input.length() && is_white_space(c->input.at(blanks))) blanks++;
        if (blanks > 0) {
            str pong = c->input.left(blanks);
            c->input = c->input.substr(blanks);
            if (refreshing) c->send(pong);
            if (c->input.empty()) break;
        }
        if (int stun = stun_frame_length(c->input)) {
            c->input = c->input.substr(stun);
            continue;
        }
        if (c->input.length() > sip_stream_buffer_limit) {
            // The handler may remove its own connection; the caller looks it
            // up again.
            tcp_connection::remove(id);
            return;
        }
        str message = complete_message(c->input);
        if (message.empty()) break;
        c->input = c->input.substr(leading_blank_bytes(c->input) + message.length());
        // The rest begins a message of its own, with a deadline of its own.
        stream_message_deadline(*c, false);
        deliver_sip_packet(key, message, remote, local, transport, str());
        if (state == 0) sip_count_attempt(message, message, remote, local, access_list_id::sip_tcp);
        // What the message caused may have ended the connection.
        c = tcp_connection_find(id);
        if (!c) return;
    }
    stream_message_deadline(*c, !c->input.empty());
}

void sip_stream_closed(const str& key, const ip_port& remote, const ip_port& local, const str& transport) {
    deliver_sip_packet(key, str(), remote, local, transport, str());
}

namespace {

void sip_stream_connection_input(tcp_connection& c, usec_time) { on_sip_stream_input(c); }

// Connections of the SIP ports idle 8 seconds before their first message.
bool sip_stream_opened(tcp_connection& c) {
    c.remove_after_seconds(8);
    return true;
}

void sip_stream_tls_started(tcp_connection& c) {
    choose_trunk_certificate(c);
    choose_sip_ldap_certificate(c);
}

// A phone registered over the connection vouches for it.
bool sip_stream_vouched(const tcp_connection& c) {
    str key = registration_index_key(str(c.tls_flag ? "tls" : "tcp"), c.socket.remote_adr());
    if (!registration_index_has(key)) return false;
    for (const str& call_id : registration_index_call_ids(key)) {
        const sip_registration* r = registration_find(call_id);
        if (r && r->registered) return true;
    }
    return false;
}

void sip_stream_release(tcp_connection& c) { refreshing_connections().erase(c.id); }

// The SIP layer hears of the end through its one door, as an empty text.
void sip_stream_close(tcp_connection& c) {
    str transport(c.tls_flag ? "tls" : "tcp");
    str key = format_text("%s:%d", {format_arg_str(transport), format_arg_int(c.id)});
    deliver_sip_packet(key, str(), c.socket.remote_adr(), c.socket.local_adr(), transport, str());
    tcp_connection_log_end(log_sip, 6, c, "Delete SIP connection %d from %s");
}

}  // namespace

void sip_stream_protocol_register() {
    // SIP over TCP and TLS keeps its senders on its own access list, and a
    // watched sender's accept is in the packet log.
    const connection_protocol sip{
        .name = "SIP",
        .scope = "TCP SIP",
        .counter = "sip_all",
        .counter_tcp = "sip_tcp",
        .counter_tls = "sip_tls",
        .tls_prefix = "SIP ",
        .stranger_input_most = sip_stream_buffer_limit,
        .access_list = access_list_id::sip_tcp,
        .watched_accept = "Accept SIP connection %d from %s",
        .input = sip_stream_connection_input,
        .opened = sip_stream_opened,
        .tls_started = sip_stream_tls_started,
        .vouched = sip_stream_vouched,
        .close = sip_stream_close,
        .release = sip_stream_release,
    };
    connection_protocol_register(connection_kind::sip, sip);
}

void choose_trunk_certificate(tcp_connection& c) {
    if (!c.tls_session) return;
    str key = trunk_for_connection(c.socket.remote_adr(), sip_transport_tls);
    if (key.empty()) return;
    int row = key.to_int();
    if (row <= 0 || !trunks::rows.exists(row)) return;
    // The trunk knows us by the registrar name it was given; a certificate for
    // that name is the one its peer expects.
    str registrar = trunks::rows.get(row, trunks::reg_registrar);
    str name = trunks::rows.get(row, trunks::name);
    if (registrar.empty() || !certificate_cache_has(str("domain"), registrar)) return;
    int tenant = trunks::rows.get(row, trunks::domain).to_int();
    LOG_AT_WITH_DOMAIN(log_tls, 8, tenant,
                       format_text("Use certificate for %s for trunk %s", {format_arg_str(registrar), format_arg_str(name)}));
    c.tls_session->set_local_name(registrar);
}

void choose_sip_ldap_certificate(tcp_connection& c) {
    if (!c.tls_session || setting_value(setting_sni_sip_ldap) != "auto") return;
    ip_port remote = c.socket.remote_adr();
    if (macs::rows.find(macs::ip, ip_adr_to_text(remote.adr, true)) == 0) return;
    str system_name = setting_value(setting_sys_adr);
    if (system_name.empty()) {
        // The phone gets the default certificate, as without the setting: a
        // detail of every connection of the phone, no fault.
        LOG_AT(log_tls, 6, 0, str("No system DNS address available to set SIP/LDAP certificate"));
        return;
    }
    LOG_AT(log_tls, 8, 0,
           format_text("Use certificate for %s for SIP/LDAP from %s",
                       {format_arg_str(system_name), format_arg_str(remote.to_text())}));
    c.tls_session->set_local_name(system_name);
}
