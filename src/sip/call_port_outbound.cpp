// Call legs the system places itself: the legs that ring a device, trunk calls,
// click-to-dial and multicast paging. The port is prepared completely (parties,
// headers, trunk, codecs, link to the calling leg) before its INVITE leaves.
#include "config/account_settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_port_interface.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "sip/recording_metadata.h"
#include "sip/trunks.h"
#include "util/random.h"
#include <cstdlib>

namespace {

// An empty text, a sign or a space gives false, so a connected_leg such as "" or "-1" never
// reaches the port lookup.
bool is_decimal(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return false;
    return true;
}

// Ties the new port to the leg it is placed for. Nothing is linked when that leg is not a decimal
// index, has no port, or is the new port itself.
void link_to_connected(call_port& port, const outbound_leg& leg) {
    if (!is_decimal(leg.connected_leg)) return;
    call_port* other = call_port_find(leg.connected_leg.to_int());
    if (!other || other == &port) return;
    port.offer.peer_port = other->index;
    port.offer.linked_ports = {other->index};
    // The link set is written on both ports, but peer_port only on the new one: the other leg may
    // gather several linked ports, and exchange_offer fills its peer_port, if still negative, once
    // one of them answers. can_reinvite and reinvite need exactly one entry in this set.
    other->offer.linked_ports.insert(port.index);
    const sip_message& invite = other->last_invite_received;
    // One hop is taken off what the calling leg's INVITE arrived with, so 70 goes on as 69 and a
    // call that loops runs out of hops. A leg that received no INVITE starts the count at 70.
    port.max_forwards = sip_message_is_set(invite) ? invite.max_forwards - 1 : 70;
    if (!leg.trunk_id.empty() && other->trunk_id == leg.trunk_id && leg.no_in_reply_to != 1)
        port.sent_headers.edit().in_reply_to = other->call_id;
}

// Whether the leg has any of the headers its INVITE alone sends; whether it
// has an identity or extra header, which go with all its requests.
bool sends_headers(const outbound_leg& leg) {
    // A header copied in call_port_create_outbound but not tested here is dropped when it is the
    // only one set. The ring tone parameters need no test, as they are copied only along with a
    // ring tone.
    return !leg.ring_tone.empty() || !leg.diversion.empty() || !leg.x_group.empty() || leg.identity_date != 0 ||
           !leg.identity.empty() || !leg.history_info.empty() || !leg.geolocation.empty() || !leg.spam_score.empty();
}
bool sends_identity(const outbound_leg& leg) {
    return !leg.ppi.empty() || !leg.asserted_identity.empty() || !leg.rpid.empty() || !leg.privacy.empty() ||
           !leg.charging_vector.empty() || !leg.referred_by.empty() || !leg.extra_headers.empty();
}

// Splits "ip:HOST:5004" at the first colon into the kind and "HOST:5004", then at the last colon
// into HOST and 5004, so a host that itself contains colons stays whole. Another kind or an empty
// host starts nothing.
void start_multicast(call_port& port, const outbound_leg& leg) {
    int colon = leg.multicast.find(':');
    if (colon < 0 || leg.multicast.substr(0, colon) != "ip") return;
    str rest = leg.multicast.substr(colon + 1);
    int last = rest.rfind(':');
    if (last <= 0) return;
    port.registration = str(":mcast:");
    port_media().multicast_start(port, port.offer, rest.substr(0, last), rest.substr(last + 1).to_int(), leg.to,
                                 leg.codecs.to_int());
}

}  // namespace

// The index comes back on every path, also when no port was allocated or the port was hung up for
// want of a destination, so a caller cannot take it as proof that the leg is under way.
int call_port_create_outbound(const outbound_leg& leg) {
    str from_tag = str(unsigned(random_int()));
    int index = allocate_call_port(leg.call_id);
    call_port* made = call_port_find(index);
    if (!made) {
        str text = format_text("Cannot allocate Call-ID %s", {format_arg_str(leg.call_id)});
        LOG_AT(log_general, 5, 0, text);
        if (leg.tenant >= 1 && log_enabled_for_domain(log_general, 5, leg.tenant))
            log_message_for_domain(log_general, 5, leg.tenant, text, empty_str);
        return index;
    }
    call_port& port = *made;
    if (call_port_line_wanted(port, log_media, 6))
        call_port_line(port, log_media, 6, format_text("Allocating port for SIP Call-ID %s", {format_arg_str(leg.call_id)}));
    port.limit_duration(leg.max_duration);
    call_port_set_domain(port, leg.tenant);
    port.connection_key = leg.connection_id;
    port.dialog_active = true;
    // The reset stays ahead of the crypto suites, codecs and links, which are all written into
    // port.offer further down.
    port_media().media_reset(port, port.offer);
    port.set_trunk(leg.trunk_id);
    if (!leg.trunk_id.empty()) {
        trunk* t = trunk::find(leg.trunk_id);
        // The remote suites are named before any SDP from the far side has been taken; no key is
        // set here.
        if (t && (t->ice == "true" || t->ice == "ice")) {
            call_port_security& security = port.offer.security.edit();
            security.remote_audio_crypto.suite = str("AES_CM_128_HMAC_SHA1_80");
            security.remote_video_crypto.suite = str("AES_CM_128_HMAC_SHA1_80");
        }
    }
    // A new port's headers read empty: only a leg that sends any makes them.
    if (sends_headers(leg)) {
        call_port_headers& h = port.sent_headers.edit();
        if (!leg.ring_tone.empty()) {
            h.ring_tone = leg.ring_tone;
            h.ring_tone_params = leg.ring_tone_params;
        }
        h.diversion = leg.diversion;
        h.x_group = leg.x_group;
        h.identity_date = leg.identity_date;
        h.identity = leg.identity;
        h.history_info = leg.history_info;
        h.geolocation = leg.geolocation;
        h.spam_score = leg.spam_score;
    }
    if (leg.siprec.present()) port.siprec.edit() = leg.siprec;
    // A multicast leg makes no codec offer: start_multicast reads the same codecs field as a
    // single number instead of a preference list.
    if (leg.multicast.empty())
        port_media().offer_codecs(port, port.offer, codec_preference_text(leg.codecs, leg.second_codecs),
                                  leg.preference_count, leg.codec_rule);
    // Done ahead of the multicast and no-destination returns, so those ports are linked to the
    // calling leg too.
    link_to_connected(port, leg);
    port.credentials = leg.credentials;
    port.follow_redirect = leg.follow_redirect;
    if (leg.webrtc) port.mark_webrtc(str("webrtc"));
    if (!leg.multicast.empty()) {
        start_multicast(port, leg);
        return index;
    }
    std::vector<name_addr> routes;
    name_addr_list_append(routes, leg.destinations);
    // Only a loose-routing proxy (lr) becomes a route of its own, after the destinations; it alone
    // is enough to keep routes from being empty. The angle brackets keep lr a parameter of the URI
    // rather than of the header.
    if (!leg.outbound_proxy.empty() && sip_uri::from_text(leg.outbound_proxy).has_parameter(str("lr")))
        name_addr_list_append(routes, str("<") + leg.outbound_proxy + str(">"));
    if (routes.empty()) {
        // A port without a destination would sit idle until its call forgot it.
        call_port_line(port, log_sip, 5, str("No destination for the outbound leg"));
        port.hangup(str("bye"));
        return index;
    }
    name_addr from = name_addr::from_text(leg.from);
    port.local_party.uri = from.uri;
    port.local_party.display_name = from.display_name;
    port.local_party.tag = from_tag;
    name_addr to = name_addr::from_text(leg.to);
    port.remote_party.uri = to.uri;
    port.remote_party.display_name = to.display_name;
    // The far side chooses its own tag and sends it in its response, so none is known yet.
    port.remote_party.tag.clear();
    if (sends_identity(leg)) {
        call_port_headers& h = port.sent_headers.edit();
        h.ppi = leg.ppi;
        h.asserted_identity = leg.asserted_identity;
        h.rpid = leg.rpid;
        h.privacy = leg.privacy;
        h.charging_vector = leg.charging_vector;
        h.referred_by = leg.referred_by;
        h.extra_headers = leg.extra_headers;
    }
    port.set_target(routes, leg.outbound_proxy, leg.registration);
    port.set_state_code(100, str("Trying"));
    // The port is found again by its index rather than used through the reference, so nothing is
    // sent if it went away during the steps before.
    if (call_port* still = call_port_find(index)) port_media().start_sending(*still, still->offer);
    return index;
}
