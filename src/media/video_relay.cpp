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
    bool bundled = port.video_bundled;
    const ip_port& to = bundled ? media_destination(port)
                                : (port.symmetric_rtp && !port.video_rtp_source.is_unset() ? port.video_rtp_source
                                                                                          : port.video_rtp_remote);
    bool v6 = to.adr.length() == 16;
    slot = bundled ? (v6 ? audio_rtp6 : audio_rtp4) : (v6 ? video_rtp6 : video_rtp4);
    return to;
}

namespace {

void relay_video(rtp_port& peer, const str& packet, int header) {
    str out = peer.video_srtp_key_out.empty() ? packet : peer.video_srtp_out().protect_rtp(packet, header);
    int slot;
    const ip_port& to = video_rtp_destination(peer, slot);
    if (to.is_unusable()) return;
    udp_socket& s = peer.sockets[slot];
    if (s.is_open()) s.send_to(out, to);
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
    if (b1 == 200 || b1 == 201 || b1 == 202 || b1 == 205 || b1 == 206) {
        if (!port.video_rtcp_mux) {
            if (port.log_enabled(5)) port.log(str("Receive RTCP on video port"));
            port.video_rtcp_mux = true;
            port.sockets[video_rtcp4].close();
            port.sockets[video_rtcp6].close();
        }
        port.on_video_rtcp(datagram, source, port.local[source.adr.length() == 16 ? video_rtp6 : video_rtp4], arrival);
        return;
    }
    int header = rtp_header_length(datagram);
    if (header < 0) return;
    // As for audio, nothing forged may tune the SSRC or be relayed.
    bool srtp = !port.video_srtp_key_in.empty();
    uint64_t index = 0;
    int payload_end = datagram.length();
    if (srtp && !srtp_authenticate(port, true, datagram, header, &index, &payload_end)) return;
    str ssrc = datagram.substr(8, 4);
    str previous = port.video_ssrc;
    if (ssrc != port.video_ssrc &&
        !tune_stream_ssrc(port,
                          {port.video_ssrc, port.video_seq, port.video_ignored_ssrc_count, port.video_rtp_source,
                           port.video_rtp_remote, port.video_last_packet_time, "Tuning to new video SSRC"},
                          ssrc, source, arrival))
        return;
    bool new_ssrc = ssrc != previous;
    uint32_t before = port.video_seq;
    str plain;
    if (srtp) {
        if (!new_ssrc && srtp_replay_drop(port, true, datagram, index)) return;
        plain = datagram.left(header) + port.video_srtp_in().accept_rtp(datagram, header, payload_end, index);
        port.video_seq = uint32_t(index);
    } else {
        plain = datagram;
        uint32_t s = uint32_t(datagram.at(2) << 8 | datagram.at(3));
        uint32_t extended = (port.video_seq & 0xFFFF0000u) + s;
        if (int64_t(extended) - int64_t(port.video_seq) < -32768) extended += 65536;
        port.video_seq = extended;
    }
    port.video_rtp_source = source;
    port.video_last_packet_time = arrival;
    if (port.video_seq == before && !new_ssrc) return;
    for (int q : peer_snapshot(port.peers))
        if (rtp_port* peer = media_port_at(q)) relay_video(*peer, plain, header);
}

void rtp_port::on_video_rtcp(const str& datagram, const ip_port& source, const ip_port&, usec_time arrival) {
    if (datagram.empty()) return;
    str plain;
    bool authenticated = false;
    // With a video key only authenticated SRTCP passes; nothing plain is relayed.
    if (!unprotect_rtcp(*this, true, datagram, source, &plain, &authenticated)) return;
    // Like audio RTCP: only the accepted video peer (its SDP address or the
    // latched video source, or the audio peer when bundled) may send it.
    bool from_peer = source == video_rtcp_remote ||
                     (!video_rtp_source.is_unset() && source.adr == video_rtp_source.adr) ||
                     (video_bundled && !rtp_source.is_unset() && source.adr == rtp_source.adr);
    if (!from_peer) return;
    video_rtcp_source = source;
    video_last_packet_time = arrival;
    // Video reports are not evaluated, only passed on.
    for (int q : peers) {
        rtp_port* other = media_port_at(q);
        if (other) send_video_rtcp_packet(*other, plain);
    }
}
