// RTCP of a media port (RFC 3550): the periodic compound report (SR with one
// report block, SDES with CNAME and TOOL), the BYE, the reading of the peer's
// sender, receiver and extended reports, the relay of its reports to a peer
// that passes its SSRC through, and the 5-second quality series. SRTCP
// protection stands in front of sending and receiving.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include "media/rtcp_xr.h"
#include <cstdint>
#include <vector>

struct rtp_port;
class ip_port;

constexpr int rtcp_report_interval_ms = 5000;

// The packet with its length field and padding (RFC 3550 6.4.1).
str get_rtcp_packet(const str& packet);
// The packets of a compound; a truncated one ends the list.
std::vector<str> split_compound_rtcp(const str& compound);
// Protected when the port has a send key, sent to the RTCP destination.
void send_rtcp_packet(rtp_port& port, const str& plain);
// The same for the port's video stream (sent even when audio RTCP is off).
void send_video_rtcp_packet(rtp_port& port, const str& plain);
// The periodic SR + SDES compound; nothing while either SSRC is unknown, nor
// before RTP came or within 10 s of the last report relayed to the port while
// its first peer passes the port's received SSRC through.
void send_rtcp_sr(rtp_port& port);
// The VoIP Metrics (the port's local metrics) and Statistics Summary blocks
// of the periodic report.
void build_report_metrics(rtp_port& port);
// The XR packet of the port's stream with its own SSRCs (offered; the
// periodic report builds its own).
str build_port_xr_packet(rtp_port& port, usec_time now);
// Arms the port's report timer: first after 100 ms, then every 5 s.
void rtcp_start_reports(rtp_port& port);
// An audio RTCP datagram of the port, on its RTCP socket or multiplexed on
// its RTP socket: read when it comes from the accepted peer (and, with a
// receive key, as SRTCP or, until the first SRTCP, plain for the statistics
// alone); relayed only when authenticated or the port has no key.
void receive_rtcp(rtp_port& port, const str& datagram, const ip_port& source, const ip_port& local,
                  usec_time arrival);
// The same for video: nothing is read, everything accepted is relayed.
void receive_video_rtcp(rtp_port& port, const str& datagram, const ip_port& source, const ip_port& local,
                        usec_time arrival);
// One sender report (at least 28 bytes) or receiver report (at least 8) of
// the accepted stream, and their report blocks: as many as the count says
// and the packet holds.
void process_rtcp_sr(rtp_port& port, const str& packet, usec_time now);
void process_rtcp_rr(rtp_port& port, const str& packet, usec_time now);
void process_report_blocks(rtp_port& port, const str& packet, int at, usec_time now);
// One byte on each of the port's four quality series, after each report.
void update_quality_series(rtp_port& port);
// The SDES chunk of the port: CNAME and TOOL, each cut to 255 bytes.
str rtcp_sdes(const rtp_port& port);
// NTP time (RFC 5905) of a wall-clock time: seconds and fraction.
void rtcp_ntp_time(usec_time wall, uint32_t* seconds, uint32_t* fraction);
