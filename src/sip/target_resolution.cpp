/*
 * Turns a pending packet's list of step texts into a destination. The first word of a step picks
 * its handler; the handlers shown here take their step off the list and push narrower ones in
 * front, so a URL becomes NAPTR, SRV or address steps and in the end a ready "udp", "tcp" or "tls"
 * step. route_pending_packet drives this and is entered again by DNS answers and by the
 * transaction timeout, which resumes with whatever steps are left. Between these entries a packet
 * is known by its id alone and is looked up afresh, because it may have ended in the meantime.
 */
#include "sip/target_resolution.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "sip/address_steps.h"
#include "sip/answer_bounds.h"
#include "sip/call_ports.h"
#include "sip/pending_packets.h"
#include "sip/digest_auth.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip/response_handling.h"
#include "sip/retransmission.h"
#include "sip/trunk_runtime.h"
#include "util/address.h"
#include "util/regex_match.h"
#include "util/text.h"
#include <vector>

namespace {

const str blanks(" \t\r\n");

// Makes one format slot of each word, so the format may hold only %s, one for each word in order:
// "srv %s %s" with "tcp" and "example.org" gives "srv tcp example.org".
str words_text(const char* format, std::initializer_list<str> words) {
    std::vector<int> slots;
    for (const str& w : words) slots.push_back(format_arg_str(w));
    str out;
    format_slots_str(out, str(format), slots);
    return out;
}

// The result alone cannot tell an unknown kind from a handler that wants to go on, since both are
// false; known makes the difference. For an unknown kind no handler has touched the list, so the
// caller has to drop the step.
bool handle_step(uint32_t id, const str& kind, const str& step, bool& known) {
    known = true;
    if (kind == "udp") return use_udp_target(id, step);
    if (kind == "tcp") return use_tcp_target(id, step);
    if (kind == "tls") return use_tls_target(id, step);
    if (kind == "url") return resolve_url_step(id, step);
    // Both kinds share a handler, which reads the first word of the step again to tell them apart.
    if (kind == "naptr" || kind == "enum") return resolve_naptr_step(id, step);
    if (kind == "a") return resolve_a_step(id, step);
    if (kind == "aaaa") return resolve_aaaa_step(id, step);
    if (kind == "srv") return resolve_srv_step(id, step);
    if (kind == "discover") return resolve_discover_step(id, step);
    known = false;
    return false;
}

// The answer when no destination could be found, as if it had been received.
void answer_locally(const pending_packet& p, int status, const str& reason) {
    sip_message answer = sip_message::make_response(status, reason, *p.message);
    answer.local_origin = true;
    handle_sip_response(answer);
}

// The steps one NAPTR record yields, in the order they are listed.
std::vector<str> naptr_record_steps(pending_packet& p, const str& record, bool is_enum, const str& want) {
    std::vector<str> steps;
    // The first two words of the record are not used here. Words are parted by blanks, and a "-"
    // in the last two stands for a field without content.
    str flags_word = record.word(2, blanks), services = record.word(3, blanks);
    str regexp = record.word(4, blanks), replacement = record.word(5, blanks);
    if (regexp == "-") regexp.clear();
    if (replacement == "-") replacement.clear();
    str target;
    // The expression works on the user part of the request URI, and its result wins; the
    // replacement counts only when there is no expression or it yields nothing. A record with
    // neither gives no steps.
    if (!regexp.empty()) target = regex_substitute(p.message->request_uri.get_user(), regexp);
    if (target.empty()) target = replacement;
    if (target.empty()) return steps;
    // Flags are taken in either case and may be combined: the steps of each one set are added in
    // turn.
    str flags = flags_word.to_upper();
    bool s = flags.contains('S'), a = flags.contains('A'), u = flags.contains('U'), pf = flags.contains('P');
    std::vector<str> pieces;
    // Treating "+" like ":" splits "SIP+D2U" into SIP and D2U. The pieces are compared whole, so
    // SIP does not match a SIPS service.
    for (const str& piece : str_split(services.replace_all(str("+"), str(":")), ':', -1))
        pieces.push_back(piece.to_upper());
    auto has = [&](const char* name) {
        for (const str& piece : pieces)
            if (piece == name) return true;
        return false;
    };
    // Returns the still empty list, which makes the caller try the next record.
    auto no_flag = [&]() {
        routing_log(p, 1, str("NAPTR: No flag set"));
        return steps;
    };
    if (is_enum) {
        if (!has("E2U") && !has("E2T")) return steps;
        if (!s && !a && !u && !pf) return no_flag();
        // An ENUM service names no transport here, so the SRV step carries "?" in its place, while
        // the address steps below settle on udp and port 5060.
        if (s) steps.push_back(str("srv ? ") + target);
        if (a) {
            // The caller pushes the steps to the front one by one, so the last listed is tried
            // first: with both families in use the IPv4 step runs before the IPv6 one.
            if (net_ipv6_in_use()) steps.push_back(words_text("aaaa udp %s 5060", {target}));
            if (net_ipv4_in_use()) steps.push_back(words_text("a udp %s 5060", {target}));
        }
        if (u) {
            // The target becomes the packet's new request URI. Steps still waiting were made for
            // the old URI and are dropped, so that no fallback leads there.
            p.message->request_uri.set_text(target);
            p.resolve_steps.clear();
            steps.push_back(str("url ") + target);
        }
        if (pf) routing_log(p, 1, str("P Flag on NAPTR record ignored"));
        return steps;
    }
    const char* transport = nullptr;
    const char* port = nullptr;
    const char* service = nullptr;
    // The first match decides, and an empty want accepts each of the three: "SIP+D2T" then gives
    // tcp with port 5060, but with want "tls" it gives nothing, as tls needs SIPS with D2T. The
    // port is used by the address steps only; SRV steps go without one.
    if (has("SIP") && has("D2U") && (want.empty() || want == "udp")) transport = "udp", port = "5060", service = "D2U";
    else if (has("SIP") && has("D2T") && (want.empty() || want == "tcp")) transport = "tcp", port = "5060", service = "D2T";
    else if (has("SIPS") && has("D2T") && (want.empty() || want == "tls")) transport = "tls", port = "5061", service = "D2T";
    if (!service) return steps;
    if (!s && !a && !u && !pf) return no_flag();
    if (s) steps.push_back(words_text("srv %s %s", {str(transport), target}));
    if (a) {
        if (net_ipv6_in_use()) steps.push_back(words_text("aaaa %s %s %s", {str(transport), target, str(port)}));
        if (net_ipv4_in_use()) steps.push_back(words_text("a %s %s %s", {str(transport), target, str(port)}));
    }
    if (u) steps.push_back(str("url ") + target);
    if (pf) {
        steps.push_back(str("url ") + target);
        routing_log(p, 1, str("P Flag on NAPTR record ignored"));
    }
    return steps;
}

}  // namespace

// Steps pushed one after another come out in reverse, so callers push the one to be tried first
// last.
void push_step_front(pending_packet& packet, const str& step) { packet.resolve_steps.insert(packet.resolve_steps.begin(), step); }

void routing_log(const pending_packet& packet, int level, const str& text) {
    port_log(packet.message->call_port_index, log_sip, level, packet.message->log_domain, text, str());
}

void routing_log_limited(const log_limit_site& site, const pending_packet& packet, int level, const str& text) {
    const sip_message& m = *packet.message;
    port_log_limited(site, sip_message_peer(m), m.call_port_index, log_sip, level, m.log_domain, text, str());
}

// Zero and negative values count as not given.
int transaction_seconds(const sip_message& message) {
    return message.transaction_timeout < 1 ? 32 : message.transaction_timeout;
}

// The callback carries the id rather than a pointer: pending_packet_timeout looks the packet up
// and does nothing when it is gone.
void arm_transaction_timer(pending_packet& packet, int seconds) {
    packet.timeout_timer.start(control_timer_queue, usec_from_seconds(seconds),
                               callback_argument(&pending_packet_timeout, int(packet.id)));
}

void route_pending_packet(int n) {
    resource_scope scope("route_pending_packet");
    // Callback arguments are int while ids are unsigned; the cast back restores ids above the int
    // range too.
    uint32_t id = uint32_t(n);
    pending_packet* p = pending_packets.find(id);
    if (!p) return;
    while (!p->resolve_steps.empty()) {
        // A copy, because the handler erases the step from the list while it is still reading it.
        str step = p->resolve_steps.front();
        str kind = step.word(0, blanks);
        routing_log(*p, 9, format_text("Resolve %d: %s", {format_arg_uint(id), format_arg_str(step)}));
        // Stops lookups that lead back to each other, such as a NAPTR record whose URL asks for
        // the same NAPTR again. The count is not reset here, neither on a DNS answer nor after a
        // timeout. With a limit of 10 eleven steps run, and the twelfth is refused.
        if (int64_t(p->resolve_count) > p->resolve_limit) {
            static const log_limit_site site{};
            routing_log_limited(site, *p, 1, format_text("Cannot route packet %d (too many iterations): %s",
                                                         {format_arg_uint(id), format_arg_str(log_quote(step))}));
            // No local answer is given at this point. With the list empty, the end of the
            // transaction timer no longer looks for a further target but ends the packet.
            p->resolve_steps.clear();
            return;
        }
        p->resolve_count++;
        bool known;
        bool stop = handle_step(id, kind, step, known);
        // The old pointer still holds here, since no handler ran. Without the erase the loop would
        // meet the same step again until the limit stopped it.
        if (!known) {
            routing_log(*p, 0, format_text("Internal error: Unknown DNS resolve type %s", {format_arg_str(kind)}));
            p->resolve_steps.erase(p->resolve_steps.begin());
        }
        if (stop) return;
        // A handler may have ended the packet, so the pointer from before the step is not used
        // again.
        p = pending_packets.find(id);
        if (!p) return;
    }
    // For a discover packet an empty list is the end of the discovery and not a failure: the trunk
    // is told and the packet removed, without any local answer.
    if (p->message->method == sip_method_discover) {
        routing_log(*p, 8, format_text("Trunk %s: Received reply for discover method",
                                       {format_arg_str(p->message->rare().trunk_key)}));
        str key = p->message->rare().trunk_key;
        trunk::finish_discovery(key);
        remove_pending_packet(id);
        return;
    }
    routing_log(*p, 6, format_text("Could not determine destination address on %d", {format_arg_uint(id)}));
    // An ACK gets no local answer, as SIP has no responses to it.
    if (p->message->is_request && p->message->method != sip_method_ack)
        answer_locally(*p, p->failure_code, p->failure_reason);
    // An answer that has nowhere to go can never be sent nor acknowledged:
    // kept for its transaction time, a flood of requests with unusable Vias
    // would hold thousands of them.
    else if (!p->message->is_request)
        remove_pending_packet(id);
}

namespace {

// The port whose call a final answer to one of its INVITEs ends when the
// answer's wait for the ACK ends unanswered; nullptr for any other packet, a
// port gone, or one erased since the answer left (its index may carry
// another leg).
call_port* port_ending_without_ack(const pending_packet& p) {
    const sip_message& m = *p.message;
    if (p.final_response || m.is_request || m.cseq_method != sip_method_invite || m.status <= 199) return nullptr;
    // A negative index means that the message belongs to no port.
    call_port* port = m.call_port_index >= 0 ? call_port_find(m.call_port_index) : nullptr;
    // A message without a generation is matched by its index alone; otherwise the port must still
    // be the one that sent the answer.
    if (port && m.call_port_generation && port->generation != m.call_port_generation) port = nullptr;
    return port;
}

}  // namespace

void pending_packet_timeout(int n) {
    uint32_t id = uint32_t(n);
    pending_packet* p = pending_packets.find(id);
    if (!p) return;
    // Runs at each timeout of a discover packet that names a trunk, also when further steps are
    // left and routing goes on below.
    if (p->message->method == sip_method_discover && !p->message->rare().trunk_key.empty())
        trunk::set_binding_state(p->message->rare().trunk_key, 0, 1);
    if (!p->resolve_steps.empty()) {
        routing_log(*p, 8, format_text("Resolve %d: Continue routing after timeout", {format_arg_uint(id)}));
        // The next target gets a transaction time of its own, so that the
        // packet ends, with its local answer, one timeout after its last target.
        p->retransmit_timer.cancel();
        // Armed before routing, because route_pending_packet may remove the packet and leave p
        // dangling. With 32 seconds and three targets that stay silent, the packet ends after 96
        // seconds.
        arm_transaction_timer(*p, transaction_seconds(*p->message));
        route_pending_packet(int(id));
        return;
    }
    // With final_response set, the packet is removed without ending a call or making up an answer.
    if (!p->final_response) {
        const sip_message& m = *p->message;
        if (call_port* port = port_ending_without_ack(*p)) {
            static const log_limit_site site{};
            routing_log_limited(
                site, *p, 5,
                format_text("Did not receive ACK, disconnecting call %s", {format_arg_str(log_quote(m.call_id))}));
            // A port with no connect time goes through the ACK timeout handling, identified by
            // index and generation; a connected one is hung up.
            if (port->connect_time.is_zero()) call_port_ack_no_ok_timeout(m.call_port_index, m.call_port_generation);
            else port->hangup(str("timeout"));
        } else if (m.is_request && m.method != sip_method_ack) {
            // Only requests other than ACK get this answer. A response whose port is gone just
            // disappears.
            answer_locally(*p, 408, str("Request Timeout"));
        }
    }
    // Goes by the id, since ending the port or handling the local answer may already have touched
    // the packet.
    remove_pending_packet(id);
}

void pending_answer_give_up(uint32_t id) {
    pending_packet* p = pending_packets.find(id);
    if (!p) return;
    // An answer that ends no call needs no delay and is removed at once.
    if (!port_ending_without_ack(*p)) {
        remove_pending_packet(id);
        return;
    }
    // Its port ends as at the end of its transaction time, by the timeout
    // itself, but on the timer queue's next run: the answer whose entry made
    // it go may be one of that very port's, still being sent, which the
    // port's ending would remove under its sender. Till then it is no longer
    // repeated nor charged, and it routes nowhere.
    p->retransmit_timer.cancel();
    p->retransmit = false;
    // With steps left, the timeout would go on to the next target instead of ending the call.
    p->resolve_steps.clear();
    answer_bounds_leave(*p);
    p->timeout_timer.start(control_timer_queue, 0, callback_argument(&pending_packet_timeout, int(id)));
}

bool resolve_url_step(uint32_t id, const str& step) {
    pending_packet* p = pending_packets.find(id);
    if (!p) return false;
    // Taken off first, so that the steps pushed below stand in its place ahead of the older
    // fallbacks.
    p->resolve_steps.erase(p->resolve_steps.begin());
    sip_uri uri = sip_uri::from_text(step.words_from(1, blanks));
    str host = uri.get_host_lower();
    str port = uri.get_port();
    str transport = uri.get_parameter(str("transport")).to_lower();
    bool secure = transport == "tls" || uri.get_scheme().equals_nocase("sips");
    const char* name = secure ? "tls" : transport == "tcp" ? "tcp" : "udp";
    // A host that needs no lookup gives a ready step at once. A missing port reads as 0 and
    // becomes the default, 5061 for TLS and 5060 otherwise.
    if (!host_needs_dns(host)) {
        int value = port.to_int();
        if (value == 0) value = secure ? 5061 : 5060;
        push_step_front(*p, format_text("%s %s %d", {format_arg_cstr(name), format_arg_str(host), format_arg_int(value)}));
    } else if (!port.empty()) {
        // A port in the URI rules out NAPTR and SRV, which would choose a port themselves, so only
        // the addresses are looked up. IPv4 is pushed last and thus tried first.
        if (net_ipv6_in_use()) push_step_front(*p, words_text("aaaa %s %s %s", {str(name), host, port}));
        if (net_ipv4_in_use()) push_step_front(*p, words_text("a %s %s %s", {str(name), host, port}));
    } else if (secure || transport == "tcp" || transport == "udp") {
        // A transport the URI asks for goes along as the third word and limits which NAPTR records
        // and SRV names are used.
        push_step_front(*p, words_text("naptr %s %s", {host, str(name)}));
    } else {
        // Without a usable transport parameter the udp default is left out of the step, so that
        // DNS may choose any of the transports.
        push_step_front(*p, str("naptr ") + host);
    }
    return false;
}

bool resolve_naptr_step(uint32_t id, const str& step) {
    pending_packet* p = pending_packets.find(id);
    if (!p) return false;
    bool is_enum = step.word(0, blanks) == "enum";
    // Reading the word as a URI also splits off a port, which serves the address steps when there
    // is no NAPTR record.
    sip_uri uri = sip_uri::from_text(step.word(1, blanks));
    str name = uri.get_host_lower();
    str port_text = uri.get_port();
    str want = step.word(2, blanks);
    dns_resolver& dns = dns_resolver_instance();
    str lookup = dns.follow_cname(name);
    str answer;
    // While the answer is not cached the step stays at the head. The query's callback runs
    // route_pending_packet, which comes to the same step again and then finds the answer in the
    // cache.
    if (!dns.lookup_cached(lookup, dns_type_naptr, answer, true)) {
        dns.request(lookup, dns_type_naptr, callback_argument(&route_pending_packet, int(id)));
        return true;
    }
    p->resolve_steps.erase(p->resolve_steps.begin());
    if (!answer.trim(blanks).empty()) {
        // The first record in sorted order that yields steps is used, and those behind it are not
        // looked at. If none yields any, nothing is added and routing goes on with the older
        // steps.
        for (const str& record : sort_resolved_records(answer, false)) {
            std::vector<str> steps = naptr_record_steps(*p, record, is_enum, want);
            if (steps.empty()) continue;
            for (const str& s : steps) push_step_front(*p, s);
            break;
        }
        return false;
    }
    int port = port_text.to_int();
    if (port == 0) port = want == "tls" ? 5061 : 5060;
    str host = name.word(0, blanks);
    const char* transport = want == "tls" ? "tls" : want == "tcp" ? "tcp" : "udp";
    str port_word(port);
    // Without NAPTR records the names are guessed, pushed in reverse of the order they are tried
    // in. With no transport wanted that order is _sip._tls, _sips._tcp, _sip._tcp, _sip._udp, then
    // AAAA and A by udp; with "tcp" it is _sip._tcp, then AAAA and A by tcp.
    if (net_ipv4_in_use()) push_step_front(*p, words_text("a %s %s %s", {str(transport), host, port_word}));
    if (net_ipv6_in_use()) push_step_front(*p, words_text("aaaa %s %s %s", {str(transport), host, port_word}));
    if (want.empty() || want == "udp") push_step_front(*p, str("srv udp _sip._udp.") + host);
    if (want.empty() || want == "tcp") push_step_front(*p, str("srv tcp _sip._tcp.") + host);
    if (want.empty() || want == "tls") {
        push_step_front(*p, str("srv tls _sips._tcp.") + host);
        push_step_front(*p, str("srv tls _sip._tls.") + host);
    }
    return false;
}
