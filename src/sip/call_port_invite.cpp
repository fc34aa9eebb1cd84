// The INVITE of an outgoing leg and the answers of a leg: provisional,
// early media, final, and the answers to other requests of the dialog; and
// the media updates and caller-ID changes a connected leg sends.
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/media_commands_flush.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/recording_metadata.h"
#include "sip/response_handling.h"
#include "sip/ring_tones.h"
#include "sip/trunks.h"
#include "util/date_format.h"
#include "util/random.h"
#include "util/regex_match.h"
#include "util/template_variables.h"
#include "util/text.h"
#include <map>

namespace {

// Null both for a leg without a trunk and for one whose trunk is no longer found; callers treat
// the two alike.
trunk* leg_trunk(const call_port& port) { return port.trunk_id.empty() ? nullptr : trunk::find(port.trunk_id); }

// Makes the SDP the only body part. Further parts, such as the recording metadata in send_invite,
// have to be added after this call or they would be dropped.
void add_sdp_body(sip_message& m, const sdp& body) {
    m.body_parts.clear();
    m.body_parts.push_back(sip_body_part::from_sdp(body));
    m.content_type = str("application/sdp");
}

// The headers an UPDATE or re-INVITE with the new offer carries; false
// when the offer cannot go (its media ports cannot be had).
bool add_offer_headers(call_port& port, sip_message& m) {
    // When this is true the leg has already been refused or hung up by the check itself, so the
    // caller just drops the message.
    if (port.lacks_media_ports(port.offer.local_sdp)) return false;
    add_sdp_body(m, port.offer.local_sdp);
    add_allow_supported(port, m);
    m.add_header(str("Allow-Events"), str("refer"));
    m.add_header(str("Accept"), str("application/sdp"));
    m.add_header(str("User-Agent"), make_user_agent_text());
    m.secure_transport = port.srtp_required;
    return true;
}

// The Warning of a refusal for want of media ports (RFC 3261 20.43: 399 is
// the miscellaneous one); the agent is the host the request was sent to.
str no_media_ports_warning(const sip_message& request) {
    // An empty host becomes "-", so the agent position of the header is never blank: 399 - "No
    // media ports available".
    str agent = request.request_uri.host.empty() ? str("-") : request.request_uri.host;
    return str("399 ") + agent + str(" \"No media ports available\"");
}

// One rule on how to tell a phone about a changed caller ID: the word names the method, the prefix
// is the lower-case start of its User-Agent, or "*" for all.
struct cid_rule {
    str word;
    str prefix;
};

// The setting text from which cid_rules was parsed. cid_update_method compares it with the current
// setting and parses again only when it has changed or no rules are held.
str cid_rules_text;
std::vector<cid_rule> cid_rules;

}  // namespace

provider<std::vector<ring_tone_entry>(const str&)> ring_tone_entries("ring_tone_entries", provider_need::optional);
provider<std::vector<str>()> ring_melody_names("ring_melody_names", provider_need::optional);

// Adds at most one header, from the first entry whose pattern fits the phone's user agent; an
// entry without a pattern fits every phone. The message needs its From and To already, since the
// template values come from them.
void add_ring_tone_header(sip_message& m, const str& name, const str& user_agent, const str& parameters) {
    for (const ring_tone_entry& entry : ring_tone_entries(name)) {
        if (!entry.pattern.empty() && regex_find_match(user_agent, entry.pattern, true).empty()) continue;
        // A fitting entry with an empty value means no header for this phone: the search stops and
        // nothing is logged.
        if (entry.value.empty()) return;
        std::vector<str> words = str_split(parameters, ' ', -1);
        auto word = [&](size_t i) { return i < words.size() ? words[i] : str(); };
        std::map<str, str> values;
        values[str("from-uri")] = m.from.uri.to_text();
        values[str("to-uri")] = m.to.uri.to_text();
        values[str("domain")] = m.to.uri.get_host_lower();
        values[str("http-adr")] = word(0);
        values[str("https-adr")] = word(1);
        values[str("http-https-adr")] = word(2) == "https" && !word(1).empty() ? str("https://") + word(1)
                                                                                : str("http://") + word(0);
        str value = expand_template_variables(entry.value, values);
        const char* header = entry.kind == 1 ? "Call-Info" : entry.kind == 2 ? "Answer-Mode" : "Alert-Info";
        m.add_header(str(header), value);
        return;
    }
    LOG_AT(log_sip, 3, 0, format_text("Could not find ringtone in ringtones.xml %s", {format_arg_str(name)}));
}

// Supported and Allow have to agree: 100rel is listed exactly where PRACK is allowed. A trunk of
// type "options" is tested first, whatever its prack switch says, and is the one case without
// REFER. A leg without a trunk gets the full lists.
void add_allow_supported(const call_port& port, sip_message& m) {
    trunk* t = leg_trunk(port);
    if (t && t->type == "options") {
        m.add_header(str("Supported"), str("100rel, replaces, norefersub"));
        m.add_header(str("Allow"), str("INVITE, ACK, CANCEL, BYE, PRACK, INFO, UPDATE"));
    } else if (t && !t->prack) {
        m.add_header(str("Supported"), str("replaces, norefersub"));
        m.add_header(str("Allow"), str("INVITE, ACK, CANCEL, BYE, REFER, INFO, UPDATE"));
    } else {
        m.add_header(str("Supported"), str("100rel, replaces, norefersub"));
        m.add_header(str("Allow"), str("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"));
    }
}

namespace {

// A call's media ports are had for the caller's leg before the callee's leg
// is placed: a call the daemon cannot carry rings nobody. True when the
// caller, still unanswered, cannot have its audio ports: it is refused 503.
bool caller_lacks_media_ports(const call_port& callee) {
    // Only the first INVITE of a leg that was placed for a caller is concerned; a re-INVITE or a
    // leg without a peer passes.
    if (callee.reinvite_done || callee.offer.peer_port < 0) return false;
    call_port* caller = call_port_find(callee.offer.peer_port);
    // The caller is refused only while it is an incoming call that is neither answered nor already
    // ending.
    if (!caller || !caller->inbound || !caller->connect_time.is_zero() || caller->hangup_pending) return false;
    if (!port_media().audio_ports_unavailable(*caller, caller->offer)) return false;
    caller->refuse_for_media_ports(call_port::sdp_carrier::message);
    return true;
}

}  // namespace

// Builds and sends the leg's INVITE. The steps that belong to the first one alone (identity,
// history, ring timer) depend on reinvite_done, which is set here just before sending and also by
// send_reinvite.
void call_port::send_invite() {
    sip_message m = make_request(sip_method_invite);
    m.max_forwards = max_forwards;
    // The caller has already been refused at this point; this leg is then failed as well, before
    // any SDP is built for it.
    if (caller_lacks_media_ports(*this)) {
        refuse_for_media_ports(sdp_carrier::invite);
        return;
    }
    port_media().build_local_sdp(*this, offer);
    // A refused offer sends nothing. For an unanswered leg the failure arrives later through a
    // timer, so the code that is placing the call does not see its leg end underneath it.
    if (lacks_media_ports(offer.local_sdp, sdp_carrier::invite)) return;
    add_sdp_body(m, offer.local_sdp);
    m.add_header(str("Allow-Events"), str("refer"));
    add_allow_supported(*this, m);
    m.add_header(str("Accept"), str("application/sdp"));
    m.add_header(str("User-Agent"), make_user_agent_text());
    m.secure_transport = srtp_required;
    const call_port_headers& h = sent_headers.get();
    if (!h.ring_tone.empty())
        add_ring_tone_header(m, h.ring_tone, webrtc ? str("Quilm-WebRTC") : remote_user_agent, h.ring_tone_params);
    if (!h.diversion.empty()) m.add_header(str("Diversion"), h.diversion);
    // The group and, further down, the spam score are sent only on legs without a trunk, so they
    // do not go out over one.
    if (!h.x_group.empty() && trunk_id.empty()) m.add_header(str("X-Group"), h.x_group);
    if (!reinvite_done && !h.identity.empty()) {
        m.add_header(str("Identity"), h.identity);
        // The signature covers the Date (RFC 8224 4.1): the time it was made.
        if (h.identity_date != 0) m.add_header(str("Date"), format_http_date(h.identity_date));
    }
    if (!h.spam_score.empty() && trunk_id.empty()) m.add_header(str("X-SPAM-Score"), h.spam_score);
    if (!reinvite_done) {
        if (trunk* t = leg_trunk(*this)) {
            // use_history is the least number of entries worth sending: with 2, a history of one
            // entry is left out and one of two entries is sent.
            if (int(h.history_info.size()) >= t->use_history) m.set_history_info(h.history_info);
            if (t->ignore_18x_sdp) m.add_header(str("P-Early-Media"), str("supported"));
        }
    }
    if (!h.in_reply_to.empty()) m.add_header(str("In-Reply-To"), h.in_reply_to);
    invite_pending = true;
    // The ring limit is read from the settings again here for the timer. A limit of zero or less
    // arms none, and later INVITEs never arm it.
    int ring_limit = domain_or_system_setting(domain_id, domains::max_ring_duration, setting_max_ring_duration).to_int();
    if (!reinvite_done && ring_limit > 0)
        call_port_arm_timer(*this, cancel_timer, usec_from_seconds(ring_limit), call_port_cancel_timeout);
    // The transaction takes the leg's ring duration once. Clearing it means a later INVITE carries
    // a zero time-out unless call_port_set_domain or other code has set the value again.
    m.transaction_timeout = max_ring_duration;
    max_ring_duration = 0;
    // Has to follow add_sdp_body, which clears the parts; the SDP stays first and the metadata
    // comes second.
    if (siprec.get().present()) {
        m.body_parts.push_back(sip_body_part(siprec.get().to_xml(), str("application/rs-metadata+xml")));
    }
    if (!h.geolocation.empty()) {
        m.add_header(str("Geolocation"), h.geolocation);
        m.add_header(str("Geolocation-Routing"), str("no"));
    }
    // Remembered before the flag changes, because the last line still has to know whether this was
    // the first INVITE.
    bool first = !reinvite_done;
    reinvite_done = true;
    // The acknowledged provisional responses belonged to an earlier INVITE. RSeq numbers start
    // anew with each one, so an old entry could hide a new response.
    if (std::set<str>* acknowledged = pracked.made()) acknowledged->clear();
    send_request(m);
    if (first && m.cseq == uint32_t(invite_cseq)) first_invite_cseq = invite_cseq;
}

// Both a test and a record: it stores the code and the CSeq, so it may be asked only once per
// answer. After a 200 to CSeq 101, another 200 to 101 is a repeat, while a 200 to 102 is not.
// Codes below 200 never count as repeats. The received INVITE has to be set.
bool call_port::is_repeated_final(int code) {
    uint32_t invite = last_invite_received->cseq;
    if (code >= 200 && code == last_final_code && invite == last_final_cseq) return true;
    last_final_code = code;
    last_final_cseq = invite;
    return false;
}

provider<void()> media_commands_flush("media_commands_flush", provider_need::required);

namespace {

// An answer on an established dialog may change the formats in force: the
// media engine gets its commands before the peer can acknowledge. A call's
// first answer changes nothing in force and keeps the commands batched.
void media_commands_before_answer(const call_port& port, const sdp* body) {
    if (body && !port.connect_time.is_zero()) media_commands_flush();
}

}  // namespace

// Every answer to the received INVITE goes through here, provisional or final. The checks that can
// stop it come first; only then is the response built.
void call_port::send_invite_response(int code, const str& reason_text, sdp* body) {
    if (!sip_message_is_set(last_invite_received)) return;
    // One INVITE has one final answer (RFC 3261 17.2.1): a later one of
    // another status (the other leg's refusal after a BYE ended this one)
    // does not go; the same one again may.
    if (int sent = invite_final_sent(last_invite_received->cseq); code >= 200 && sent != 0 && sent != code) return;
    // Has to come before is_repeated_final. That call records the code as answered, and an answer
    // stopped here for want of ports would then make a later one look like a repeat.
    if (body && lacks_media_ports(*body)) return;
    if (is_repeated_final(code)) return;
    log_refusal(last_invite_received, code, reason_text);
    sip_message r = sip_message::make_response(code, reason_text, last_invite_received);
    set_response_contact(r, last_invite_received);
    if (body) add_sdp_body(r, *body);
    add_allow_supported(*this, r);
    r.add_header(str("Allow-Events"), str("refer"));
    r.add_header(str("Accept"), str("application/sdp"));
    r.add_header(str("User-Agent"), make_user_agent_text());
    if (const str& identity = sent_headers.get().asserted_identity; !identity.empty())
        r.add_header(str("P-Asserted-Identity"), identity);
    // The two Warning headers explain refusals whose cause the leg has noted: no common codec for
    // 488, and no media ports for 503.
    if (code == 488 && codecs_refused) r.add_header(str("Warning"), incompatible_media_warning(last_invite_received));
    if (code == 503 && ending.get().no_media_ports) r.add_header(str("Warning"), no_media_ports_warning(last_invite_received));
    trunk* t = leg_trunk(*this);
    // True for a leg without a trunk; only a trunk with prack switched off forbids reliable
    // provisional responses, in line with the lists from add_allow_supported.
    bool prack_allowed = !(t && !t->prack);
    // Reliable sending needs the peer's 100rel and a code from 101 to 199; a plain 100 is never
    // sent reliably.
    if (prack_allowed && peer_100rel && code > 100 && code < 200) {
        // RFC 3262 7.1: a random start below 2^31, one up for each reliable
        // provisional response of the INVITE.
        if (rseq == 0 || rseq_cseq != last_invite_received->cseq) {
            rseq = uint32_t(random_in_range(1, 0x7fffffffu));
            rseq_cseq = last_invite_received->cseq;
        } else {
            // If a 180 went out with RSeq 5000, a 183 to the same INVITE gets 5001; an INVITE with
            // another CSeq draws a new start.
            rseq++;
        }
        r.add_header(str("Require"), str("100rel"));
        r.add_header(str("RSeq"), str(unsigned(rseq)));
    }
    r.transaction_timeout = max_ring_duration;
    media_commands_before_answer(*this, body);
    send_response(r);
}

// The Contact user is the user of the last credential if it is a plain name. If it is empty, or
// has an "@" with text after it, the user part of the response's To address is used instead.
void call_port::set_response_contact(sip_message& response, const sip_message&) {
    str user = credentials.empty() ? str() : credentials.back().user;
    int at = user.find('@');
    if (at >= 0 && at + 1 < user.length()) user = response.to.uri.get_user();
    else if (user.empty()) user = response.to.uri.get_user();
    set_contact(response, user);
}

// Sends the ringing answer once per leg. A 180 goes without a body; a higher ringing code such as
// 183 carries SDP for early media when there is any.
void call_port::send_provisional() {
    if (!is_ringing_code(state_code) || ringing_sent) return;
    ringing_sent = true;
    call_port* peer = offer.peer_port >= 0 ? call_port_find(offer.peer_port) : nullptr;
    if (peer && state_code > 180 && !peer->offer.remote_sdp.is_empty()) {
        // When the other leg already has its peer's SDP, the answer is made from that, so both
        // ends can settle on the same media. A local SDP made earlier is reused as it is.
        if (offer.local_sdp.is_empty()) port_media().make_answer(*this, offer, peer->offer.remote_sdp);
        send_invite_response(state_code, state_reason, &offer.local_sdp);
        return;
    }
    if (state_code > 180) {
        if (offer.local_sdp.is_empty()) port_media().build_local_sdp(*this, offer);
        // Building can still leave the SDP empty; the provisional answer then goes without a body
        // rather than not at all.
        if (!offer.local_sdp.is_empty()) {
            send_invite_response(state_code, state_reason, &offer.local_sdp);
            return;
        }
    }
    send_invite_response(state_code, state_reason, nullptr);
}

// Connects the leg: makes sure there is an SDP, sends it by the way that fits the leg's state, and
// then marks the time of connection.
void call_port::answer() {
    if (offer.local_sdp.is_empty()) port_media().build_local_sdp(*this, offer);
    // Without one codec to send, the call cannot carry audio. The leg takes state 415 and ends
    // before any answer goes out.
    if (offer.codecs.send_map.empty()) {
        state_code = 415;
        state_reason = str("Unsupported Media Type");
        call_port_line(*this, log_media, 5, str("Available codec list is empty when trying to connect"));
        hangup(str("bye"));
        return;
    }
    send_media_update();
    // The answer did not go: no media ports, and the call was refused.
    if (hangup_pending) return;
    // Set only after the answer went, because the port refusal and the early media flush both read
    // a zero time as "not yet answered". A later call on a connected leg keeps the first time.
    if (connect_time.is_zero()) connect_time = usec_time::now();
    port_media().media_timeout(*this, offer);
}

namespace {

// Answers a request within the dialog. An extra header and an SDP body exclude each other: when a
// header name is given, the body is neither checked for ports nor sent.
void respond_to(call_port& port, const sip_message& request, int code, const str& reason_text,
                const str& header_name, const str& header_value, sdp* body) {
    if (body && header_name.empty() && port.lacks_media_ports(*body)) return;
    sip_message r = sip_message::make_response(code, reason_text, request);
    port.set_response_contact(r, request);
    r.add_header(str("User-Agent"), make_user_agent_text());
    if (const str& identity = port.sent_headers.get().asserted_identity; !identity.empty())
        r.add_header(str("P-Asserted-Identity"), identity);
    if (!header_name.empty()) r.add_header(header_name, header_value);
    else if (body) add_sdp_body(r, *body);
    media_commands_before_answer(port, header_name.empty() ? body : nullptr);
    port.send_response(r);
}

// The final answer to the peer's UPDATE whose offer waited; it is done then.
void answer_update_offer(call_port& port, int code, const str& reason_text, sdp* body) {
    const sip_message* update = port.update_offer_waiting();
    if (!update) return;
    // The CSeq is copied because the request lives in the port, in one of the two places cleared
    // below.
    uint32_t cseq = update->cseq;
    respond_to(port, *update, code, reason_text, str(), str(), body);
    // The same UPDATE may be held both as the kept offer and as the last request. Both are
    // cleared, or the offer would be found waiting again and answered twice.
    if (call_port_reoffer* kept = port.offer.reoffer.made()) kept->update_offer.clear();
    if (sip_message_is_set(port.last_request_received) && port.last_request_received->cseq == cseq &&
        port.last_request_received->method == sip_method_update)
        port.last_request_received.clear();
}

}  // namespace

void call_port::respond(int code, const str& reason_text, uint32_t cseq_number, const str& method,
                        const str& header_name, const str& header_value, sdp* body) {
    // The answer goes only if the last request is still the one meant, by CSeq and method; an
    // answer that comes after a newer request has replaced it is dropped.
    if (!sip_message_is_set(last_request_received) || last_request_received->cseq != cseq_number ||
        last_request_received->cseq_method != method)
        return;
    respond_to(*this, last_request_received, code, reason_text, header_name, header_value, body);
    // A provisional answer leaves the request in place, so the final one can still find it.
    if (code < 200) return;
    if (call_port_reoffer* kept = offer.reoffer.made(); kept && sip_message_is_set(kept->update_offer) &&
                                                  kept->update_offer->cseq == cseq_number)
        kept->update_offer.clear();
    last_request_received.clear();
}

// Looks at the offer that was set aside first, then at the last request, which counts only if it
// is an UPDATE with SDP. The pointer leads into the port and is good only until that message is
// cleared.
const sip_message* call_port::update_offer_waiting() const {
    if (const kept_message& kept = offer.reoffer.get().update_offer; sip_message_is_set(kept))
        return &static_cast<const sip_message&>(kept);
    const sip_message& last = last_request_received;
    if (sip_message_is_set(last) && last.method == sip_method_update && sip_message_sdp(last)) return &last;
    return nullptr;
}

// An INVITE without a final answer takes the refusal; only when there is none does it go to a
// waiting UPDATE. With neither, nothing is sent.
void call_port::refuse_pending_offer(int code, const str& reason_text) {
    if (sip_message_is_set(last_invite_received) && invite_final_sent(last_invite_received->cseq) == 0) {
        send_invite_response(code, reason_text, nullptr);
        return;
    }
    answer_update_offer(*this, code, reason_text, nullptr);
}

// ---- mid-call updates ----

void call_port::send_media_update() {
    // The steps below are tried in order and the first that fits sends the media: the answer to a
    // waiting UPDATE, the answer to the received INVITE, an UPDATE of our own, then a re-INVITE.
    // Below 101 there is no dialog state to update yet.
    if (state_code < 101) return;
    if (state_code > 299) {
        call_port_line(*this, log_sip, 8,
                 format_text("Update: Don't update codecs because call is in state %d", {format_arg_int(state_code)}));
        return;
    }
    // A leg set to repeat its ringing gets a bare 180 in place of the media.
    if (is_ringing_code(state_code) && repeat_ringing) {
        send_invite_response(180, str("Ringing"), nullptr);
        return;
    }
    // The answer to the peer's UPDATE whose offer waited for the other leg
    // (an INVITE's answer still to go comes first).
    bool invite_open = sip_message_is_set(last_invite_received) && invite_final_sent(last_invite_received->cseq) == 0;
    if (!invite_open && (offer.offer_state == 1 || offer.offer_state == 4) && update_offer_waiting()) {
        port_media().build_local_sdp(*this, offer);
        answer_update_offer(*this, 200, str("Ok"), &offer.local_sdp);
        return;
    }
    if (sip_message_is_set(last_invite_received)) {
        port_media().build_local_sdp(*this, offer);
        send_invite_response(state_code, state_reason, &offer.local_sdp);
        return;
    }
    // Since an UPDATE may go before the final answer, this path also serves states 101 to 199. It
    // sends the local SDP as it stands, without building it anew.
    if (offer.peer_update && setting_value(setting_support_update) != "false") {
        sip_message m = make_request(sip_method_update);
        if (add_offer_headers(*this, m)) send_request(m);
        return;
    }
    // A re-INVITE has to wait for the final answer to the first INVITE, so an early leg whose peer
    // takes no UPDATE sends nothing.
    if (state_code < 200) return;
    send_reinvite();
}

// Offers the local SDP as it stands; whoever changes the media has to bring it up to date first.
// Setting the flag keeps any later send_invite from acting as a first INVITE.
void call_port::send_reinvite() {
    reinvite_done = true;
    sip_message m = make_request(sip_method_invite);
    if (add_offer_headers(*this, m)) send_request(m);
}

// More than a question: when the ports cannot be had, it refuses or ends the leg before returning
// true. Callers must then leave without sending their message.
bool call_port::lacks_media_ports(sdp& body, sdp_carrier carrier) {
    if (!port_media().media_ports_unavailable(*this, offer, body)) return false;
    refuse_for_media_ports(carrier);
    return true;
}

// Notes why the leg fails and ends it in the way its state allows: a delayed local failure for an
// INVITE not yet sent, 503 for an unanswered incoming call, and a plain hang-up for the rest.
void call_port::refuse_for_media_ports(sdp_carrier carrier) {
    call_port_end& end = ending.edit();
    end.no_media_ports = true;
    // A refusal or reason noted earlier is kept, so the first cause is the one reported.
    if (end.refusal.empty()) end.refusal = str("No media ports available");
    if (end.reason.empty()) end.reason = str("SIP;cause=503;text=\"No media ports available\"");
    if (carrier == sdp_carrier::invite && connect_time.is_zero()) {
        // The leg fails as one refused 503 does, once the call that places
        // it is done placing it (its ring time-out, at once).
        call_port_arm_timer(*this, cancel_timer, 0, call_port_unsent_invite_failed);
        return;
    }
    // The state is set before the hang-up so that the caller is refused with 503; the noted lack
    // of ports then adds the Warning header to that answer.
    if (inbound && connect_time.is_zero()) {
        state_code = 503;
        state_reason = str("Service Unavailable");
    }
    hangup(str("bye"));
}

void call_port_unsent_invite_failed(const str& generation, int index) {
    call_port* port = call_port_find_generation(index, uint32_t(generation.to_long()));
    // Between arming and firing, the leg may have gone, been answered or begun to end; there is
    // then nothing left to fail.
    if (!port || !port->connect_time.is_zero() || port->hangup_pending) return;
    // Answered locally, as a request that cannot be sent at all is; the
    // answers the transaction layer takes carry the Via of their request.
    sip_message failure = sip_message::make_response(503, str("Service Unavailable"),
                                                     port->make_request(sip_method_invite));
    failure.via.assign(1, str("SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-unsent"));
    // The response never came over the network, so it is marked as local and given the leg's index
    // and generation to lead handle_sip_response to the right port.
    failure.local_origin = true;
    failure.call_port_index = index;
    failure.call_port_generation = port->generation;
    handle_sip_response(failure);
}

// Picks the method for a caller-ID change from rules written as "word:prefix" and separated by
// semicolons. With "info:abc; none:*" an agent "ABC/1.0" gives "info" and every other gives
// "none". An empty agent, or one that no rule fits, gives "update".
str cid_update_method(const str& user_agent) {
    if (user_agent.empty()) return str("update");
    str text = setting_value(setting_no_cid_update);
    if (text != cid_rules_text || cid_rules.empty()) {
        cid_rules_text = text;
        cid_rules.clear();
        const str trim_set(" \t\r\n");
        for (const str& rule : str_split(text, ';', -1)) {
            int colon = rule.find(':');
            if (colon < 0) continue;
            // Only the prefix is lowered, to match the lowered agent below. The word keeps its
            // case, and send_cid compares it exactly with "update" and "none".
            str word = rule.substr(0, colon).trim(trim_set), prefix = rule.substr(colon + 1).trim(trim_set).to_lower();
            if (word.empty() || prefix.empty()) continue;
            cid_rules.push_back({word, prefix});
        }
    }
    str agent = user_agent.to_lower();
    // The first fitting rule wins, so a "*" rule hides all the rules written after it.
    for (const cid_rule& r : cid_rules)
        if (r.prefix == "*" || agent.starts_with(r.prefix)) return r.word;
    return str("update");
}

// Stores the identity shown to this leg's peer and, if asked to and if it differs, tells the peer
// during the call. A trunk without a cid_update setting leaves before anything is stored.
void send_cid(call_port& port, const str& identity, bool notify) {
    trunk* t = leg_trunk(port);
    if (t && t->cid_update.empty()) return;
    name_addr given = name_addr::from_text(identity);
    bool changed;
    // A reference into the headers, so the comparison has to be finished before the identity is
    // overwritten below. The first identity is compared with the local party by display name and
    // user only, not by host; later ones are compared as whole text with the one before.
    const str& asserted = port.sent_headers.get().asserted_identity;
    if (asserted.empty())
        changed = given.display_name != port.local_party.display_name ||
                  given.uri.get_user() != port.local_party.uri.get_user();
    else
        changed = asserted != identity;
    // Stored even when nobody is notified, because later answers on this leg carry it as
    // P-Asserted-Identity.
    port.sent_headers.edit().asserted_identity = identity;
    if (!notify || !changed) return;
    if (port.state_code > 179 || port.early_dialog) {
        str word = cid_update_method(port.remote_user_agent);
        // The word "update" needs a peer that accepts UPDATE; without one the change falls through
        // to INFO, as it does for every other word except "none", which sends nothing.
        if (port.offer.peer_update && word == "update") {
            sip_message m = port.make_request(sip_method_update);
            port.send_request(m);
        } else if (word != "none") {
            sip_message m = port.make_request(sip_method_info);
            port.send_request(m);
        }
        return;
    }
    if (call_port_line_wanted(port, log_media, 9))
        call_port_line(port, log_media, 9, format_text("Could not change CID in state %d", {format_arg_int(port.state_code)}));
}
