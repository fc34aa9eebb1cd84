/*
 * Arms a timer on the leg's offer and starts it again at each sign of life; if it runs out, the
 * SIP side decides whether the leg ends or the wait goes on. The chosen time-out is stored in the
 * offer, so a restart needs no settings.
 */
#include "media/media_hangup_timers.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/call_port_media.h"
#include "sip/call_port_rows.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"

namespace {

constexpr int media_timeout_floor = 10;

int setting_seconds(int index, int fallback) {
    str text = setting_value(index);
    return text.empty() ? fallback : text.to_int();
}

}  // namespace

void call_port_set_media_timeout(const call_port& port, call_port_offer& offer, int seconds) {
    offer.rtp_timeout_seconds = seconds < media_timeout_floor ? media_timeout_floor : seconds;
    call_port_restart_media_timeout(port, offer, false);
}

void call_port_media_established(const call_port& port, call_port_offer& offer) {
    str direction = offer.remote_sdp.audio_direction();
    // SDP without a direction attribute means sendrecv; sendonly, recvonly and inactive get the
    // hold time-out.
    bool both_ways = direction.empty() || direction == "sendrecv";
    call_port_set_media_timeout(port, offer, both_ways ? setting_seconds(setting_timeout_connected, 120)
                                                       : setting_seconds(setting_timeout_hold, 3600));
}

void call_port_restart_media_timeout(const call_port& port, call_port_offer& offer, bool dtls) {
    // Done before the check for zero, so the signalling is told even when no time-out is set.
    if (dtls && (offer.security.get().dtls_peer_known || !offer.security.get().remote_audio_crypto.remote_key.empty()))
        dtlsclean_send(port_events().call_object(port.index));
    // The setter stores at least 10, so zero means that it has set no time-out, and an activity
    // report must not start one.
    if (offer.rtp_timeout_seconds == 0) return;
    // The timer carries the index, not a pointer, since the port may be gone when it fires.
    offer.rtp_hangup.edit().start(control_timer_queue, usec_from_seconds(offer.rtp_timeout_seconds),
                                  callback_argument(call_port_rtp_hangup, port.index));
}

void call_port_rtp_hangup(int index) {
    if (!call_port_leg_offer(index)) {
        LOG_AT(log_media, 2, 0, str("Call for RTP timeout not found"));
        return;
    }
    // What the silence means for the leg is the SIP side's to decide.
    if (call_port_media_silent(index) != media_silence::wait) return;
    // Looked up again because the SIP side's decision may have removed the leg found above.
    if (leg_offer still = call_port_leg_offer(index)) call_port_restart_media_timeout(*still.leg, *still.offer, false);
}

void media_hangup_timers_register() {
    callback_function_register("call_port::rtp_hangup", callback_function_id(call_port_rtp_hangup));
}
