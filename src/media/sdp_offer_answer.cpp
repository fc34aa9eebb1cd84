/*
 * Builds the SDP a call leg sends, either from the leg's own codec list or by rewriting what the
 * other leg's peer sent. make_local_sdp chooses by offer_state: 1 is an offer waiting for an
 * answer, 2 on the other leg an answer that came in, 3 and 4 an offer or answer already built
 * here. The chosen builder fills offer.local_sdp one medium at a time, after reset_local_sdp has
 * carried over the session id and moved the version on. Payload numbers the remote uses keep their
 * meaning, and the system's own types are placed around them. Addresses, ports and the audio
 * profile stay as {x-pre-...} placeholders until the SDP is printed. Security lines are added once
 * a medium's port and profile are set, and the BUNDLE group after the last medium.
 */
#include "media/sdp_offer_answer.h"
#include "media/dtls_media.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "media/codec_registry.h"
#include "media/call_port_media.h"
#include "media/call_port_sdp.h"
#include "media/codecs.h"
#include "media/media_protocol.h"
#include "media/port_media_state.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "sip/sdp.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

// A range test: the comfort noise ids must stay contiguous, with the 8000 Hz one first and the
// 48000 Hz one last.
bool is_cn_codec(int codec) { return codec >= codec_cn_8000 && codec <= codec_cn_48000; }

// Any codec not listed counts as 8000. has_voice_codec_at_rate has its own rule for voice codecs,
// so a codec with another clock rate has to be entered in both places.
int codec_rate(int codec) {
    switch (codec) {
    case codec_telephone_event_16000:
    case codec_cn_16000: return 16000;
    case codec_telephone_event_24000:
    case codec_cn_24000: return 24000;
    case codec_telephone_event_48000:
    case codec_cn_48000:
    case codec_opus: return 48000;
    default: return 8000;
    }
}

// The order must match rate_index: choose_audio_codecs marks cn_rates through rate_index and reads
// it back by position in this array.
const int rates[4] = {8000, 16000, 24000, 48000};

// A rate other than the first three lands on index 3, so the result is always within a
// four-element array.
int rate_index(int rate) { return rate == 8000 ? 0 : rate == 16000 ? 1 : rate == 24000 ? 2 : 3; }

int cn_of_rate(int rate) {
    return rate == 8000 ? codec_cn_8000 : rate == 16000 ? codec_cn_16000 : rate == 24000 ? codec_cn_24000 : codec_cn_48000;
}
int event_of_rate(int rate) {
    return rate == 8000    ? codec_telephone_event_8000
           : rate == 16000 ? codec_telephone_event_16000
           : rate == 24000 ? codec_telephone_event_24000
                           : codec_telephone_event_48000;
}

void sip_log(const call_port& port, int level, const str& text) {
    port_log(port.index, log_sip, level, port.domain_id, text, empty_str);
}

// A leg without a trunk is never Teams; the trunk's column has to read exactly "true".
bool teams_trunk(const call_port& port) {
    return !port.trunk_id.empty() && trunks::rows.get(port.trunk_id.to_int(), trunks::teams) == "true";
}

// Lines copied from a peer's SDP must not carry the transport's placeholders:
// the printer would expand them with the system's own values.
str neutralised(const str& line) {
    str out = line;
    for (;;) {
        // The replacement has the same seven characters with one changed, so each round removes
        // one match and the loop ends. "a=x:{x-pre-adrs}" becomes "a=x:{x_pre-adrs}", which the
        // printer no longer recognises.
        int at = out.find(str("{x-pre-"));
        if (at < 0) return out;
        out = out.left(at) + str("{x_pre-") + out.substr(at + 7);
    }
}

// The port's own ptime text goes before the configured packet size, which is used only when the
// setting asks for a ptime every time. The relay functions call this for each type of medium,
// hence the audio test.
void add_ptime(const call_port& port, sdp_media& media) {
    if (media.type != "audio") return;
    const str& ptime = media_state_of(port).ptime_text;
    if (!ptime.empty()) {
        media.attributes.push_back(str("a=ptime:") + ptime);
    } else if (setting_value(setting_always_send_ptime) == "true" && !setting_value(setting_packet_size).empty()) {
        media.attributes.push_back(str("a=ptime:") + setting_value(setting_packet_size));
    }
}

// The payload type numbers a received description uses, its formats and
// rtpmap lines alike.
std::set<int> format_numbers(const sdp_media* media) {
    std::set<int> numbers;
    if (!media) return numbers;
    for (const str& f : media->formats)
        if (f.is_integer()) numbers.insert(f.to_int());
    // The value reads like "101 telephone-event/8000", whose first word is the number. A number
    // that has an rtpmap line but is missing from the formats counts as used too, so it is not
    // handed to another codec.
    for (const str& value : media->attributes_named("rtpmap")) {
        str pt = value.trim(' ').field(0, ' ');
        if (pt.is_integer()) numbers.insert(pt.to_int());
    }
    return numbers;
}

// A dynamic type already in use goes to the first free dynamic number (RFC
// 3551: 96 to 127); static types are fixed. -1 when none is free.
int unused_payload_type(int wanted, const std::set<int>& taken) {
    // A negative `wanted`, a codec without a default type, comes back unchanged, so the callers'
    // test for pt < 0 covers both that and a full range. With 96 and 101 taken, a wanted 101
    // becomes 97; a static 18 stays 18 even when it is taken.
    if (wanted < 96 || !taken.count(wanted)) return wanted;
    for (int pt = 96; pt <= 127; pt++)
        if (!taken.count(pt)) return pt;
    return -1;
}

}  // namespace

// The report blocks switched on for this port, as one space-separated text that rtcp_xr_agreed
// splits again. A browser leg gets none, so no rtcp-xr line is written for it and nothing can be
// agreed.
str rtcp_xr_tokens(const call_port& port) {
    if (port.webrtc) return str();
    const port_media_state& m = media_state_of(port);
    str kinds;
    auto add = [&kinds](bool on, const char* word) {
        if (!on) return;
        if (!kinds.empty()) kinds += ' ';
        kinds += word;
    };
    add(m.rtcp_loss_rle, "pkt-loss-rle");
    add(m.rtcp_dup_rle, "pkt-dup-rle");
    add(m.rtcp_rcpt_times, "pkt-rcpt-times");
    add(m.rtcp_rcvr_rtt, "rcvr-rtt=all");
    add(m.rtcp_stat_summary, "stat-summary=loss,dup,jitt");
    add(m.rtcp_voip_metrics, "voip-metrics");
    return kinds;
}

// Intersects by the name before "=", ignoring case, in the peer's order. With "rcvr-rtt=all
// voip-metrics" of our own and "rcvr-rtt=sender pkt-dup-rle" from the peer, the result is
// "rcvr-rtt=sender".
str rtcp_xr_agreed(const call_port& port) {
    std::vector<str> own = str_split(rtcp_xr_tokens(port), ' ', -1);
    str agreed;
    for (const str& token : str_split(media_state_of(port).remote_rtcp_xr, ' ', -1)) {
        if (token.empty()) continue;
        str name = token.field(0, '=');
        for (const str& mine : own) {
            if (!mine.field(0, '=').equals_nocase(name)) continue;
            if (!agreed.empty()) agreed += ' ';
            // The peer's value: the most it takes of a block.
            agreed += token;
            break;
        }
    }
    return agreed;
}

namespace {

// An image medium is carried over udptl and not RTP, so there are no RTCP reports to announce for
// it.
void add_rtcp_xr(const call_port& port, sdp_media& media) {
    if (media.type == "image") return;
    str kinds = rtcp_xr_tokens(port);
    if (!kinds.empty()) media.attributes.push_back(str("a=rtcp-xr:") + kinds);
}

// SDES keys travel in clear inside the SDP: they go only over a TLS
// connection that still carries the leg's SIP, or to a trunk that forces them
// (ice "savp"). A trunk with any other ice value gets no keys: its ICE lines
// come with ICE on media ports, and an unknown trunk is not trusted with them.
// A phone's offers go without them once it refused them, and every phone's
// while the setting offer_sdes is "false"; a trunk's own "savp" stays.
bool sdes_allowed(const call_port& port) {
    // The trunk decides alone and first: neither an earlier refusal, nor the setting, nor the
    // state of the signalling connection is looked at after this line.
    if (!port.trunk_id.empty()) return trunks::rows.get(port.trunk_id.to_int(), trunks::ice) == "savp";
    if (port.offer.sdes_refused || setting_value(setting_offer_sdes) == "false") return false;
    if (call_port_signalling_secure(port, leg_signalling::connection)) return true;
    sip_log(port, 9, str("Don't use SRTP for socket ") + port.connection_key);
    return false;
}

// The crypto of the medium as it reads; nullptr for a medium without one.
const media_crypto* crypto_of(const call_port& port, const sdp_media& media) {
    const call_port_security& security = port.offer.security.get();
    if (media.type == "audio") return &security.remote_audio_crypto;
    if (media.type == "video") return &security.remote_video_crypto;
    return nullptr;
}

// The same to change, for an audio or video medium: only a key makes the group.
media_crypto& crypto_to_change(call_port_offer& offer, const sdp_media& media) {
    call_port_security& security = offer.security.edit();
    return media.type == "video" ? security.remote_video_crypto : security.remote_audio_crypto;
}

// A fresh master key and salt from the system's random source; empty when it
// gives none, so no guessable key is ever sent.
str new_srtp_key() {
    // 16 bytes of key and 14 of salt, the sizes the AES_CM_128 suites take. The 30 bytes encode to
    // 40 base64 characters without padding.
    unsigned char key[30];
    if (!os_random_fill(key, sizeof key)) return str();
    return str(reinterpret_cast<const char*>(key), int(sizeof key));
}

// The key is passed in raw and encoded here. The text after the bar is the key's lifetime in
// packets.
void add_crypto_line(sdp_media& media, int tag, const str& suite, const str& key) {
    media.attributes.push_back(format_text("a=crypto:%d %s inline:%s|2^31",
                                           {format_arg_int(tag), format_arg_str(suite),
                                            format_arg_str(base64_encode(key, -1))}));
}

// Characters of 0-9 and a-z straight from the operating system's random
// source (an ICE password guards the media port's checks); empty when it gives
// none.
str secure_base36(int n) {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    str out;
    unsigned char b[64];
    // Each draw gives 64 bytes, of which those from 252 up are thrown away, so a draw may fall
    // short and the loop fetches more. Within 0 to 251 each character has exactly seven byte
    // values: 0, 36, 72, 108, 144, 180 and 216 all give '0'.
    while (out.length() < n) {
        if (!os_random_fill(b, sizeof b)) return str();
        // 252 = 7 x 36: bytes above it would favour the first letters.
        for (unsigned char c : b)
            if (c < 252 && out.length() < n) out += alphabet[c % 36];
    }
    return out;
}

// A browser leg: ICE credentials, the DTLS role and the fingerprint of the
// call's DTLS session (RFC 5763, 8842), and one host candidate, since the
// system only answers checks: a browser that learns candidates from the SDP
// alone would have nothing to check. Without the session: no lines at all.
void add_webrtc_security(const call_port& port, call_port_offer& offer, sdp_media& media, bool answer) {
    str fingerprint = dtls_session_fingerprint(port.call_id);
    if (fingerprint.empty()) return;
    const call_port_security& current = offer.security.get();
    // The credentials are made once and then repeated in the leg's later offers and answers: a
    // changed ufrag or password tells the browser to restart ICE.
    if (current.ice_local_ufrag.empty() || current.ice_local_pwd.empty()) {
        str ufrag = secure_base36(4), pwd = secure_base36(24);
        // Both are tested before either is stored, so a failure leaves no half pair behind and the
        // medium goes out without any security lines.
        if (ufrag.empty() || pwd.empty()) {
            sip_log(port, 3, str("No random bytes for ICE credentials"));
            return;
        }
        call_port_security& security = offer.security.edit();
        security.ice_local_ufrag = ufrag;
        security.ice_local_pwd = pwd;
    }
    // Fetched again because `current` was taken before the edit; the lines below must carry the
    // credentials just stored.
    const call_port_security& security = offer.security.get();
    // In an answer the system takes the passive role, so the browser starts the DTLS handshake; in
    // an offer it leaves the choice of role to the browser.
    media.attributes.push_back(str(answer ? "a=setup:passive" : "a=setup:actpass"));
    media.attributes.push_back(str("a=ice-ufrag:") + security.ice_local_ufrag);
    media.attributes.push_back(str("a=ice-pwd:") + security.ice_local_pwd);
    media.attributes.push_back(str("a=ice-options:trickle"));
    media.attributes.push_back(str("a=fingerprint:sha-256 ") + fingerprint);
    // The candidate has to name the port of its own medium: a relayed video medium already holds
    // {x-pre-vlport}, which is copied. Hence the port must be set before this function runs;
    // anything that is not a placeholder falls back to the audio port.
    str port_text = media.port.starts_with("{x-pre-") ? media.port : str("{x-pre-lport}");
    media.attributes.push_back(str("a=candidate:1 1 udp 2130706431 {x-pre-adrs} ") + port_text + str(" typ host"));
}

// `answer` matters only to the browser branch, where it picks the DTLS role. The rest writes an
// SDES offer with a new key each time; SDES answers are made in add_answer_security.
void add_offer_security(const call_port& port, call_port_offer& offer, sdp_media& media, bool answer) {
    if (port.webrtc) {
        add_webrtc_security(port, offer, media, answer);
        return;
    }
    // The medium is tested first, so an image medium does not cause the log line that sdes_allowed
    // writes when it refuses.
    if (!crypto_of(port, media) || !sdes_allowed(port)) return;
    str suite = setting_value(setting_sdp_taglen) == "32" ? str("AES_CM_128_HMAC_SHA1_32")
                                                          : str("AES_CM_128_HMAC_SHA1_80");
    str key = new_srtp_key();
    if (key.empty()) {
        sip_log(port, 3, str("No random bytes for an SRTP key"));
        return;
    }
    media_crypto& crypto = crypto_to_change(offer, media);
    crypto.local_key = key;
    // Clearing this stops add_answer_security from reusing the key of an offer: it demands a
    // non-empty remote key, which can then not equal the empty answered_key, so the next answer
    // draws a new one.
    crypto.answered_key = str();
    add_crypto_line(media, 1, suite, key);
}

// Only a key the offer's media took (a usable suite, over encrypted
// signalling) is answered: a key line the port has no receive key for would
// leave the medium silent.
void add_answer_security(const call_port& port, call_port_offer& offer, sdp_media& media, const sdp_media& offered) {
    // Browser legs are keyed by DTLS, so no crypto line is looked at for them.
    if (port.webrtc) {
        add_offer_security(port, offer, media, true);
        return;
    }
    const media_crypto* taken = crypto_of(port, media);
    if (!taken || taken->remote_key.empty()) return;
    // A key line in the answer belongs to a secure profile. When the medium was offered under
    // another one, the answer carries none, even if a remote key is stored.
    if (offered.proto != "RTP/SAVP" && offered.proto != "RTP/SAVPF") return;
    media_crypto& crypto = crypto_to_change(offer, media);
    // A phone takes the key of the first answer it sees (a 183 with SDP) and
    // keeps it: a new key in the 200 would leave it unable to decrypt.
    if (!crypto.local_key.empty() && crypto.answered_key == crypto.remote_key) {
        sip_log(port, 7, str("Keep SRTP send key"));
    } else {
        str key = new_srtp_key();
        if (key.empty()) {
            sip_log(port, 3, str("No random bytes for an SRTP key"));
            return;
        }
        crypto.local_key = key;
        crypto.answered_key = crypto.remote_key;
    }
    // Tag and suite are those taken from the offer, since an answer has to name the line it
    // accepted.
    add_crypto_line(media, crypto.tag, crypto.suite, crypto.local_key);
    // By now the local and the remote key are both settled. add_offer_security has no such call,
    // because the peer's key comes only with its answer.
    call_port_set_srtp(port, crypto);
}

// Port 0 refuses a medium while its line stays, as an answer needs one line per offered medium in
// the same order. The offered formats are repeated because a media line cannot be without any.
// What `r` already holds, such as its mid, is kept. It is added to the SDP here, so callers must
// not push it again.
void reject_media(call_port_offer& offer, sdp_media& r, const sdp_media& o) {
    r.type = o.type;
    r.proto = o.proto;
    r.port = str("0");
    r.formats = o.formats;
    offer.local_sdp.media.push_back(r);
}

// True means refuse. The medium is noted in `used` even when its profile is then refused, so a
// second "audio 4000" is turned down whatever became of the first.
bool reject_duplicate_or_profile(const call_port& port, std::set<str>& used, const sdp_media& o) {
    str key = o.type + str(" ") + o.port;
    if (used.count(key)) return true;
    used.insert(key);
    return !call_port_carries_profile(port, o);
}

// Mirrors the offer: a side that only receives is answered by one that only sends. A missing
// direction counts as sendrecv, the default in SDP.
str answer_direction(const sdp_media& o) {
    if (o.direction == "a=recvonly") return str("a=sendonly");
    if (o.direction == "a=sendonly") return str("a=recvonly");
    if (o.direction == "a=inactive") return str("a=inactive");
    return str("a=sendrecv");
}

// Lines that describe the peer's own transport, keys and stream ids, which hold only between it
// and the system. Copied to the other leg they would contradict what this leg writes for itself.
// The prefixes end in a colon, so "a=rtcp:" does not catch "a=rtcp-mux", which is compared whole.
bool dropped_line(const str& line) {
    static const char* const prefixes[] = {"a=mid:",     "a=msid:",  "a=rtcp:",   "a=ssrc:",       "a=nortpproxy:",
                                           "a=setup:",   "a=crypto:", "a=extmap:", "a=rtcp-fb:",   "a=ice-pwd:",
                                           "a=ice-ufrag:", "a=candidate:", "a=ice-options:", "a=fingerprint:"};
    if (line == "a=rtcp-mux") return true;
    for (const char* p : prefixes)
        if (line.starts_with(p)) return true;
    return false;
}

// The caller has already checked that the line starts with `prefix`: "a=fmtp:101 0-15" gives
// "101".
str first_word(const str& line, const char* prefix) { return line.substr(int(strlen(prefix))).field(0, ' '); }

}  // namespace

// Must run after the last medium is in place, since it reads them all. Refused media (port 0) stay
// out of the group. A medium without a mid goes in under its position among those kept, so two of
// them give "a=group:BUNDLE 0 1".
void add_bundle_group(call_port_offer& offer) {
    str ids;
    int n = 0;
    for (const sdp_media& m : offer.local_sdp.media) {
        if (m.port == "0") continue;
        str mid = m.attribute("mid");
        if (!ids.empty()) ids += ' ';
        ids += mid.empty() ? str(n) : mid;
        n++;
    }
    offer.local_sdp.attributes.push_back(str("a=group:BUNDLE ") + ids);
}

// An offer of the system's own: one audio medium with the leg's codecs in their order of
// preference. Video and image are offered only through relay_sdp_offer.
void local_offer(const call_port& port, call_port_offer& offer) {
    sdp_media m;
    m.type = str("audio");
    m.port = str("{x-pre-lport}");
    m.proto = str("{x-pre-avp}");
    if (port.webrtc) m.attributes.push_back(str("a=mid:0"));
    // The remote's numbers stay its codecs' for the whole session: a codec it
    // has given none takes its default type only while no other codec holds it.
    std::set<int> taken = format_numbers(offer.remote_sdp.has_media("audio") ? &offer.remote_sdp.find_media("audio")
                                                                             : nullptr);
    std::vector<std::pair<int, int>> used;
    auto listed = [&used](int c) {
        return std::any_of(used.begin(), used.end(), [c](const auto& e) { return e.first == c; });
    };
    std::map<int, int> remote_types;
    for (int c : offer.codecs.preference) {
        int pt = offer.codecs.payload_type_of(c);
        if (pt >= 0 && !remote_types.count(c)) remote_types[c] = pt;
    }
    // All the remote's numbers are reserved before the first default is given out. Otherwise a
    // codec early in the list could take, say, 101 as its default while a later one already has
    // 101 from the remote.
    for (const auto& [c, pt] : remote_types) taken.insert(pt);
    for (int c : offer.codecs.preference) {
        // A codec named twice in the list gets one set of lines.
        if (listed(c)) continue;
        auto remote = remote_types.find(c);
        int pt = remote != remote_types.end() ? remote->second : unused_payload_type(default_payload_type(c), taken);
        if (pt < 0) continue;   // the linear formats have no default type
        taken.insert(pt);
        add_codec_lines(m, c, pt);
        used.emplace_back(c, pt);
    }
    // A Teams trunk is offered comfort noise at every rate that has a voice codec, even when the
    // leg's list leaves it out. With G.729 and opus listed that means 8000 and 48000 Hz; one that
    // is in the list was handled by the loop above.
    if (teams_trunk(port))
        for (int rate : rates) {
            int cn = cn_of_rate(rate);
            if (std::find(offer.codecs.preference.begin(), offer.codecs.preference.end(), cn) !=
                offer.codecs.preference.end())
                continue;
            if (!has_voice_codec_at_rate(used, rate)) continue;
            int pt = unused_payload_type(default_payload_type(cn), taken);
            if (pt < 0) continue;
            taken.insert(pt);
            add_codec_lines(m, cn, pt);
        }
    m.attributes.push_back(str("a=rtcp-mux"));
    m.direction = str("a=sendrecv");
    add_ptime(port, m);
    add_rtcp_xr(port, m);
    add_offer_security(port, offer, m, false);
    offer.local_sdp.media.push_back(m);
}

// Writes exactly one medium for each one offered, in the same order: every branch pushes once,
// refused media included. Call reset_local_sdp first, since media are only appended here.
void local_answer(const call_port& port, call_port_offer& offer, const sdp& peer_offer) {
    offer.local_sdp.session_id = peer_offer.session_id;
    offer.local_sdp.session_version = peer_offer.session_version;
    std::set<str> used;
    for (const sdp_media& o : peer_offer.media) {
        sdp_media r;
        r.type = o.type;
        r.proto = o.proto;
        str mid = o.attribute("mid");
        // Added before the medium is judged, so that a refused one still carries the mid it was
        // offered with.
        if (o.has_attribute("mid")) r.attributes.push_back(str("a=mid:") + mid);
        if (reject_duplicate_or_profile(port, used, o)) {
            reject_media(offer, r, o);
            continue;
        }
        if (o.type == "audio") {
            r.port = str("{x-pre-lport}");
            // A browser leg's profile follows its lines: without the call's
            // DTLS session there are none, and a SAVPF answer without keys
            // would leave the call silent.
            if (port.webrtc) r.proto = str("{x-pre-avp}");
            for (const auto& [c, pt] : choose_audio_codecs(o, offer.codecs.preference)) add_codec_lines(r, c, pt);
            if (o.has_attribute("rtcp-mux")) r.attributes.push_back(str("a=rtcp-mux"));
            r.direction = answer_direction(o);
            add_ptime(port, r);
            add_rtcp_xr(port, r);
            add_answer_security(port, offer, r, o);
            offer.local_sdp.media.push_back(r);
        } else if (o.type == "video") {
            // Video passes only from leg to leg, in relay_sdp_answer; an answer the system makes
            // itself refuses it.
            reject_media(offer, r, o);
        } else if (o.type == "image") {
            r.port = str("{x-pre-tport}");
            r.formats = o.formats;
            offer.local_sdp.media.push_back(r);
        } else {
            // A medium the system does not carry is refused like video.
            reject_media(offer, r, o);
        }
    }
}


// Clears the map, then fills it from two sources: static numbers from the formats, dynamic ones
// from the rtpmap lines. Codecs the registry does not know are left out, so a codec missing from
// the map was either not offered or not understood.
void read_remote_payload_types(const sdp_media& media, payload_type_map& map) {
    map.receive_map.clear();
    map.send_map.clear();
    for (const str& f : media.formats) {
        if (!f.is_integer()) continue;
        int pt = f.to_int();
        // A number from 96 up means nothing without its rtpmap line, so it waits for the second
        // loop. That loop in turn ignores lines for static numbers, whose meaning is fixed.
        if (pt >= 96) continue;
        int codec = default_payload_codec(pt);
        if (codec > 0) map.add(pt, codec);
    }
    for (const str& value : media.attributes_named("rtpmap")) {
        // "111 opus/48000/2" splits into "111" and "opus/48000/2", from which the name is "opus"
        // and the rate "48000".
        std::vector<str> words = str_split(value.trim(' '), ' ', -1);
        if (words.size() != 2 || !words[0].is_integer() || words[0].to_int() < 96) continue;
        int pt = words[0].to_int();
        str name = words[1].field(0, '/');
        str rate = words[1].field(1, '/');
        int codec = -1;
        if (name == "telephone-event") {
            // The events of each rate are a codec id of their own, because they share the clock of
            // the voice codec they go with. A rate without an id is skipped.
            if (rate == "8000") codec = codec_telephone_event_8000;
            else if (rate == "16000") codec = codec_telephone_event_16000;
            else if (rate == "24000") codec = codec_telephone_event_24000;
            else if (rate == "48000") codec = codec_telephone_event_48000;
            else continue;
        } else {
            // codec_from_name is given no rate, so it could not tell the comfort noise entries
            // apart. Only a static number can therefore bring comfort noise into the map.
            if (name.to_lower() == "cn") continue;
            codec = codec_from_name(name.to_lower());
            if (codec <= 0) continue;
        }
        map.add(pt, codec);
    }
}

// Adds to `map` without clearing it, unlike read_remote_payload_types, and lets only voice codecs
// through, so events or comfort noise alone leave it empty.
void match_codable_codecs(const sdp_media& media, payload_type_map& map) {
    payload_type_map named;
    sdp_match_codecs(media, named);
    for (const auto& [pt, codec] : named.receive_map)
        if (is_offered_voice_codec(codec)) map.add(pt, codec);
}

bool has_voice_codec_at_rate(const std::vector<std::pair<int, int>>& list, int rate) {
    for (const auto& [c, pt] : list) {
        (void)pt;
        if (is_cn_codec(c) || is_telephone_event_codec(c)) continue;
        // Goes by the RTP clock: opus runs at 48000 and every other voice codec counts as 8000, so
        // 16000 and 24000 never match here.
        if ((c == codec_opus ? 48000 : 8000) == rate) return true;
    }
    return false;
}

// The result is pairs of codec and payload type: voice in the order of `codecs`, then events, then
// comfort noise. Our list sets the order and the remote the numbers. An empty result means that
// not even a codec of our own could be given a number.
std::vector<std::pair<int, int>> choose_audio_codecs(const sdp_media& media, const std::vector<int>& codecs) {
    payload_type_map remote;
    read_remote_payload_types(media, remote);
    // The remote's numbers are kept; a type of ours never takes one it uses.
    std::set<int> numbers = format_numbers(&media);
    std::vector<std::pair<int, int>> list;
    // Until the events and comfort noise are added, the list holds exactly the
    // codecs taken; those added later are no voice codecs, so the list itself
    // tells the rates that have one.
    auto taken = [&list](int c) {
        return std::any_of(list.begin(), list.end(), [c](const auto& e) { return e.first == c; });
    };
    bool cn_rates[4] = {};
    for (int c : codecs) {
        if (taken(c) || is_telephone_event_codec(c)) continue;
        int pt = remote.payload_type_of(c);
        if (pt < 0) continue;
        if (is_cn_codec(c)) {
            // Comfort noise is only noted here and not put in the list. If it were, a remote
            // sharing nothing but comfort noise would look like one with a common codec and the
            // fallback below would not run.
            cn_rates[rate_index(codec_rate(c))] = true;
            continue;
        }
        list.emplace_back(c, pt);
    }
    // No common voice codec: our whole list is taken, under numbers the remote does not use for
    // something else. In a relayed offer this lets the leg be offered its own codecs, with the
    // media engine converting between the two sides.
    if (list.empty()) {
        for (int c : codecs) {
            if (taken(c) || is_telephone_event_codec(c)) continue;
            if (is_cn_codec(c)) {
                // Every rate is switched on because the list does not say which will be needed;
                // the last loop keeps only those with a voice codec.
                for (bool& on : cn_rates) on = true;
                continue;
            }
            int pt = unused_payload_type(default_payload_type(c), numbers);
            if (pt < 0) continue;
            numbers.insert(pt);
            list.emplace_back(c, pt);
        }
    }
    // Events and comfort noise only accompany voice, so without a voice codec nothing is added.
    if (list.empty()) return list;
    for (int rate : rates) {
        int te = event_of_rate(rate);
        int pt = remote.payload_type_of(te);
        // Events are taken only under the number the remote gave them, also after the fallback. A
        // remote with telephone-event/8000 as 101 and an 8000 Hz voice codec in the list yields
        // the 8000 Hz events with 101.
        if (pt >= 0 && has_voice_codec_at_rate(list, rate)) list.emplace_back(te, pt);
    }
    for (int i = 0; i < 4; i++) {
        if (!cn_rates[i] || !has_voice_codec_at_rate(list, rates[i])) continue;
        // A static default is kept even though the remote may list the same number, as it then
        // means the same codec; a dynamic one moves to a free number.
        int pt = unused_payload_type(default_payload_type(cn_of_rate(rates[i])), numbers);
        if (pt < 0) continue;
        numbers.insert(pt);
        list.emplace_back(cn_of_rate(rates[i]), pt);
    }
    return list;
}

// With `skip_format` only the attribute lines are written: relay_sdp_offer has already put the
// numbers into the formats, and a second entry would list the type twice.
void add_codec_lines(sdp_media& media, int codec, int payload_type, bool skip_format) {
    str pt(payload_type);
    if (is_telephone_event_codec(codec)) {
        media.attributes.push_back(str("a=rtpmap:") + pt + str(" ") + codec_name(codec));
        // Events 0 to 15 are the digits, star, hash and A to D.
        media.attributes.push_back(str("a=fmtp:") + pt + str(" 0-15"));
    } else if (codec == codec_g729) {
        media.attributes.push_back(str("a=rtpmap:") + pt + str(" G729/8000"));
        // Tells the peer not to send the silence frames of G.729 Annex B.
        media.attributes.push_back(str("a=fmtp:") + pt + str(" annexb=no"));
    } else if (codec == codec_opus) {
        // The opus rtpmap reads 48000/2 whatever is really sent; mono and the 16000 Hz limit are
        // stated in the fmtp line.
        media.attributes.push_back(str("a=rtpmap:") + pt + str(" opus/48000/2"));
        media.attributes.push_back(str("a=fmtp:") + pt +
                                   str(" maxplaybackrate=16000;sprop-maxcapturerate=16000;maxaveragebitrate=64000;"
                                       "stereo=0;sprop-stereo=0;usedtx=0"));
    } else {
        media.attributes.push_back(str("a=rtpmap:") + pt + str(" ") + codec_name(codec));
    }
    if (!skip_format) media.formats.push_back(pt);
}

// Empties the local SDP but keeps the session's identity, since a peer recognises a changed
// description by the same id with a higher version. The first SDP takes the id as its version: id
// "700" gives version "700", the next one "701".
void reset_local_sdp(call_port_offer& offer) {
    str id = offer.local_sdp.session_id;
    str version = offer.local_sdp.session_version;
    offer.local_sdp.reset();
    offer.local_sdp.session_id = id;
    if (version.empty()) {
        offer.local_sdp.session_version = id;
    } else {
        // A version that ends in no digit gets one: a 1 appended.
        int last = version.at(version.length() - 1);
        offer.local_sdp.session_version =
            last >= '0' && last <= '9' ? str_increment_trailing_number(version) : version + str("1");
    }
    offer.local_sdp.origin_user = str("-");
    offer.local_sdp.origin_address = str("{x-pre-adrs}");
    offer.local_sdp.connection_address = str("{x-pre-adrs}");
    offer.local_sdp.session_name = str("-");
    offer.local_sdp.timing = str("0 0");
}

namespace {

// Whether the peer's answer has a voice codec that the offer on this leg
// named and this leg's list holds: an answer passed on must stay within the
// offer (RFC 3264 6). A leg's own list may leave the peer's choice out, and
// the relayed offer then carried that list instead of the offer's codecs.
bool relayable_answer(const call_port& port, const sdp& peer_answer) {
    // With no audio on one of the sides there are no codecs to compare, and the answer may be
    // relayed as it is.
    if (!peer_answer.has_media("audio") || !port.offer.remote_sdp.has_media("audio")) return true;
    payload_type_map answered, offered;
    read_remote_payload_types(peer_answer.find_media("audio"), answered);
    read_remote_payload_types(port.offer.remote_sdp.find_media("audio"), offered);
    for (int c : port.offer.codecs.preference) {
        if (is_cn_codec(c) || is_telephone_event_codec(c)) continue;
        // Three conditions at once: in this leg's list, in the peer's answer and in the offer this
        // leg received. The payload numbers may differ between the two SDPs; only the codec is
        // compared.
        if (answered.payload_type_of(c) >= 0 && offered.payload_type_of(c) >= 0) return true;
    }
    return false;
}

}  // namespace

// The first audio medium with a non-zero port decides alone. An offer without one, such as image
// only, counts as answerable.
bool offer_answerable(const call_port& port, const sdp& offer) {
    for (const sdp_media& media : offer.media) {
        if (media.type != "audio" || sdp_port_number(media.port) == 0) continue;
        payload_type_map offered;
        if (port.offer.codecs.preference.empty()) {
            // No list of the port's own: any codec the media engine codes.
            match_codable_codecs(media, offered);
            return !offered.receive_map.empty();
        }
        read_remote_payload_types(media, offered);
        for (int c : port.offer.codecs.preference)
            if (!is_cn_codec(c) && !is_telephone_event_codec(c) && offered.payload_type_of(c) >= 0) return true;
        return false;
    }
    return true;
}

// The functions below read port.offer and write `offer`, so the two agree only when the caller
// passes the port's own offer.
void make_local_sdp(const call_port& port, call_port_offer& offer) {
    // An SDP already built stands, so a repeated call makes no new keys and does not raise the
    // version.
    if (offer.offer_state == 3 || offer.offer_state == 4) return;
    const call_port* peer_leg = call_port_leg(offer.peer_port);
    if (peer_leg && offer.peer_port != port.index) {
        const call_port& peer = *peer_leg;
        str direction = offer.remote_sdp.audio_direction();
        // The other leg's SDP is relayed only while this leg's remote audio is sendrecv. A remote
        // that puts the call on hold is served from the leg's own codecs instead.
        if (direction == "sendrecv" && !peer.offer.remote_sdp.is_empty()) {
            // This leg's remote waits for an answer and the other leg's has given one, so that
            // answer is passed through, provided it stays within the offer.
            if (peer.offer.offer_state == 2 && offer.offer_state == 1) {
                if (relayable_answer(port, peer.offer.remote_sdp)) {
                    relay_sdp_answer(port, offer, peer.offer.remote_sdp);
                    return;
                }
                // The media engine carries the call between the two codecs.
                sip_log(port, 6, str("The other leg's answer has no codec of the offer, answering with our codecs"));
            } else if (peer.offer.offer_state == 1) {
                relay_sdp_offer(port, offer, peer.offer.remote_sdp);
                return;
            }
        }
    }
    bool answer = offer.offer_state == 1;
    // Called while local_sdp and offer_state still describe the session before this offer; both
    // are overwritten just below.
    if (!answer) offer.keep_session_before_offer(port);
    offer.offer_state = answer ? 4 : 3;
    sip_log(port, 6, str(answer ? "Sent local SDP answer" : "Sent local SDP offer"));
    reset_local_sdp(offer);
    offer.local_sdp.type = str(answer ? "answer" : "offer");
    if (answer) local_answer(port, offer, offer.remote_sdp);
    else local_offer(port, offer);
    if (port.webrtc) add_bundle_group(offer);
}

// Formats that are not numbers are skipped, and the message is posted even when none is left.
void post_video_formats(const call_port& port, const sdp_media& media) {
    // The media port tells bundled video from audio on one socket by these.
    str fields;
    for (const str& format : media.formats)
        if (format.is_integer()) fields += media_field_item(media_field::video_payload_type, format.to_int());
    post_to_rtp(port, media_command::video_payload_types, fields);
}

// Rewrites the other leg's offer for this leg: transport, keys and ids are replaced, audio is cut
// to the codecs chosen here, and the other attributes are copied with placeholders defused.
void relay_sdp_offer(const call_port& port, call_port_offer& offer, const sdp& peer_offer) {
    offer.keep_session_before_offer(port);
    reset_local_sdp(offer);
    offer.local_sdp.type = str("offer");
    offer.offer_state = 3;
    sip_log(port, 6, str("Sent SDP offer"));
    int n = 0;
    bool teams = teams_trunk(port);
    for (const sdp_media& m : peer_offer.media) {
        sdp_media s;
        s.type = m.type;
        // A dropped medium leaves no line at all, which a new offer may do. When the answer comes
        // back, relay_sdp_answer notices the gap by the media types and refuses the video towards
        // the leg that offered it.
        if (m.type == "video" && !port.trunk_id.empty() && !teams) {
            sip_log(port, 6, str("Skipping video in SDP in trunk"));
            continue;
        }
        if (port.webrtc) {
            str mid = m.attribute("mid");
            s.attributes.push_back(str("a=mid:") + (mid.empty() ? str(n) : mid));
            n++;
        }
        s.direction = m.direction;
        std::map<int, int> kept;   // codec -> payload type of the chosen ones
        std::set<int> has_line;
        if (m.type == "audio") {
            s.proto = str("{x-pre-avp}");
            std::vector<std::pair<int, int>> list = choose_audio_codecs(m, offer.codecs.preference);
            if (teams && !list.empty()) {
                std::vector<std::pair<int, int>> voice = list;
                // Both the numbers of the received offer and those just chosen are avoided, as the
                // fallback in choose_audio_codecs may have picked some the offer does not have.
                std::set<int> numbers = format_numbers(&m);
                for (const auto& [c, pt] : list) numbers.insert(pt);
                for (int rate : rates) {
                    int cn = cn_of_rate(rate);
                    bool in = std::any_of(list.begin(), list.end(), [cn](const auto& e) { return e.first == cn; });
                    if (in || !has_voice_codec_at_rate(voice, rate)) continue;
                    int pt = unused_payload_type(default_payload_type(cn), numbers);
                    if (pt < 0) continue;
                    numbers.insert(pt);
                    list.emplace_back(cn, pt);
                }
            }
            s.port = str("{x-pre-lport}");
            for (const auto& [c, pt] : list) {
                s.formats.push_back(str(pt));
                kept[c] = pt;
            }
        } else if (m.type == "video") {
            if (teams) sip_log(port, 6, str("Passsing video in SDP to Teams"));
            s.proto = str("{x-pre-avp}");
            s.port = str("{x-pre-vlport}");
            s.formats = m.formats;
        } else if (m.type == "image") {
            s.proto = str("udptl");
            s.port = str("{x-pre-tport}");
            s.formats = m.formats;
        }
        // The peer's own rtcp-mux line is removed by dropped_line below, so this is the only one.
        if (port.webrtc || teams) s.attributes.push_back(str("a=rtcp-mux"));
        std::set<str> chosen_types;
        for (const auto& [c, pt] : kept) chosen_types.insert(str(pt));
        for (const str& line : m.attributes) {
            if (line.starts_with("c=")) {
                // Replaces the peer's media address with the system's placeholder, so that media
                // comes to the system and not straight to the other side.
                s.attributes.push_back(str("c=IN {x-pre-ipv} {x-pre-adrs}"));
                continue;
            }
            if (dropped_line(line)) continue;
            if (m.type == "audio" && line.starts_with("a=rtpmap:")) {
                std::vector<str> words = str_split(line.substr(9).trim(' '), ' ', -1);
                if (words.size() < 2) {
                    s.attributes.push_back(neutralised(line));
                    continue;
                }
                // A name of several rates (telephone events, comfort noise) gives
                // the registry's 16000 Hz entry, which is never chosen: the
                // system's own lines replace the remote's.
                int codec = codec_from_name(words[1].field(0, '/').to_lower());
                auto it = kept.find(codec);
                // A line is copied only when codec and number are both the chosen ones: "111
                // opus/48000/2" passes if opus was chosen as 111. Codecs without a copied line get
                // the system's own after the loop.
                if (it != kept.end() && str(it->second) == words[0]) {
                    has_line.insert(codec);
                    s.attributes.push_back(neutralised(line));
                }
                continue;
            }
            if (m.type == "audio" && line.starts_with("a=fmtp:")) {
                // The number alone is enough here: our own dynamic types were kept off the numbers
                // the peer uses, so its fmtp cannot end up describing another codec.
                if (chosen_types.count(first_word(line, "a=fmtp:"))) s.attributes.push_back(neutralised(line));
                continue;
            }
            s.attributes.push_back(neutralised(line));
        }
        if (m.type == "audio") {
            for (const auto& [c, pt] : kept)
                if (!has_line.count(c)) add_codec_lines(s, c, pt, true);
        }
        if (m.type == "video") post_video_formats(port, s);
        add_ptime(port, s);
        add_rtcp_xr(port, s);
        add_offer_security(port, offer, s, false);
        offer.local_sdp.media.push_back(s);
    }
    if (port.webrtc) add_bundle_group(offer);
}

// Answers this leg's remote offer with what the other leg's peer answered. The offer dictates the
// number and order of media, mids and direction; the answer supplies formats and attributes.
void relay_sdp_answer(const call_port& port, call_port_offer& offer, const sdp& peer_answer) {
    reset_local_sdp(offer);
    offer.local_sdp.type = str("answer");
    offer.offer_state = 4;
    sip_log(port, 6, str("Sent SDP answer"));
    std::set<str> used;
    size_t next = 0;
    const sdp& their_offer = offer.remote_sdp;
    for (const sdp_media& o : their_offer.media) {
        sdp_media r;
        r.type = o.type;
        r.proto = o.proto;
        if (o.has_attribute("mid")) r.attributes.push_back(str("a=mid:") + o.attribute("mid"));
        // The answer may lack media that relay_sdp_offer dropped. For an offer of audio, video,
        // image and an answer of audio, image, the video finds "image" next and is refused without
        // moving `next`, so the image then pairs correctly.
        if (next >= peer_answer.media.size() || peer_answer.media[next].type != o.type) {
            reject_media(offer, r, o);
            continue;
        }
        const sdp_media& a = peer_answer.media[next++];
        // The duplicate test stands first because it also records the medium in `used`, which must
        // happen even when the peer refused it with port 0.
        if (reject_duplicate_or_profile(port, used, o) || a.port == "0") {
            reject_media(offer, r, o);
            continue;
        }
        std::set<str> chosen;
        if (a.type == "audio") {
            r.port = str("{x-pre-lport}");
            // The peer's numbers are kept, in this leg's order of preference. make_local_sdp has
            // checked with relayable_answer that there is a common voice codec, so the fallback to
            // our own list is not reached from there.
            for (const auto& [c, pt] : choose_audio_codecs(a, offer.codecs.preference)) {
                (void)c;
                r.formats.push_back(str(pt));
                chosen.insert(str(pt));
            }
        } else if (a.type == "video") {
            r.port = str("{x-pre-vlport}");
            r.formats = a.formats;
        } else if (a.type == "image") {
            r.port = str("{x-pre-tport}");
            r.formats = a.formats;
        }
        // Goes by what this leg's remote offered and not by the other leg's answer: each leg
        // settles the multiplexing for itself.
        bool mux = o.has_attribute("rtcp-mux");
        if (mux) r.attributes.push_back(str("a=rtcp-mux"));
        for (const str& line : a.attributes) {
            if (line.starts_with("c=")) {
                r.attributes.push_back(str("c=IN {x-pre-ipv} {x-pre-adrs}"));
                continue;
            }
            if (a.type == "audio" && (line.starts_with("a=rtpmap:") || line.starts_with("a=fmtp:"))) {
                const char* prefix = line.starts_with("a=rtpmap:") ? "a=rtpmap:" : "a=fmtp:";
                if (chosen.count(first_word(line, prefix))) r.attributes.push_back(neutralised(line));
                continue;
            }
            // Has to come before dropped_line, which would discard it. With multiplexing RTCP
            // shares the RTP port, otherwise it names the separate control port.
            if (line.starts_with("a=rtcp:")) {
                if (a.type == "audio") r.attributes.push_back(str(mux ? "a=rtcp:{x-pre-lport}" : "a=rtcp:{x-pre-cport}"));
                else if (a.type == "video")
                    r.attributes.push_back(str(mux ? "a=rtcp:{x-pre-vlport}" : "a=rtcp:{x-pre-vcport}"));
                continue;
            }
            if (dropped_line(line)) continue;
            r.attributes.push_back(neutralised(line));
        }
        if (a.type == "video") post_video_formats(port, r);
        // The profile checked is that of this leg's offer `o`, since SRTP is agreed per leg and
        // the other leg's keys were dropped above.
        add_answer_security(port, offer, r, o);
        // Mirrors this leg's own offer; the direction in the other leg's answer is not used.
        r.direction = answer_direction(o);
        offer.local_sdp.media.push_back(r);
    }
    if (port.webrtc) add_bundle_group(offer);
}
