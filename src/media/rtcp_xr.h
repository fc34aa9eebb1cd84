// The receive statistics of one media stream that its RTCP reports draw on:
// the interarrival jitter in clock ticks, the sequence tracking behind the
// loss figures (RFC 3550 appendix A.3) and the round trip learned from report
// blocks and from the extended reports' reference-time blocks (RFC 3611).
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include <cstdint>

struct rtcp_xr_state {
    // Every media port holds one: packed, as the port must fit the pool's
    // 2 KiB class.
    uint64_t previous_arrival = 0;   // in ticks
    usec_time last_rrt_arrival;
    // Jitter: J in clock ticks (RFC 3550 A.8), 20 microseconds a tick for
    // Opus and 125 for every other codec.
    uint32_t previous_timestamp = 0;
    int32_t jitter = 0;
    // Sequence tracking of the stream of source_ssrc (its 4 bytes, big-endian).
    uint32_t source_ssrc = 0;
    int32_t base_seq = 0;
    int32_t highest_seq = 0;
    int32_t received = 0;
    int32_t cumulative_lost = 0;
    int32_t expected_at_mark = 0;
    int32_t received_at_mark = 0;
    // The NTP time's middle 32 bits of the last Receiver Reference Time block
    // received (while rrt_kept) and when it came; the round-trip average in
    // 1/65536 s over at most 16 samples.
    uint32_t last_rrt = 0;
    int32_t rtt_average = 0;
    uint8_t tick_us = 125;
    uint8_t rtt_count = 0;
    bool have_previous = false;
    bool source_known = false;
    bool rrt_kept = false;

    void reset() { *this = rtcp_xr_state(); }
    // One received RTP packet: its codec, RTP timestamp and arrival.
    void update_jitter(int codec, uint32_t timestamp, usec_time arrival);
    // One received RTP packet: its extended sequence number and the SSRC it
    // came with; another SSRC than the last starts the tracking over.
    void track_sequence(int32_t extended_seq, const str& ssrc);
    // The fraction lost since the last mark (8 bits) and the cumulative loss
    // (clamped to 24 bits); mark starts a new interval.
    void loss_report(bool mark, uint8_t* fraction, int32_t* cumulative);
    // A received XR block of type 4 (receiver reference time), whole.
    void on_rrt_block(const str& block, usec_time now);
    // A received XR block of type 5 (DLRR), whole: the sub-blocks about
    // local_ssrc give round-trip samples.
    void on_dlrr_block(const str& block, const str& local_ssrc, usec_time now);
    // One round-trip sample in 1/65536 s; beyond some 10 s it is dropped.
    void add_rtt(int64_t sample);
};

// The middle 32 bits of the NTP time of a wall-clock time.
uint32_t rtcp_ntp_middle(usec_time wall);
