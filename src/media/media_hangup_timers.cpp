#include "media/media_hangup_timers.h"
#include "config/columns/trunks.h"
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
#include "sip/registrations.h"
#include "storage/table.h"

namespace {

constexpr int media_timeout_floor = 10;

int setting_seconds(int index, int fallback) {
    str text = setting_value(index);
    return text.empty() ? fallback : text.to_int();
}

// Legs that receive no RTP by design: multicast paging and recording.
bool media_free_leg(const call_port& port) { return port.registration == ":mcast:" || port.registration == ":rec:"; }

// "Port %d: %s" in the call's log and the system log.
void media_log(const call_port& port, int level, const str& text) {
    port_log(port.index, log_media, level, port.domain_id, text, empty_str);
}

bool teams_trunk(const str& trunk_id) { return trunks::rows.get(trunk_id.to_int(), trunks::teams) == "true"; }

}  // namespace

void call_port_set_media_timeout(const call_port& port, call_port_offer& offer, int seconds) {
    offer.rtp_timeout_seconds = seconds < media_timeout_floor ? media_timeout_floor : seconds;
    call_port_restart_media_timeout(port, offer, false);
}

void call_port_media_established(const call_port& port, call_port_offer& offer) {
    str direction = offer.remote_sdp.audio_direction();
    bool both_ways = direction.empty() || direction == "sendrecv";
    call_port_set_media_timeout(port, offer, both_ways ? setting_seconds(setting_timeout_connected, 120)
                                                       : setting_seconds(setting_timeout_hold, 3600));
}

void call_port_restart_media_timeout(const call_port& port, call_port_offer& offer, bool dtls) {
    if (dtls && (offer.security.get().dtls_peer_known || !offer.security.get().remote_audio_crypto.remote_key.empty()))
        dtlsclean_send(port_events().call_object(port.index));
    if (offer.rtp_timeout_seconds == 0) return;
    offer.rtp_hangup.edit().start(control_timer_queue, usec_from_seconds(offer.rtp_timeout_seconds),
                                  callback_argument(call_port_rtp_hangup, port.index));
}

void call_port_rtp_hangup(int index) {
    const call_port* port = call_port_leg(index);
    if (!port) {
        LOG_AT(log_media, 2, 0, str("Call for RTP timeout not found"));
        return;
    }
    call_port_offer& offer = call_port_offer_of(*port);
    if (media_free_leg(*port)) {
        call_port_restart_media_timeout(*port, offer, false);
        return;
    }
    if (!port->registration.empty()) {
        if (registration_find(port->registration)) {
            media_log(*port, 6, str("No RTP received but registration still active"));
            call_port_restart_media_timeout(*port, offer, false);
            return;
        }
    } else if (!port->trunk_id.empty()) {
        if (teams_trunk(port->trunk_id)) {
            call_port_restart_media_timeout(*port, offer, false);
            return;
        }
        // The trunk's answer to the probe decides; the timer waits for it.
        call_port_probe_trunk(index);
        return;
    }
    media_log(*port, 5, str("Media timeout with lost registration"));
    call_port_media_lost(index, str("Preemption;cause=3;text=\"No Media\""), str("oneway"));
    if (const call_port* still = call_port_leg(index)) call_port_offer_of(*still).sending_media = false;
}

void media_hangup_timers_register() {
    callback_function_register("call_port::rtp_hangup", callback_function_id(call_port_rtp_hangup));
}
