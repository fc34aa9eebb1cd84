// RTCP of the media ports: packet finishing, the receive statistics behind the
// report block, the source description's bounds, and reading reports only
// from the accepted peer.
#include "media/media_port.h"
#include "media/rtcp.h"
#include "media_test_util.h"
#include <gtest/gtest.h>

namespace {

usec_time at_ms(int64_t ms) { return usec_time(uint64_t(1000000000) + uint64_t(ms) * 1000); }

TEST(rtcp, packet_finishing_pads_and_counts_words) {
    str p(char(0x81), 30);
    str done = get_rtcp_packet(p);
    EXPECT_EQ(done.length(), 32);
    EXPECT_EQ(done.at(0), 0x81 | 0x20);
    EXPECT_EQ(done.at(30), 0);
    EXPECT_EQ(done.at(31), 2);
    EXPECT_EQ(done.at(3), 7);
    EXPECT_EQ(get_rtcp_packet(str(char(0x80), 8)).length(), 8);
    EXPECT_TRUE(get_rtcp_packet(str()).empty());
    // A truncated packet ends the compound; the ones before it stay.
    str compound = get_rtcp_packet(str(char(0x80), 8)) + get_rtcp_packet(str(char(0x80), 12));
    EXPECT_EQ(split_compound_rtcp(compound).size(), 2u);
    EXPECT_EQ(split_compound_rtcp(compound.left(compound.length() - 1)).size(), 1u);
}

TEST(rtcp, loss_and_jitter_of_the_received_stream) {
    struct step {
        uint64_t seq;
        int arrival_ms;   // packets 20 ms apart in RTP time (160 units at 8 kHz)
    };
    rtcp_receive_stats s;
    // 10 packets, 2 lost (seq 103 and 104), even spacing: no jitter.
    for (step x : {step{100, 0}, {101, 20}, {102, 40}, {105, 100}, {106, 120}, {107, 140}, {108, 160}, {109, 180}})
        s.note(x.seq, uint32_t((x.seq - 100) * 160), at_ms(x.arrival_ms), 8000);
    uint8_t fraction = 0;
    int32_t cumulative = 0;
    s.loss(&fraction, &cumulative);
    EXPECT_EQ(cumulative, 2);
    EXPECT_EQ(fraction, 2 * 256 / 10);
    EXPECT_EQ(s.jitter(), 0u);
    // The next interval without loss has fraction 0, the cumulative stays.
    s.note(110, 1600, at_ms(200), 8000);
    s.loss(&fraction, &cumulative);
    EXPECT_EQ(fraction, 0);
    EXPECT_EQ(cumulative, 2);
    // A packet 10 ms late (80 units) adds 80/16 to the jitter.
    s.note(111, 1760, at_ms(230), 8000);
    EXPECT_EQ(s.jitter(), 5u);
}

TEST(rtcp, source_description_items_are_cut_to_255) {
    media_ports.clear();
    media_ports.create(1);
    rtp_port& port = *media_port_at(1);
    port.cname = str('x', 400);
    str sdes = rtcp_sdes(port);
    EXPECT_EQ(sdes.length() % 4, 0);
    EXPECT_EQ(sdes.at(8), 1);
    EXPECT_EQ(sdes.at(9), 255);
    EXPECT_EQ(sdes.at(10 + 255), 6);   // TOOL follows
    str tool = sdes.substr(12 + 255, sdes.at(11 + 255));
    EXPECT_TRUE(tool.starts_with("Quilm-PBX/"));
    media_ports.clear();
}

TEST(rtcp, reports_are_read_from_the_accepted_peer_only) {
    media_ports.clear();
    media_ports.create(1);
    rtp_port& port = *media_port_at(1);
    port.send_ssrc = str("\1\2\3\4", 4);
    port.recv_ssrc = str("\5\6\7\10", 4);
    port.rtp_source = ip_port(ip_adr_from_text(str("127.0.0.2")), 4000);
    // SR from the peer's SSRC with a block about our stream.
    str sr;
    sr += char(0x81);
    sr += char(200);
    sr += str('\0', 2);
    sr += port.recv_ssrc;
    sr += str("\0\0\xAB\xCD\x12\x34\0\0", 8) + str('\0', 12);
    sr += port.send_ssrc;
    sr += char(25);
    sr += str('\0', 7);
    sr += str("\0\0\0\x40", 4) + str('\0', 8);
    sr = get_rtcp_packet(sr);
    port.on_rtcp(sr, ip_port(ip_adr_from_text(str("127.0.0.66")), 4001), ip_port(), at_ms(0));
    EXPECT_TRUE(port.last_sr_time.is_zero());   // a stranger's report is not read
    EXPECT_TRUE(port.rtcp_source.is_unset());
    port.on_rtcp(sr, ip_port(ip_adr_from_text(str("127.0.0.2")), 4001), ip_port(), at_ms(0));
    EXPECT_FALSE(port.last_sr_time.is_zero());
    EXPECT_EQ(port.last_sr_ntp, 0xABCD1234u);
    EXPECT_EQ(port.remote_fraction_lost, 25);
    EXPECT_EQ(port.remote_jitter, 0x40u);
    EXPECT_EQ(port.rtcp_source, ip_port(ip_adr_from_text(str("127.0.0.2")), 4001));
    media_ports.clear();
}

}  // namespace
