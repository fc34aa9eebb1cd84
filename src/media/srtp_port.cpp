// SRTP and SRTCP on a media port: keys from commands 8 and 9 into the port's
// contexts, the failed-authentication accounting of the receive paths, and the
// SRTCP steps of the RTCP paths.
#include "core/format.h"
#include "media/media_port.h"
#include "media/srtp_port.h"

namespace {

constexpr int srtp_key_bytes = 30;   // 16-byte master key and 14-byte master salt

// The reset comes first because it zeroes the tag and MKI lengths; set_keys then leaves both as
// set here.
void key_context(srtp_context& c, const str& key, const str& own_ssrc, int tag_length, const str& mki) {
    c.reset();
    c.tag_length = uint32_t(tag_length);
    c.set_mki(mki);
    c.set_keys(key.left(16), key.substr(16, 14), own_ssrc);
}

// The caller has built the text by the time the level is tested, so busy paths check log_enabled
// themselves before formatting.
void port_log(rtp_port& port, int level, const str& text) {
    if (port.log_enabled(level)) port.log(text);
}

}  // namespace

// Builds the four bytes apply_receive_key expects: two code bytes, tag length, MKI length. Without
// a two-byte field code, a 4-byte tag and no MKI give 0, 2, 4, 0. The literals pass their length
// because they begin with a zero byte.
str srtp_suite_code(const str& field_code, int tag_length, int mki_length) {
    str code = field_code.length() == 2 ? field_code
               : tag_length == 4        ? str("\0\2", 2)
                                        : str("\0\1", 2);
    code += char(tag_length);
    code += char(mki_length);
    return code;
}

void rtp_port::clear_srtp(bool video) {
    // For video without video state these references fall back to the audio keys; the condition
    // before the clearing below keeps those from being wiped.
    str& key_in = video && video_state ? this->video().srtp_key_in : srtp_key_in;
    str& key_out = video && video_state ? this->video().srtp_key_out : srtp_key_out;
    if (srtp_state) {
        srtp_context& in = video ? video_srtp_in() : srtp_in();
        srtp_context& out = video ? video_srtp_out() : srtp_out();
        if (out.tag_length != 0) port_log(*this, 7, str("Clear SRTP"));
        in.reset();
        out.reset();
    }
    // A port without video state has no video keys: the state stays unmade.
    if (!video || video_state) {
        key_in.clear();
        key_out.clear();
    }
    // From here on unprotect_rtcp lets plain RTCP through again, as long as no receive key is set.
    if (!video) srtp_required = false;
}

namespace {

void apply_receive_key(srtp_context& in, const str& suite, const str& key) {
    // A suite or key of the wrong length changes nothing: the context goes on with the keys it
    // had.
    if (suite.length() != 4 || key.length() != srtp_key_bytes) return;
    in.reset();
    in.tag_length = uint32_t(suite.at(2));
    in.mki_length = uint32_t(suite.at(3));
    // The own SSRC stays empty on the receiving side, where each packet brings its own.
    in.set_keys(key.left(16), key.substr(16, 14), str());
}

}  // namespace

void rtp_port::apply_srtp_key(const str& suite, const str& key) { apply_receive_key(srtp_in(), suite, key); }

void rtp_port::apply_video_srtp_key(const str& suite, const str& key) {
    apply_receive_key(video_srtp_in(), suite, key);
}

void set_srtp_keys(rtp_port& port, bool video, const str& send_key, const str& receive_key, const str& suite_code,
                   const str& mki) {
    // Only two empty keys turn SRTP off. A single empty key has the wrong length and ends in the
    // refusal below.
    if (send_key.empty() && receive_key.empty()) {
        port.clear_srtp(video);
        return;
    }
    srtp_context& in = video ? port.video_srtp_in() : port.srtp_in();
    srtp_context& out = video ? port.video_srtp_out() : port.srtp_out();
    str& key_in = video ? port.video().srtp_key_in : port.srtp_key_in;
    str& key_out = video ? port.video().srtp_key_out : port.srtp_key_out;
    const char* medium = video ? "video" : "audio";
    // Unauthenticated SRTP (the suite without tag, unknown codes) and keys of
    // the wrong size are refused: the medium then neither sends nor accepts
    // anything rather than fall back to packets anyone could forge.
    int tag_length = int(in.tag_length) > 0 ? int(in.tag_length) : 10;
    bool refused = send_key.length() != srtp_key_bytes || receive_key.length() != srtp_key_bytes;
    if (suite_code.length() == 2) {
        if (suite_code.at(1) == int(srtp_suite::sha1_80)) tag_length = 10;
        else if (suite_code.at(1) == int(srtp_suite::sha1_32)) tag_length = 4;
        else refused = true;
    }
    if (refused) {
        in.reset();
        out.reset();
        key_in.clear();
        key_out.clear();
        if (!video) port.srtp_required = true;
        if (port.log_enabled(3))
            port.log(format_text("Refused SRTP keys for %s: no authentication or wrong key size", {format_arg_str(str(medium))}));
        return;
    }
    // Keys that arrive again unchanged must not be installed again: that would set the rollover
    // counter to 0 and empty the replay windows in the middle of a stream.
    bool new_send_key = send_key != key_out;
    bool new_receive_key = receive_key != key_in;
    if (new_receive_key) {
        str suite = srtp_suite_code(suite_code, tag_length, srtp_context::mki_length_of(mki));
        if (video) port.apply_video_srtp_key(suite, receive_key);
        else port.apply_srtp_key(suite, receive_key);
        // Must follow the key, since installing it resets the context and clears the MKI value;
        // the suite bytes carry only the MKI length.
        in.set_mki(mki);
        key_in = receive_key;
        if (!video) port.srtp_report_pending = true;
    } else if (uint32_t(tag_length) != in.tag_length) {
        // The same key with another tag length changes only the length, so the counter and the
        // replay windows live on.
        in.tag_length = uint32_t(tag_length);
    }
    if (new_send_key) {
        key_out = send_key;
        if (!video) {
            // Comes before key_context, which takes port.send_ssrc as the SSRC of the new context.
            port.new_stream_identity();
            // A new key may start again at SRTCP index 0, because no packet has yet been encrypted
            // under it.
            port.srtcp_index = 0;
        } else {
            port.video().srtcp_index = 0;
        }
        key_context(out, send_key, video ? str() : port.send_ssrc, tag_length, mki);
    } else if (uint32_t(tag_length) != out.tag_length) {
        out.tag_length = uint32_t(tag_length);
    }
    if (!video) port.srtp_required = true;
}

// Installs the present audio send key again for the port's current send_ssrc, which restarts the
// rollover counter and the outgoing stream. It does nothing without a 4-byte SSRC and a full key.
// The SRTCP index is not touched and goes on counting, as the key is the same.
void rekey_srtp_out(rtp_port& port) {
    if (port.send_ssrc.length() != 4 || port.srtp_key_out.length() != srtp_key_bytes) return;
    uint32_t tag = port.srtp_out().tag_length, mki = port.srtp_out().mki_length;
    str mki_value = port.srtp_out().mki_value;
    port.srtp_out().set_keys(port.srtp_key_out.left(16), port.srtp_key_out.substr(16, 14), port.send_ssrc);
    port.srtp_out().tag_length = tag;
    port.srtp_out().mki_length = mki;
    port.srtp_out().mki_value = mki_value;
}

// On success the index and payload_end are ready for srtp_replay_drop and accept_rtp; on failure
// they must not be used. Audio and video failures share one counter, logged only at 10, 100 and
// 1000 so that a flood of bad packets does not flood the log.
bool srtp_authenticate(rtp_port& port, bool video, const str& packet, int header_length, uint64_t* index,
                       int* payload_end) {
    srtp_context& in = video ? port.video_srtp_in() : port.srtp_in();
    if (in.authenticate_rtp(packet, header_length, index, payload_end)) return true;
    port.srtp_failures++;
    if (port.srtp_failures == 10 || port.srtp_failures == 100 || port.srtp_failures == 1000) {
        if (port.log_enabled(5))
            port.log(format_text(video ? "Dropped %d SRTP packets with wrong signature (video)"
                                       : "Dropped %d SRTP packets with wrong signature",
                                 {format_arg_int(int(port.srtp_failures))}));
    }
    return false;
}

// Takes the index that srtp_authenticate found, so it has to run after it. It only looks and
// counts; the window moves later, in accept_rtp.
bool srtp_replay_drop(rtp_port& port, bool video, const str& packet, uint64_t index) {
    srtp_context& in = video ? port.video_srtp_in() : port.srtp_in();
    if (!in.rtp_replayed(packet.substr(8, 4), index)) return false;
    port.srtp_replays++;
    if (port.srtp_replays == 1 || port.srtp_replays == 10 || port.srtp_replays == 100 || port.srtp_replays == 1000)
        port_log(port, 5, format_text("Dropped %d replayed SRTP packets", {format_arg_int(int(port.srtp_replays))}));
    return true;
}

str protect_rtcp(rtp_port& port, bool video, const str& packet) {
    const str& key = video ? port.video_view().srtp_key_out : port.srtp_key_out;
    // Without a send key the packet goes out as it is, and so does one shorter than the 8 header
    // bytes that SRTCP leaves clear.
    if (key.empty() || packet.length() <= 7) return packet;
    srtp_context& out = video ? port.video_srtp_out() : port.srtp_out();
    uint32_t& counter = video ? port.video().srtcp_index : port.srtcp_index;
    uint32_t index = counter;
    // The first packet gets index 0, and after 0x7FFFFFFF the counter returns to 0, staying within
    // the 31 bits next to the encryption flag.
    counter = (counter + 1) & 0x7FFFFFFFu;
    return out.protect_rtcp(packet, index);
}

bool unprotect_rtcp(rtp_port& port, bool video, const str& datagram, const ip_port& source, usec_time arrival,
                    str* plain, bool* authenticated) {
    *authenticated = false;
    const str& key = video ? port.video_view().srtp_key_in : port.srtp_key_in;
    if (key.empty()) {
        // Keys refused: nothing unauthenticated gets through.
        if (port.srtp_required) return false;
        *plain = datagram;
        return true;
    }
    srtp_context& in = video ? port.video_srtp_in() : port.srtp_in();
    if (in.unprotect_rtcp(datagram, plain)) {
        *authenticated = true;
        // Once set, this closes the plain RTCP path below for audio.
        if (!video) port.srtcp_received = true;
        return true;
    }
    // RTCP's first byte has the top bits 10, so a 0 or 1 there is some other protocol, dropped
    // without a log line.
    if (datagram.length() > 0 && (datagram.at(0) == 0 || datagram.at(0) == 1)) return false;
    // Plain RTCP from a peer that never sent SRTCP: usable for the port's own
    // statistics (the caller never relays it), until authenticated SRTCP came.
    if (!video && !port.srtcp_received && rtcp_compound_is_plain(datagram)) {
        *plain = datagram;
        return true;
    }
    if (port.log_enabled(5))
        port.log_from_peer(media_log_site::srtcp_signature, source,
                           format_text("Discard SRTCP packet from %s with wrong signature",
                                       {format_arg_str(source.to_text())}),
                           arrival);
    return false;
}

// Walks the packets by their length fields and wants each to have version 2 and a type from 200 to
// 207, with the last ending exactly at the end of the datagram. An SRTCP trailer breaks the chain:
// an index word 80 00 00 01 reads as type 0.
bool rtcp_compound_is_plain(const str& datagram) {
    int at = 0, count = 0;
    while (at < datagram.length()) {
        if (datagram.length() - at < 4) return false;
        int type = datagram.at(at + 1);
        if ((datagram.at(at) & 0xC0) != 0x80 || type < 200 || type > 207) return false;
        // The field counts 32-bit words less one: a value of 6 means 28 bytes. The result is at
        // least 4, so the loop always moves on.
        int length = 4 * ((datagram.at(at + 2) << 8 | datagram.at(at + 3)) + 1);
        if (at + length > datagram.length()) return false;
        at += length;
        count++;
    }
    // An empty datagram holds no packet and is not plain RTCP.
    return count > 0;
}
