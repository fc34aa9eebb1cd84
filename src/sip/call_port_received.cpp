// What a call port does with the requests of its dialog: retransmissions get
// the answer already given, old and looped requests are dropped or refused,
// an incoming call's requests wait for its admission, then each method is
// handled once the dialog is active, or waits for the next state change.
#include "config/accounts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/media_protocol_numbers.h"
#include "core/tlv.h"
#include "sip/call_port_offers.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/incoming_call.h"
#include "sip/request_routing.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/retransmission.h"
#include "util/random.h"
#include "util/text.h"
#include <cstring>
#include <optional>
#include <utility>

namespace {

const str blanks_crlf(" \t\r\n");
// Header names every offered call asks for, made once rather than per request.
const str no_name, alert_info_name("Alert-Info"), call_info_name("Call-Info"), answer_mode_name("Answer-Mode"),
    called_party_name("P-Called-Party-ID"), preferred_identity_name("P-Preferred-Identity"),
    asserted_identity_name("P-Asserted-Identity"), remote_party_name("Remote-Party-ID"), supported_name("Supported"),
    supported_compact("k"), allow_events_name("Allow-Events"), allow_events_compact("u"), allow_name("Allow"),
    user_agent_name("User-Agent"), require_name("Require"), replaces_name("Replaces"), privacy_name("Privacy"),
    diversion_name("Diversion");
// A peer cannot grow a port's answer cache without bound by counting CSeq up.
constexpr size_t answers_kept = 32;
// More held requests than this while an incoming call is admitted end the port.
constexpr size_t held_limit = 10;

// Made for every answer a port sends and every request it looks up: the
// number, then the blank and the method in one write.
str answer_key(uint32_t cseq, const str& method) {
    str key = str(unsigned(cseq));
    int n = method.length();
    char* rest = key.writable(1 + n);
    rest[0] = ' ';
    if (n > 0) memcpy(rest + 1, method.data(), size_t(n));
    return key;
}

// The items of every header of the name (comma-separated, trimmed).
std::vector<str> header_items(const sip_message& m, const str& name, const str& compact) {
    std::vector<str> out;
    for (const str& value : m.get_header_values(name, compact, false))
        for (const str& item : str_split(value, ',', -1)) {
            str t = item.trim(blanks_crlf);
            if (!t.empty()) out.push_back(t);
        }
    return out;
}

str before_semicolon(const str& item) {
    int semi = item.find(';');
    return (semi >= 0 ? item.left(semi) : item).trim(blanks_crlf);
}

// The value of a ";name=value" parameter of a header item; empty when absent.
str item_parameter(const str& item, const char* name) {
    str wanted = str(name).to_lower();
    for (const str& piece : str_split(item, ';', -1)) {
        int eq = piece.find('=');
        if (eq < 0) continue;
        if (piece.left(eq).trim(blanks_crlf).to_lower() == wanted) return piece.substr(eq + 1).trim(str(" \t\"<>"));
    }
    return str();
}

bool is_zero_integer(const str& v) { return !v.empty() && v.is_integer() && v.to_int() == 0; }

str auto_answer_indication(const sip_message& m) {
    for (const str& entry : header_items(m, alert_info_name, no_name)) {
        if ((item_parameter(entry, "info").to_lower() == "alert-autoanswer" && is_zero_integer(item_parameter(entry, "delay"))) ||
            is_zero_integer(item_parameter(entry, "auto-answer")) || is_zero_integer(item_parameter(entry, "answer-after")))
            return str("true");
    }
    for (const str& entry : header_items(m, call_info_name, no_name)) {
        if (is_zero_integer(item_parameter(entry, "auto-answer")) || is_zero_integer(item_parameter(entry, "answer-after")))
            return str("true");
    }
    str mode = m.get_header(answer_mode_name, no_name);
    if (!mode.empty() && before_semicolon(mode).to_lower() == "auto") return str("true");
    return str();
}

// "transport:address:port", sized once.
str source_text(const sip_message& m) {
    str transport = sip_transport_to_text(m.transport);
    str adr = ip_adr_to_text(m.remote_address.adr, true);
    str port(m.remote_address.port);
    str text;
    text.reserve(transport.length() + adr.length() + port.length() + 2);
    text += transport;
    text += ':';
    text += adr;
    text += ':';
    text += port;
    return text;
}

// The facts both the admission and the new-call event take from the request,
// into new facts.
void read_call_info(const call_port& port, const sip_message& m, incoming_call& info) {
    info.call_id = str(port.index);
    info.from.display_name = m.from.display_name;
    info.from.uri = m.from.uri;
    info.to.display_name = m.to.display_name;
    info.to.uri = m.to.uri;
    str called = m.get_header(called_party_name, no_name);
    info.uri = called.trim(blanks_crlf).empty() ? m.request_uri : name_addr::from_text(called).uri;
    info.trunk = port.trunk_id;
    info.trunk_by_address = port.trunk_identified;
    info.p_preferred_identity = m.get_header(preferred_identity_name, no_name);
    info.p_asserted_identity = m.get_header(asserted_identity_name, no_name);
    info.remote_party_id = m.get_header(remote_party_name, no_name);
    info.registration = registration_of_request(m);
    info.transport = source_text(m);
    info.packet = m.raw_text;
    info.source = m.remote_address;
    info.socket = port.connection_key;
}

// The facts of the request under admission. An admission that accepts at once
// offers the call from within, on the same request, which then takes these
// instead of reading them again; only what the admission may change on the
// port is read anew.
struct admission_facts {
    incoming_call* info = nullptr;
    int index = -1;
    uint32_t generation = 0;
    // Set once the admission has returned: nothing reads the facts after the
    // offer then, so the offer takes them over instead of a copy.
    bool done = false;
};
admission_facts admitting;

// The facts of the offered call. Once the admission has returned, those it
// read are changed in place: they stay in the admission's frame until the
// call has been raised from within it. Otherwise they are a copy, or read
// anew, in own.
incoming_call& offered_call_info(const call_port& port, const sip_message& m, std::optional<incoming_call>& own) {
    if (!admitting.info || admitting.index != port.index || admitting.generation != port.generation ||
        admitting.info->packet != m.raw_text) {
        read_call_info(port, m, own.emplace());
        return *own;
    }
    incoming_call& info = admitting.done ? *admitting.info : own.emplace(*admitting.info);
    if (admitting.done) admitting.info = nullptr;
    info.trunk = port.trunk_id;
    info.trunk_by_address = port.trunk_identified;
    info.socket = port.connection_key;
    return info;
}

// The request that starts the admission waits as a copy only when the
// admission does not finish at once. One that does (the usual case) admits the
// port before it returns, and the request goes on from here: the port takes it
// over from its caller, which drops it afterwards, instead of a copy.
void start_admission(call_port& port, sip_message& request) {
    port.authentication_started = true;
    int index = port.index;
    uint32_t generation = port.generation;
    incoming_call info;
    read_call_info(port, request, info);
    auto go_on = [&] {
        // The admission may have ended the port.
        call_port* still = call_port_find_generation(index, generation);
        if (!still) return;
        if (still->authenticated) still->receive_request(request, true);
        else still->admission.edit().held_requests.push_back(request);
    };
    admission_facts outer = admitting;
    admitting = {&info, index, generation, false};
    port_events().inbound_call_authentication(info);
    admitting.done = true;
    go_on();
    admitting = outer;
}

int dtmf_code(const str& signal) {
    if (signal.is_integer()) return signal.to_int();
    if (signal == "*") return 10;
    if (signal == "#") return 11;
    if (signal.length() == 1 && signal.at(0) >= 'A' && signal.at(0) <= 'D') return 12 + (signal.at(0) - 'A');
    return 16;
}

// The very answer again: the transport's copy while it still holds it (a
// final answer to an INVITE repeats itself until the ACK), else a new send.
void resend_answer(const sip_message& answer) {
    if (const std::set<uint32_t>* ids = pending_packets.ids_of(answer.call_id)) {
        for (uint32_t id : *ids) {
            pending_packet* p = pending_packets.find(id);
            if (!p || p->message->is_request || p->message->cseq != answer.cseq ||
                p->message->cseq_method != answer.cseq_method || p->message->status != answer.status)
                continue;
            if (!p->retransmit_timer.is_armed()) transmit_pending_packet(id);
            return;
        }
    }
    sip_message again = answer;
    send_packet(again);
}

// A refused INVITE is replayed for its final answer after its offer was taken
// from the very same request when it was first deferred. Taking it again would
// set the same offer state and addresses and hold the same addresses for a
// media port that the refusal never opens, so only its line is written again.
// An offer whose taking writes more lines or starts more (packet length, keys,
// fax), or a port whose media may have moved on, takes it again.
bool offer_taken_before_refusal(const call_port& port, const sdp& offer, const sip_message& request) {
    if (request.method != sip_method_invite || !port.dialog_active || port.state_code < 300 ||
        port.offer.offer_state != 1 || port.offer.provisional_sdp || port.offer.media_port_open)
        return false;
    for (const sdp_media& media : offer.media) {
        if (media.type == "image") return false;
        for (const str& line : media.attributes)
            if (line.starts_with("a=ptime:") || line.starts_with("a=crypto:")) return false;
    }
    return true;
}

}  // namespace

const sdp* sip_message_sdp(const sip_message& m) {
    for (const sip_body_part& part : m.body_parts)
        if (!part.sdps.empty()) return &part.sdps.front();
    return nullptr;
}

void call_port::send_response(sip_message& r) {
    r.call_port_index = index;
    r.call_port_generation = generation;
    r.log_domain = domain_id;
    if (r.status >= 200 && r.cseq_method == sip_method_invite) final_status = r.status;
    answers[answer_key(r.cseq, r.cseq_method)] = r;
    while (answers.size() > answers_kept) {
        // The lowest CSeq is the oldest transaction.
        auto oldest = answers.begin();
        for (auto it = answers.begin(); it != answers.end(); ++it)
            if (it->second->cseq < oldest->second->cseq) oldest = it;
        answers.erase(oldest);
    }
    // Every caller is done with the response: it goes without another copy.
    send_packet(std::move(r));
}

int call_port::invite_final_sent(uint32_t cseq_number) const {
    auto it = answers.find(answer_key(cseq_number, sip_method_invite));
    if (it == answers.end()) return 0;
    int status = it->second->status;
    return status >= 200 ? status : 0;
}

namespace {

// A response made from the request and sent at once, outside the stored
// request's answer path (100, 420, 482, 488, 503, BYE's 200).
void reply(call_port& port, const sip_message& request, int code, const str& reason_text,
           const str& header_name = str(), const str& header_value = str()) {
    if (request.method == sip_method_invite) port.log_refusal(request, code, reason_text);
    sip_message r = sip_message::make_response(code, reason_text, request);
    if (!header_name.empty()) r.add_header(header_name, header_value);
    port.send_response(r);
}

bool is_looped_request(const call_port& port, const sip_message& request) {
    for (const kept_message* kept : {&port.last_invite_sent, &port.last_request_sent}) {
        const sip_message& own = *kept;
        if (!sip_message_is_set(own)) continue;
        if (own.cseq == request.cseq && own.method == request.method && own.from.tag == request.from.tag)
            return true;
    }
    return false;
}

}  // namespace

void call_port::learn_capabilities(const sip_message& m) {
    if (!peer_100rel)
        for (const str& item : header_items(m, supported_name, supported_compact))
            if (item.to_lower() == "100rel") peer_100rel = true;
    if (!peer_telephone_event)
        for (const str& item : header_items(m, allow_events_name, allow_events_compact))
            if (before_semicolon(item).to_lower() == "telephone-event") peer_telephone_event = true;
    if (!offer.peer_update)
        for (const str& item : header_items(m, allow_name, no_name))
            if (before_semicolon(item).to_upper() == "UPDATE") offer.peer_update = true;
    str agent = m.get_header(user_agent_name, no_name);
    if (!agent.empty()) remote_user_agent = agent;
}

namespace {

bool check_initial_invite(call_port& port, const sip_message& invite) {
    for (const str& item : header_items(invite, require_name, no_name)) {
        if (sip_option_supported(item)) continue;
        // A known caller's refusal line says why; another sender's line is limited.
        static const log_limit_site site{};
        if (port.knows_caller(invite))
            port.ending.edit().refusal = format_text("Unsupported extension %s", {format_arg_str(log_quote(item))});
        else if (call_port_line_wanted(port, log_sip, 4))
            call_port_line_limited(site, port, log_sip, 4,
                                   format_text("Unsupported extension %s", {format_arg_str(log_quote(item))}));
        port.state_code = 420;
        port.response_missing = true;
        reply(port, invite, 420, str("Bad Extension"), str("Unsupported"), item);
        return true;
    }
    const sdp* offer = sip_message_sdp(invite);
    if (!offer) return false;
    // An offer is refused only when no audio medium can be served: a 200 with
    // every medium turned down would leave the caller connected to silence.
    bool audio = false;
    bool profile_refused = false;
    for (const sdp_media& media : offer->media) {
        if (media.type != "audio") continue;
        audio = true;
        if (!call_port_carries_profile(port, media)) {
            profile_refused = true;
            continue;
        }
        payload_type_map fresh;
        port_media().match_codecs(media, fresh);
        if (!fresh.receive_map.empty()) return false;
    }
    if (!audio) return false;
    static const log_limit_site profile_site{}, codec_site{};
    if (port.knows_caller(invite))
        port.ending.edit().refusal = str(profile_refused ? "No media profile match" : "No codec match");
    else if (call_port_line_wanted(port, log_sip, 4))
        call_port_line_limited(profile_refused ? profile_site : codec_site, port, log_sip, 4,
                               str(profile_refused ? "No media profile match" : "No codec match"));
    port.state_code = 488;
    port.response_missing = true;
    reply(port, invite, 488, str("Not Acceptable"), str("Warning"), incompatible_media_warning(invite));
    return true;
}

// The registration whose binding the INVITE came from, for the INVITE's own
// user, once the registrar accepted it; nullptr for any other sender.
const sip_registration* calling_registration(const sip_message& invite) {
    str call_id = registration_of_request(invite);
    const sip_registration* r = call_id.empty() ? nullptr : registration_find(call_id);
    return r && r->registered ? r : nullptr;
}

// Looks the INVITE's registration up for the port, once: a sender without one
// is not looked up again for each line it could get.
void check_caller_registration(call_port& port, const sip_message& invite) {
    if (port.caller_checked) return;
    port.caller_checked = true;
    const sip_registration* r = calling_registration(invite);
    port.caller_registered = r != nullptr;
    if (r) port.caller_registration_tenant = r->tenant;
}

// "user@host" of a URI; the host alone when it has no user.
str user_at_host(const sip_uri& uri) {
    str user = uri.get_user();
    str host = uri.get_host_lower();
    if (user.empty()) return host;
    if (host.empty()) return user;
    return user + str("@") + host;
}

}  // namespace

bool call_port::knows_caller(const sip_message& invite) {
    if (caller_known || trunk_identified) return true;
    // A registered phone's binding names the caller for the line, but proves
    // nothing: caller_known stays for credentials (call_port_unproven).
    check_caller_registration(*this, invite);
    return caller_registered;
}

void call_port::log_refusal(const sip_message& invite, int code, const str& reason_text) {
    // A final answer sent already makes this one a re-INVITE's, or a repeat.
    if (!inbound || refusal_logged || final_status >= 200 || code < 400 || code == 487) return;
    if (!knows_caller(invite)) return;
    refusal_logged = true;
    // Before its admission the port has no tenant yet; a registered caller's
    // is its registration's.
    int tenant = domain_id;
    if (tenant <= 0) {
        check_caller_registration(*this, invite);
        if (caller_registered) tenant = caller_registration_tenant;
    }
    if (!port_log_wanted(log_sip, 4, tenant)) return;
    const str& cause = ending.get().refusal;
    str called = invite.request_uri.get_user();
    if (called.empty()) called = invite.request_uri.get_host_lower();
    str line = format_text("Call from %s (%s) to %s refused: %d %s",
                           {format_arg_str(log_quote(user_at_host(invite.from.uri))),
                            format_arg_str(invite.remote_address.to_text()), format_arg_str(log_quote(called)),
                            format_arg_int(code), format_arg_str(log_quote(cause.empty() ? reason_text : cause))});
    // Counted by the address and by the account both: a sender forging a
    // phone's binding gets no more lines by dialling other numbers, nor by
    // claiming another phone that registered from the same address.
    static const log_limit_site by_address{refused_call_lines}, by_caller{refused_call_lines, "other callers"};
    str user = invite.from.uri.get_user();
    str caller = log_quote(tenant > 0 && !user.empty() ? user + str("@") + domain_name(tenant)
                                                       : user_at_host(invite.from.uri));
    const log_limit_watch watches[] = {{&by_address, ip_adr_to_text(invite.remote_address.adr, true)},
                                       {&by_caller, caller}};
    port_log_watched(watches, 2, index, log_sip, 4, tenant, line, empty_str);
}

str incompatible_media_warning(const sip_message& invite) {
    // RFC 3261 20.43: 305 names the media format; the agent is the host the request was sent to.
    str agent = invite.request_uri.host.empty() ? str("-") : invite.request_uri.host;
    return str("305 ") + agent + str(" \"Incompatible media format\"");
}

bool call_port_carries_profile(const call_port& port, const sdp_media& media) {
    // A browser leg's signalling counts as TLS (WebSocket arrivals carry transport code 3).
    bool tls = port.connection_key.starts_with("tls:") || port.webrtc;
    for (const str& piece : str_split(media.proto.to_upper(), '/', -1)) {
        if (piece == "UDP" || piece == "RTP" || piece == "UDPTL" || piece == "AVP" || piece == "TLS") continue;
        if (tls && (piece == "SAVP" || piece == "SAVPF")) continue;
        return false;
    }
    return true;
}

namespace {

// A retransmission of a request already answered gets the same answer
// again; true then. An ACK has no answer to repeat.
bool repeated_answer(call_port& p, const sip_message& request) {
    const str& method = request.method;
    if (method == sip_method_ack) return false;
    auto cached = p.answers.find(answer_key(request.cseq, method));
    if (cached == p.answers.end()) return false;
    if (call_port_line_wanted(p, log_sip, 7))
        call_port_line(p, log_sip, 7, format_text("Repeating the answer to %s", {format_arg_str(method)}));
    resend_answer(cached->second);
    return true;
}

// The ACK of the INVITE last received: its answer's SDP and the offer it
// completes are taken, and a re-INVITE waiting for it goes out. Any other
// ACK is dropped.
void take_ack(call_port& p, const sip_message& request) {
    if (!sip_message_is_set(p.last_invite_received) || p.last_invite_received->cseq != request.cseq) return;
    p.last_invite_received.clear();
    if (const sdp* body = sip_message_sdp(request)) take_sdp(p, *body, request);
    exchange_offer(p, request);
    if (p.offer.other_media.made() && p.offer.other_media.get().reinvite_after_ack) {
        p.offer.other_media.edit().reinvite_after_ack = false;
        p.send_reinvite();
    }
}

// A request the port has seen already or that comes out of order: an INVITE
// again, a CANCEL of no INVITE, another request with an older CSeq.
bool out_of_order(const call_port& p, const sip_message& request) {
    const str& method = request.method;
    if (method == sip_method_invite)
        return sip_message_is_set(p.last_invite_received) && p.last_invite_received->cseq == request.cseq;
    if (method == sip_method_cancel)
        return !sip_message_is_set(p.last_invite_received) || p.last_invite_received->cseq != request.cseq;
    return sip_message_is_set(p.last_request_received) && p.last_request_received->cseq >= request.cseq;
}

// One offer at a time on the dialog (RFC 3261 14, RFC 3311 5.2): an offer
// of the peer while ours is outstanding is refused with 491 (glare: the peer
// tries again later), one while its own earlier offer still waits for its
// answer with 500 and a Retry-After of 0 to 10 s; the earlier exchange goes
// on and gets its own answer. True when the request was refused so.
bool offer_collides(call_port& p, const sip_message& request) {
    offer_overlap overlap = offer_overlap_of(p, request);
    if (overlap == offer_overlap::none) return false;
    const str& method = request.method;
    if (overlap == offer_overlap::ours) {
        static const log_limit_site site{};
        if (call_port_line_wanted(p, log_sip, 5))
            call_port_line_limited(site, p, log_sip, 5,
                                   format_text("Offer collision on %s", {format_arg_str(log_quote(method))}));
        reply(p, request, 491, str("Request Pending"));
        return true;
    }
    static const log_limit_site site{};
    if (call_port_line_wanted(p, log_sip, 5))
        call_port_line_limited(site, p, log_sip, 5,
                               format_text("Offer on %s while the peer's offer waits for its answer",
                                           {format_arg_str(log_quote(method))}));
    reply(p, request, 500, str("Server Internal Error"), str("Retry-After"), str(random_in_range(0, 11)));
    return true;
}

// An inbound port not yet admitted: its first request starts the admission,
// later ones wait for it (past the limit every waiting request is answered
// 503 and the port ends). True when the request was taken so.
bool held_for_admission(call_port& p, sip_message& request) {
    if (!p.inbound || p.authenticated) return false;
    if (!p.authentication_started) {
        start_admission(p, request);
        return true;
    }
    std::vector<sip_message>& waiting = p.admission.edit().held_requests;
    waiting.push_back(request);
    if (waiting.size() > held_limit) {
        static const log_limit_site site{};
        call_port_line_limited(site, p, log_sip, 4,
                               format_text("Security has %d pending packets", {format_arg_int(int(waiting.size()))}));
        // Each dropped request is answered, so no peer waits on it;
        // the leg cannot go on without its INVITE.
        std::vector<sip_message> dropped;
        dropped.swap(waiting);
        for (const sip_message& held : dropped)
            if (held.method != sip_method_ack) reply(p, held, 503, str("Service Unavailable"));
        p.state_code = 503;
        p.state_reason = str("Service Unavailable");
        p.end_port(str("reject"));
    }
    return true;
}

// The checks of a request as it arrives (a replayed one passed them):
// repeats, the first INVITE's, ACKs, order, glare, loops and admission; the
// port remembers it as its last request. False when it goes no further.
bool admit_request(call_port& p, sip_message& request) {
    const str& method = request.method;
    if (repeated_answer(p, request)) return false;
    // Before the first INVITE's checks: their lines are limited by the
    // address the request came from.
    p.last_source = request.remote_address;
    p.last_transport = int(request.transport);
    if (p.state_code == 0 && method == sip_method_invite && check_initial_invite(p, request)) return false;
    p.learn_capabilities(request);
    if (method == sip_method_ack) {
        take_ack(p, request);
        return false;
    }
    // RFC 3261 12.2.2: a request of a dialog that ended (the peer's BYE, our
    // hang-up, a CANCEL, a refusal) has none to belong to; its repetitions
    // get this answer again above. A CANCEL keeps its own handling, and a
    // BYE that crosses ours still ends the dialog with a 200 (RFC 3261
    // 15.1.1: it lasts until our BYE is answered).
    bool crossing_bye = method == sip_method_bye && p.ending.get().disconnect_side != "AN";
    if (!p.active && method != sip_method_cancel && !crossing_bye) {
        reply(p, request, 481, str("Call/Transaction Does Not Exist"));
        return false;
    }
    if (out_of_order(p, request) || offer_collides(p, request)) return false;
    if (method == sip_method_invite) p.last_invite_received = request;
    else p.last_request_received = request;
    if (is_looped_request(p, request)) {
        reply(p, request, 482, str("Loop Detected"));
        return false;
    }
    return !held_for_admission(p, request);
}

// A request that needs the peer's password and does not carry it is
// challenged (the port then waits ten seconds for the answer and forgets
// the request); false then. A request that passes is marked authenticated.
bool request_authenticated(call_port& p, sip_message& request) {
    const str& method = request.method;
    bool exempt = request.transport_authenticated || method == sip_method_ack ||
                  (p.reinvite_done && !p.challenge_reinvite) || (method == sip_method_cancel && !p.challenge_cancel) ||
                  (method == sip_method_bye && !p.challenge_bye);
    if (exempt && method == sip_method_invite && request.transport_authenticated) p.caller_known = true;
    if (exempt ? new_call_refused_for_rate(p, request) : authenticate_call_port_request(p, request)) {
        call_port_arm_timer(p, p.cleanup_timer, usec_from_seconds(10), call_port_cleanup_hangup);
        p.local_party.tag = random_base36_string(10);
        if (method == sip_method_invite) p.last_invite_received.clear();
        else p.last_request_received.clear();
        return false;
    }
    if (exempt) return true;
    p.cleanup_timer.cancel();
    request.transport_authenticated = true;
    return true;
}

// Takes the request's SDP; the SDP last received again is answered with the
// last answer instead (true then).
bool take_request_sdp(call_port& p, const sip_message& request, bool replay) {
    const sdp* body = sip_message_sdp(request);
    if (!body) return false;
    const str& method = request.method;
    bool known = *body == p.offer.remote_sdp;
    if (known && !p.offer.local_sdp.is_empty()) {
        static const log_limit_site site{};
        call_port_line_limited(site, p, log_sip, 5, str("Received last SDP, resending last response"));
        if (method == sip_method_invite) {
            p.last_final_code = 0;
            p.send_invite_response(200, str("Ok"), &p.offer.local_sdp);
        } else if (method != sip_method_ack) {
            p.respond(200, str("Ok"), request.cseq, method, str(), str(), &p.offer.local_sdp);
        }
        return true;
    }
    if (known && replay && offer_taken_before_refusal(p, *body, request))
        call_port_line(p, log_sip, 6, str("Received SDP offer"));
    else
        take_sdp(p, *body, request);
    return false;
}

// An offer the port cannot take is answered 415 and changes nothing; true then.
bool offer_refused(call_port& p, const sip_message& request) {
    if (exchange_offer(p, request)) return false;
    const str& method = request.method;
    static const log_limit_site site{};
    call_port_line_limited(site, p, log_sip, 5, str("Process sdp returned failed"));
    // A refused offer changes nothing: the session stays as it was.
    if (p.dialog_active) port_media().peer_offer_refused(p, p.offer);
    if (method == sip_method_invite) p.send_invite_response(415, str("Unsupported Media Type"), nullptr);
    else p.respond(415, str("Unsupported Media Type"), request.cseq, method, str(), str(), nullptr);
    return true;
}

// The handlers of the methods in the active dialog, below.
void on_reinvite(call_port& port, const sip_message& request);
void on_cancel(call_port& port, const sip_message& request);
void on_bye(call_port& port, const sip_message& request);
void on_info(call_port& port, const sip_message& request);
void on_refer(call_port& port, const sip_message& request);
void on_prack(call_port& port, const sip_message& request);
void on_update(call_port& port, const sip_message& request);
void on_options(call_port& port, const sip_message& request);
void on_notify(call_port& port, const sip_message& request);

// A request within the active dialog goes to its method's handler (501 for
// an unknown one) and puts off the end of a silent call.
void serve_in_dialog(call_port& p, sip_message& request) {
    const str& method = request.method;
    // A request shows the call alive, so silence waits longer to end it;
    // a port refused or failed is ending anyway.
    if (p.offer.rtp_timeout_seconds > 0 && p.state_code < 300 && p.offer.rtp_hangup.is_armed()) {
        callback_argument again = p.offer.rtp_hangup.callback();
        p.offer.rtp_hangup.edit().start(control_timer_queue, usec_from_seconds(p.offer.rtp_timeout_seconds), again);
    }
    if (method == sip_method_invite) on_reinvite(p, request);
    else if (method == sip_method_cancel) on_cancel(p, request);
    else if (method == sip_method_bye) on_bye(p, request);
    else if (method == sip_method_info) on_info(p, request);
    else if (method == sip_method_refer) on_refer(p, request);
    else if (method == sip_method_prack) on_prack(p, request);
    else if (method == sip_method_update) on_update(p, request);
    else if (method == sip_method_options) on_options(p, request);
    else if (method == sip_method_notify) on_notify(p, request);
    else p.respond(501, str("Not Implemented"), request.cseq, method, str(), str(), nullptr);
}

// Keeps a request that came before the dialog for the call to replay; a
// replayed one is dropped by its caller afterwards, so the port takes it over
// instead of a copy. Returns the kept INVITE that offers a new call, if so.
const sip_message* defer_request(call_port& p, sip_message& request, bool replay) {
    bool offers_call = request.method == sip_method_invite && !p.call_offered;
    std::vector<sip_message>& deferred = p.admission.edit().deferred_requests;
    if (replay) deferred.push_back(std::move(request));
    else deferred.push_back(request);
    return offers_call ? &deferred.back() : nullptr;
}

// Raises the new call the INVITE offers, with what its headers tell; the
// offer is valid until then, as raising it may replay the deferred requests.
void offer_new_call(call_port& p, const sip_message& offer) {
    p.send_trying(offer);
    std::optional<incoming_call> own;
    incoming_call& info = offered_call_info(p, offer, own);
    info.sip_id = p.call_id;
    info.replaces = offer.get_header(replaces_name, no_name);
    info.privacy = offer.get_header(privacy_name, no_name);
    str diversion = offer.get_header(diversion_name, no_name);
    if (!diversion.empty()) info.diversion = name_addr::from_text(diversion);
    info.codec = str(p.offer.codecs.send_codec);
    if (!offer.contact.empty()) {
        name_addr contact = offer.contact.front();
        info.contact = contact;
    }
    for (const name_addr& entry : offer.rare().history_info) {
        name_addr copy = entry;
        info.history_info.push_back(copy.to_text());
    }
    info.alert_info = auto_answer_indication(offer);
    info.user_agent = p.remote_user_agent;
    p.call_offered = true;
    port_events().raise_new_call(info);
}

}  // namespace

void call_port::send_trying(const sip_message& request) {
    if (trying_sent || request.method != sip_method_invite) return;
    reply(*this, request, 100, str("Trying"));
    trying_sent = true;
}

void call_port::receive_request(sip_message& request, bool replay) {
    if (!replay && !admit_request(*this, request)) return;
    // Before the request's offer can reach the media row, which may pass it
    // on to the other leg: the 100 goes out first.
    if (request.cseq_method == sip_method_invite) send_trying(request);
    if (!request_authenticated(*this, request)) return;
    if (take_request_sdp(*this, request, replay) || offer_refused(*this, request)) return;
    if (dialog_active) {
        serve_in_dialog(*this, request);
        return;
    }
    // Before the dialog is active a CANCEL still ends the unanswered call.
    if (request.method == sip_method_cancel && inbound && state_code < 200) {
        on_cancel(*this, request);
        return;
    }
    if (const sip_message* offer = defer_request(*this, request, replay)) offer_new_call(*this, *offer);
}

namespace {

void on_reinvite(call_port& port, const sip_message& request) {
    if (is_success_code(port.state_code)) {
        if (port.reinvite_done && !sip_message_sdp(request)) {
            if (port.offer.offer_state == 2 || port.offer.offer_state == 4) {
                // Our offer goes in the 2xx, its answer in the ACK; should
                // that answer take the audio away, this session comes back.
                port.offer.keep_session_before_offer(port);
                port.offer.offer_state = 0;
                port.send_media_update();
            } else {
                port.send_invite_response(488, str("Not Acceptable Here"), nullptr);
            }
        } else {
            str direction = port.offer.remote_sdp.audio_direction();
            if (direction.empty()) direction = str("sendrecv");
            port_events().report_hold_direction(port.index, direction);
            port_media().media_timeout(port, port.offer);
        }
    } else if (port.state_code >= 300 && port.invite_final_sent(request.cseq) == 0) {
        // An INVITE the ended dialog has not answered yet (one answered as
        // it ended keeps that one answer).
        port.last_final_code = 0;
        port.send_invite_response(port.state_code, port.state_reason, nullptr);
    }
    port.reinvite_done = true;
}

void on_cancel(call_port& port, const sip_message& request) {
    if (!port.connect_time.is_zero()) {
        port.respond(200, str("Ok"), request.cseq, request.method, str(), str(), nullptr);
        port.send_bye(port.remote_party.tag);
    } else {
        port.response_missing = true;
        port.respond(200, str("Ok"), request.cseq, request.method, str(), str(), nullptr);
        port.send_invite_response(487, str("Request Terminated"), nullptr);
        port.state_code = 487;
    }
    port.end_port(str("cancel"));
}

void on_bye(call_port& port, const sip_message& request) {
    // RFC 3261 15.1.2: the dialog's INVITE still waiting for its answer (a
    // re-INVITE passed on to the other leg) ends with the dialog.
    // An UPDATE whose offer went on as well.
    port.refuse_pending_offer(487, str("Request Terminated"));
    sip_message r = sip_message::make_response(200, str("Ok"), request);
    port.set_response_contact(r, request);
    str agent = make_user_agent_text();
    if (!agent.empty()) r.add_header(str("User-Agent"), agent);
    port.send_response(r);
    if (sip_message_is_set(port.last_request_received) && port.last_request_received->cseq == request.cseq)
        port.last_request_received.clear();
    port_media().post_command(port, port.offer, media_command::rtcp_bye,
                              tlv_encode(int(media_field::bye_reason), str("Call Disconnected")));
    port.ending.edit().disconnect_side = str("AN");
}

// The INFO body that is not DTMF on to each connected leg (never back to
// this one), unchanged with its own content type, or as advice of charge.
void forward_info(const call_port& port, const str& body, const str& content_type) {
    // Sending may end a leg: the set is walked as it was.
    std::set<int> targets = port.offer.linked_ports;
    for (int linked : targets) {
        if (linked == port.index) continue;
        if (call_port* other = call_port_find(linked)) other->send_info(content_type, body);
    }
}

void forward_aoc_info(const call_port& port, const str& body) {
    forward_info(port, body, str("application/vnd.etsi.aoc+xml"));
}

void on_info(call_port& port, const sip_message& request) {
    for (const sip_body_part& part : request.body_parts) {
        str type = content_media_type(part.content_type.empty() ? request.content_type : part.content_type);
        str content = part.contents.empty() ? str() : part.contents.front();
        if (type == "application/dtmf-relay") {
            if (content.empty()) continue;
            for (const str& line : str_split(content, '\n', -1)) {
                int eq = line.find('=');
                if (eq < 0 || line.left(eq).trim(blanks_crlf) != "Signal") continue;
                int code = dtmf_code(line.substr(eq + 1).trim(blanks_crlf));
                if (call_port_line_wanted(port, log_sip, 8))
                    call_port_line(port, log_sip, 8, format_text("Received INFO DTMF %d", {format_arg_int(code)}));
                if (port.dtmf_to_app) port.deliver_dtmf(code);
                port_media().post_command(port, port.offer, media_command::dtmf_digit,
                                          tlv_encode(int(media_field::dtmf_digit), str(code)));
            }
            continue;
        }
        if (content.empty()) continue;
        // A part of a multipart body goes on under its own type: the request's
        // multipart type and boundary do not describe the part alone, and an
        // untyped part is plain text (RFC 2046 5.1).
        str part_type = part.content_type;
        if (part_type.empty())
            part_type = content_media_type(request.content_type).starts_with("multipart/") ? str("text/plain")
                                                                                            : request.content_type;
        if (type == "application/vnd.etsi.aoc+xml") forward_aoc_info(port, content);
        else forward_info(port, content, part_type);
    }
    str client_code = request.get_header(str("X-ClientCode"), str());
    if (!client_code.empty()) port_events().set_client_code(port.index, client_code);
    str record = request.get_header(str("Record"), str());
    // A request that started nothing is not confirmed, so the phone does not
    // show a recording that does not run.
    if (!record.empty() && port_events().recording_control(port.index, record)) {
        port.respond(200, str("Ok"), request.cseq, request.method, str("Record"), record, nullptr);
    } else {
        port.respond(200, str("Ok"), request.cseq, request.method, str(), str(), nullptr);
    }
}

}  // namespace

char dtmf_code_character(int code) {
    if (code >= 0 && code <= 9) return char('0' + code);
    if (code == 10) return '*';
    if (code == 11) return '#';
    if ((code >= '0' && code <= '9') || code == '*' || code == '#' || code == 'F') return char(code);
    if (code == 16) return 'R';
    if (code == 31) return 'S';
    return 0;
}

void call_port::deliver_dtmf(int code) {
    char key = dtmf_code_character(code);
    if (key) port_events().dtmf_process(index, key);
}

namespace {

void on_refer(call_port& port, const sip_message& request) {
    str refer_to = request.get_header(str("Refer-To"), str("r"));
    str referred_by = request.get_header(str("Referred-By"), str("b"));
    port.refer_sub = request.get_header(str("Refer-Sub"), str());
    port_events().report_refer(port.index, refer_to, referred_by, port.remote_user_agent, request.cseq);
}

// The last REFER asked for no implicit subscription (RFC 4488).
bool refer_without_subscription(const call_port& port) { return port.refer_sub.to_lower() == "false"; }

}  // namespace

void call_port::refer_response(int code, uint32_t cseq_number, const str& reason_text) {
    // RFC 4488 4: the referrer learns from the 2xx that no subscription was
    // made, so it does not wait for NOTIFYs we never send.
    bool unsubscribed = code / 100 == 2 && refer_without_subscription(*this);
    respond(code, reason_text, cseq_number, sip_method_refer, unsubscribed ? str("Refer-Sub") : str(),
            unsubscribed ? str("false") : str(), nullptr);
}

void call_port::notify_refer_progress(const str& sipfrag) {
    if (refer_without_subscription(*this)) return;
    // RFC 3515 2.4.7: a final status ends the implicit subscription.
    str status = sipfrag.word(1, str(" \t\r\n"));
    bool final_status_text = status.is_integer() && status.to_int() >= 200;
    send_notify(str("refer"), str("message/sipfrag"), sipfrag,
                final_status_text ? str("terminated;reason=noresource") : str("active;expires=60"));
}

void call_port::send_refer(const str& refer_to) {
    sip_message m = make_request(sip_method_refer);
    m.add_header(str("Refer-To"), refer_to);
    send_request(m);
}

namespace {

void on_prack(call_port& port, const sip_message& request) {
    port.respond(200, str("Ok"), request.cseq, request.method, str(), str(), nullptr);
    str rack = request.get_header(str("RAck"), str());
    std::vector<str> parts = str_split(rack.trim(blanks_crlf), ' ', -1);
    if (parts.size() < 3) return;
    stop_provisional_retransmission(port.call_id, uint32_t(parts[1].to_long()), parts[2]);
}

// The peer's offer went on to the other leg, whose answer completes it.
bool offer_passed_on(const call_port& port) {
    const call_port* other = port.offer.offer_state == 1 ? call_port_find(port.offer.peer_port) : nullptr;
    return other && other->offer.offer_state == 3 && other->offer.reoffer.is_made() &&
           other->offer.reoffer.get().forwarded_from == port.index;
}

void on_update(call_port& port, const sip_message& request) {
    // Answered already: by the leg itself as it took the offer (hold,
    // resume), or refused.
    const sip_message& last = port.last_request_received;
    if (!sip_message_is_set(last) || last.cseq != request.cseq || last.method != sip_method_update) return;
    bool offer = sip_message_sdp(request) != nullptr;
    if (offer && offer_passed_on(port)) {
        // One rule with a re-INVITE's offer: answered when the other leg has
        // answered it (or refused when that leg cannot carry it), never
        // before with a session that leg may not take.
        port.offer.reoffer.edit().update_offer = request;
        return;
    }
    if (offer) {
        sdp answer_before = port.offer.local_sdp;
        port.offer.local_sdp.session_version = str(port.offer.local_sdp.session_version.to_long() + 1);
        port_media().build_local_sdp(port, port.offer);
        if (port.offer.codecs.send_map.empty()) {
            // The answer never leaves; the session in force stays, the peer's
            // side of it too.
            port.offer.local_sdp = answer_before;
            port.offer.offer_state = 1;
            port_media().peer_offer_refused(port, port.offer);
            port.respond(415, str("Unsupported Media Type"), request.cseq, request.method, str(), str(), nullptr);
            return;
        }
    }
    port.respond(200, str("Ok"), request.cseq, request.method, str(), str(), offer ? &port.offer.local_sdp : nullptr);
}

void on_options(call_port& port, const sip_message& request) {
    port.respond(200, str("Ok"), request.cseq, request.method, str(), str(), nullptr);
}

void on_notify(call_port& port, const sip_message& request) {
    port.respond(200, str("Ok"), request.cseq, request.method, str(), str(), nullptr);
}

}  // namespace
