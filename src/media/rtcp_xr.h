// The receive statistics of one media stream that its RTCP reports draw on:
// the interarrival jitter in clock ticks, the sequence tracking behind the
// loss figures (RFC 3550 appendix A.3), the round trip learned from report
// blocks and reference-time blocks, and the extended reports (RFC 3611) with
// their VoIP metrics and the voice-quality report lines made of them.
#pragma once
#include "core/clock.h"
#include "core/made_on_use.h"
#include "core/str.h"
#include <cstdint>
#include <utility>
#include <vector>

// Which extended-report blocks a stream sends; all off after a reset.
struct xr_config {
    bool enabled = false;
    int32_t loss_rle_max = 0;        // bytes of a Loss RLE block; 0 = off
    int32_t dup_rle_max = 0;
    int32_t receipt_times_max = 0;
    bool stat_summary = false;
    bool voip_metrics = false;

    // The value of an "a=rtcp-xr" attribute.
    static xr_config parse(const str& value);
};

struct xr_receipt {
    uint32_t timestamp = 0;          // RTP timestamp of the first copy
    int32_t receipt_time = 0;        // 1/8000 s within the second of its arrival
    uint32_t copies = 0;
    // The same arrival in 1/8000 s since 1970: burst and gap times span
    // seconds, where the within-second form wraps.
    int64_t arrival_ticks = 0;
};

// RFC 3611 run-length and bit-vector chunks of one block.
struct rle_encoder {
    bool bit_vector = false;
    int32_t count = 0;
    bool run_bit = false;
    int32_t vector = 0;
    str chunks;
    int32_t begin = -1;
    int32_t end = -1;

    void add(int32_t seq, bool bit);
    // The whole block (header, SSRC of source, begin and end, chunks); the
    // encoder starts over.
    str finish(int type, int thinning, const str& source_ssrc);

private:
    void put_chunk(int chunk);
};

// What only a stream with extended reports or voice-quality figures needs:
// made on first use, as the media port must fit the pool's 2 KiB class.
struct rtcp_xr_detail {
    xr_config config;
    int32_t last_reported = 0;
    bool last_reported_set = false;
    // Of this interval, in ascending sequence order (they mostly come in
    // order: appended, where a map would allocate for each packet).
    std::vector<std::pair<int32_t, xr_receipt>> receipts;
    rle_encoder rle;
    int32_t interval_receipts = 0;
    // Receipts beyond the interval's bound are dropped; the port says so once.
    bool receipts_capped = false;
    bool walk_capped = false;
    bool bound_logged = false;
    // Jitter statistics over the whole stream, clock ticks.
    int32_t jitter_min = 0;
    int32_t jitter_max = 0;
    int32_t jitter_samples = 0;
    uint64_t jitter_sum = 0;
    uint64_t jitter_squares = 0;
    int32_t mean_jitter_ms = 0;
    // Burst and gap accounting (Gmin 16) over every position of the stream.
    bool in_burst = false;
    uint32_t loss_history = 0xFFFFFFFF;   // bit 0 the latest position, 1 = received
    int64_t window[18] = {};               // arrival ticks of the last 18 positions, oldest first
    int32_t positions = 0;
    int32_t lost = 0;
    int32_t discarded = 0;
    int64_t burst_start = 0;
    int32_t lost_in_bursts = 0;
    int32_t positions_in_bursts = 0;
    int32_t lost_in_gaps = 0;
    int32_t positions_in_gaps = 0;
    int32_t completed_burst_ms = 0;
    int32_t last_position = 0;
    int64_t first_arrival = 0;
    int64_t last_arrival = 0;
    int32_t completed_bursts = 0;
    int32_t burst_duration = 0;
    int32_t gap_duration = 0;
    int32_t loss_rate = 0;
    int32_t discard_rate = 0;
    int32_t burst_density = 0;
    int32_t gap_density = 0;
    str stat_summary_block;
    str voip_metrics_block;      // the local metrics, as built at the last report
    str peer_metrics_block;      // the VoIP Metrics block of the peer's last XR packet

    // One packet position into the burst and gap accounting.
    void feed(bool received, int64_t arrival_ticks);
};

struct rtcp_xr_state {
    // Every media port holds one: packed, as the port must fit the pool's
    // 2 KiB class.
    uint64_t previous_arrival = 0;   // in ticks
    usec_time last_rrt_arrival;
    made_on_use<rtcp_xr_detail> detail;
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
    bool xr_enabled() const { return detail.get().config.enabled; }
    // One received RTP packet: its codec, RTP timestamp and arrival.
    void update_jitter(int codec, uint32_t timestamp, usec_time arrival);
    // One received RTP packet: its extended sequence number and the SSRC it
    // came with; another SSRC than the last starts the tracking over.
    void track_sequence(int32_t extended_seq, const str& ssrc);
    // One received RTP packet while extended reports are on; false when the
    // interval's bound of receipts dropped it.
    bool record_receipt(int32_t extended_seq, uint32_t timestamp, usec_time arrival);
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
    // The Statistics Summary block of the interval, kept for the XR packet.
    void build_stat_summary(const str& remote_ssrc);
    // The burst accounting over the interval's receipts and the VoIP Metrics
    // block of the report, kept; nothing without a remote SSRC.
    void build_voip_metrics(const str& remote_ssrc, int codec, int packet_ms);
    void count_discarded();
    // The XR packet of the report; empty without receipts in the interval.
    str build_xr_packet(const str& local_ssrc, const str& remote_ssrc, usec_time now);
    // Ends an interval whose XR packet was not sent (the port relayed its
    // remote's reports instead): its receipts go, the kept RRT stays.
    void skip_interval();
    // Whether a bound (receipts of an interval, span of a walk) was hit and
    // not said yet; clears it.
    bool take_bound_notice();
};

// The middle 32 bits of the NTP time of a wall-clock time.
uint32_t rtcp_ntp_middle(usec_time wall);
// Microseconds within the second of a time value.
uint32_t usec_part(usec_time t);
// A Receiver Reference Time block for now (offered; no sender uses it).
str rrt_block(usec_time now);

// Quality value of a codec (its rtpmap name), 0 for no estimate.
int codec_quality_value(int codec);
// MOS-LQ times 10, 127 when unavailable.
int voip_mos_lq(int codec);
// MOS-CQ times 10, 127 when unavailable.
int voip_mos_cq(int codec, int packet_ms, int round_trip_ms, int mean_jitter_ms, int positions, int lost);
// The metric lines of a voice-quality report of a VoIP Metrics block (with
// its 4-byte header) and an interarrival jitter value.
str vq_metrics_text(const str& block, int jitter);
// "%d.%d" of value * 100 / scale, rounded half up to one decimal.
str vq_percent_text(int value, int scale);
