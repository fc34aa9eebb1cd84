#include "media/rtcp_xr.h"
#include "media/codec_registry.h"
#include "media/rtcp.h"

namespace {

// A received block may claim more than it holds: what lies past it reads as 0.
uint32_t read32_or_zero(const str& block, int at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | uint32_t(at + i < block.length() ? block.at(at + i) : 0);
    return v;
}

constexpr int64_t rtt_limit = 0x9FFFF;   // some 10 s in 1/65536 s

}  // namespace

uint32_t rtcp_ntp_middle(usec_time wall) {
    uint32_t seconds = 0, fraction = 0;
    rtcp_ntp_time(wall, &seconds, &fraction);
    return (seconds & 0xFFFF) << 16 | fraction >> 16;
}

void rtcp_xr_state::update_jitter(int codec, uint32_t timestamp, usec_time arrival) {
    tick_us = codec == codec_opus ? 20 : 125;
    uint64_t ticks = arrival.value() / tick_us;
    if (have_previous) {
        int64_t d = int64_t(int32_t(timestamp - previous_timestamp)) - int64_t(ticks - previous_arrival);
        if (d < 0) d = -d;
        // J += (|D| - J) / 16, the division truncating toward zero.
        jitter = int32_t(jitter + (d - jitter) / 16);
    }
    previous_timestamp = timestamp;
    previous_arrival = ticks;
    have_previous = true;
}

void rtcp_xr_state::track_sequence(int32_t extended_seq, const str& ssrc) {
    uint32_t id = read32_or_zero(ssrc, 0);
    if (!source_known || id != source_ssrc) {
        base_seq = highest_seq = extended_seq;
        received = 0;
        cumulative_lost = 0;
        expected_at_mark = 1;
        received_at_mark = 0;
        source_ssrc = id;
        source_known = true;
    } else if (extended_seq > highest_seq) {
        highest_seq = extended_seq;
    }
    received++;
    cumulative_lost = highest_seq - base_seq - (received - 1);
}

void rtcp_xr_state::loss_report(bool mark, uint8_t* fraction, int32_t* cumulative) {
    int32_t lost = cumulative_lost;
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    *cumulative = lost;
    int32_t expected = highest_seq - base_seq + 1;
    int32_t expected_interval = expected - expected_at_mark;
    int32_t lost_interval = expected_interval - (received - received_at_mark);
    *fraction = expected_interval > 0 && lost_interval > 0
                    ? uint8_t((int64_t(lost_interval) * 256 / expected_interval) & 0xFF)
                    : 0;
    if (mark) {
        expected_at_mark = expected;
        received_at_mark = received;
    }
}

void rtcp_xr_state::on_rrt_block(const str& block, usec_time now) {
    last_rrt = read32_or_zero(block, 6);
    rrt_kept = true;
    last_rrt_arrival = now;
}

void rtcp_xr_state::on_dlrr_block(const str& block, const str& local_ssrc, usec_time now) {
    uint32_t middle = rtcp_ntp_middle(now);
    for (int at = 4; at + 12 <= block.length(); at += 12) {
        if (block.substr(at, 4) != local_ssrc) continue;
        uint32_t lrr = read32_or_zero(block, at + 4);
        uint32_t dlrr = read32_or_zero(block, at + 8);
        add_rtt(int32_t(middle - lrr - dlrr));
    }
}

void rtcp_xr_state::add_rtt(int64_t sample) {
    if (sample < 0 || sample > rtt_limit) return;
    rtt_average = int32_t((sample + int64_t(rtt_average) * rtt_count) / (rtt_count + 1));
    // From the 17th sample on each new one weighs 1/17.
    if (rtt_count <= 15) rtt_count++;
}
