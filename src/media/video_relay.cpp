// Video of a media port: never decoded, the accepted stream tracked by SSRC
// and sequence number under the same source rule as audio, its SRTP removed,
// and every new packet relayed with its header unchanged to each peer,
// protected again with the peer's own video keys.
#include "core/format.h"
#include "core/profile.h"
#include "media/media_port.h"
#include "media/rtcp.h"
#include "media/srtp_port.h"

const ip_port& video_rtp_destination(const rtp_port& port, int& slot) {
    const rtp_port::video_media& video = port.video_view();
    bool bundled = video.bundled;
    const ip_port& to = bundled ? media_destination(port)
                                : (port.symmetric_rtp && !video.rtp_source.is_unset() ? video.rtp_source
                                                                                     : video.rtp_remote);
    bool v6 = to.adr.length() == 16;
    slot = bundled ? (v6 ? audio_rtp6 : audio_rtp4) : (v6 ? video_rtp6 : video_rtp4);
    return to;
}

namespace {

// A peer without video state has no video address: nothing goes to it.
void relay_video(rtp_port& peer, const str& packet, int header) {
    // A leg that needs SRTP and has no keys yet (a browser before its DTLS
    // handshake) gets nothing in clear.
    if (peer.srtp_required && peer.srtp_key_out.empty() && peer.video_view().srtp_key_out.empty()) return;
    str out = peer.video_view().srtp_key_out.empty() ? packet : peer.video_srtp_out().protect_rtp(packet, header);
    int slot;
    const ip_port& to = video_rtp_destination(peer, slot);
    if (to.is_unusable()) return;
    udp_socket* s = peer.find_socket(slot);
    if (s && s->is_open()) s->send_to(out, to);
}

}  // namespace

void on_video_rtp(rtp_port& port, const str& datagram, const ip_port& source, const ip_port&, usec_time arrival) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("on_video_rtp"));
    profile_scope p(counter);
    // The packet capture takes every datagram here once it exists.
    if (datagram.length() <= 11) return;
    int b0 = datagram.at(0), b1 = datagram.at(1);
    if (b0 <= 1 || (b0 >= 20 && b0 <= 23)) return;   // no STUN answers on video
    if (b0 < 0x80 || b0 > 0xBF) {
        port.last_packet_time = arrival;
        return;
    }
    // Video arrives only on a port with video state: on its video sockets, or
    // bundled on the audio ones by its payload types or stream.
    rtp_port::video_media& video = port.video();
    if (b1 == 200 || b1 == 201 || b1 == 202 || b1 == 205 || b1 == 206) {
        if (!video.rtcp_mux) {
            if (port.log_enabled(5)) port.log(str("Receive RTCP on video port"));
            video.rtcp_mux = true;
            port.socket(video_rtcp4).close();
            port.socket(video_rtcp6).close();
        }
        receive_video_rtcp(port, datagram, source,
                           port.local_address(source.adr.length() == 16 ? video_rtp6 : video_rtp4), arrival);
        return;
    }
    int header = rtp_header_length(datagram);
    if (header < 0) return;
    // As for audio, nothing forged may tune the SSRC or be relayed.
    bool srtp = !video.srtp_key_in.empty();
    // Before a leg that needs SRTP has its keys nothing it sends is taken.
    if (port.srtp_required && !srtp && port.srtp_key_in.empty()) return;
    uint64_t index = 0;
    int payload_end = datagram.length();
    if (srtp && !srtp_authenticate(port, true, datagram, header, &index, &payload_end)) return;
    str ssrc = datagram.substr(8, 4);
    str previous = video.ssrc;
    if (ssrc != video.ssrc &&
        !tune_stream_ssrc(port,
                          {video.ssrc, video.seq, video.ignored_ssrc_count, video.rtp_source, video.rtp_remote,
                           video.last_packet_time, "Tuning to new video SSRC"},
                          ssrc, source, arrival))
        return;
    bool new_ssrc = ssrc != previous;
    uint32_t before = video.seq;
    str plain;
    if (srtp) {
        if (!new_ssrc && srtp_replay_drop(port, true, datagram, index)) return;
        plain = datagram.left(header) + port.video_srtp_in().accept_rtp(datagram, header, payload_end, index);
        video.seq = uint32_t(index);
    } else {
        plain = datagram;
        uint32_t s = uint32_t(datagram.at(2) << 8 | datagram.at(3));
        uint32_t extended = (video.seq & 0xFFFF0000u) + s;
        if (int64_t(extended) - int64_t(video.seq) < -32768) extended += 65536;
        video.seq = extended;
    }
    video.rtp_source = source;
    video.last_packet_time = arrival;
    if (video.seq == before && !new_ssrc) return;
    for (int q : peer_snapshot(port.peers))
        if (rtp_port* peer = media_port_at(q)) relay_video(*peer, plain, header);
}

void receive_video_rtcp(rtp_port& port, const str& datagram, const ip_port& source, const ip_port&,
                        usec_time arrival) {
    if (datagram.empty()) return;
    str plain;
    bool authenticated = false;
    // With a video key only authenticated SRTCP passes; nothing plain is relayed.
    if (!unprotect_rtcp(port, true, datagram, source, arrival, &plain, &authenticated)) return;
    // Like audio RTCP: only the accepted video peer (its SDP address or the
    // latched video source, or the audio peer when bundled) may send it.
    const rtp_port::video_media& known = port.video_view();
    bool from_peer = source == known.rtcp_remote ||
                     (!known.rtp_source.is_unset() && source.adr == known.rtp_source.adr) ||
                     (known.bundled && !port.rtp_source.is_unset() && source.adr == port.rtp_source.adr);
    if (!from_peer) return;
    port.video().rtcp_source = source;
    port.video().last_packet_time = arrival;
    // Video reports are not evaluated, only passed on.
    for (int q : port.peers) {
        rtp_port* other = media_port_at(q);
        if (other) send_video_rtcp_packet(*other, plain);
    }
}
