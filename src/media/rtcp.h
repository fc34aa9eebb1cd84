// RTCP of a media port (RFC 3550): the receive statistics of the accepted
// stream, the periodic compound report (SR with one report block, SDES with
// CNAME and TOOL), the BYE, and the reading of the peer's sender and receiver
// reports. SRTCP protection stands in front of sending and receiving.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include <cstdint>
#include <vector>

struct rtp_port;
class ip_port;

// RFC 3550 appendix A.3 and A.8 figures of the received stream.
struct rtcp_receive_stats {
    bool started = false;
    uint64_t base_seq = 0;        // first extended sequence number
    uint64_t max_seq = 0;         // highest extended sequence number
    uint32_t received = 0;
    uint64_t expected_prior = 0;
    uint32_t received_prior = 0;
    int64_t transit = 0;          // of the previous packet, in timestamp units
    uint32_t jitter_q4 = 0;       // interarrival jitter x 16

    void reset() { *this = rtcp_receive_stats(); }
    // One accepted packet: its extended sequence number, RTP timestamp and
    // arrival, the clock rate of its payload.
    void note(uint64_t extended_seq, uint32_t timestamp, usec_time arrival, int clock_rate);
    // Cumulative loss (24 bits, clamped) and the fraction lost since the last
    // call (8 bits); starts a new interval.
    void loss(uint8_t* fraction, int32_t* cumulative);
    uint32_t jitter() const { return jitter_q4 >> 4; }
};

constexpr int rtcp_report_interval_ms = 5000;

// The packet with its length field and padding (RFC 3550 6.4.1).
str get_rtcp_packet(const str& packet);
// The packets of a compound; a truncated one ends the list.
std::vector<str> split_compound_rtcp(const str& compound);
// Protected when the port has a send key, sent to the RTCP destination.
void send_rtcp_packet(rtp_port& port, const str& plain);
// The same for the port's video stream (sent even when audio RTCP is off).
void send_video_rtcp_packet(rtp_port& port, const str& plain);
// The periodic SR + SDES compound; nothing while either SSRC is unknown.
void send_rtcp_sr(rtp_port& port);
// Arms the port's report timer: first after 100 ms, then every 5 s.
void rtcp_start_reports(rtp_port& port);
// A received plain compound packet of the accepted peer.
void process_rtcp(rtp_port& port, const str& compound, usec_time now);
// The SDES chunk of the port: CNAME and TOOL, each cut to 255 bytes.
str rtcp_sdes(const rtp_port& port);
// NTP time (RFC 5905) of a wall-clock time: seconds and fraction.
void rtcp_ntp_time(usec_time wall, uint32_t* seconds, uint32_t* fraction);
