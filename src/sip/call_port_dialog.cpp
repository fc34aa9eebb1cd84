// The dialog state of a call port: its state code, the end of the port and
// its timers. Every timer carries the generation of the port's index, so a
// timer of an erased port never acts on the port that took the index after it.
#include "config/account_settings.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/media_protocol_numbers.h"
#include "core/tlv.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/message.h"

namespace {

bool timers_named = false;

// Gives the timer callbacks their registered names on the first call and does nothing afterwards.
// call_port_arm_timer calls it before it starts a timer, so the names are in place by then.
void name_timers() {
    if (timers_named) return;
    timers_named = true;
    callback_function_register("call_port::cleanup_hangup", callback_function_id(call_port_cleanup_hangup));
    callback_function_register("ccall_port::cancel_timeout_proc", callback_function_id(call_port_cancel_timeout));
    callback_function_register("call_port::abs_hangup", callback_function_id(call_port_abs_hangup));
    callback_function_register("call_port::glare_retry", callback_function_id(call_port_glare_retry));
    callback_function_register("call_port::unsent_invite_failed", callback_function_id(call_port_unsent_invite_failed));
}

}  // namespace

// 183 counts as ringing here, 100 does not.
bool is_ringing_code(int code) { return code >= 180 && code <= 199; }
bool is_success_code(int code) { return code >= 200 && code <= 299; }
// Redirects (300 to 399) count as failures too, and there is no upper limit.
bool is_failure_code(int code) { return code >= 300; }

// Storage is made on the first assignment; later ones overwrite the held message in place.
kept_message& kept_message::operator=(const sip_message& message) {
    if (held) *held = message;
    else held.make(message);
    return *this;
}

sip_message& kept_message::edit() {
    if (!held) held.make();
    return *held;
}

// One empty message is shared by all callers, hence const; the reference stays valid for the life
// of the program.
const sip_message& kept_message::unset() {
    static const sip_message empty;
    return empty;
}

// A request is known by its method, a response by a status other than 0.
bool sip_message_is_set(const sip_message& message) {
    return message.is_request ? !message.method.empty() : message.status != 0;
}

// Returns null both for an index without a port and for one that a newer port has taken over. Code
// that keeps an index across a call that may erase the port needs this lookup, not the plain one.
call_port* call_port_find_generation(int index, uint32_t generation) {
    call_port* port = call_port_find(index);
    return port && port->generation == generation ? port : nullptr;
}

// The callback gets the generation as text and the index as a number, not a pointer, since the
// port may be gone when the timer fires. The callbacks turn the text back into a number and look
// the port up with both.
void call_port_arm_timer(call_port& port, port_timer& which, int64_t delay_us, void (*fn)(const str&, int)) {
    name_timers();
    which.edit().start(control_timer_queue, delay_us,
                       callback_argument(fn, str(unsigned(port.generation)), port.index));
}

// Takes a new SIP status and does what the change calls for: a failure hangs up, a provisional
// code sends a provisional response or the first INVITE, and a success answers an incoming leg.
// The port may be erased when this returns, so callers must look it up again before using it.
void call_port::set_state_code(int code, const str& reason) {
    // A final code is not taken back by a late provisional one: after 200, a 180 is ignored while
    // a 486 still goes through. After 486 nothing more is accepted, not even a 200.
    if (state_code > 199 && code <= 199) return;
    if (state_code > 299) return;
    if (port_log_wanted(log_media, 8, domain_id)) {
        if (state_code <= 0) {
            call_port_line(*this, log_media, 8, format_text("State code to %d", {format_arg_int(code)}));
        } else if (state_code != code) {
            call_port_line(*this, log_media, 8,
                     format_text("State code from %d to %d", {format_arg_int(state_code), format_arg_int(code)}));
        }
    }
    int old = state_code;
    // 1200 is stored as 200, with completed_elsewhere set.
    if (code > 1000) {
        code -= 1000;
        completed_elsewhere = true;
    }
    state_code = code;
    state_reason = reason;
    port_media().post_state(*this, offer);
    // Copied now because the replay may erase the port, and its members could then no longer be
    // read for the check.
    int own_index = index;
    uint32_t own_generation = generation;
    if (!admission.get().deferred_requests.empty()) {
        std::vector<sip_message> replay;
        // The list is emptied before the replay, so a request that sets the state again does not
        // run the same requests a second time.
        replay.swap(admission.edit().deferred_requests);
        for (sip_message& request : replay) {
            receive_request(request, true);
            // The replay may have ended and erased the port.
            if (!call_port_find_generation(own_index, own_generation)) return;
        }
    }
    // A repeated code has still updated the reason, told the media side and replayed deferred
    // requests, but it sends nothing.
    if (state_code == old) return;
    if (state_code >= 300) {
        hangup(str("bye"));
        return;
    }
    if (state_code < 200) {
        if (inbound) {
            send_provisional();
        } else if (ring_start.is_zero()) {
            // ring_start also marks that the INVITE was started, so an outgoing leg that moves
            // from 100 to 180 does not send a second one.
            ring_start = usec_time::now();
            ring_state = str("NR");
            send_invite();
        }
        return;
    }
    if (inbound) answer();
}

// The ten-second cleanup is armed before the media is closed, so the port is still released if the
// closing report never comes. Clearing active makes a second call do nothing.
void call_port::end_port(const str& reason) {
    if (!active) return;
    call_port_arm_timer(*this, cleanup_timer, usec_from_seconds(10), call_port_cleanup_hangup);
    port_media().close_media(*this, offer, reason);
    active = false;
}

// The port may be gone on return, so callers make this their last use of it.
void call_port::erase_when_complete() { port_media().release(index); }

// Ends the leg with the SIP message its stage calls for: BYE once connected, a response on an
// incoming leg not yet connected, CANCEL for an outgoing INVITE still pending. Then it ends the
// media. Only the first call does this; hangup_pending makes later ones change the end reason at
// most, so tones, timers and state changes can all call it without sending twice.
void call_port::hangup(const str& reason_word) {
    if (hangup_pending) {
        if (ending.get().end_reason != "forced_cleanup") {
            ending.edit().end_reason = str("forced_cleanup");
            call_port_line(*this, log_media, 5, str("30 seconds callback set for force cleanup"));
        } else {
            call_port_line(*this, log_media, 5,
                     format_text("Port was already in state %s", {format_arg_str(ending.get().end_reason)}));
        }
        return;
    }
    hangup_pending = true;
    call_port_end& end = ending.edit();
    end.end_reason = reason_word;
    bool logged = port_log_wanted(log_media, 8, domain_id);
    // With "AN" already recorded as the disconnecting side, no BYE, response or CANCEL goes out
    // and end_port is not called; the word passed in stays as the end reason.
    if (end.disconnect_side == "AN") {
        if (logged)
            call_port_line(*this, log_media, 8,
                           format_text("Call aready disconnected %s", {format_arg_str(end.disconnect_side)}));
        return;
    }
    end.disconnect_side = str("OR");
    if (logged) call_port_line(*this, log_media, 8, format_text("Send hangup with reason %s", {format_arg_str(reason_word)}));
    if (!connect_time.is_zero()) {
        // The peer's offer still waiting for its answer (passed on to the
        // other leg, which ended) gets its final answer before the BYE.
        if (sip_message_is_set(last_invite_received) || sip_message_is_set(last_request_received) ||
            offer.reoffer.is_made())
            refuse_pending_offer(487, str("Request Terminated"));
        send_bye(remote_party.tag);
        // What was sent replaces the caller's word as end reason, here and in the two branches
        // below: "busy" on a connected leg ends up as "bye". The word itself still goes into the
        // RTCP BYE text.
        end.end_reason = str("bye");
    } else if (inbound) {
        // A leg that set_state_code moved to 486 is answered with 486; one that never got a code
        // is answered with 400.
        send_invite_response(state_code < 1 ? 400 : state_code, state_reason, nullptr);
        end.end_reason = str("reject");
    } else if (invite_pending) {
        send_cancel();
        end.end_reason = str("cancel");
    } else if (!end.no_media_ports) {
        // (A leg whose INVITE never went for want of media ports has nothing to cancel.)
        call_port_line(*this, log_media, 1, str("Could not cancel the call"));
    }
    // A media port not yet made has sent nothing to say BYE to.
    if (offer.media_port_open)
        port_media().post_command(*this, offer, media_command::rtcp_bye,
                                  tlv_encode(int(media_field::bye_reason),
                                             format_text("Disconnect Call: %s", {format_arg_str(reason_word)})));
    offer.sending_media = false;
    offer.local_sdp.set_audio_direction(str("sendrecv"));
    // Comes last because it closes the media port, to which the RTCP BYE above still has to go.
    end_port(end.end_reason);
}

// Runs ten seconds after end_port and stops waiting for whatever is outstanding: the media report,
// the SIP response or the ACK. The flags are cleared before the release so that none of them holds
// the port any longer.
void call_port_cleanup_hangup(const str& generation, int index) {
    call_port* port = call_port_find_generation(index, uint32_t(generation.to_long()));
    if (!port) return;
    // Every INVITE that a peer leaves half done ends here.
    static const log_limit_site report_site{}, response_site{}, ack_site{}, cleanup_site{};
    // Only picks the log text: the plain "Cleanup" line is for a port with none of the three flags
    // set. The release follows either way.
    bool any = false;
    if (port->offer.report_missing) {
        call_port_line_limited(report_site, *port, log_sip, 5, str("Report missing"));
        port->offer.report_missing = false;
        any = true;
    }
    if (port->response_missing) {
        call_port_line_limited(response_site, *port, log_sip, 5, str("SIP response missing"));
        port->response_missing = false;
        any = true;
    }
    if (port->ack_missing) {
        call_port_line_limited(ack_site, *port, log_sip, 5, str("SIP ACK not sent"));
        port->ack_missing = false;
        any = true;
    }
    if (!any) call_port_line_limited(cleanup_site, *port, log_sip, 5, str("Cleanup"));
    port->erase_when_complete();
}

// For an outgoing leg whose INVITE is still pending, this ends in a CANCEL.
void call_port_cancel_timeout(const str& generation, int index) {
    call_port* port = call_port_find_generation(index, uint32_t(generation.to_long()));
    if (port) port->hangup(str("timeout"));
}

void call_port_abs_hangup(const str& generation, int index) {
    call_port* port = call_port_find_generation(index, uint32_t(generation.to_long()));
    if (!port) {
        LOG_AT(log_media, 2, 0, format_text("Maximum call duration: Call %d not found", {format_arg_int(index)}));
        return;
    }
    if (call_port_line_wanted(*port, log_media, 5))
        call_port_line(*port, log_media, 5,
                       format_text("Maximum call duration for %s", {format_arg_str(log_quote(port->call_id))}));
    port->ending.edit().reason = str("Preemption;cause=3;text=\"Maximum Call Duration\"");
    // From a code up to 299 this already hangs up, with "bye" as the word, and may erase the port,
    // hence the fresh lookup below. From a code above 299 it returns without effect, and the
    // hangup below does the work.
    port->set_state_code(580, str("Maximum Call Duration"));
    if (call_port* still = call_port_find_generation(index, uint32_t(generation.to_long())))
        still->hangup(str("duration"));
}

// The seconds run from this call, not from the start of the leg. The profile counter is registered
// on the first use only.
void set_abs_timeout(call_port& port, int seconds) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("set_abs_timeout"));
    profile_scope p(counter);
    call_port_arm_timer(port, port.abs_timer, usec_from_seconds(seconds), call_port_abs_hangup);
}

void call_port::limit_duration(int seconds) {
    // No known maximum leaves the call unlimited, never ends it at once.
    if (seconds > 0) set_abs_timeout(*this, seconds);
}

// The reason is stored before hangup so that it is in place while the leg is being ended.
void call_port::busy_tone() {
    ending.edit().reason = str("Preemption;cause=3;text=\"Busy Tone\"");
    call_port_log(*this, log_media, 5,
                  format_text("Hangup tone detected on call from %s to %s",
                              {format_arg_str(local_party.uri.user), format_arg_str(remote_party.uri.user)}));
    hangup(str("busy"));
    offer.sending_media = false;
}

// Unlike busy_tone this stores no reason text; the word goes only to the log and to hangup.
void call_port::hangup_tone(const str& word) {
    call_port_log(*this, log_media, 5, format_text("Hangup tone because of \"%s\"", {format_arg_str(word)}));
    hangup(word);
    offer.sending_media = false;
}
