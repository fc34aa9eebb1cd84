/*
 * Sends a port's periodic RTCP reports and reads those of its peer. The timer runs
 * send_rtcp_update, which builds the metric blocks, sends the compound, drops unreported receipts,
 * extends the quality series and arms the timer again. That order matters: sending consumes the
 * receipts, and the series closes the loss interval. Incoming datagrams enter at receive_rtcp,
 * which unprotects them, checks the source, hands packets of the accepted stream to a reader by
 * type and relays the compound to peers that pass the SSRC through. What is read there, such as
 * the last sender report, goes into the next report sent.
 */
#include "media/rtcp.h"
#include "core/profile.h"
#include "core/timer.h"
#include "core/version.h"
#include "media/codec_registry.h"
#include "media/media_port.h"
#include "media/srtp_port.h"

namespace {

void put32(str& out, uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

uint32_t read32(const str& p, int at) {
    return uint32_t(p.at(at)) << 24 | uint32_t(p.at(at + 1)) << 16 | uint32_t(p.at(at + 2)) << 8 | uint32_t(p.at(at + 3));
}

void sdes_item(str& out, int type, const str& text) {
    // The item's length field is a single byte, so longer text could not be described.
    str t = text.left(255);
    out += char(type);
    out += char(t.length());
    out += t;
}

constexpr int report_block_bytes = 24;
constexpr int voip_metrics_block_bytes = 36;

// Whether the port sends its own report now. A peer that passes this
// stream's SSRC through relays the remote's own reports to its side: the
// port's report would only contradict them, until none came for 10 s.
bool own_report_due(const rtp_port& port, usec_time now) {
    // The first live peer decides, since the body returns on each path past the null check. A port
    // without a live peer reports for itself.
    for (int q : port.peers) {
        const rtp_port* peer = media_port_at(q);
        if (!peer) continue;
        if (port.first_rtp_time.is_zero()) return false;
        if (peer->send_ssrc.length() == 4 && port.recv_ssrc.length() == 4 && peer->send_ssrc != port.recv_ssrc)
            return true;
        // Before the first relay the wait counts from the first RTP packet, which gives the
        // remote's own reports time to show up.
        usec_time since = port.last_rtcp_relay_time.is_zero() ? port.first_rtp_time : port.last_rtcp_relay_time;
        return now.value() > since.value() && (now.value() - since.value()) / 1000 > 9999;
    }
    return true;
}

// Series values are milliseconds in a byte.
uint8_t capped_ms(uint64_t ticks, uint32_t tick_us) {
    // Rounds to the nearest millisecond: 100 ticks of 125 us are 12.5 ms and give 13.
    uint64_t ms = (ticks * tick_us + 500) / 1000;
    return uint8_t(ms > 255 ? 255 : ms);
}

// The extended report's blocks of the accepted stream: a block that claims
// more than the packet holds ends the walk, a VoIP metrics block shorter than
// its 36 bytes is passed over. A VoIP metrics block is kept as the peer's.
void read_extended_report(rtp_port& port, const str& packet, usec_time arrival, usec_time now) {
    // Blocks start after 8 bytes of header and sender SSRC. The length field counts the words
    // after the first, so even a zero length moves the walk on by 4 bytes.
    for (int at = 8; packet.length() - at >= 4;) {
        int length = ((packet.at(at + 2) << 8 | packet.at(at + 3)) + 1) * 4;
        if (at + length > packet.length()) break;
        str block = packet.substr(at, length);
        switch (packet.at(at)) {
        case 4: port.xr_stats.on_rrt_block(block, arrival); break;
        case 5: port.xr_stats.on_dlrr_block(block, port.send_ssrc, now); break;
        case 7:
            if (length < voip_metrics_block_bytes) break;
            port.xr_stats.detail.edit().peer_metrics_block = block;
            break;
        default: break;
        }
        at += length;
    }
}

}  // namespace

void rtp_port::send_rtcp_update(int id) {
    // The port is looked up by id on each run: a timer that fires after the port is gone ends here
    // and is not armed again.
    rtp_port* port = media_port_at(id);
    if (!port) return;
    // Has to come before sending: send_rtcp_sr copies the finished blocks into the XR packet and
    // then clears the receipts they are built from.
    build_report_metrics(*port);
    send_rtcp_sr(*port);
    // Without a report of its own the interval's receipts would pile up.
    port->xr_stats.skip_interval();
    update_quality_series(*port);
    port->rtcp_timer.start(rtp_timer_queue, int64_t(rtcp_report_interval_ms) * 1000,
                           callback_argument(rtp_port::send_rtcp_update, id));
}

void rtcp_ntp_time(usec_time wall, uint32_t* seconds, uint32_t* fraction) {
    uint64_t us = wall.v;
    *seconds = uint32_t(us / 1000000 + 2208988800ULL);
    // The fraction is made from whole milliseconds, 4294967 being 2^32 / 1000 rounded down: 250 ms
    // gives 1073741750, just under a quarter of 2^32. Even 1000 ms, reached by rounding up, still
    // fits in 32 bits.
    uint64_t ms = (us % 1000000 + 500) / 1000;
    *fraction = uint32_t(ms * 4294967ULL);
}

// Callers leave the length bytes at zero for this to fill. A 30-byte packet gets two padding
// bytes, 0 and 2, and the padding bit in its first byte; its length field becomes 32 / 4 - 1 = 7.
str get_rtcp_packet(const str& packet) {
    int n = packet.length();
    if (n == 0) return packet;
    str out = packet;
    int pad = n % 4 ? 4 - n % 4 : 0;
    for (int i = 0; i < pad; i++) out += char(i == pad - 1 ? pad : 0);
    char* w = out.writable_data();
    if (pad) w[0] = char(w[0] | 0x20);
    int words = (n + 3) / 4 - 1;
    w[2] = char(words >> 8);
    w[3] = char(words);
    return out;
}

std::vector<str> split_compound_rtcp(const str& compound) {
    std::vector<str> out;
    int at = 0;
    // The top two bits must hold version 2. Anything else ends the split, and the packets found
    // before it are still returned.
    while (at < compound.length() - 4 && (compound.at(at) & 0xC0) == 0x80) {
        int length = (compound.at(at + 2) << 8 | compound.at(at + 3)) * 4 + 4;
        if (at + length > compound.length()) break;
        out.push_back(compound.substr(at, length));
        at += length;
    }
    return out;
}

str rtcp_sdes(const rtp_port& port) {
    str chunk;
    chunk += char(0x81);
    chunk += char(202);
    chunk += char(0);
    chunk += char(0);
    chunk += port.send_ssrc;
    sdes_item(chunk, 1, port.cname);
    sdes_item(chunk, 6, str("Quilm-PBX/") + version_string());
    // The items end with a zero byte and are then filled to a word boundary, so get_rtcp_packet
    // adds no padding of its own.
    chunk += char(0);
    while (chunk.length() % 4) chunk += char(0);
    return chunk;
}

void send_rtcp_packet(rtp_port& port, const str& plain) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("send_rtcp_packet"));
    profile_scope p(counter);
    if (port.rtcp_enable == "false" || plain.empty()) return;
    // Where SRTP is required, a missing key means silence rather than a plain packet.
    if (port.srtp_required && port.srtp_key_out.empty()) return;
    const ip_port* to;
    // Multiplexed RTCP follows the media. Otherwise a symmetric port answers to where the peer's
    // last accepted RTCP came from, and uses the signalled address until there was one.
    if (port.rtcp_mux) to = &media_destination(port);
    else to = port.symmetric_rtp && !port.rtcp_source.is_unset() ? &port.rtcp_source : &port.rtcp_remote;
    if (to->is_unusable()) return;
    bool v6 = to->adr.length() == 16;
    udp_socket& s = port.rtcp_mux ? port.socket(v6 ? audio_rtp6 : audio_rtp4) : port.socket(v6 ? audio_rtcp6 : audio_rtcp4);
    if (!s.is_open()) return;
    // The capture gets the packet before protection, so it can be read without the keys.
    if (port.capture_on) port.capture_sent_rtcp(0, plain, *to, usec_time::now());
    s.send_to(protect_rtcp(port, false, plain), *to);
}

void send_video_rtcp_packet(rtp_port& port, const str& plain) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("send_video_rtcp_packet"));
    profile_scope p(counter);
    if (plain.empty()) return;
    // A peer without video state has no video address: it gets nothing.
    const rtp_port::video_media& video = port.video_view();
    if (port.srtp_required && video.srtp_key_out.empty()) return;
    const ip_port* to;
    int slot;
    if (video.bundled || video.rtcp_mux) {
        // Bundled, it goes with the audio; multiplexed, with the video's RTP
        // (its RTCP sockets are closed then).
        to = &video_rtp_destination(port, slot);
    } else {
        to = port.symmetric_rtp && !video.rtcp_source.is_unset() ? &video.rtcp_source : &video.rtcp_remote;
        slot = to->adr.length() == 16 ? video_rtcp6 : video_rtcp4;
    }
    if (to->is_unusable()) return;
    udp_socket* s = port.find_socket(slot);
    if (!s || !s->is_open()) return;
    s->send_to(protect_rtcp(port, true, plain), *to);
}

void send_rtcp_sr(rtp_port& port) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("send_rtcp_sr"));
    profile_scope p(counter);
    usec_time now = usec_time::now();
    if (!own_report_due(port, now)) return;
    if (port.send_ssrc.length() != 4 || port.recv_ssrc.length() != 4) return;
    uint32_t seconds = 0, fraction = 0;
    rtcp_ntp_time(now, &seconds, &fraction);
    str sr;
    // Version 2 with one report block. 28 bytes of header and sender information plus the 24-byte
    // block make 52, so the length field becomes 12.
    sr += char(0x81);
    sr += char(200);
    sr += char(0);
    sr += char(0);
    sr += port.send_ssrc;
    put32(sr, seconds);
    put32(sr, fraction);
    put32(sr, port.send_timestamp);
    put32(sr, port.packets_sent);
    put32(sr, port.octets_sent);
    sr += port.recv_ssrc;
    uint8_t lost_fraction = 0;
    int32_t cumulative = 0;
    // Passing false leaves the interval marks alone: update_quality_series reads the same interval
    // afterwards and closes it.
    port.xr_stats.loss_report(false, &lost_fraction, &cumulative);
    sr += char(lost_fraction);
    sr += char(cumulative >> 16);
    sr += char(cumulative >> 8);
    sr += char(cumulative);
    put32(sr, port.recv_seq);
    put32(sr, uint32_t(port.xr_stats.jitter));
    if (port.last_sr_time.is_zero()) {
        put32(sr, 0);
        put32(sr, 0);
    } else {
        put32(sr, port.last_sr_ntp);
        // The delay since the peer's last sender report goes out in 1/65536 s: 1500 ms gives
        // 98304. If the clock went back, it is 0 instead of a huge unsigned number.
        uint64_t ms = now.v > port.last_sr_time.v ? (now.v - port.last_sr_time.v) / 1000 : 0;
        put32(sr, uint32_t(ms * 65536 / 1000));
    }
    str xr = port.xr_stats.build_xr_packet(port.send_ssrc, port.recv_ssrc, now);
    // The XR packet carries its own length field already, and it is empty when there is nothing to
    // report.
    send_rtcp_packet(port, get_rtcp_packet(sr) + get_rtcp_packet(rtcp_sdes(port)) + xr);
}

void build_report_metrics(rtp_port& port) {
    // Also while the port only relays its remote's reports: the closing
    // report's quality lines are the port's own.
    if (port.recv_ssrc.length() != 4) return;
    port.xr_stats.build_voip_metrics(port.recv_ssrc, port.last_codec, port.packet_time);
    port.xr_stats.build_stat_summary(port.recv_ssrc);
    if (port.xr_stats.take_bound_notice() && port.log_enabled(5))
        port.log(str("Extended report bound reached: 4096 receipts an interval, 65536 sequence numbers a block"));
}

str build_port_xr_packet(rtp_port& port, usec_time now) {
    return port.xr_stats.build_xr_packet(port.send_ssrc, port.recv_ssrc, now);
}

void rtcp_start_reports(rtp_port& port) {
    port.rtcp_timer.start(rtp_timer_queue, 100000, callback_argument(rtp_port::send_rtcp_update, port.id));
}

void process_rtcp_sr(rtp_port& port, const str& packet, usec_time now) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("process_rtcp_sr"));
    profile_scope p(counter);
    if (packet.length() < 28) return;
    port.last_sr_time = now;
    // The NTP timestamp fills bytes 8 to 15. Its middle 32 bits, from byte 10, are what our next
    // report block has to echo.
    port.last_sr_ntp = read32(packet, 10);
    process_report_blocks(port, packet, 28, now);
}

void process_rtcp_rr(rtp_port& port, const str& packet, usec_time now) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("process_rtcp_rr"));
    profile_scope p(counter);
    if (packet.length() < 8) return;
    process_report_blocks(port, packet, 8, now);
}

void process_report_blocks(rtp_port& port, const str& packet, int at, usec_time now) {
    int count = packet.at(0) & 0x1F;
    for (int i = 0; i < count && at + report_block_bytes <= packet.length(); i++, at += report_block_bytes) {
        if (packet.substr(at, 4) != port.send_ssrc) continue;
        // The round trip is now minus the echoed time minus the time the remote held it, in
        // 1/65536 s. Unsigned subtraction survives the wrap of the counter, and a result that
        // comes out negative after the cast is dropped by add_rtt.
        uint32_t lsr = read32(packet, at + 16);
        uint32_t dlsr = read32(packet, at + 20);
        port.remote_jitter = read32(packet, at + 12);
        port.remote_fraction_lost = packet.at(at + 4);
        // No sender report of ours reached the remote yet: no round trip.
        if (lsr != 0) port.xr_stats.add_rtt(int32_t(rtcp_ntp_middle(now) - lsr - dlsr));
    }
}

void receive_rtcp(rtp_port& port, const str& datagram, const ip_port& source, const ip_port&, usec_time arrival) {
    if (datagram.empty()) return;
    str plain;
    bool authenticated = false;
    if (!unprotect_rtcp(port, false, datagram, source, arrival, &plain, &authenticated)) return;
    // Only the accepted media peer may report: its latched RTP source address
    // or the RTCP address its SDP named. Anyone else teaches the port nothing.
    bool from_peer = source == port.rtcp_remote || (!port.rtp_source.is_unset() && source.adr == port.rtp_source.adr);
    if (!from_peer) return;
    // Stored after the source check, because a symmetric port sends its own reports to this
    // address.
    port.rtcp_source = source;
    port.last_packet_time = arrival;
    usec_time now = usec_time::now();
    for (const str& packet : split_compound_rtcp(plain)) {
        if (packet.length() < 8 || packet.substr(4, 4) != port.recv_ssrc) continue;
        switch (packet.at(1)) {
        case 200: process_rtcp_sr(port, packet, now); break;
        case 201: process_rtcp_rr(port, packet, now); break;
        case 207: read_extended_report(port, packet, arrival, now); break;
        default: break;
        }
    }
    // Plain RTCP on a port that expects SRTCP served the statistics only: a
    // peer would send it on under its own keys as if it were authentic.
    if (!authenticated && !port.srtp_key_in.empty()) return;
    if (port.recv_ssrc.length() != 4) return;
    for (int q : peer_snapshot(port.peers)) {
        rtp_port* peer = media_port_at(q);
        if (!peer || peer->send_ssrc != port.recv_ssrc) continue;
        // This stamp lets own_report_due hold back the peer's own report. The plain compound is
        // then protected again on the peer's side.
        peer->last_rtcp_relay_time = arrival;
        send_rtcp_packet(*peer, plain);
    }
}

// Appends one byte to four strings together, so an index means the same interval in all of them.
// The remote values are the last ones received and repeat when no new report came. Passing true to
// loss_report starts the next loss interval, so a second call within one report would cut the
// interval short.
void update_quality_series(rtp_port& port) {
    uint8_t fraction = 0;
    int32_t cumulative = 0;
    port.xr_stats.loss_report(true, &fraction, &cumulative);
    uint32_t remote_tick_us = port.last_codec == codec_opus ? 20 : 125;
    port.jitter_series += char(capped_ms(uint64_t(port.xr_stats.jitter), port.xr_stats.tick_us));
    port.loss_series += char(fraction);
    port.remote_jitter_series += char(capped_ms(port.remote_jitter, remote_tick_us));
    port.remote_loss_series += char(port.remote_fraction_lost);
}
