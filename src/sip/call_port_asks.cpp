/*
 * Turns a call leg's index into the leg itself, either to give the caller a read-only view with
 * only the offer open to change, or to run a hang-up, key, silence or closing report on it. The
 * index-based calls look the port up afresh, so an index whose leg has gone yields null, false, an
 * empty result or no action, and silence on it counts as ended. Silence is the one report decided
 * here: registration first, then trunk, then hang-up. The encryption checks work on a message or a
 * connection key instead.
 */
#include "sip/call_port_asks.h"
#include "core/log.h"
#include "core/str.h"
#include "config/columns/trunks.h"
#include "sip/call_ports.h"
#include "sip/registrations.h"
#include "storage/table.h"
#include "sip/message.h"
#include "sip/stream_connections.h"
#include "util/text.h"
#include <vector>

const call_port* call_port_leg(int index) { return call_port_find(index); }

const call_port* call_port_leg_generation(int index, uint32_t generation) {
    return call_port_find_generation(index, generation);
}

// Both pointers lead into the same port, so they hold only while that port exists.
leg_offer call_port_leg_offer(int index) {
    call_port* port = call_port_find(index);
    return port ? leg_offer{port, &port->offer} : leg_offer{};
}

// One Call-ID can map to several indices, so read the whole range of equal keys. The reference is
// to the live table, not a snapshot.
const std::multimap<str, int>& call_port_ids() { return call_port_index; }

bool call_port_detail_log_allowed(int index, usec_time now) {
    call_port* port = call_port_find(index);
    return port && call_port_detail_log_allowed(*port, now);
}

// TLS as transport settles it for a plain SIP message. A WebSocket message must also carry a
// connection key that starts with "tls:" or "ctls:"; with any other key it counts as unencrypted.
bool sip_message_signalling_secure(const sip_message& message) {
    if (message.transport != sip_transport_tls) return false;
    if (!message.websocket) return true;
    return message.connection_key.starts_with("tls:") || message.connection_key.starts_with("ctls:");
}

namespace {

// The connection of a "tls:<id>:..." key, or of a WebSocket's "ttl:<x>:<id>"
// on TLS, while it still exists.
bool connection_secure(const call_port& leg) {
    // For "tls:17:x" the id is 17, for "ttl:5:42" it is 42. "ttl:42" has too few parts, so the id
    // stays empty and the result is false.
    std::vector<str> parts = str_split(leg.connection_key, ':', -1);
    str id;
    if (parts.size() >= 2 && parts[0] == "tls") id = parts[1];
    else if (parts.size() >= 3 && parts[0] == "ttl") id = parts[2];
    return !id.empty() && stream_connection_exists(id.to_int());
}

}  // namespace

bool call_port_signalling_secure(const call_port& leg, leg_signalling which) {
    if (which == leg_signalling::connection) return connection_secure(leg);
    // A kept INVITE outranks any other request; with neither kept the answer is false.
    const sip_message& request = sip_message_is_set(leg.last_invite_received)
                                     ? static_cast<const sip_message&>(leg.last_invite_received)
                                     : static_cast<const sip_message&>(leg.last_request_received);
    return sip_message_is_set(request) && sip_message_signalling_secure(request);
}

void call_port_busy_tone(int index) {
    if (call_port* port = call_port_find(index)) port->busy_tone();
}

void call_port_hangup_tone(int index, const str& word) {
    if (call_port* port = call_port_find(index)) port->hangup_tone(word);
}

void call_port_deliver_dtmf(int index, int code) {
    if (call_port* port = call_port_find(index)) port->deliver_dtmf(code);
}

namespace {

// Text that is not an integer is turned down before the table is read, and only the exact value
// "true" counts.
bool teams_trunk(const str& trunk_id) {
    return trunk_id.is_integer() && trunks::rows.get(trunk_id.to_int(), trunks::teams) == "true";
}

}  // namespace

media_silence call_port_media_silent(int index) {
    call_port* port = call_port_find(index);
    if (!port) return media_silence::ended;
    // Legs that receive no RTP by design: multicast paging and recording.
    if (port->registration == ":mcast:" || port->registration == ":rec:") return media_silence::wait;
    // A leg with a registration never gets to the trunk branch. Once that registration is gone it
    // falls through to the hang-up below, as does a leg with neither registration nor trunk.
    if (!port->registration.empty()) {
        if (registration_find(port->registration)) {
            port_log(index, log_media, 6, port->domain_id, str("No RTP received but registration still active"),
                     empty_str);
            return media_silence::wait;
        }
    } else if (!port->trunk_id.empty()) {
        if (teams_trunk(port->trunk_id)) return media_silence::wait;
        // The trunk's answer to the probe (response handling) decides; the
        // time-out waits for it.
        port->audit_pending = true;
        port->send_info(str(), str());
        return media_silence::probe;
    }
    port_log(index, log_media, 5, port->domain_id, str("Media timeout with lost registration"), empty_str);
    port->ending.edit().reason = str("Preemption;cause=3;text=\"No Media\"");
    port->hangup(str("oneway"));
    // The hang-up may have erased the port, so it is looked up again instead of being reached
    // through the old pointer.
    if (call_port* still = call_port_find(index)) still->offer.sending_media = false;
    return media_silence::ended;
}

void call_port_media_report(int index, const str& returned_text, const str& vq_report) {
    call_port* port = call_port_find(index);
    if (!port) return;
    call_port_end& end = port->ending.edit();
    end.vq_report = vq_report;
    end.returned_text = returned_text;
    // The cleanup timer clears the same flag when no report comes. It is cleared before
    // erase_when_complete, after which the port may be gone.
    port->offer.report_missing = false;
    port->erase_when_complete();
}

void call_port_end_media(int index) {
    // end_port returns at once when this is false, so a later hang-up neither closes the media
    // again nor arms the cleanup timer.
    if (call_port* port = call_port_find(index)) port->active = false;
}
