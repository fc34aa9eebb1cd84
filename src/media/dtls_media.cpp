/*
 * Links a call leg's media port with the DTLS session kept under the same Call-ID. Arriving
 * datagrams go through dtls_input, which notes their source and passes them to the session's
 * provider. The session answers through call_leg_dtls, which finds the leg again by Call-ID and
 * either sends a packet to the noted address or installs SRTP keys. Keys are installed only after
 * the peer's fingerprint matches the SDP and the profile and key length are accepted.
 */
#include "media/dtls_media.h"
#include "media/media_streaming.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "media/call_port_media.h"
#include "media/call_port_sdp.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "media/port_media_state.h"
#include "net/ip_port.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "sip/sdp.h"

provider<void(const str&, const str&)> dtls_session_input("dtls_session_input", provider_need::optional);
provider<bool(const str&)> dtls_session_fresh("dtls_session_fresh", provider_need::required);
provider<str(const str&)> dtls_session_fingerprint("dtls_session_fingerprint", provider_need::optional);
provider<void(const str&)> dtls_session_clean("dtls_session_clean", provider_need::optional);
provider<void(const str&)> dtls_session_remove("dtls_session_remove", provider_need::optional);

namespace {

// Two 16-byte keys and two 14-byte salts; the offsets in call_leg_dtls rely on this length.
constexpr int keying_material_bytes = 60;

void media_log(const call_port& port, int level, const str& text) {
    if (log_enabled(log_media, level)) port_log(port.index, log_media, level, port.domain_id, text, empty_str);
}

// RFC 5764 4.1.2: only the two profiles with an authentication tag.
str profile_suite(const str& profile) {
    // The profile is a two-byte number, high byte first; an empty result tells the caller to
    // install no keys.
    if (profile.length() != 2 || profile.at(0) != 0) return str();
    if (profile.at(1) == 1) return str("AES_CM_128_HMAC_SHA1_80");
    if (profile.at(1) == 2) return str("AES_CM_128_HMAC_SHA1_32");
    return str();
}

leg_offer port_of_call_id(const str& call_id) {
    auto it = call_port_ids().find(call_id);
    return it == call_port_ids().end() ? leg_offer{} : call_port_leg_offer(it->second);
}

}  // namespace

bool call_port_dtls_fresh(const call_port& port) {
    return dtls_session_fresh(port.call_id);
}

void dtls_input(const call_port& port, call_port_offer& offer, const str& packet, const ip_port& source) {
    // The address follows the latest source while the session is fresh, then stays put. This is
    // asked before the packet is handed on, since that packet may be the session's first record.
    if (offer.security.get().dtls_address.is_unset() || call_port_dtls_fresh(port)) {
        offer.security.edit().dtls_address = source;
        media_log(port, 9, str("DTLS address ") + source.to_text());
    }
    dtls_session_input(port.call_id, packet);
}

str remote_dtls_fingerprint(const call_port& port) {
    str value;
    for (const sdp_media& m : port.offer.remote_sdp.media) {
        if (m.type != "audio") continue;
        value = m.attribute("fingerprint");
        // Only the first audio line counts; the session's attribute is used when that line has
        // none, not when it names another hash.
        break;
    }
    if (value.empty()) value = port.offer.remote_sdp.attribute("fingerprint");
    value = value.trim(str(" \t\r\n"));
    if (!value.word(0, str(" ")).equals_nocase("sha-256")) return str();
    return value.word(1, str(" ")).to_upper();
}

void call_leg_dtls(const str& call_id, const str& action, const str& data, const str& profile, const str& mki,
                   const str& role, const str& peer_fingerprint) {
    leg_offer found = port_of_call_id(call_id);
    if (!found) return;
    const call_port* port = found.leg;
    if (action == "send") {
        const ip_port& dtls_address = port->offer.security.get().dtls_address;
        // Until a datagram has arrived from the peer, packets go to the leg's audio RTP address.
        const ip_port& to = dtls_address.is_unset() ? media_state_of(*port).audio_rtp : dtls_address;
        send_media_packet(*port, data, to);
        return;
    }
    if (action != "keys") return;
    str announced = remote_dtls_fingerprint(*port);
    // An SDP without a SHA-256 fingerprint fails here too, so such a leg gets no keys.
    if (announced.empty() || !peer_fingerprint.equals_nocase(announced)) {
        if (log_enabled(log_media, 3))
            port_log(port->index, log_media, 3, port->domain_id, str("DTLS fingerprint mismatch"),
                     format_text("SDP %s, peer %s", {format_arg_str(announced), format_arg_str(peer_fingerprint)}));
        return;
    }
    media_log(*port, 7, format_text("Set DTLS SRTP key for %s", {format_arg_str(role)}));
    str suite = profile_suite(profile);
    if (suite.empty() || data.length() != keying_material_bytes) {
        // A profile without authentication (or an unknown one) would carry
        // media anyone could forge: no keys, and the leg stays without SRTP.
        media_log(*port, 3, str("DTLS SRTP profile not supported, no keys installed"));
        return;
    }
    // The material holds client key, server key, client salt, server salt, at 0, 16, 32 and 46.
    // Each side's result is its key followed by its salt, 30 bytes.
    str client = data.substr(0, 16) + data.substr(32, 14);
    str server = data.substr(16, 16) + data.substr(46, 14);
    bool is_client = role == "client";
    // The role is this leg's own: as client it sends with the client key and receives with the
    // server's. Any other role text counts as server.
    const str& local = is_client ? client : server;
    const str& remote = is_client ? server : client;
    const media_crypto& audio = port->offer.security.get().remote_audio_crypto;
    // The same keys delivered again leave the installed SRTP state untouched.
    if (local == audio.local_key && remote == audio.remote_key) return;
    call_port_security& security = found.offer->security.edit();
    // Audio and video share one DTLS session here, so both get the same suite, keys and mki.
    for (media_crypto* crypto : {&security.remote_audio_crypto, &security.remote_video_crypto}) {
        crypto->suite = suite;
        crypto->local_key = local;
        crypto->remote_key = remote;
        crypto->mki = mki;
    }
    call_port_set_srtp(*port, security.remote_audio_crypto);
    call_port_set_srtp(*port, security.remote_video_crypto);
}
