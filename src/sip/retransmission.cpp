/*
 * Sends pending packets to the targets that resolution found, repeats them over UDP and ends the
 * repetition when a matching message arrives. A ready step goes through use_target, which
 * transmits and arms the packet's timer. resend_packet is that timer's callback and either repeats
 * the packet or continues with the steps left. Received messages enter at message_repetition,
 * which looks up the Call-ID's packets, stops their timers and hands 4xx challenges to
 * answer_challenge. The state is shared through the pending_packets table, and packets are looked
 * up again by id after each transmission because sending may remove them.
 */
#include "sip/retransmission.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "sip/pending_packets.h"
#include "sip/digest_auth.h"
#include "sip/kept_answers.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip/target_resolution.h"
#include "sip/trunk_runtime.h"
#include "util/str_builder.h"
#include <vector>

namespace {

const str blanks(" \t\r\n");

// The timer carries the packet's id and not its address, so a callback that fires after the packet
// has gone finds nothing and returns. The id travels as an int and resend_packet casts it back to
// uint32_t.
void arm_resend(pending_packet& p, int64_t delay_us) {
    p.retransmit_timer.start(control_timer_queue, delay_us, callback_argument(&resend_packet, int(p.id)));
}

// Transport and destination of a ready step "udp 192.0.2.1 5060 [fourth]".
void take_ready_step(pending_packet& p, sip_transport transport, const str& step) {
    p.transport = transport;
    p.destination = ip_port(ip_adr_from_text(step.word(1, blanks)), step.word(2, blanks).to_int());
}

// A DISCOVER is not sent to the ready targets; they are only collected for its trunk.
bool is_discover(const pending_packet& p) { return p.message->method == sip_method_discover; }

// Tries one ready step. False tells the caller to go on with the next step, true that there is
// nothing more to try, which includes a packet that no longer exists after sending.
bool use_target(uint32_t id, const str& step, sip_transport transport) {
    pending_packet* p = pending_packets.find(id);
    if (!p) return false;
    // The step is removed before it is tried, so after a false return the front of the list is
    // already the next target.
    if (!p->resolve_steps.empty()) p->resolve_steps.erase(p->resolve_steps.begin());
    take_ready_step(*p, transport, step);
    // Only TLS satisfies a message that must not travel in clear.
    if (transport != sip_transport_tls && refuse_insecure_transport(*p)) return false;
    // Set before the attempt, so the failure is already in place on each false return below.
    p->set_failure(500, str("Network Failure"));
    // The target, with the optional fourth word of the step, is added to the trunk. Returning
    // false makes resolution walk on, so that the remaining targets are collected too.
    if (is_discover(*p)) {
        trunk::add_discovered_target(p->message->rare().trunk_key, transport, p->destination, step.word(3, blanks));
        return false;
    }
    if (trunk_registration_inactive(*p)) return false;
    // Transmitting can remove the packet from the table, so the pointer from before the call must
    // not be used after it.
    bool sent = transmit_pending_packet(id);
    p = pending_packets.find(id);
    if (!p) return true;
    if (!sent) {
        // The socket refused the message: the next target is tried at once.
        p->retransmit_timer.cancel();
        return false;
    }
    // Only UDP needs repetition, since stream transports deliver reliably. The interval counts
    // units of 500 ms, so 1 means that the first repetition comes after 500000 microseconds.
    if (p->retransmit && transport == sip_transport_udp) {
        p->retransmit_interval = 1;
        arm_resend(*p, 500000);
    } else {
        p->retransmit_timer.cancel();
    }
    return true;
}

// The ACK for an answer to an INVITE of the packet: the answer's From, To and
// Call-ID, the INVITE's route and Request-URI and its branch, towards the
// destination the INVITE went to.
void send_ack(const sip_message& answer, const pending_packet& p, uint32_t cseq, bool with_trunk) {
    // The CSeq is a parameter because the answer may belong to an earlier INVITE than the one
    // pending. An ACK must carry the number of the INVITE it acknowledges.
    const sip_message& pm = *p.message;
    sip_message ack = sip_message::make_request(sip_method_ack, answer.from, answer.to, answer.call_id, sip_method_ack);
    ack.route = pm.route;
    ack.strict_route = pm.strict_route;
    ack.request_uri = pm.request_uri;
    ack.invite_branch = true;
    ack.call_port_index = pm.call_port_index;
    ack.log_domain = pm.log_domain;
    ack.cseq = cseq;
    // Without a transport the packet has no known destination yet, and no destinations line is
    // set.
    if (p.transport != sip_transport_none) ack.set_destinations(destination_line(p));
    ack.connection_key = pm.connection_key;
    if (with_trunk) ack.set_trunk_key(pm.rare().trunk_key);
    send_packet(ack);
}

// Our own top Via's branch ("z9hG4bK-..."), as the packet's message carries it.
str sent_branch(const sip_message& m) { return m.branch.starts_with(";branch=") ? m.branch.substr(8) : m.branch; }

// Reads the top Via only, since that is the one the sender of the request put there. Without a Via
// or without parameters the result is empty, which does not match a branch that was sent.
str received_branch(const sip_message& m) {
    if (m.via.empty()) return str();
    int semi = m.via[0].find(';');
    return semi < 0 ? str() : param_list_get(m.via[0].substr(semi + 1), str("branch"), ';');
}

// Only MD5 digest challenges are answered: credentials never go out under a
// scheme or algorithm the system does not implement.
std::vector<str> md5_digest_challenges(const std::vector<str>& values) {
    std::vector<str> out;
    for (const str& v : values) {
        str trimmed = v.trim(blanks);
        str scheme = trimmed.word(0, blanks);
        if (!scheme.equals_nocase("Digest")) continue;
        str algorithm = param_list_get(trimmed.substr(scheme.length()), str("algorithm"), ',');
        // A challenge that names no algorithm means MD5 by the digest standard. With one challenge
        // for SHA-256 and one without an algorithm, only the second is kept, in its original
        // untrimmed form.
        if (algorithm.empty() || algorithm.equals_nocase("MD5")) out.push_back(v);
    }
    return out;
}

}  // namespace

str destination_line(const pending_packet& p) {
    str line = format_text("%s %s %d", {format_arg_str(sip_transport_to_text(p.transport)),
                                        format_arg_str(ip_adr_to_text(p.destination.adr, true)),
                                        format_arg_int(p.destination.port)});
    // The key is an optional fourth word. Without it the line ends after the port, with no
    // trailing blank.
    if (!p.connection_key.empty()) {
        line += ' ';
        line += p.connection_key;
    }
    return line;
}

bool use_udp_target(uint32_t id, const str& step) { return use_target(id, step, sip_transport_udp); }

bool use_tcp_target(uint32_t id, const str& step) { return use_target(id, step, sip_transport_tcp); }

bool use_tls_target(uint32_t id, const str& step) { return use_target(id, step, sip_transport_tls); }

// The failure is touched only when the message is refused; otherwise the packet stays as it was.
bool refuse_insecure_transport(pending_packet& packet) {
    if (!packet.message->secure_transport) return false;
    packet.set_failure(500, str("Insecure Transport Layer"));
    return true;
}

bool trunk_registration_inactive(pending_packet& packet) {
    const sip_message& m = *packet.message;
    // The check applies only to messages of a trunk that belong to an existing call port. Others,
    // such as a message without a call, are never held back here.
    if (m.rare().trunk_key.empty() || m.call_port_index < 0 || !call_port_find(m.call_port_index)) return false;
    trunk* t = trunk::find(m.rare().trunk_key);
    if (!t || !t->concurrent_registration) return false;
    // The first binding with the same address and transport decides. A destination that matches no
    // binding is not held back.
    for (const trunk_registration& b : t->bindings) {
        if (b.address != packet.destination || b.transport != packet.transport) continue;
        if (b.registered) return false;
        port_log(m.call_port_index, log_sip, 5, m.log_domain,
                 format_text("Skipping %s because trunk registration is inactive",
                             {format_arg_str(ip_port::to_text_with_transport(int(packet.transport), packet.destination))}),
                 str());
        return true;
    }
    return false;
}

void resend_packet(int n) {
    uint32_t id = uint32_t(n);
    pending_packet* p = pending_packets.find(id);
    if (!p) return;
    // The same timer serves two purposes. A packet already sent over UDP is repeated here; in the
    // other cases the timer was a pause and the remaining steps are taken up below.
    if (p->retransmit && !p->destination.adr.empty() && p->transport == sip_transport_udp && !is_discover(*p)) {
        // An INVITE request doubles its interval without a limit: 1, 2, 4, 8, 16 units. Everything
        // else stops doubling at 8, so the pauses are 0.5, 1, 2 and 4 seconds and then stay at 4.
        // The repetition ends when the timer is cancelled or the packet leaves the table.
        if ((p->message->is_request && p->message->method == sip_method_invite) || p->retransmit_interval <= 7)
            p->retransmit_interval *= 2;
        transmit_pending_packet(id);
        p = pending_packets.find(id);
        if (p) arm_resend(*p, int64_t(p->retransmit_interval) * 500000);
        return;
    }
    // The timer was a pause between steps.
    while (p && !p->resolve_steps.empty()) {
        str step = p->resolve_steps.front();
        sip_transport transport = sip_transport_from_text(step.word(0, blanks));
        // A first word that is no transport marks a step that still has to be resolved. It stays
        // at the front of the list for route_pending_packet to work on.
        if (transport == sip_transport_none) {
            route_pending_packet(int(id));
            return;
        }
        p->resolve_steps.erase(p->resolve_steps.begin());
        take_ready_step(*p, transport, step);
        // The loop goes round only for a DISCOVER, collecting ready targets until the list is
        // empty or an unresolved step comes up. Other packets are sent to the first ready target
        // and leave.
        if (is_discover(*p)) {
            trunk::add_discovered_target(p->message->rare().trunk_key, transport, p->destination, step.word(3, blanks));
            continue;
        }
        transmit_pending_packet(id);
        p = pending_packets.find(id);
        if (p && p->retransmit && transport == sip_transport_udp) {
            p->retransmit_interval = 1;
            arm_resend(*p, 500000);
        }
        return;
    }
}

bool message_repetition(sip_message& message) {
    // A repeated request that was answered before is settled from the kept answers. An ACK is left
    // out because it gets no answer of its own; it has to reach the matching below.
    if (message.is_request && message.method != sip_method_ack && kept_answer_repeat(message)) return true;
    const std::set<uint32_t>* ids = pending_packets.ids_of(message.call_id);
    if (!ids) return false;
    // Sending an ACK below adds to the Call-ID's set.
    std::vector<uint32_t> walk(ids->begin(), ids->end());
    std::vector<uint32_t> candidates;
    for (uint32_t id : walk) {
        pending_packet* p = pending_packets.find(id);
        // The Call-ID alone is not enough: the From tag must agree too, which ties the message to
        // the same side of the dialog.
        if (!p || p->message->from.tag != message.from.tag) continue;
        log_received_for_domain(message, p->message->log_domain, p->message->call_port_index);
        // With an INVITE of CSeq 2 pending, a late 486 for CSeq 1 is acknowledged with CSeq 1 and
        // goes no further, so it cannot end the newer INVITE.
        if (!message.is_request && message.cseq < p->message->cseq && message.cseq_method == p->message->cseq_method) {
            // An answer to an earlier request of the same kind.
            if (message.cseq_method == sip_method_invite && message.status >= 300)
                send_ack(message, *p, message.cseq, false);
            return true;
        }
        if (message.cseq == p->message->cseq) candidates.push_back(id);
    }
    // An ACK confirms our final answer to the INVITE, so that answer stops repeating. The result
    // is false because the ACK itself must still reach its dialog.
    if (message.is_request && message.method == sip_method_ack) {
        for (uint32_t id : candidates) {
            pending_packet* p = pending_packets.find(id);
            if (!p || p->message->is_request || p->message->cseq_method != sip_method_invite) continue;
            p->final_response = true;
            p->retransmit_timer.cancel();
        }
        return false;
    }
    for (uint32_t id : candidates) {
        pending_packet* p = pending_packets.find(id);
        if (!p) continue;
        const sip_message& pm = *p->message;
        if (message.is_request) {
            // An answer whose timer is not armed has no repetition of its own coming, so the
            // repeated request triggers one. Over a stream nothing is sent again, but the request
            // is absorbed all the same.
            if (!pm.is_request && pm.cseq_method == message.cseq_method && !p->retransmit_timer.is_armed()) {
                if (p->transport == sip_transport_udp) transmit_pending_packet(id);
                return true;
            }
            continue;
        }
        // An answer whose dialog was acknowledged already. RFC 3261 13.2.2.4:
        // the leg sends its ACK for every 2xx, the repeated ones included (the
        // peer repeats while our ACK is lost), so a 2xx goes on to its leg;
        // without the leg the kept ACK goes again. (A 2xx of another fork has
        // its own tag: it reaches the leg, which acknowledges and ends it.)
        if (message.cseq_method == sip_method_invite && pm.is_request && pm.method == sip_method_ack &&
            pm.to.tag == message.to.tag) {
            // A repeated 200 goes on to an existing leg, which acknowledges it. A repeated 486, or
            // a 200 without a leg, gets the kept ACK again and stops here.
            if (message.status < 300 && call_port_find(message.call_port_index)) return false;
            transmit_pending_packet(id);
            return true;
        }
        // A CANCEL and an ACK share the CSeq number of their INVITE. Without comparing the method,
        // the 200 to a CANCEL would count as the answer to the INVITE.
        if (message.cseq_method != pm.cseq_method) continue;
        if (pm.is_request && received_branch(message) != sent_branch(pm)) {
            // RFC 3261 17.1.3: only the one who got the request can answer it.
            // Anyone who learnt the Call-ID may send such answers at any rate.
            static const log_limit_site site{};
            port_log_limited(site, ip_adr_to_text(message.remote_address.adr, true), pm.call_port_index, log_sip, 3,
                             pm.log_domain,
                             format_text("Response %d for %s does not carry the branch sent, packet dropped",
                                         {format_arg_int(message.status), format_arg_str(log_quote(message.call_id))}),
                             str());
            return true;
        }
        if (message.status >= 200) p->final_response = true;
        // Even a 100 proves that the request arrived, so repeating stops with the first answer,
        // while final_response waits for a status of 200 or more.
        p->retransmit_timer.cancel();
        // Once the INVITE has a provisional answer, its transaction may last as long as the
        // domain, or else the system, lets a call ring.
        if (message.status < 200 && message.cseq_method == sip_method_invite) {
            int seconds = domain_or_system_setting(pm.log_domain, domains::max_ring_duration, setting_max_ring_duration)
                              .to_int();
            arm_transaction_timer(*p, seconds);
        }
        // The target has answered, so the remaining ones must not be tried any more.
        p->resolve_steps.clear();
        if (answer_challenge(message, id)) return true;
        // 100 to 179 are absorbed here. From 180 on, ringing, progress and final answers go to the
        // party that sent the request.
        return message.status < 180;
    }
    return false;
}

bool answer_challenge(const sip_message& response, uint32_t pending_id) {
    if (response.status < 400 || response.status > 499) return false;
    pending_packet* p = pending_packets.find(pending_id);
    if (!p) return false;
    std::vector<str> www = md5_digest_challenges(response.get_header_values(str("WWW-Authenticate"), str(), false));
    std::vector<str> proxy =
        md5_digest_challenges(response.get_header_values(str("Proxy-Authenticate"), str(), false));
    sip_message& pm = *p->message;
    // A request answers a challenge only once. The count is copied into the new request, so a
    // second 401, as after a wrong password, is passed on as a failure and does not start a loop.
    if ((www.empty() && proxy.empty()) || pm.challenge_answers != 0 || pm.credentials.empty()) return false;
    const sip_credential& credential = pm.credentials[0];
    port_log(pm.call_port_index, log_sip, 5, pm.log_domain,
             format_text("Answer challenge with username %s", {format_arg_str(credential.user)}), str());
    // Works on a copy because the pending message is still needed unchanged for the ACK. The copy
    // drops the old Via and branch, being a new transaction, and any credentials from before.
    sip_message copy = pm;
    copy.via.clear();
    copy.branch.clear();
    copy.remove_header(str("Authorization"), str());
    copy.remove_header(str("Proxy-Authorization"), str());
    // Counted before the answer is computed, so a failed attempt is not repeated either.
    pm.challenge_answers++;
    copy.challenge_answers = pm.challenge_answers;
    if (!answer_digest_challenge(response, copy, www, proxy, credential.user, credential.password,
                                 pm.call_port_index))
        return false;
    // The new request goes where the challenged one went, since the nonce belongs to the server
    // that issued it.
    if (p->transport != sip_transport_none) copy.set_destinations(destination_line(*p));
    // The error answer to an INVITE must be acknowledged or the peer keeps repeating it. Other
    // methods have no ACK.
    if (pm.is_request && pm.method == sip_method_invite) send_ack(response, *p, pm.cseq, true);
    send_packet(copy);
    return true;
}

void stop_provisional_retransmission(const str& call_id, uint32_t cseq, const str& cseq_method) {
    const std::set<uint32_t>* ids = pending_packets.ids_of(call_id);
    if (!ids) return;
    // The set can be walked directly here, as cancelling a timer adds no packet. Final answers are
    // skipped, because a PRACK must not stop the repetition of a 200; that is left to the ACK.
    for (uint32_t id : *ids) {
        pending_packet* p = pending_packets.find(id);
        if (!p || p->message->is_request || p->message->status > 199 || p->message->cseq != cseq ||
            p->message->cseq_method != cseq_method)
            continue;
        p->retransmit_timer.cancel();
        return;
    }
}
