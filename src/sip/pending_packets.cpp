#include "sip/pending_packets.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "net/access_list.h"
#include "net/interfaces.h"
#include "sip/address_steps.h"
#include "sip/answer_bounds.h"
#include "sip/app_calls.h"
#include "sip/call_ports.h"
#include "sip/char_classes.h"
#include "sip/digest_auth.h"
#include "sip/kept_answers.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip/retransmission.h"
#include "sip/target_resolution.h"
#include "sip/text_piece.h"
#include "sip/transmit.h"
#include "sip/trunk_runtime.h"
#include "util/random.h"
#include "util/regex_match.h"
#include "util/address.h"
#include "util/text.h"
#include "util/str_builder.h"
#include <algorithm>

pending_packet_table pending_packets;

namespace {

const str not_found_reason("Not Found");
const str network_failure_reason("Network Failure");

call_port* existing_port(int index) {
    call_port* port = index >= 0 ? call_port_find(index) : nullptr;
    return port;
}

void packet_log(const sip_message& m, int level, const str& text) {
    port_log(m.call_port_index, log_sip, level, m.log_domain, text, str());
}

str peer_text(const sip_message& m) { return sip_message_peer(m); }

// A line that a peer's message can cause each time: limited per site and
// the peer's address.
void packet_log_limited(const log_limit_site& site, const sip_message& m, int level, const str& text) {
    port_log_limited(site, peer_text(m), m.call_port_index, log_sip, level, m.log_domain, text, str());
}

// The retransmit rule: requests except ACK; responses to INVITE when final,
// or reliable provisional (180 to 199 with RSeq).
bool repeated_over_udp(const sip_message& m) {
    if (m.is_request) return m.method != sip_method_ack;
    if (m.cseq_method != sip_method_invite) return false;
    if (m.status >= 200) return true;
    return m.status >= 180 && !m.get_header(str("RSeq"), str()).empty();
}

// An answer that is never repeated on a timer and waits for no ACK or PRACK:
// one to a non-INVITE request, or a provisional answer below 180 to an INVITE
// (from 180 on its sending white-lists the peer again, which a repetition of
// bytes would not).
bool answer_without_duties(const sip_message& m) {
    return !m.is_request && (m.cseq_method != sip_method_invite || m.status < 180);
}

// Stateless refusals of INVITEs waiting for their ACK as pending packets.
int refusals_waiting = 0;

bool is_stateless_refusal(const sip_message& m) {
    return !m.is_request && m.cseq_method == sip_method_invite && m.status >= 300 && m.call_port_index < 0;
}

// Past the most of them a stateless refusal is only kept for the repeats of
// its INVITE, not sent again by itself: the INVITE's sender, which repeats
// its request until it has an answer, gets one all the same.
bool refusal_kept_as_bytes(const sip_message& m) {
    return refusals_waiting >= stateless_refusals_waiting_most && is_stateless_refusal(m);
}

// Such an answer on a SIP UDP socket has nothing left to do but answer the
// repetitions of its request.
bool kept_as_bytes(const pending_packet& p) {
    const sip_message& m = *p.message;
    return answer_without_duties(m) && !p.retransmit && !m.websocket && p.connection_key.starts_with("udp:");
}

bool white_list_flag(const sip_message& m) {
    return existing_port(m.call_port_index) && (m.is_request || (m.status >= 180 && m.status <= 299));
}

// The log tenant of the message from its call port; false for an INVITE whose
// port now serves another call (logged; it counts as sent).
bool port_allows_sending(sip_message& m) {
    if (m.call_port_index < 0) return true;
    call_port* port = call_port_find(m.call_port_index);
    if (!port) return true;
    if (port->call_id == m.call_id) {
        m.log_domain = port->domain_id;
    } else if (m.is_request && m.method == sip_method_invite) {
        packet_log(m, 6, format_text("Don't send %s on expired port", {format_arg_str(m.method)}));
        return false;
    }
    return true;
}

// The top Via names the transport the packet leaves on: "SIP/2.0/" and the
// upper-case name before the sent-by.
// Whether the n bytes at d are the lower-case ASCII letters of word, upper-cased.
bool upper_letters_at(const char* d, const str& word) {
    const unsigned char* w = word.udata();
    for (int i = 0; i < word.length(); i++)
        if (w[i] < 'a' || w[i] > 'z' || d[i] != char(w[i] - 32)) return false;
    return true;
}

void name_transport_in_via(sip_message& m, const str& transport) {
    if (m.via.empty()) return;
    str& top = m.via[0];
    int blank = top.find(' ');
    // Most often it names it already, exactly as it would be rewritten; the
    // names of transports are lower-case letters, which compare in place.
    if (blank == 8 + transport.length() && top.starts_with("SIP/2.0/") && upper_letters_at(top.data() + 8, transport))
        return;
    str upper = transport.to_upper();
    if (blank == 8 + upper.length() && top.starts_with("SIP/2.0/") && top.substr(8, upper.length()) == upper) return;
    str rewritten("SIP/2.0/");
    rewritten += upper;
    rewritten += ' ';
    if (blank >= 0) rewritten += top.substr(blank + 1);
    top = std::move(rewritten);
}

// The system's own Via on top: the protocol, the address placeholders, the
// branch, and rport unless the method is OPTIONS or no_rport is "true".
void put_own_via(sip_message& m, const char* protocol) {
    str via(protocol);
    via += "{x-pre-adr}:{x-pre-port}";
    via += m.branch;
    if (m.method != sip_method_options && !setting_value(setting_no_rport).equals(true_str)) via += ";rport";
    m.via.insert(m.via.begin(), via);
}

void set_branch(sip_message& m) {
    m.branch = str(";branch=z9hG4bK-");
    m.branch += sip_branch_hash(m);
}

void overwrite_pending_response(const sip_message& response) {
    const std::set<uint32_t>* ids = pending_packets.ids_of(response.call_id);
    if (!ids) return;
    for (uint32_t id : *ids) {
        pending_packet* p = pending_packets.find(id);
        if (!p || p->message->is_request || p->message->cseq != response.cseq ||
            p->message->cseq_method != response.cseq_method || p->message->from.tag != response.from.tag)
            continue;
        static const log_limit_site site{};
        if (port_log_wanted(log_sip, 5, p->message->log_domain))
            packet_log_limited(site, *p->message, 5,
                               format_text("Overwriting pending packet %d: %s %s",
                                           {format_arg_uint(id), format_arg_str(log_quote(p->message->method)),
                                            format_arg_str(log_quote(response.call_id))}));
        remove_pending_packet(id);
        return;
    }
}

void websocket_way(sip_message& m) {
    sip_packet_lines lines;
    if (call_port* port = existing_port(m.call_port_index)) {
        bool to_call = !m.is_request || port->call_id == m.call_id;
        if (port->webrtc && to_call) {
            m.to_lines(lines);
            send_sip_lines_on_key(m.log_domain, m.call_port_index, m.connection_key, lines, m.cseq_method, true,
                                  m.is_request ? str() : m.call_id, str(), str());
            return;
        }
        if (!port->webrtc && m.is_request && m.method == sip_method_invite &&
            m.request_uri.get_parameter(str("wrtc")) == "true") {
            m.to_lines(lines);
            send_sip_lines_on_key(m.log_domain, m.call_port_index, m.connection_key, lines, m.cseq_method, true,
                                  m.call_id, m.from.uri.get_user(), m.from.display_name);
            return;
        }
    }
    m.to_lines(lines);
    send_sip_lines_on_key(m.log_domain, m.call_port_index, m.connection_key, lines, m.cseq_method, false, str(),
                          str(), str());
}

void live_connection_way(sip_message& m, const str& kind) {
    if (!m.is_request && m.status >= 180 && m.status <= 299 && m.cseq_method == sip_method_invite)
        keep_connection_open(m.connection_key, setting_value(setting_max_call_duration).to_int());
    pending_packet& p = pending_packets.add(m.call_id);
    p.destination.port = 0;
    p.retransmit_interval = 1;
    if (m.is_request) {
        set_branch(m);
        put_own_via(m, kind == "tcp" || kind == "ctcp" || kind == "ttc" ? "SIP/2.0/TCP " : "SIP/2.0/TLS ");
    }
    p.retransmit = repeated_over_udp(m);
    arm_transaction_timer(p, transaction_seconds(m));
    if (call_port* port = existing_port(m.call_port_index)) m.log_domain = port->domain_id;
    *p.message = m;
    p.retransmit_timer.cancel();
    answer_bounds_enter(p);
    bool white = white_list_flag(m);
    sip_packet_lines lines;
    p.message->to_lines(lines);
    uint32_t id = p.id;
    if (send_sip_lines_on_key(m.log_domain, m.call_port_index, m.connection_key, lines, m.cseq_method, white, m.call_id,
                              m.from.uri.get_user(), m.from.display_name))
        return;
    // The connection refused the bytes: a request is not left to its timeout
    // as if it had been sent, it gets its local answer at once.
    pending_packet* sent = pending_packets.find(id);
    if (!sent) return;
    sent->set_failure(500, str("Network Failure"));
    route_pending_packet(int(id));
}

// "%s %s %d" of a transport name, an address text (IPv6 in brackets) and a port.
str ready_step(const str& transport, const ip_port& destination) {
    return format_text("%s %s %d", {format_arg_str(transport), format_arg_str(ip_adr_to_text(destination.adr, true)),
                                    format_arg_int(destination.port)});
}

void request_way(sip_message& m) {
    const char* missing = m.from.has_empty_uri() ? "send_packet %s: From missing %s"
                          : m.to.has_empty_uri() ? "send_packet %s: To missing %s"
                          : m.call_id.empty()    ? "send_packet %s: Call-ID missing %s"
                                                 : nullptr;
    if (missing) {
        static const log_limit_site site{};
        packet_log_limited(site, m, 0,
                           format_text(missing,
                                       {format_arg_str(log_quote(m.method)), format_arg_str(log_quote(m.call_id))}));
        return;
    }
    pending_packet& p = pending_packets.add(m.call_id);
    p.destination.port = 0;
    p.retransmit_interval = 1;
    p.retransmit = m.method != sip_method_ack;
    arm_transaction_timer(p, transaction_seconds(m));
    set_branch(m);

    if (!m.rare().destinations.empty()) {
        for (const str& raw : str_split(m.rare().destinations, '\n', -1)) {
            str line = raw.trim(str(" \t\r"));
            if (line.empty()) continue;
            p.resolve_steps.push_back(line);
            if (p.resolve_limit <= 99) p.resolve_limit += 4;
        }
        if (!m.rare().next_hop.empty()) p.server_name = sip_uri::from_text(m.rare().next_hop).get_host_lower();
    } else {
        if (m.method == sip_method_cancel) {
            if (const std::set<uint32_t>* ids = pending_packets.ids_of(m.call_id)) {
                for (uint32_t other_id : *ids) {
                    pending_packet* other = pending_packets.find(other_id);
                    if (!other || other == &p || !other->message->is_request || other->message->cseq != m.cseq ||
                        other->message->from.tag != m.from.tag || other->transport == sip_transport_none)
                        continue;
                    p.resolve_steps.push_back(ready_step(sip_transport_to_text(other->transport), other->destination));
                    m.branch = other->message->branch;
                    break;
                }
            }
        }
        sip_uri routing;
        bool have_routing = false;
        if (m.strict_route || m.route.empty()) {
            if (!m.rare().next_hop.empty()) {
                if (m.rare().next_hop == "sip:loopback") {
                    p.resolve_steps.push_back(str("udp 127.0.0.1 5060"));
                } else {
                    routing = sip_uri::from_text(m.rare().next_hop);
                    if (routing.scheme.empty()) routing.set_scheme(str("sip"));
                    have_routing = true;
                }
            } else {
                str user = m.request_uri.get_user();
                str domain = m.request_uri.get_parameter(str("enum")).equals_nocase("true")
                                 ? enum_lookup_domain(user, m.request_uri.host)
                                 : str();
                if (!domain.empty()) {
                    packet_log(m, 8, format_text("Converting phone %s into %s",
                                                 {format_arg_str(user), format_arg_str(domain)}));
                    p.resolve_steps.push_back(str("enum ") + domain);
                } else {
                    routing = m.request_uri;
                    have_routing = true;
                }
            }
        } else {
            routing = m.route[0].uri;
            have_routing = true;
        }
        if (have_routing) {
            p.server_name = routing.get_host_lower();
            str maddr = routing.get_parameter(str("maddr"));
            if (!maddr.empty()) {
                str transport = routing.get_parameter(str("transport")).to_lower();
                if (transport.empty()) transport = str("udp");
                str port = routing.port.empty() ? str(transport == "tls" ? "5061" : "5060") : routing.port;
                if (net_ipv6_in_use())
                    p.resolve_steps.push_back(format_text(
                        "aaaa %s %s %s", {format_arg_str(transport), format_arg_str(maddr), format_arg_str(port)}));
                if (net_ipv4_in_use())
                    p.resolve_steps.push_back(format_text(
                        "a %s %s %s", {format_arg_str(transport), format_arg_str(maddr), format_arg_str(port)}));
            } else {
                p.resolve_steps.push_back(str("url ") + routing.to_text());
            }
        }
    }
    put_own_via(m, "SIP/2.0/XXX ");
    p.connection_key = m.connection_key;
    uint32_t id = p.id;
    *p.message = std::move(m);
    route_pending_packet(int(id));
}

// The parts of the top Via an answer's way depends on: the protocol, the
// sent-by and the parameters received, maddr and rport.
struct via_way {
    str protocol, sent_by, received, maddr, rport;
};

bool names_at(const unsigned char* d, int at, int n, const char* lower_name, int length) {
    if (at + length > n) return false;
    for (int k = 0; k < length; k++)
        if ((d[at + k] | 0x20) != lower_name[k]) return false;
    return true;
}

// The Via is trimmed of blanks, tabs, CR and LF; its first word is the
// protocol, the rest up to the first ";" the sent-by (trimmed), the text after
// it the parameter list. A list in which a name occurs nowhere cannot hold it,
// and most Vias carry only a branch: one scan tells which of the three occur.
via_way via_way_of(const str& top) {
    const unsigned char* d = top.udata();
    int a = 0, b = top.length();
    auto blank = [d](int i) { return d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n'; };
    while (a < b && blank(a)) a++;
    while (b > a && blank(b - 1)) b--;
    via_way way;
    int p = a;
    while (p < b && !blank(p)) p++;
    way.protocol = top.substr(a, p - a);
    int r = p;
    while (r < b && blank(r)) r++;
    if (r >= b) return way;
    int semi = r;
    while (semi < b && d[semi] != ';') semi++;
    int sa = r, sb = semi;
    while (sa < sb && blank(sa)) sa++;
    while (sb > sa && blank(sb - 1)) sb--;
    way.sent_by = top.substr(sa, sb - sa);
    if (semi >= b) return way;
    bool received = false, maddr = false, rport = false;
    for (int i = semi + 1; i < b; i++) {
        int c = d[i] | 0x20;
        if (c == 'r') {
            received = received || names_at(d, i, b, "received", 8);
            rport = rport || names_at(d, i, b, "rport", 5);
        } else if (c == 'm') {
            maddr = maddr || names_at(d, i, b, "maddr", 5);
        }
    }
    if (!received && !maddr && !rport) return way;
    str params = top.substr(semi + 1, b - semi - 1);
    if (received) way.received = param_list_get(params, str("received"), ';');
    if (maddr) way.maddr = param_list_get(params, str("maddr"), ';');
    if (rport) way.rport = param_list_get(params, str("rport"), ';');
    return way;
}

// The received parameter the receive path put in the top Via when its
// sent-by was not the source, else the sent-by's host, which then was.
str answer_peer(const sip_message& m) {
    via_way way = via_way_of(m.via[0]);
    return way.received.empty() ? address_host_part(way.sent_by) : way.received;
}

}  // namespace

str sip_message_peer(const sip_message& m) {
    if (!m.remote_address.adr.empty()) return ip_adr_to_text(m.remote_address.adr, true);
    if (m.is_request || m.via.empty()) return str();
    str named = ip_literal_adr(answer_peer(m));
    return named.empty() ? str() : ip_adr_to_text(named, true);
}

namespace {

// Position of the first byte in [a, n) that is "r" or "m" in either case, or
// n; sixteen bytes at a time, since a Via's parameters (its branch above all)
// are mostly other letters.
int find_r_or_m(const unsigned char* d, int a, int n) {
#ifdef __SSE2__
    const __m128i fold = _mm_set1_epi8(0x20), r = _mm_set1_epi8('r'), m = _mm_set1_epi8('m');
    auto hits = [&](int at) {
        __m128i w = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at)), fold);
        return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, r), _mm_cmpeq_epi8(w, m))));
    };
    int at = scan_sixteens(a, n, hits);
    if (at >= 0) return at;
#endif
    while (a < n && (d[a] | 0x20) != 'r' && (d[a] | 0x20) != 'm') a++;
    return a;
}

// A UDP target written as a dotted IPv4 address and a decimal port: the
// resolution steps would take it as it stands.
bool plain_ipv4_target(const str& host, const str& port) {
    if (!looks_like_ipv4(host) || host_needs_dns(host)) return false;
    int n = port.length();
    if (n < 1 || n > 5) return false;
    for (int i = 0; i < n; i++)
        if (port.at(i) < '0' || port.at(i) > '9') return false;
    return true;
}

// The top Via of nearly every answer over UDP: "SIP/2.0/UDP" in any case, one
// blank, a dotted IPv4 address without leading zeros, perhaps a port of one to
// five digits, then the end or the parameters, none of them received, maddr or
// rport. Its destination is read in place, as the reading of response_way
// would come to it (the address, the port or 5060); false for any other form,
// which takes that reading.
bool plain_udp_via_destination(const str& top, ip_port& destination) {
    const unsigned char* d = top.udata();
    int n = top.length();
    while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == '\t' || d[n - 1] == '\r' || d[n - 1] == '\n')) n--;
    if (n < 19) return false;
    // The letters in any case, the other bytes as they are.
    for (int k = 0; k < 12; k++) {
        const char want = "sip/2.0/udp "[k];
        int c = d[k];
        if (want >= 'a' && want <= 'z' ? (c | 0x20) != want : c != want) return false;
    }
    unsigned char bytes[4];
    int i = 12;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && (i >= n || d[i++] != '.')) return false;
        int start = i, value = 0;
        while (i < n && d[i] >= '0' && d[i] <= '9' && i - start < 3) value = value * 10 + (d[i++] - '0');
        if (i == start || (d[start] == '0' && i - start > 1) || value > 255) return false;
        bytes[part] = static_cast<unsigned char>(value);
    }
    int port = 5060;
    if (i < n && d[i] == ':') {
        int start = ++i;
        port = 0;
        while (i < n && d[i] >= '0' && d[i] <= '9' && i - start < 5) port = port * 10 + (d[i++] - '0');
        if (i == start) return false;
    }
    if (i < n && d[i] != ';') return false;
    for (int k = find_r_or_m(d, i + 1, n); k < n; k = find_r_or_m(d, k + 1, n)) {
        if ((d[k] | 0x20) == 'r' ? names_at(d, k, n, "received", 8) || names_at(d, k, n, "rport", 5)
                                 : names_at(d, k, n, "maddr", 5))
            return false;
    }
    destination.adr = str(bytes, 4);
    destination.port = port;
    return true;
}

// The steps' own log lines (level 9) would all be dropped, and nothing about
// the answer makes them act beyond taking the address.
bool literal_target_quiet(const sip_message& m) {
    if (m.secure_transport || !m.rare().trunk_key.empty()) return false;
    if (setting_value(setting_log_sip_routing) != "true") return true;
    return !log_enabled(log_sip, 9) && !(m.log_domain > 0 && log_enabled_for_domain(log_sip, 9, m.log_domain));
}

// What the resolution steps of an answer to a literal address come to, without
// writing, splitting and parsing them: the steps an "a" and "aaaa" pair (or a
// lone received step) would count, the failure they would leave, the send,
// and the packet left as the steps would leave it.
void send_to_literal_target(pending_packet& packet, const ip_port& destination, bool received_step) {
    resource_scope scope("route_pending_packet");
    uint32_t id = packet.id;
    packet.resolve_count += received_step ? 1 : 3;
    packet.set_failure(500, network_failure_reason);
    packet.transport = sip_transport_udp;
    packet.destination = destination;
    bool sent = transmit_pending_packet(id);
    pending_packet* p = pending_packets.find(id);
    if (!p) return;
    if (!sent) {
        p->retransmit_timer.cancel();
        routing_log(*p, 6, format_text("Could not determine destination address on %d", {format_arg_uint(id)}));
        return;
    }
    if (p->retransmit) {
        p->retransmit_interval = 1;
        p->retransmit_timer.start(control_timer_queue, 500000, callback_argument(&resend_packet, int(id)));
    } else {
        p->retransmit_timer.cancel();
    }
}

// An answer to a non-INVITE request for a literal address on a SIP UDP
// socket: sent at once and kept as its bytes, as transmit_pending_packet would
// keep it. The pending packet it would pass through is made, under the id it
// would have had, only when the send leaves one behind: the socket refused
// it, or the debug ignore list dropped it.
void send_kept_answer(sip_message& m, const ip_port& destination, bool received_step) {
    resource_scope scope("route_pending_packet");
    uint32_t id = pending_packets.take_id();
    port_allows_sending(m);
    bool white = white_list_flag(m);
    static const str udp_word("udp");
    name_transport_in_via(m, udp_word);
    sip_packet_lines lines;
    m.to_datagram_lines(lines);
    str wire;
    bool sent = send_sip_lines(m.log_domain, m.call_port_index, m.connection_key, destination, lines, m.cseq_method,
                               white, &wire);
    if (sent && !wire.empty()) {
        kept_answer_add(kept_answer_key{m.call_id, m.from.tag, m.cseq, m.cseq_method}, id,
                        udp_key_socket_index(m.connection_key), destination, m.remote_address.adr, m.log_domain,
                        m.call_port_index, wire, transaction_seconds(m), kept_answer_earlier::removed);
        return;
    }
    pending_packet& p = pending_packets.add_taken(id, m.call_id);
    p.resolve_count = received_step ? 1 : 3;
    p.set_failure(500, network_failure_reason);
    p.transport = sip_transport_udp;
    p.destination = destination;
    p.connection_key = m.connection_key;
    arm_transaction_timer(p, transaction_seconds(m));
    p.retransmit_interval = 1;
    *p.message = std::move(m);
    answer_bounds_enter(p);
    if (!sent) routing_log(p, 6, format_text("Could not determine destination address on %d", {format_arg_uint(id)}));
}

// The pending packet of an answer that waits for its steps or its
// retransmissions; the message moves into it.
pending_packet& add_pending_answer(sip_message& m, std::vector<str>&& steps) {
    bool retransmit = repeated_over_udp(m);
    bool stateless = retransmit && is_stateless_refusal(m);
    int seconds = transaction_seconds(m);
    str key = m.connection_key;
    pending_packet* made;
    {
        resource_scope scope("add");
        made = &pending_packets.add_taken(pending_packets.take_id(), std::move(m));
    }
    pending_packet& p = *made;
    p.resolve_steps = std::move(steps);
    p.connection_key = std::move(key);
    arm_transaction_timer(p, seconds);
    p.retransmit_interval = 1;
    p.retransmit = retransmit;
    if (stateless) {
        p.stateless_refusal = true;
        refusals_waiting++;
    }
    answer_bounds_enter(p);
    return p;
}

void response_way(sip_message& m) {
    if (m.cseq_method == sip_method_ack) return;
    if (m.via.empty()) {
        if (m.remote_address.adr.empty()) {
            static const log_limit_site site{};
            packet_log_limited(site, m, 3, format_text("Via and source address are empty for %s, cannot send reply",
                                                       {format_arg_str(log_quote(m.method))}));
        } else {
            static const log_limit_site site{};
            packet_log_limited(site, m, 3,
                               format_text("Via is empty for %s, cannot send reply to %s",
                                           {format_arg_str(log_quote(m.method)),
                                            format_arg_str(ip_port::to_text_with_transport(int(m.transport),
                                                                                           m.remote_address))}));
        }
        return;
    }
    const str& top = m.via[0];
    // The common Via's destination is read in place, for an answer to INVITE
    // as for any other.
    ip_port plain_destination;
    if (plain_udp_via_destination(top, plain_destination) && literal_target_quiet(m)) {
        if ((answer_without_duties(m) || refusal_kept_as_bytes(m)) && m.connection_key.starts_with("udp:")) {
            send_kept_answer(m, plain_destination, false);
            return;
        }
        pending_packet& p = add_pending_answer(m, std::vector<str>());
        send_to_literal_target(p, plain_destination, false);
        return;
    }
    std::vector<str> steps;
    static const str udp_word("udp"), tcp_word("tcp"), tls_word("tls"), port_5060("5060"), port_5061("5061");
    via_way way = via_way_of(top);
    const str& protocol = way.protocol;
    const str& sent_by = way.sent_by;
    const str& received = way.received;
    const str& maddr = way.maddr;
    const str& rport = way.rport;
    str port = address_port_part(sent_by);

    str transport;
    if (protocol.equals_nocase("SIP/2.0/UDP")) transport = udp_word;
    else if (protocol.equals_nocase("SIP/2.0/TCP")) transport = tcp_word;
    else if (protocol.equals_nocase("SIP/2.0/TLS")) transport = tls_word;
    else {
        // A peer's malformed Via, like an empty one: the answer has nowhere to go.
        static const log_limit_site site{};
        packet_log_limited(site, m, 3,
                           format_text("Unsupported transport layer in %s", {format_arg_str(log_quote(protocol))}));
    }
    if (port.empty()) port = transport == tls_word ? port_5061 : port_5060;
    if (!rport.empty()) port = rport;

    str literal_host;   // an answer whose steps would only name this address
    bool quiet = transport == "udp" && literal_target_quiet(m);
    if (!m.connection_key.empty() && (transport == "tcp" || transport == "tls")) {
        steps.push_back(format_text("%s %s %s", {format_arg_str(transport),
                                                           format_arg_str(address_host_part(m.connection_key)),
                                                           format_arg_str(address_port_part(m.connection_key))}));
    } else if (transport.empty()) {
        // Said above: no step could take an unknown transport anywhere.
    } else if (!maddr.empty()) {
        str maddr_port = port.is_integer() ? port : port_5060;
        steps.push_back(format_text(
            "aaaa %s %s %s", {format_arg_str(transport), format_arg_str(maddr), format_arg_str(maddr_port)}));
        steps.push_back(format_text(
            "a %s %s %s", {format_arg_str(transport), format_arg_str(maddr), format_arg_str(maddr_port)}));
    } else if (!received.empty()) {
        str own = address_port_part(sent_by);
        str received_port = own.is_integer() ? own : port_5060;
        if (!rport.empty()) received_port = rport;
        if (quiet && plain_ipv4_target(received, received_port)) {
            literal_host = received;
            port = received_port;
        } else
            steps.push_back(format_text(
                "%s %s %s", {format_arg_str(transport), format_arg_str(received), format_arg_str(received_port)}));
    } else if (quiet && plain_ipv4_target(address_host_part(sent_by), port)) {
        literal_host = address_host_part(sent_by);
    } else if (!address_host_part(sent_by).empty()) {
        str host = address_host_part(sent_by);
        steps.push_back(
            format_text("aaaa %s %s %s", {format_arg_str(transport), format_arg_str(host), format_arg_str(port)}));
        steps.push_back(
            format_text("a %s %s %s", {format_arg_str(transport), format_arg_str(host), format_arg_str(port)}));
    } else {
        LOG_LIMITED(log_sip, 5, 0, peer_text(m),
                    format_text("Unsupported transport layer %s", {format_arg_str(log_quote(top))}));
    }

    // Nothing but the repetitions of its request to answer: the kept answer.
    if (!literal_host.empty() && (answer_without_duties(m) || refusal_kept_as_bytes(m)) &&
        m.connection_key.starts_with("udp:")) {
        send_kept_answer(m, ip_port(ip_adr_from_text(literal_host), port.to_int()), !received.empty());
        return;
    }
    pending_packet& p = add_pending_answer(m, std::move(steps));
    if (!literal_host.empty())
        send_to_literal_target(p, ip_port(ip_adr_from_text(literal_host), port.to_int()), !received.empty());
    else route_pending_packet(int(p.id));
}

}  // namespace

pending_packet::pending_packet() : failure_reason(not_found_reason) { message.make(); }

pending_packet::pending_packet(sip_message&& sent) : failure_reason(not_found_reason) { message.make(std::move(sent)); }

void pending_packet::set_failure(int code, const str& reason) {
    failure_code = code;
    failure_reason = reason;
}

uint32_t pending_packet_id(uint32_t counter) {
    uint32_t reversed = 0;
    for (int i = 0; i < 12; i++)
        if (counter & (1u << i)) reversed |= 1u << (11 - i);
    return (counter & ~0xFFFu) | reversed;
}

pending_packet& pending_packet_table::add(const str& call_id) {
    resource_scope scope("add");
    return add_taken(take_id(), call_id);
}

pending_packet& pending_packet_table::add_taken(uint32_t id, const str& call_id) {
    // Made in place: a temporary record would cost its allocations twice on
    // the path of every answer.
    auto [at, fresh] = records.try_emplace(id);
    pending_packet& p = at->second;
    if (!fresh) {
        answer_bounds_leave(p);
        p = pending_packet();
    }
    p.id = id;
    callids[call_id].insert(id);
    return p;
}

pending_packet& pending_packet_table::add_taken(uint32_t id, sip_message&& message) {
    auto [at, fresh] = records.try_emplace(id, std::move(message));
    pending_packet& p = at->second;
    if (!fresh) {
        answer_bounds_leave(p);
        p = pending_packet(std::move(message));
    }
    p.id = id;
    callids[p.message->call_id].insert(id);
    return p;
}

pending_packet* pending_packet_table::find(uint32_t id) {
    auto it = records.find(id);
    return it == records.end() ? nullptr : &it->second;
}

const std::set<uint32_t>* pending_packet_table::ids_of(const str& call_id) const {
    // Every received message asks, most often of an empty table: no hashing then.
    if (callids.empty()) return nullptr;
    auto it = callids.find(call_id);
    return it == callids.end() ? nullptr : &it->second;
}

int pending_packet_table::unanswered_requests(const str& method) const {
    int n = 0;
    for (const auto& [id, p] : records)
        if (p.message->is_request && !p.final_response && p.message->method == method) n++;
    return n;
}

void pending_packet_table::clear() {
    records.clear();
    callids.clear();
    answer_bounds_clear();
    counter = 0;
    refusals_waiting = 0;
    kept_answers_clear();
}

void remove_pending_packet(uint32_t id) {
    auto it = pending_packets.records.find(id);
    if (it == pending_packets.records.end()) return;
    auto ids = pending_packets.callids.find(it->second.message->call_id);
    if (ids != pending_packets.callids.end()) {
        ids->second.erase(id);
        if (ids->second.empty()) {
            pending_packets.callids.erase(ids);
            // The buckets a burst of Call-IDs made would stay with the empty map.
            if (pending_packets.callids.empty() && pending_packets.callids.bucket_count() > 1024)
                pending_packets.callids = decltype(pending_packets.callids)();
        }
    }
    if (it->second.stateless_refusal) refusals_waiting--;
    answer_bounds_leave(it->second);
    pending_packets.records.erase(it);
}

void remove_call_port_packets(const str& call_id, int call_port_index) {
    kept_answers_remove_port(call_id, call_port_index);
    const std::set<uint32_t>* ids = pending_packets.ids_of(call_id);
    if (!ids) return;
    // Removal changes the set being walked.
    std::vector<uint32_t> walk(ids->begin(), ids->end());
    for (uint32_t id : walk) {
        pending_packet* p = pending_packets.find(id);
        if (p && p->message->call_port_index == call_port_index) remove_pending_packet(id);
    }
}

void send_packet(const sip_message& message) {
    sip_message m = message;
    send_packet(std::move(m));
}

void send_packet(sip_message&& message) {
    resource_scope scope("send_packet");
    sip_message& m = message;
    if (m.websocket) {
        websocket_way(m);
        return;
    }
    if (!m.is_request) {
        overwrite_pending_response(m);
        // A kept answer is the pending packet it stands for, replaced alike.
        kept_answer_replaced replaced;
        if (kept_answer_remove(kept_answer_key{m.call_id, m.from.tag, m.cseq, m.cseq_method}, &replaced) &&
            port_log_wanted(log_sip, 5, replaced.tenant)) {
            static const log_limit_site site{};
            port_log_limited(site, peer_text(m), replaced.call_port_index, log_sip, 5, replaced.tenant,
                             format_text("Overwriting pending packet %d: %s %s",
                                         {format_arg_uint(replaced.packet_id), format_arg_str(sip_response_method),
                                          format_arg_str(log_quote(m.call_id))}),
                             str());
        }
    }
    // A datagram's key, the most common, names no connection: its kind need not be cut out.
    if (!m.connection_key.starts_with("udp:")) {
        str kind = m.connection_key.field(0, ':');
        bool connection_kind = kind == "tcp" || kind == "tls" || kind == "ctcp" || kind == "ctls" || kind == "ttc" ||
                               kind == "ttl" || kind == "fcm";
        if (connection_kind && sip_connection_alive(m.connection_key)) {
            live_connection_way(m, kind);
            return;
        }
    }
    if (m.is_request) request_way(m);
    else response_way(m);
}

namespace {


bool send_sip_message(sip_message& m, const str& connection_key, const ip_port& destination, bool white_list,
                      str* wire_text = nullptr) {
    static const str udp_word("udp");
    bool sent = sip_send_message_by_key(m.log_domain, m.call_port_index, connection_key, destination, m, udp_word,
                                        wire_text);
    if (sent && white_list) admit_call_peer(connection_key, destination, udp_word);
    return sent;
}

}  // namespace

bool transmit_pending_packet(uint32_t id) {
    pending_packet* p = pending_packets.find(id);
    if (!p) return true;
    sip_message& m = *p->message;
    if (!port_allows_sending(m)) return true;
    bool white = white_list_flag(m);
    // Printed afresh for every transmission and not kept: a pending answer
    // lives for its whole transaction timeout.
    sip_packet_lines lines;
    str transport = sip_transport_to_text(p->transport);
    if (p->transport == sip_transport_udp || p->transport == sip_transport_tcp || p->transport == sip_transport_tls)
        name_transport_in_via(m, transport);
    if (p->transport == sip_transport_udp) {
        str key = p->connection_key;
        if (key.empty() && !m.rare().trunk_key.empty()) {
            trunk* t = trunk::find(m.rare().trunk_key);
            if (t && t->sip_port > 0) key = format_text("trunk:%d", {format_arg_int(t->sip_port)});
        }
        p->connection_key = key;
        if (key.empty()) {
            m.to_lines(lines);
            return send_sip_lines_to_address(m.log_domain, m.call_port_index, p->destination, transport, lines,
                                             m.cseq_method, white, str(), m.rare().trunk_key);
        }
        if (!kept_as_bytes(*p)) return send_sip_message(m, key, p->destination, white);
        str wire;
        bool sent = send_sip_message(m, key, p->destination, white, &wire);
        if (sent && !wire.empty()) {
            // From here on the answer is only repeated: its bytes are all it needs.
            kept_answer_add(kept_answer_key{m.call_id, m.from.tag, m.cseq, m.cseq_method}, id, udp_key_socket_index(key),
                            p->destination, m.remote_address.adr, m.log_domain, m.call_port_index, wire,
                            transaction_seconds(m), kept_answer_earlier::may_be_kept);
            remove_pending_packet(id);
        }
        return sent;
    }
    if (p->transport == sip_transport_tcp || p->transport == sip_transport_tls) {
        m.to_lines(lines);
        if (p->connection_key.empty()) {
            if (p->destination.port <= 0) return true;
            return send_sip_lines_to_address(m.log_domain, m.call_port_index, p->destination, transport, lines,
                                             m.cseq_method, white, p->server_name, m.rare().trunk_key);
        }
        return send_sip_lines_on_key(m.log_domain, m.call_port_index, p->connection_key, lines, m.cseq_method,
                                     white, str(), str(), str());
    }
    static const log_limit_site site{};
    packet_log_limited(site, m, 5, format_text("Send a packet %s: Transport \"%s\" not supported",
                                               {format_arg_str(log_quote(m.call_id)),
                                                format_arg_str(log_quote(transport))}));
    return true;
}

std::vector<str> sort_resolved_records(const str& records, bool weighted) {
    struct entry {
        uint32_t a;
        uint32_t key;
        size_t order;
        str line;
    };
    std::vector<entry> entries;
    const str blanks(" \t");
    for (const str& raw : str_split(records, '\n', -1)) {
        str line = raw.trim(str("\r"));
        if (line.empty()) break;
        entry e{line.word(0, blanks).to_unsigned(), line.word(1, blanks).to_unsigned(), entries.size(), line};
        if (weighted) {
            // Rounded weight * r / 32768, r drawn afresh for every line.
            uint64_t r = uint64_t(random_int()) & 32767u;
            e.key = uint32_t((uint64_t(e.key) * r + 16384) / 32768);
        }
        entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(), [weighted](const entry& x, const entry& y) {
        if (x.a != y.a) return x.a < y.a;
        return weighted ? x.key > y.key : x.key < y.key;
    });
    std::vector<str> out;
    out.reserve(entries.size());
    for (entry& e : entries) out.push_back(e.line);
    return out;
}

int pending_packet_count() { return int(pending_packets.size() + kept_answer_count()); }

int pending_callid_count() { return int(pending_packets.call_id_count()); }

int stateless_refusals_waiting() { return refusals_waiting; }

void pending_packets_register_callbacks() {
    callback_function_register("resend_packet", callback_function_id(&resend_packet));
    callback_function_register("pending_packet_timeout", callback_function_id(&pending_packet_timeout));
    callback_function_register("route_pending_packet", callback_function_id(&route_pending_packet));
    kept_answers_register_callbacks();
}

bool send_sip_lines(int tenant, int call_port_index, const str& connection_key, const ip_port& destination,
                    const sip_packet_lines& lines, const str&, bool white_list, str* wire_text) {
    static const str udp_word("udp");
    bool sent = sip_send_by_key(tenant, call_port_index, connection_key, destination, lines, udp_word, wire_text);
    if (sent && white_list) admit_call_peer(connection_key, destination, udp_word);
    return sent;
}

bool send_sip_lines_on_key(int tenant, int call_port_index, const str& connection_key, const sip_packet_lines& lines,
                           const str&, bool white_list, const str& call_id, const str& caller_number,
                           const str& caller_name) {
    if (connection_key.starts_with("fcm")) {
        push_call_send(tenant, call_port_index, lines, connection_key, call_id, caller_number, caller_name);
        return true;
    }
    if (white_list) admit_call_peer(connection_key, ip_port(), str());
    return sip_send_by_key(tenant, call_port_index, connection_key, ip_port(), lines, str());
}

bool send_sip_lines_to_address(int tenant, int call_port_index, const ip_port& destination, const str& transport,
                               const sip_packet_lines& lines, const str&, bool white_list, const str& server_name,
                               const str& trunk_key) {
    if (transport == "udp") {
        bool sent = sip_send_by_key(tenant, call_port_index, str(), destination, lines, transport);
        if (sent && white_list) admit_call_peer(str(), destination, transport);
        return sent;
    }
    int name_tenant = tenant;
    if (!trunk_key.empty())
        if (trunk* t = trunk::find(trunk_key)) name_tenant = t->tenant;
    return send_via_sip_client(tenant, call_port_index, destination, domain_name(name_tenant), lines, transport,
                               server_name, trunk_key);
}
