// STUN binding requests that arrived on a media port, answered in the control
// thread: a plain binding answer for legs without ICE, the ICE connectivity
// check's response and the triggered check otherwise. Answers leave through
// the media port (command 6), so they come from the port the request reached.
#include "core/format.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/tlv.h"
#include "media/call_port_media.h"
#include "media/media_streaming.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "net/ip_port.h"
#include "net/stun_message.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"

namespace {

// The tie-breaker every binding response of the system carries.
const str ice_controlled_value("90629094");

}  // namespace

// Returns an empty string when there is nothing to answer, which on_stun() takes as the sign to
// send nothing.
str stun_plain_binding_answer(const str& request, const ip_port& source) {
    // A STUN header is 20 bytes, and the transaction id copied into the answer is its last 12,
    // from offset 8.
    if (request.length() <= 19 || stun_message_type(request) != stun_binding_request) return str();
    if (source.adr.length() != 4 && source.adr.length() != 16) return str();
    stun_message answer = stun_message::create(stun_binding_success, request.substr(8, 12), true);
    // The address family is 2 for a 16-byte IPv6 address and 1 for a 4-byte IPv4 one.
    answer.set(stun_mapped_address, stun_address_value(source.adr.length() == 16 ? 2 : 1, source.adr, source.port));
    return answer.to_bytes();
}

// The remote ICE password decides the path: without one the plain answer goes out. With one,
// cookie, fingerprint and integrity must hold before the response and the check are sent.
void on_stun(const call_port& port, const str& packet, const ip_port& source) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("on_stun"));
    profile_scope p(counter);
    if (packet.length() <= 19) return;
    const call_port_security& ice = port.offer.security.get();
    if (ice.remote_ice_pwd.empty()) {
        str answer = stun_plain_binding_answer(packet, source);
        if (answer.empty()) return;
        send_media_packet(port, answer, source);
        call_port_line(port, log_media, 9, str("Received STUN binding request"));
        return;
    }
    stun_message request = stun_message::from_bytes(packet, true);
    if (!stun_has_magic_cookie(packet)) {
        call_port_line(port, log_media, 9, str("STUN binding has wrong cookie"));
        return;
    }
    // A peer's request is keyed with the local password, while its response to our own check is
    // keyed with the remote one, so both are tried.
    bool integrity = (!ice.ice_local_pwd.empty() && request.check_integrity(ice.ice_local_pwd)) ||
                     request.check_integrity(ice.remote_ice_pwd);
    if (!request.check_fingerprint()) {
        call_port_line(port, log_media, 9, str("STUN binding fingerprint failed"));
        return;
    }
    if (!integrity) {
        call_port_line(port, log_media, 9, str("STUN binding integrity check failed"));
        return;
    }
    // Responses to the triggered checks come this far and need no answer.
    if (request.type != stun_binding_request) return;
    stun_message response = stun_message::create(stun_binding_success, request.transaction_id, true);
    response.set(stun_username, request.get(stun_username));
    // The transaction id is needed because it is part of the mask for an IPv6 address.
    response.set(stun_xor_mapped_address, stun_xor_address_value(source.adr, source.port, request.transaction_id));
    response.set(stun_ice_controlled, ice_controlled_value);
    // The response uses the local password, as the request did. The fingerprint follows because it
    // is the last attribute and covers the integrity.
    response.set_integrity_key(ice.ice_local_pwd);
    response.set_fingerprint();
    send_media_packet(port, response.to_bytes(), source);
    // Asked first so that the text is not formatted when nobody wants the line.
    if (call_port_line_wanted(port, log_media, 9))
        call_port_line(port, log_media, 9,
                       format_text("Received ICE/STUN binding request from %s", {format_arg_str(source.to_text())}));
    // The triggered check back to the same address.
    stun_message check = stun_message::create(stun_binding_request, str(), true);
    // The receiver's fragment comes first: remote "abcd" and local "wxyz" give "abcd:wxyz".
    check.set(stun_username, ice.remote_ice_ufrag + str(":") + ice.ice_local_ufrag);
    // A peer that calls itself controlled leaves the nomination to this side, so the check
    // nominates the pair at once.
    if (!request.get(stun_ice_controlled).empty()) check.set(stun_use_candidate, str("use-candidate"));
    // The remote side verifies this request with its own password.
    check.set_integrity_key(ice.remote_ice_pwd);
    check.set_fingerprint();
    send_media_packet(port, check.to_bytes(), source);
}
