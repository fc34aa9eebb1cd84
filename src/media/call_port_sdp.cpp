#include "media/call_port_sdp.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "fax/fax_t38.h"
#include "media/call_port_media.h"
#include "media/codec_registry.h"
#include "media/media_event_handlers.h"
#include "media/media_protocol.h"
#include "media/port_media_state.h"
#include "media/sdp_offer_answer.h"
#include "net/ip_port.h"
#include "sip/call_port_interface.h"
#include "sip/call_port_rows.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "sip/message.h"
#include "sip/sdp.h"
#include "sip/trunks.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/text.h"

namespace {

const str trim_set(" \t\r\n");

bool accepted_profile(const str& proto) {
    return proto == "RTP/AVP" || proto == "RTP/SAVP" || proto == "RTP/SAVPF" || proto == "UDP/TLS/RTP/SAVPF";
}

// RFC 5764 8: the keys of such a medium come from its DTLS association, not
// from its SDP.
bool dtls_srtp_profile(const str& proto) { return proto == "UDP/TLS/RTP/SAVP" || proto == "UDP/TLS/RTP/SAVPF"; }

// AES_CM_128_HMAC_SHA1_0 would carry media without authentication: refused.
bool accepted_suite(const str& suite) {
    return suite == "AES_CM_128_HMAC_SHA1_32" || suite == "AES_CM_128_HMAC_SHA1_80";
}

void set_pair(ip_port& rtp, ip_port& rtcp, const str& adr, int port) {
    if (adr.empty() || port == 0) return;
    rtp = ip_port(adr, port);
    // The RTCP port of the last RTP port is not a port.
    rtcp = port < 65535 ? ip_port(adr, port + 1) : ip_port();
}

void take_crypto(media_crypto& crypto, const str& old_key, const str& profile, const str& rest) {
    if (!crypto.remote_key.empty()) return;
    std::vector<str> parts = str_split(rest.trim(trim_set), ' ', -1);
    if (parts.size() < 3 || !accepted_suite(parts[1])) return;
    int colon = parts[2].find(':');
    if (colon < 0 || parts[2].substr(0, colon) != "inline") return;
    std::vector<str> pieces = str_split(parts[2].substr(colon + 1), '|', -1);
    str key = base64_decode(pieces[0]);
    if (key.empty()) return;
    str mki;
    for (size_t i = 1; i < pieces.size(); i++)
        if (str_split(pieces[i], ':', -1).size() == 2) mki = pieces[i];
    int tag = parts[0].to_int();
    crypto.key_unchanged = crypto.suite == parts[1] && crypto.profile == profile && crypto.tag == tag &&
                           key == old_key && crypto.mki == mki;
    crypto.suite = parts[1];
    crypto.profile = profile;
    crypto.tag = tag;
    crypto.remote_key = key;
    crypto.mki = mki;
}

// The two bytes the media port knows a suite by.
str suite_code(const str& suite) {
    if (suite == "AES_CM_128_HMAC_SHA1_32") return str("\0\2", 2);
    if (suite == "AES_CM_128_HMAC_SHA1_0") return str("\0\0", 2);
    return str("\0\1", 2);
}

}  // namespace

// A media without a remote key has its keys cleared, so SRTP a re-INVITE took
// away does not stay on.
void call_port_set_srtp(const call_port& port, media_crypto& crypto) {
    // The peer's key of an offer arrives before the answer makes the own one:
    // half a key pair would only be refused by the media port.
    if (!crypto.remote_key.empty() && crypto.local_key.empty()) return;
    str fields;
    if (!crypto.remote_key.empty()) {
        fields = media_field_item(media_field::send_key, crypto.local_key);
        fields += media_field_item(media_field::receive_key, crypto.remote_key);
        fields += media_field_item(media_field::crypto_suite, suite_code(crypto.suite));
        fields += media_field_item(media_field::mki, crypto.mki);
    }
    if (fields == crypto.sent) return;
    crypto.sent = fields;
    media_command type = crypto.media == "video" ? media_command::video_srtp_keys : media_command::audio_srtp_keys;
    if (fields.empty()) {
        post_to_rtp(port, type, media_field_item(media_field::send_key, str()) +
                                    media_field_item(media_field::receive_key, str()));
        if (call_port_line_wanted(port, log_media, 7))
            call_port_line(port, log_media, 7, format_text("Clear SRTP for %s", {format_arg_str(crypto.media)}));
        return;
    }
    post_to_rtp(port, type, fields);
    if (call_port_line_wanted(port, log_media, 7))
        call_port_line(port, log_media, 7, format_text("Set SRTP %s for %s", {format_arg_str(crypto.suite),
                                                                         format_arg_str(crypto.media)}));
}

str remote_media_fields(const char* kind, const ip_port& rtp, const ip_port& rtcp, const str& direction) {
    str fields = media_field_item(media_field::media_kind, str(kind));
    fields += media_field_item(media_field::remote_rtp_address, rtp.adr);
    fields += media_field_item(media_field::remote_rtp_port, rtp.port);
    if (!rtcp.is_unset()) {
        fields += media_field_item(media_field::remote_rtcp_address, rtcp.adr);
        fields += media_field_item(media_field::remote_rtcp_port, rtcp.port);
    }
    if (!direction.empty()) fields += media_field_item(media_field::direction, direction);
    return fields;
}

void post_remote_media(const call_port& port, const char* kind, const ip_port& rtp, const ip_port& rtcp,
                       const str& direction) {
    if (!port.active) return;
    if (!port.offer.media_port_open) {
        // Most refused calls never open a media port: the addresses wait as values.
        held_port_settings values;
        values.after = port.offer.held_media_commands.length();
        values.given = held_port_settings::remote_media;
        values.media_kind = kind;
        values.remote_rtp = rtp;
        values.remote_rtcp = rtcp;
        values.direction = direction;
        port.offer.held_settings.push_back(values);
        return;
    }
    post_to_rtp(port, media_command::remote_addresses, remote_media_fields(kind, rtp, rtcp, direction));
}

void sdp_match_codecs(const sdp_media& media, payload_type_map& map) {
    for (const str& format : media.formats) {
        if (!format.is_integer()) continue;
        int pt = format.to_int();
        str rtpmap = media.rtpmap(pt);
        int codec = -1;
        if (!rtpmap.empty()) {
            str name = rtpmap.word(1, str(" "));
            codec = codec_register(name);
        } else if (pt < 96) {
            codec = default_payload_codec(pt);
        }
        if (codec < 0) continue;
        map.add(pt, codec);
    }
}

sdp_taken process_sdp(const call_port& port, call_port_offer& offer, const sdp& description,
                      const sip_message& message) {
    int code = message.is_request ? 0 : message.status;
    if (offer.offer_state == 2 && offer.provisional_sdp) {
        if (description == offer.remote_sdp) {
            call_port_line(port, log_sip, 8, str("Ignore double SDP"));
            offer.provisional_sdp = code <= 199;
            return sdp_taken::leg;
        }
        call_port_line(port, log_sip, 8, str("Receive updated SDP answer"));
    } else {
        // The peer's new offer on the established dialog: what it replaces
        // stays at hand should the other leg refuse it when passed on.
        if (offer.offer_state != 3 && message.is_request) offer.keep_session_before_peer_offer(port);
        offer.offer_state = offer.offer_state == 3 ? 2 : 1;
    }
    offer.provisional_sdp = !message.is_request && code <= 199;
    call_port_line(port, log_sip, 6, str(offer.offer_state == 2 ? "Received SDP answer" : "Received SDP offer"));
    if (fax_engine_takes(port, description)) {
        if (offer.offer_state == 2) fax_t38_answer(port, offer, description);
        else if (offer.offer_state == 1) return fax_t38_offer(port, offer, description);
        return sdp_taken::fax;
    }
    take_remote_sdp(port, offer, description, sip_message_signalling_secure(message));
    return sdp_taken::leg;
}

void take_remote_sdp(const call_port& port, call_port_offer& offer, const sdp& description, bool secure) {
    offer.remote_sdp = description;
    port_media_state& m = media_state_of(port);
    m.rtcp_mux_audio = m.rtcp_mux_video = m.bundle = false;
    m.audio_rtp = m.audio_rtcp = ip_port();
    // Unmade, the other media read as unset already.
    if (call_port_other_media* other = offer.other_media.made())
        other->video_rtp = other->video_rtcp = other->image_address = ip_port();
    m.remote_rtcp_xr = str();
    for (const str& line : description.attributes) {
        // At session level it holds for every medium; a media line's own overrides it.
        if (line.starts_with("a=rtcp-xr:")) m.remote_rtcp_xr = line.substr(10).trim(trim_set);
        if (!line.starts_with("a=group:")) continue;
        std::vector<str> parts = str_split(line.substr(8).trim(trim_set), ' ', 3);
        if (parts.size() == 3 && parts[0].to_upper() == "BUNDLE") m.bundle = true;
    }
    str session_adr = sdp_address_bytes(description.connection_address.to_lower());
    // Audio the peer sends and takes only as SRTP: the media port must carry
    // none of it before the keys are in, or the first packets go in clear.
    bool srtp_audio = false;
    for (const sdp_media& media : description.media) {
        bool audio = media.type == "audio", video = media.type == "video", image = media.type == "image";
        if ((audio || video) && !accepted_profile(media.proto)) continue;
        bool dtls = dtls_srtp_profile(media.proto);
        int number = sdp_port_number(media.port);
        ip_port* rtp = audio ? &m.audio_rtp : video ? &offer.other_media.edit().video_rtp : nullptr;
        ip_port* rtcp = audio ? &m.audio_rtcp : video ? &offer.other_media.edit().video_rtcp : nullptr;
        if (rtp) set_pair(*rtp, *rtcp, session_adr, number);
        if (image && !session_adr.empty() && number)
            offer.other_media.edit().image_address = ip_port(session_adr, number);
        // Until a key line comes the medium's crypto may be unmade, and then
        // reads as keyless: there is no key to clear and none to send.
        media_crypto* crypto = nullptr;
        // A DTLS medium's keys stay what its handshake gave: a new SDP of the
        // leg (a browser's re-offer) must not clear them.
        if (call_port_security* security = offer.security.made(); security && !dtls)
            crypto = audio ? &security->remote_audio_crypto : video ? &security->remote_video_crypto : nullptr;
        str old_key;
        if (crypto) {
            old_key = crypto->remote_key;
            crypto->remote_key.clear();
        }
        for (const str& line : media.attributes) {
            if (line.starts_with("a=crypto:")) {
                if ((audio || video) && secure && !dtls) {
                    if (!crypto) {
                        call_port_security& security = offer.security.edit();
                        crypto = audio ? &security.remote_audio_crypto : &security.remote_video_crypto;
                    }
                    take_crypto(*crypto, old_key, media.proto, line.substr(9));
                }
            } else if (line == "a=rtcp-mux") {
                if (audio) m.rtcp_mux_audio = true;
                if (video) m.rtcp_mux_video = true;
            } else if (line.starts_with("a=ptime:")) {
                m.ptime_text = line.substr(8);
                m.ptime = m.ptime_text.to_int();
                if (m.ptime < 1 || m.ptime % 10 != 0) {
                    if (call_port_line_wanted(port, log_sip, 4))
                        call_port_line(port, log_sip, 4, format_text("Cannot process ptime %s", {format_arg_str(m.ptime_text)}));
                    str size = setting_value(setting_packet_size);
                    m.ptime = size.empty() ? 20 : size.to_int();
                    m.ptime_text.clear();
                } else if (call_port_line_wanted(port, log_sip, 7)) {
                    call_port_line(port, log_sip, 7, format_text("Set packet length to %d", {format_arg_int(m.ptime)}));
                }
            } else if (line.starts_with("a=rtcp_xr:") || line.starts_with("a=rtcp-xr:")) {
                // RFC 3611 spells the attribute with a hyphen; the older form stays.
                m.remote_rtcp_xr = line.substr(10).trim(trim_set);
            } else if (line.starts_with("a=rtcp:")) {
                if (!rtcp) continue;
                std::vector<str> parts = str_split(line.substr(7).trim(trim_set).to_upper(), ' ', -1);
                int rtcp_port = sdp_port_number(parts.empty() ? str() : parts[0]);
                // A port the peer gives that is not a port leaves RTCP unset.
                if (rtcp_port == 0) {
                    *rtcp = ip_port();
                    continue;
                }
                str adr = rtcp->adr;
                if (parts.size() >= 4 && parts[1] == "IN" && (parts[2] == "IP4" || parts[2] == "IP6"))
                    adr = sdp_address_bytes(parts[3].to_lower());
                *rtcp = adr.empty() ? ip_port() : ip_port(adr, rtcp_port);
            } else if (line.starts_with("a=ice-ufrag:")) {
                offer.security.edit().remote_ice_ufrag = line.substr(12);
            } else if (line.starts_with("a=ice-pwd:")) {
                offer.security.edit().remote_ice_pwd = line.substr(10);
            } else if (line.starts_with("c=")) {
                if (!rtp) continue;
                str adr = sdp_connection_address(line.substr(2));
                if (adr.empty()) continue;
                if (number) rtp->adr = adr, rtp->port = number;
                else *rtp = ip_port();
                if (rtcp->adr.empty() || rtcp->adr == session_adr) rtcp->adr = adr;
                if (rtcp->port == 0) *rtcp = ip_port();
            }
        }
        if (crypto) call_port_set_srtp(port, *crypto);
        // An SDES key counts where it is answered with one (the secure
        // profiles) or was itself the answer to ours.
        bool sdes = crypto && !crypto->remote_key.empty() &&
                    (media.proto == "RTP/SAVP" || media.proto == "RTP/SAVPF" || !crypto->local_key.empty());
        if (audio && number && (dtls || sdes)) srtp_audio = true;
    }
    // Told before the addresses, so that no packet leaves for them unkeyed.
    if (srtp_audio != m.media_srtp_required) {
        m.media_srtp_required = srtp_audio;
        held_port_settings values;
        values.given = held_port_settings::srtp;
        values.srtp_required = srtp_audio;
        call_port_post_settings(port, offer, values);
    }
    if (offer.offer_state == 2) select_send_codec(port, offer);
    if (m.audio_rtp.adr.length() == 4 && m.audio_rtp.adr == str("\0\0\0\0", 4) && offer.offer_state == 1 &&
        !port.webrtc)
        offer.remote_sdp.set_audio_direction(str("sendonly"));
    if (m.rtcp_mux_audio) m.audio_rtcp = m.audio_rtp;
    if (call_port_other_media* other = offer.other_media.made(); other && m.rtcp_mux_video)
        other->video_rtcp = other->video_rtp;
    if (m.bundle) {
        call_port_other_media& other = offer.other_media.edit();
        other.video_rtp = m.audio_rtp;
        other.video_rtcp = m.audio_rtcp;
    }
    if (!m.audio_rtp.is_unset())
        post_remote_media(port, "audio", m.audio_rtp, m.audio_rtcp, offer.remote_sdp.audio_direction());
    const call_port_other_media& other = offer.other_media.get();
    if (!other.video_rtp.is_unset()) post_remote_media(port, "video", other.video_rtp, other.video_rtcp, str());
    if (!other.image_address.is_unset())
        post_remote_media(port, "image", other.image_address, other.image_address, str());
}

void select_send_codec(const call_port& port, call_port_offer& offer) {
    payload_type_map& c = offer.codecs;
    c.receive_map.clear();
    c.send_map.clear();
    c.send_codec = -1;
    if (offer.remote_sdp.has_media("audio") && offer.local_sdp.has_media("audio")) {
        const sdp_media& remote = offer.remote_sdp.find_media("audio");
        const sdp_media& local = offer.local_sdp.find_media("audio");
        payload_type_map r, l;
        sdp_match_codecs(remote, r);
        if (c.preference.empty()) {
            c.send_map = r.send_map;
        } else {
            for (int codec : c.preference) {
                int pt = r.payload_type_of(codec);
                if (pt >= 0) c.send_map[codec] = pt;
            }
        }
        sdp_match_codecs(local, l);
        c.receive_map = l.receive_map;
        auto sendable = [](int codec) { return is_voice_codec(codec) && codec != codec_internal; };
        if (offer.offer_state == 2) {
            for (const str& f : remote.formats) {
                int codec = r.codec_of(f.to_int());
                if (codec < 0 || !sendable(codec)) continue;
                c.send_codec = codec;
                if (call_port_line_wanted(port, log_media, 7))
                    call_port_line(port, log_media, 7, format_text("Selected send codec %s from remote SDP",
                                                             {format_arg_str(codec_name(codec))}));
                break;
            }
        } else if (offer.offer_state == 4) {
            for (const str& f : local.formats) {
                int codec = l.codec_of(f.to_int());
                if (codec < 0 || !sendable(codec) || r.payload_type_of(codec) < 0) continue;
                c.send_codec = codec;
                if (call_port_line_wanted(port, log_media, 7))
                    call_port_line(port, log_media, 7, format_text("Selected send codec %s from local SDP",
                                                             {format_arg_str(codec_name(codec))}));
                break;
            }
        }
    }
    post_to_rtp(port, media_command::payload_type_map,
                c.to_tlv() + media_field_item(media_field::xr_blocks, rtcp_xr_agreed(port)));
}

// The media engine's own offer and answer make the SDP (one builder).
void build_local_sdp(const call_port& port, call_port_offer& offer) {
    bool answering = offer.offer_state == 1 || offer.offer_state == 4;
    if (!answering) offer.keep_session_before_offer(port);
    reset_local_sdp(offer);
    offer.local_sdp.type = str(answering ? "answer" : "offer");
    if (answering) local_answer(port, offer, offer.remote_sdp);
    else local_offer(port, offer);
    if (port.webrtc) add_bundle_group(offer);
    offer.offer_state = answering ? 4 : 3;
    select_send_codec(port, offer);
}

void make_answer(const call_port& port, call_port_offer& offer, const sdp& peer_offer) {
    reset_local_sdp(offer);
    offer.local_sdp.type = str("answer");
    local_answer(port, offer, peer_offer);
    if (port.webrtc) add_bundle_group(offer);
    call_port_line(port, log_sip, 6, str("Sent SDP answer"));
    offer.offer_state = 4;
    select_send_codec(port, offer);
}

void make_offer(const call_port& port, call_port_offer& offer, const sdp& other) {
    if (other.has_media("audio")) {
        relay_sdp_offer(port, offer, other);
        return;
    }
    offer.keep_session_before_offer(port);
    reset_local_sdp(offer);
    offer.local_sdp.type = str("offer");
    local_offer(port, offer);
    if (port.webrtc) add_bundle_group(offer);
    call_port_line(port, log_sip, 6, str("Sent SDP offer"));
    offer.offer_state = 3;
}

bool peer_offer_refused(const call_port& port, call_port_offer& offer) {
    call_port_reoffer* theirs = offer.reoffer.made();
    if (!theirs || !theirs->remote_kept || offer.offer_state != 1) return false;
    sdp previous = theirs->remote;
    theirs->remote_kept = false;
    offer.offer_state = theirs->remote_state;
    take_remote_sdp(port, offer, previous, call_port_signalling_secure(port, leg_signalling::last_request));
    select_send_codec(port, offer);
    return true;
}

namespace {

// The session kept from before the leg's last offer becomes its offer again;
// false when it is not to go (offered again already, the call not
// connected, or ending).
bool offer_session_again(const call_port& port, call_port_offer& offer) {
    call_port_reoffer& kept = offer.reoffer.edit();
    kept.own_codecs_offered = false;
    if (kept.session_offered_again || !is_success_code(port.state_code) || port.hangup_pending) return false;
    kept.session_offered_again = true;
    static const log_limit_site site{};
    call_port_line_limited(site, port, log_sip, 5, str("The leg's answers left it without audio, offering the session again"));
    // Still the session to come back to should this offer be refused too.
    str version = str_increment_trailing_number(offer.local_sdp.session_version);
    offer.local_sdp = kept.local;
    offer.local_sdp.session_version = version;
    kept.local_kept = true;
    kept.forwarded_from = -1;
    offer.offer_state = 3;
    return true;
}

}  // namespace

offer_verdict offer_refused(const call_port& port, call_port_offer& offer, int code) {
    fax_refusal fax = fax_t38_refused(port, offer, code);
    // The payload types of the session in force go to the media port again:
    // building the refused offer may have changed them.
    select_send_codec(port, offer);
    if (fax == fax_refusal::not_sent) {
        // The fax job ends as failed at once, and with it the call.
        int call_object = port_events().call_object(port.index);
        if (call_object)
            fax_job_progress(call_object, str("finished"), str(), str(), str());
        return offer_verdict::end;
    }
    call_port_reoffer* kept = offer.reoffer.made();
    if (!kept) return offer_verdict::take;
    // Our offer of the leg's own codecs, after an answer that took its audio
    // away, was refused: the session before goes to it again.
    bool own = kept->own_codecs_offered;
    kept->session_offered_again = false;
    return own && offer_session_again(port, offer) ? offer_verdict::offer : offer_verdict::take;
}

void post_port_state(const call_port& port, call_port_offer& offer) {
    held_port_settings values;
    values.given = held_port_settings::dialog_state;
    values.state_code = port.state_code;
    call_port_post_settings(port, offer, values);
    apply_inbound_burst(port);
}

void close_port_media(const call_port& port, call_port_offer& offer, const str& reason) {
    send_media_delete(port, offer, reason);
}

namespace {

str trunk_t38_enabled(const call_port& port) {
    return port.trunk_id.is_integer() ? trunks::rows.get(port.trunk_id.to_int(), trunks::t38_enabled) : str();
}

// The leg's answer to our offer, whose audio was in use, leaves the leg
// silent: it refuses the audio (port 0, RFC 3264 6), leaves it out, or
// names no codec that carries voice (a phone that takes none of the codecs
// passed on keeps the telephone events alone). An answer that takes T.38
// is a switch to fax, not a loss of the audio.
bool answer_without_audio(const call_port& port) {
    if (!port.offer.local_sdp.has_media("audio") || port.offer.local_sdp.find_media("audio").port == "0") return false;
    const sdp& answer = port.offer.remote_sdp;
    for (const sdp_media& media : answer.media)
        if (media.type == "image" && sdp_port_number(media.port) != 0) return false;
    if (!answer.has_media("audio") || sdp_port_number(answer.find_media("audio").port) == 0) return true;
    return port.offer.codecs.send_codec < 0;
}

// The leg's own codecs offered to it, after its answer to an offer left it
// without audio: whichever it picks is coded to and from the other leg's.
// The session kept from before that offer stays the one to come back to,
// and the peer's offer that went on, when one did, waits for this answer.
void offer_own_codecs(const call_port& port, call_port_offer& offer) {
    call_port_reoffer& kept = offer.reoffer.edit();
    sdp before = kept.local;
    int state = kept.local_state, from = kept.forwarded_from;
    build_local_sdp(port, offer);
    kept.local = before;
    kept.local_state = state;
    kept.local_kept = true;
    kept.forwarded_from = from;
    kept.own_codecs_offered = true;
}

}  // namespace

offer_verdict judge_answer(const call_port& port, call_port_offer& offer) {
    call_port_reoffer* kept = offer.reoffer.made();
    if (!kept || !kept->local_kept) return offer_verdict::take;
    bool own = kept->own_codecs_offered, again = kept->session_offered_again;
    kept->own_codecs_offered = kept->session_offered_again = false;
    if (!answer_without_audio(port)) {
        kept->forwarded_from = -1;
        return offer_verdict::take;
    }
    // Where the answer leaves the leg without audio, a peer's offer passed
    // on gets the leg's own codecs offered after it, and should those fail
    // too (or the offer was our own) the session before goes again.
    static const log_limit_site own_site{}, failed_site{};
    if (!own && !again && kept->forwarded_from >= 0) {
        call_port_line_limited(own_site, port, log_sip, 5,
                               str("The answer has no audio codec, offering the leg its own codecs"));
        offer_own_codecs(port, offer);
        return offer_verdict::wait;
    }
    if (again) {
        call_port_line_limited(failed_site, port, log_sip, 4, str("The answer has no audio codec"));
        return offer_verdict::give_up;
    }
    return offer_session_again(port, offer) ? offer_verdict::offer : offer_verdict::give_up;
}

bool trunk_answers_reinvite(const call_port& port, const sdp& offer) {
    trunk* t = port.trunk_id.empty() ? nullptr : trunk::find(port.trunk_id);
    if (!t) return false;
    if (t->reinvite == "true") return true;
    if (t->reinvite == "false") return false;
    if (t->reinvite == "video") return !offer.has_media("video");
    return !(offer.has_media("image") && trunk_t38_enabled(port) != "false");
}

offer_verdict judge_offer_codecs(const call_port& port, call_port_offer& offer) {
    if (offer_answerable(port, offer.remote_sdp)) return offer_verdict::take;
    static const log_limit_site site{};
    call_port_line_limited(site, port, log_sip, 5, str("No codec of the offer, refusing it with 488"));
    peer_offer_refused(port, offer);
    return offer_verdict::refuse;
}

offer_verdict judge_offer(const call_port& port, call_port_offer& offer, bool request) {
    if (request && trunk_answers_reinvite(port, offer.remote_sdp)) {
        if (trunk_t38_enabled(port) == "false" && offer.remote_sdp.has_media("image")) {
            call_port_line(port, log_sip, 5, str("Reject trunk re-invite for T.38"));
            return offer_verdict::fail;
        }
        call_port_line(port, log_sip, 8, str("Answer trunk re-invite"));
        make_answer(port, offer, offer.remote_sdp);
        return offer_verdict::answer;
    }
    if (request && offer.remote_sdp.audio_direction() != "sendrecv") {
        call_port_line(port, log_sip, 8, str("Hold call"));
        make_answer(port, offer, offer.remote_sdp);
        media_state_of(port).trunk_hold = true;
        return offer_verdict::answer;
    }
    if (request && media_state_of(port).trunk_hold) {
        call_port_line(port, log_sip, 8, str("Resume call"));
        make_answer(port, offer, offer.remote_sdp);
        media_state_of(port).trunk_hold = false;
        return offer_verdict::answer;
    }
    call_port_line(port, log_sip, 8, str("Forward offer"));
    return offer_verdict::pass;
}
