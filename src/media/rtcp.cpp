#include "media/rtcp.h"
#include "core/profile.h"
#include "core/timer.h"
#include "core/version.h"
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
    str t = text.left(255);
    out += char(type);
    out += char(t.length());
    out += t;
}

void report_timer_fired(int id) {
    rtp_port* port = media_port_at(id);
    if (!port) return;
    send_rtcp_sr(*port);
    port->rtcp_timer.start(rtp_timer_queue, int64_t(rtcp_report_interval_ms) * 1000,
                           callback_argument(report_timer_fired, id));
}

void process_report_blocks(rtp_port& port, const str& packet, int at) {
    for (; at + 24 <= packet.length(); at += 24) {
        if (packet.substr(at, 4) != port.send_ssrc) continue;
        port.remote_fraction_lost = packet.at(at + 4);
        port.remote_jitter = read32(packet, at + 12);
    }
}

}  // namespace

void rtcp_receive_stats::note(uint64_t extended_seq, uint32_t timestamp, usec_time arrival, int clock_rate) {
    int64_t arrival_units = int64_t(arrival.v / 1000) * clock_rate / 1000;
    if (!started) {
        started = true;
        base_seq = max_seq = extended_seq;
        received = 1;
        transit = arrival_units - int64_t(timestamp);
        return;
    }
    received++;
    if (extended_seq > max_seq) max_seq = extended_seq;
    int64_t t = arrival_units - int64_t(timestamp);
    int64_t d = t - transit;
    transit = t;
    if (d < 0) d = -d;
    // J += (|D| - J) / 16, kept scaled by 16 (RFC 3550 A.8).
    jitter_q4 = uint32_t(int64_t(jitter_q4) + d - ((int64_t(jitter_q4) + 8) >> 4));
}

void rtcp_receive_stats::loss(uint8_t* fraction, int32_t* cumulative) {
    *fraction = 0;
    *cumulative = 0;
    if (!started) return;
    uint64_t expected = max_seq - base_seq + 1;
    int64_t lost = int64_t(expected) - int64_t(received);
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    *cumulative = int32_t(lost);
    uint64_t expected_interval = expected - expected_prior;
    expected_prior = expected;
    uint32_t received_interval = received - received_prior;
    received_prior = received;
    int64_t lost_interval = int64_t(expected_interval) - int64_t(received_interval);
    if (expected_interval > 0 && lost_interval > 0) *fraction = uint8_t((lost_interval << 8) / int64_t(expected_interval));
}

void rtcp_ntp_time(usec_time wall, uint32_t* seconds, uint32_t* fraction) {
    uint64_t us = wall.v;
    *seconds = uint32_t(us / 1000000 + 2208988800ULL);
    uint64_t ms = (us % 1000000 + 500) / 1000;
    *fraction = uint32_t(ms * 4294967ULL);
}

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
    chunk += char(0);
    while (chunk.length() % 4) chunk += char(0);
    return chunk;
}

void send_rtcp_packet(rtp_port& port, const str& plain) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("send_rtcp_packet"));
    profile_scope p(counter);
    if (port.rtcp_enable == "false" || plain.empty()) return;
    if (port.srtp_required && port.srtp_key_out.empty()) return;
    const ip_port* to;
    if (port.rtcp_mux) to = &media_destination(port);
    else to = port.symmetric_rtp && !port.rtcp_source.is_unset() ? &port.rtcp_source : &port.rtcp_remote;
    if (to->is_unusable()) return;
    bool v6 = to->adr.length() == 16;
    udp_socket& s = port.rtcp_mux ? port.socket(v6 ? audio_rtp6 : audio_rtp4) : port.socket(v6 ? audio_rtcp6 : audio_rtcp4);
    if (!s.is_open()) return;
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
    if (port.send_ssrc.length() != 4 || port.recv_ssrc.length() != 4) return;
    usec_time now = usec_time::now();
    uint32_t seconds = 0, fraction = 0;
    rtcp_ntp_time(now, &seconds, &fraction);
    str sr;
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
    port.recv_stats.loss(&lost_fraction, &cumulative);
    sr += char(lost_fraction);
    sr += char(cumulative >> 16);
    sr += char(cumulative >> 8);
    sr += char(cumulative);
    put32(sr, uint32_t(port.recv_stats.max_seq));
    put32(sr, port.recv_stats.jitter());
    if (port.last_sr_time.is_zero()) {
        put32(sr, 0);
        put32(sr, 0);
    } else {
        put32(sr, port.last_sr_ntp);
        uint64_t ms = now.v > port.last_sr_time.v ? (now.v - port.last_sr_time.v) / 1000 : 0;
        put32(sr, uint32_t(ms * 65536 / 1000));
    }
    send_rtcp_packet(port, get_rtcp_packet(sr) + get_rtcp_packet(rtcp_sdes(port)));
}

void rtcp_start_reports(rtp_port& port) {
    port.rtcp_timer.start(rtp_timer_queue, 100000, callback_argument(report_timer_fired, port.id));
}

void process_rtcp(rtp_port& port, const str& compound, usec_time now) {
    for (const str& packet : split_compound_rtcp(compound)) {
        int type = packet.at(1);
        if (packet.length() < 8 || packet.substr(4, 4) != port.recv_ssrc) continue;
        if (type == 200 && packet.length() >= 28) {
            port.last_sr_time = now;
            port.last_sr_ntp = read32(packet, 10);
            process_report_blocks(port, packet, 28);
        } else if (type == 201) {
            process_report_blocks(port, packet, 8);
        }
    }
}
