// What a call port does with the responses to its requests: the open request
// closes, capabilities and SDP are taken, an INVITE's answer connects,
// redirects or fails the leg and goes to call control once. A 2xx of another
// dialog (a fork) is acknowledged and ended without replacing the leg's
// dialog; a 491 to our offer is tried again after the RFC 3261 14.1 wait.
#include "core/format.h"
#include "core/log.h"
#include "core/media_protocol_numbers.h"
#include "sip/call_port_offers.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "sip/message.h"
#include "sip/response_handling.h"
#include "sip/trunks.h"
#include "util/random.h"
#include "util/text.h"

namespace {

const str blanks_crlf(" \t\r\n");

void report(const call_port& port, const sip_message& response, int code, const str& reason) {
    leg_response r;
    r.code = code;
    r.reason = reason;
    r.cseq = response.cseq;
    r.method = response.cseq_method;
    const sdp* body = sip_message_sdp(response);
    r.has_sdp = body != nullptr;
    if (body) r.direction = body->audio_direction();
    if (!response.contact.empty()) {
        name_addr contact = response.contact.front();
        r.contact = contact.to_text();
    }
    r.early_media = port.p_early_media;
    r.text = response.raw_text;
    r.user_agent = port.remote_user_agent;
    port_events().report_leg_response(port.index, r);
}

// RFC 3261 14.1: the owner of the Call-ID waits 2.1 to 4 s, the other side
// up to 2 s, in units of 10 ms.
int64_t glare_wait_us(const call_port& port) {
    int units = port.inbound ? random_in_range(0, 200) : random_in_range(210, 400);
    return int64_t(units) * 10000;
}

}  // namespace

namespace {

// An exchange of the dialog completed: what it agreed is the session in force.
bool session_settled(const call_port& port) {
    return !port.connect_time.is_zero() && is_success_code(port.state_code) &&
           (port.offer.offer_state == 2 || port.offer.offer_state == 4);
}

}  // namespace

void call_port_offer::keep_session_before_offer(const call_port& leg, int forwarded_from) {
    if (!session_settled(leg)) {
        // An offer again while ours is out (after a 491) keeps what it kept,
        // and so does our offer to the peer's re-INVITE without one, which
        // kept the session before it set the offer state back.
        bool reinvite_without_offer = offer_state == 0 && !leg.connect_time.is_zero();
        if (offer_state != 3 && !reinvite_without_offer) {
            if (call_port_reoffer* kept = reoffer.made()) kept->local_kept = false;
        }
        return;
    }
    call_port_reoffer& kept = reoffer.edit();
    kept.local = local_sdp;
    kept.local_state = offer_state;
    kept.local_kept = true;
    kept.forwarded_from = forwarded_from;
}

void call_port_offer::keep_session_before_peer_offer(const call_port& leg) {
    if (!session_settled(leg)) {
        if (call_port_reoffer* kept = reoffer.made()) kept->remote_kept = false;
        return;
    }
    call_port_reoffer& kept = reoffer.edit();
    kept.remote = remote_sdp;
    kept.remote_state = offer_state;
    kept.remote_kept = true;
}

namespace {

// Our re-offer was refused (a final status above 299 but 491, or no
// answer): local_sdp and offer_state are those in force before it, with
// the refused offer's session version, and the media row's offer_refused runs.
// False when no re-offer of ours was out.
bool restore_session_after_refusal(call_port& port, int code, uint32_t cseq) {
    call_port_reoffer* kept = port.offer.reoffer.made();
    if (!kept || !kept->local_kept || port.offer.offer_state != 3 || port.connect_time.is_zero()) return false;
    // The next offer steps past the refused one's version, which the peer saw.
    str version = port.offer.local_sdp.session_version;
    port.offer.local_sdp = kept->local;
    port.offer.local_sdp.session_version = version;
    port.offer.offer_state = kept->local_state;
    kept->local_kept = false;
    kept->refused_cseq = cseq;
    if (call_port_line_wanted(port, log_sip, 5))
        call_port_line(port, log_sip, 5,
                       format_text("Offer refused with %d, the session stays as it was", {format_arg_int(code)}));
    offer_refused(port, code);
    return true;
}

// Our re-offer met the peer's (491): the session in force stands until
// the offer goes again (offer_again_after_glare), which rebuilds nothing.
void hold_offer_for_retry(call_port& port) {
    call_port_reoffer* kept = port.offer.reoffer.made();
    if (!kept || !kept->local_kept || port.offer.offer_state != 3) return;
    kept->retry = port.offer.local_sdp;
    kept->retry_kept = true;
    str version = port.offer.local_sdp.session_version;
    port.offer.local_sdp = kept->local;
    port.offer.local_sdp.session_version = version;
    port.offer.offer_state = kept->local_state;
    kept->local_kept = false;
}

void offer_again_after_glare(call_port& port) {
    call_port_reoffer* kept = port.offer.reoffer.made();
    if (!kept || !kept->retry_kept) return;
    kept->retry_kept = false;
    // The peer's offer in between may have been answered meanwhile: the
    // offer goes again as it was, one version past the last SDP sent.
    str version = str_increment_trailing_number(port.offer.local_sdp.session_version);
    // A peer's offer passed on stays the peer's.
    port.offer.keep_session_before_offer(port, kept->forwarded_from);
    port.offer.local_sdp = kept->retry;
    port.offer.local_sdp.session_version = version;
    port.offer.offer_state = 3;
}

void on_invite_response(call_port& port, const sip_message& response);

}  // namespace

void call_port_glare_retry(const str& generation, int index) {
    call_port* port = call_port_find_generation(index, uint32_t(generation.to_long()));
    if (!port || port->hangup_pending) return;
    call_port_line(*port, log_sip, 6, str("Sending the offer again after a collision"));
    offer_again_after_glare(*port);
    port->send_media_update();
}

bool call_port::is_repeated_response(const sip_message& response) {
    for (const str& seen : responses_seen)
        if (seen == response.raw_text) return true;
    responses_seen.push_back(response.raw_text);
    if (responses_seen.size() > 10) responses_seen.erase(responses_seen.begin());
    return false;
}

void call_port::send_ack_to(const str& tag) {
    if (tag == remote_party.tag || remote_party.tag.empty()) {
        send_ack(tag);
        return;
    }
    sip_message m = make_request(sip_method_ack);
    m.to.tag = tag;
    m.connection_key = connection_key;
    m.set_trunk_key(trunk_id);
    send_request(m);
}

void call_port::receive_response(const sip_message& response) {
    int code = response.status;
    if (code >= 180 && code <= 299 && ring_state == "NR") {
        post_dial_delay = int(usec_time::diff_us(usec_time::now(), ring_start) / 1000);
        ring_state = str("RG");
        if (!trunk_id.empty() && trunk_id != "0") {
            trunk_unanswered = trunk::unanswered_attempts(trunk_id);
            trunk::clear_unanswered_attempts(trunk_id);
        }
    }
    if (code >= 180 && code <= 299) failed_requests = 0;
    if (audit_pending) {
        audit_pending = false;
        if (code == 404 || code == 408 || code > 479 || response.local_origin) {
            ending.edit().reason = str("Preemption;cause=3;text=\"Media Timeout\"");
            call_port_line(*this, log_media, 5, str("RTP timeout"));
            hangup(str("oneway"));
            return;
        }
        call_port_line(*this, log_sip, 8, str("Received response for audit"));
        // The media timer stopped for the probe; the answer starts it again.
        port_media().media_timeout(*this, offer);
    }
    if (offer.rtp_timeout_seconds > 0 && offer.rtp_hangup.is_armed()) {
        callback_argument again = offer.rtp_hangup.callback();
        offer.rtp_hangup.edit().start(control_timer_queue, usec_from_seconds(offer.rtp_timeout_seconds), again);
    }
    if (code > 199) {
        if (sip_message_is_set(last_request_sent) && response.cseq_method == last_request_sent->method) {
            call_port_line(*this, log_sip, 7, str("Clear last request"));
            last_request_sent.clear();
            if (code > 399 && response.local_origin && response.cseq_method == sip_method_cancel &&
                sip_message_is_set(last_invite_sent)) {
                sip_message timeout = sip_message::make_response(408, str("Request Timeout"), last_invite_sent);
                timeout.local_origin = true;
                timeout.call_port_index = index;
                timeout.call_port_generation = generation;
                handle_sip_response(timeout);
                return;
            }
        } else if (sip_message_is_set(last_invite_sent) && response.cseq_method == last_invite_sent->method) {
            call_port_line(*this, log_sip, 7, str("Clear last INVITE"));
            last_invite_sent.clear();
        } else if (!response.local_origin) {
            call_port_line(*this, log_sip, 8, str("Response does not correspond to open request"));
        }
    }
    learn_capabilities(response);
    str info = response.get_header(str("Authentication-Info"), str());
    for (const str& item : str_split(info, ',', -1)) {
        int eq = item.find('=');
        if (eq < 0 || item.left(eq).trim(blanks_crlf).to_lower() != "nextnonce") continue;
        str value = item.substr(eq + 1).trim(str(" \t\r\n\""));
        if (!value.empty()) own_auth.edit().next_nonce = value;
    }
    // The SDP of a forked 2xx belongs to a dialog the leg does not keep.
    bool fork = is_success_code(code) && response.cseq_method == sip_method_invite && !connect_time.is_zero() &&
                !remote_party.tag.empty() && response.to.tag != remote_party.tag;
    // The 2xx of a re-INVITE given up on (no answer within its transaction)
    // comes after the session went back: its SDP is not taken, and the
    // session in force is offered again once it is acknowledged.
    bool given_up = false;
    if (call_port_reoffer* kept = offer.reoffer.made(); kept && is_success_code(code) &&
        response.cseq_method == sip_method_invite && kept->refused_cseq != 0 && response.cseq == kept->refused_cseq) {
        given_up = true;
        kept->refused_cseq = 0;
        call_port_line(*this, log_sip, 5, str("Answer to an offer given up on, offering the session again"));
    }
    if (const sdp* body = sip_message_sdp(response); body && !fork && !given_up)
        take_sdp(*this, *body, response);
    if (response.cseq_method == sip_method_invite) {
        int own_index = index;
        uint32_t own_generation = generation;
        on_invite_response(*this, response);
        if (!call_port_find_generation(own_index, own_generation)) return;
        if (fork) return;
        if (given_up) {
            if (!hangup_pending && is_success_code(state_code)) {
                offer.keep_session_before_offer(*this);
                offer.local_sdp.session_version = str_increment_trailing_number(offer.local_sdp.session_version);
                offer.offer_state = 3;
                send_reinvite();
            }
            return;
        }
    } else {
        last_request_sent.clear();
        if (code == 491 && response.cseq_method == sip_method_update && !hangup_pending) {
            // RFC 3311 5.2: our UPDATE met the peer's offer; ours goes again.
            hold_offer_for_retry(*this);
            call_port_arm_timer(*this, glare_timer, glare_wait_us(*this), call_port_glare_retry);
            return;
        }
        if (code > 299 && response.cseq_method == sip_method_update && !hangup_pending)
            restore_session_after_refusal(*this, code, response.cseq);
    }
    exchange_offer(*this, response);
}

namespace {

bool offer_has_sdes_key(const sdp& offer) {
    for (const sdp_media& media : offer.media)
        for (const str& line : media.attributes)
            if (line.starts_with("a=crypto:")) return true;
    return false;
}

// A phone refused the SDES keys of our first INVITE (488 or 415): unless
// the leg must carry SRTP, the INVITE goes again with plain RTP and true
// is returned; a second refusal ends the leg as any other.
bool offer_again_without_sdes(call_port& port, int code) {
    if (code != 488 && code != 415) return false;
    if (port.inbound || !port.connect_time.is_zero() || port.hangup_pending || port.offer.sdes_refused) return false;
    // A trunk gets keys only where its media profile demands them ("savp").
    if (port.srtp_required || !port.trunk_id.empty() || port.webrtc || !offer_has_sdes_key(port.offer.local_sdp))
        return false;
    if (call_port_line_wanted(port, log_sip, 5))
        call_port_line(port, log_sip, 5,
                       format_text("SRTP offer refused with %d, calling again with RTP", {format_arg_int(code)}));
    port.offer.sdes_refused = true;
    if (call_port_security* keys = port.offer.security.made()) {
        keys->remote_audio_crypto.local_key.clear();
        keys->remote_video_crypto.local_key.clear();
    }
    // A new INVITE outside the refused one's dialog (RFC 3261 8.1.3.5), as a
    // redirect sends it.
    port.offer.offer_state = 0;
    port.invite_pending = true;
    port.reinvite_done = false;
    port.remote_party.tag.clear();
    port.send_invite();
    return true;
}

void on_invite_response(call_port& port, const sip_message& response) {
    int code = response.status;
    const str& tag = response.to.tag;
    if (is_success_code(code) && !port.connect_time.is_zero() && !port.remote_party.tag.empty() &&
        tag != port.remote_party.tag) {
        // RFC 3261 13.2.2.4: the answer of another fork is acknowledged and
        // ended; the leg keeps the dialog it was answered in.
        if (call_port_line_wanted(port, log_sip, 5))
            call_port_line(port, log_sip, 5,
                           format_text("Ending the answer of another fork (tag %s)", {format_arg_str(log_quote(tag))}));
        port.record_route_set(response);
        port.send_ack_to(tag);
        sip_message bye = port.make_request(sip_method_bye);
        bye.to.tag = tag;
        bye.add_header(str("User-Agent"), make_user_agent_text());
        port.send_request(bye);
        return;
    }
    port.record_route_set(response);
    if (is_ringing_code(code)) {
        port.early_dialog = true;
        port.p_early_media = response.get_header(str("P-Early-Media"), str());
    }
    for (const str& value : response.get_header_values(str("Require"), str(), false)) {
        bool found = false;
        for (const str& item : str_split(value, ',', -1))
            if (item.trim(blanks_crlf) == "100rel") found = true;
        if (!found) continue;
        str rack = response.get_header(str("RSeq"), str()).trim(blanks_crlf);
        rack += ' ';
        rack += str(unsigned(response.cseq));
        rack += ' ';
        rack += response.cseq_method;
        port.send_prack(tag, rack);
        break;
    }
    if (is_success_code(code)) {
        port.cancel_timer.cancel();
        if (port.hangup_pending) {
            // The 2xx is acknowledged (RFC 3261 13.2.2.4); a dialog our BYE
            // already ends (a re-INVITE of ours that the BYE crossed) gets
            // no second one.
            port.send_ack(tag);
            if (port.bye_time.is_zero()) {
                call_port_line(port, log_media, 7, str("Call disconnected, sending BYE"));
                port.send_bye(tag);
            }
        } else {
            if (port.connect_time.is_zero()) port.connect_time = usec_time::now();
            port_media().media_timeout(port, port.offer);
            port.remote_party.tag = tag;
            port.send_ack(tag);
            if (port.srtp_required && port.offer.security.get().remote_audio_crypto.remote_key.empty()) {
                port.send_bye(tag);
                call_port_line(port, log_media, 5,
                               str("Did not receive a SRTP key, sending 415 Unsupported Media Type"));
                leg_response r;
                r.code = 415;
                r.reason = str("Unsupported Media Type");
                r.cseq = response.cseq;
                r.method = response.cseq_method;
                r.text = response.raw_text;
                r.user_agent = port.remote_user_agent;
                port_events().report_leg_response(port.index, r);
            }
            call_port_line(port, log_media, 7, str("Determine pass-through mode after receiving response"));
            port_media().post_command(port, port.offer, media_command::recheck_pass_through, str());
        }
        port.invite_pending = false;
    } else if (code >= 300) {
        port.remote_party.tag = tag;
        if (!response.local_origin) port.send_failure_ack(tag);
        port.invite_pending = false;
        if (code == 491 && !port.connect_time.is_zero() && !port.hangup_pending) {
            // RFC 3261 14.1: our re-INVITE met the peer's; ours goes again.
            hold_offer_for_retry(port);
            call_port_arm_timer(port, port.glare_timer, glare_wait_us(port), call_port_glare_retry);
            return;
        }
        if (!port.connect_time.is_zero() && !port.hangup_pending &&
            restore_session_after_refusal(port, code, response.cseq)) {
            report(port, response, code, response.reason);
            return;
        }
        if (offer_again_without_sdes(port, code)) return;
        if (port.follow_redirect && code <= 399 && response.contact.size() == 1) {
            call_port_line(port, log_sip, 5, str("Redirecting call"));
            port.invite_pending = true;
            port.reinvite_done = false;
            // The new target has had no INVITE of ours yet.
            port.own_invite = false;
            port.remote_party.tag.clear();
            name_addr target = response.contact.front();
            route_set_entry& initial = port.route_sets[str()];
            str old_host = initial.routes.empty() ? str() : initial.routes.back().uri.get_host_lower();
            if (target.uri.get_host_lower() != old_host) {
                // The credentials were given for the first destination; another
                // host must not see them.
                port.credentials.clear();
                if (call_port_own_auth* auth = port.own_auth.made()) {
                    auth->auth_header.clear();
                    auth->challenge = stored_challenge();
                }
            }
            initial.routes.assign(1, target);
            initial.fixed = false;
            port.log_route_set(str());
            port.outbound_proxy.clear();
            port.use_outbound_proxy = false;
            port.send_invite();
            return;
        }
    }
    report(port, response, code, response.reason);
}

}  // namespace
