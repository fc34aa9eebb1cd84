#include "sip/call_port_offers.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/sdp.h"
#include "util/text.h"

namespace {

// The offer was the peer's, passed on to the leg, which refused it or could
// not carry it: it is refused to the peer too, whose session stays as it was.
void refuse_waiting_offer(call_port& peer, const call_port& port) {
    port_media().peer_offer_refused(peer, peer.offer);
    if (call_port_line_wanted(peer, log_sip, 5))
        call_port_line(peer, log_sip, 5,
                       format_text("Port %d refused the offer, refusing it with 488", {format_arg_int(port.index)}));
    peer.refuse_pending_offer(488, str("Not Acceptable Here"));
}

// The peer that waits for the leg's answer to the offer passed on to it.
call_port* waiting_peer(call_port* peer) {
    return peer && peer->offer.offer_state == 1 && is_success_code(peer->state_code) ? peer : nullptr;
}

// The leg answered a re-offer of ours on the established dialog: true when
// its verdict settled the exchange (an offer of its own went after the
// answer, or the peer's offer that waited for it was refused), false when the
// exchange goes on as for any answer.
bool settle_answer(call_port& port, call_port* peer) {
    offer_verdict verdict = port_media().judge_answer(port, port.offer);
    if (verdict == offer_verdict::take) return false;
    if (verdict == offer_verdict::wait) {
        port.send_media_update();
        return true;
    }
    if (call_port* waiting = waiting_peer(peer)) refuse_waiting_offer(*waiting, port);
    if (verdict == offer_verdict::offer) port.send_media_update();
    return true;
}

// The leg's answer to the peer's offer, from its own codecs, goes out.
void answer_on_leg(call_port& port) {
    port_media().make_answer(port, port.offer, port.offer.remote_sdp);
    port.send_media_update();
}

// The offer of one leg, or the answer it waited for, goes on to the other.
void answer_peer(call_port& peer, const call_port& port) {
    port_media().make_answer(peer, peer.offer, port.offer.remote_sdp);
    peer.send_media_update();
}

void pass_offer(call_port& peer, const call_port& port) {
    port_media().make_offer(peer, peer.offer, port.offer.remote_sdp);
    if (call_port_reoffer* kept = peer.offer.reoffer.made(); kept && kept->local_kept) {
        kept->forwarded_from = port.index;
        kept->own_codecs_offered = kept->session_offered_again = false;
    }
    peer.send_media_update();
}

}  // namespace

offer_overlap offer_overlap_of(const call_port& port, const sip_message& request) {
    const str& method = request.method;
    bool update = method == sip_method_update;
    bool reinvite = method == sip_method_invite && port.dialog_active && port.state_code >= 200;
    if ((!update && !reinvite) || !sip_message_sdp(request)) return offer_overlap::none;
    if (port.offer.offer_state == 3 &&
        (sip_message_is_set(port.last_invite_sent) || port.last_request_sent->method == sip_method_update))
        return offer_overlap::ours;
    const sip_message& invite = port.last_invite_received;
    if (!port.connect_time.is_zero() && sip_message_is_set(invite) && invite.cseq != request.cseq &&
        port.invite_final_sent(invite.cseq) == 0)
        return offer_overlap::theirs;
    if (port.update_offer_waiting()) return offer_overlap::theirs;
    return offer_overlap::none;
}

bool fax_engine_takes(const call_port& port, const sdp& description) {
    return description.has_media("image") && port.offer.linked_ports.empty();
}

void take_sdp(call_port& port, const sdp& description, const sip_message& message) {
    sdp_taken taken = port_media().process_sdp(port, port.offer, description, message);
    if (taken != sdp_taken::fax_answer && taken != sdp_taken::fax_answer_new) return;
    sdp answer = port.offer.other_media.get().t38_answer;
    port.offer.other_media.edit().t38_answer = sdp();
    port.send_invite_response(200, str("Ok"), &answer);
    if (taken == sdp_taken::fax_answer_new) port_events().dtmf_process(port.index, 'G');
}

bool exchange_offer(call_port& port, const sip_message& message) {
    const sdp* body = sip_message_sdp(message);
    if (!body) {
        if (message.is_request && message.method == sip_method_invite) port.offer.remote_sdp.reset();
        return true;
    }
    if (fax_engine_takes(port, *body)) return true;
    // The 100 Trying of a request passed on to the peer went out as the
    // request came (call_port::send_trying), before its offer reached here.
    call_port* peer = port.offer.peer_port >= 0 ? call_port_find(port.offer.peer_port) : nullptr;
    call_port_offer& offer = port.offer;
    bool connected = is_success_code(port.state_code);
    bool established = connected && !port.connect_time.is_zero();
    if (established && offer.offer_state == 1 && message.is_request &&
        (message.method == sip_method_invite || message.method == sip_method_update) &&
        port_media().judge_offer_codecs(port, offer) == offer_verdict::refuse) {
        // Answered from this leg's codecs it would get codecs it never
        // offered: it is refused, the session in force stays, and the other
        // leg hears nothing of it.
        port.refuse_pending_offer(488, str("Not Acceptable Here"));
        return true;
    }
    // An answer to an offer of ours on the established dialog, whatever
    // carried it (a 2xx, an UPDATE's answer, the ACK of our offer in a 2xx).
    if (established && offer.offer_state == 2 && settle_answer(port, peer)) return true;
    if (!connected) return true;
    if (!peer) {
        if (message.is_request) answer_on_leg(port);
        return true;
    }
    if (!is_success_code(peer->state_code)) return true;
    if (offer.offer_state == 3 && peer->offer.offer_state == 1) {
        if (peer->offer.peer_port < 0) {
            if (call_port_line_wanted(*peer, log_media, 8))
                call_port_line(*peer, log_media, 8, format_text("Linking to port %d", {format_arg_int(port.index)}));
            peer->offer.peer_port = port.index;
        }
        answer_peer(*peer, port);
        return true;
    }
    if (offer.offer_state == 1 && (peer->offer.offer_state == 2 || peer->offer.offer_state == 4)) {
        offer_verdict verdict = port_media().judge_offer(port, offer, message.is_request);
        if (verdict == offer_verdict::fail) return false;
        if (verdict == offer_verdict::answer) port.send_media_update();
        else pass_offer(*peer, port);
        return true;
    }
    // The offerer's answer comes from its own codecs; where this leg's
    // answer shares none with the offer, the media engine codes between the
    // two.
    if (offer.offer_state == 2 && peer->offer.offer_state == 1) answer_peer(*peer, port);
    return true;
}

void offer_refused(call_port& port, int code) {
    call_port_reoffer* kept = port.offer.reoffer.made();
    int from = kept ? kept->forwarded_from : -1;
    offer_verdict verdict = port_media().offer_refused(port, port.offer, code);
    if (verdict == offer_verdict::end) {
        // The fax job ended as failed, and with it the call: no peer waits
        // through the fax procedure's time-outs in a call that carries
        // nothing.
        port.hangup_tone(str("bye"));
        return;
    }
    if (kept) kept->forwarded_from = -1;
    if (call_port* peer = from >= 0 ? call_port_find(from) : nullptr; peer && peer->offer.offer_state == 1)
        refuse_waiting_offer(*peer, port);
    if (verdict == offer_verdict::offer) port.send_media_update();
}

bool can_reinvite(const call_port& port) {
    if (port.state_code < 200 || !port.last_invite_sent->method.empty() || port.offer.linked_ports.size() != 1)
        return false;
    const call_port* other = call_port_find(*port.offer.linked_ports.begin());
    return !other || other->state_code >= 200;
}

void reinvite(call_port& port) {
    if (port.offer.linked_ports.size() != 1) {
        call_port_log(port, log_sip, 5, str("Re-INVITE is not possible because there is no other side"));
        return;
    }
    call_port* other = call_port_find(*port.offer.linked_ports.begin());
    if (!other) return;
    int target_index = -1;
    bool mine = !port.trunk_id.empty(), theirs = !other->trunk_id.empty();
    if (!mine && !theirs) {
        if (port.offer.offer_state == 4) target_index = other->index;
        else if (other->offer.offer_state == 4) target_index = port.index;
    } else if (theirs && !mine) {
        target_index = port.index;
    } else if (mine && !theirs) {
        target_index = other->index;
    } else {
        call_port_log(port, log_sip, 5, str("Re-INVITE on trunk"));
        if (setting_value(setting_trunk_reinvite) == "true") target_index = port.index;
    }
    call_port* target = call_port_find(target_index);
    if (!target) {
        call_port_log(port, log_sip, 5, str("Cannot perform Re-INVITE"));
        return;
    }
    if (target->offer.offer_state != 3 || target->offer.peer_update) {
        call_port_log(port, log_sip, 7, str("Performing Re-INVITE"));
        target->offer.local_sdp.session_version = str_increment_trailing_number(target->offer.local_sdp.session_version);
        target->send_media_update();
        return;
    }
    call_port_log(port, log_sip, 5,
                  str("Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"));
}
