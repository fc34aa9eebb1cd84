// RTCP of the media ports: packet finishing, the receive statistics behind the
// report block and the quality series, the source description's bounds, and
// what a port takes from a received compound (sender, receiver and extended
// reports, walked within their bounds) and relays (only what it accepted from
// its peer, to the peer that keeps the remote's SSRC, under that peer's keys).
#include "media/codec_registry.h"
#include "media/media_port.h"
#include "media/rtcp.h"
#include "media/srtp_port.h"
#include "media_test_util.h"
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rtcp_test {

namespace {

using media_test::bound_socket;

usec_time at_ms(int64_t ms) { return usec_time(uint64_t(1000000000) + uint64_t(ms) * 1000); }

const str remote_ssrc("\5\6\7\10", 4);
const str own_ssrc("\1\2\3\4", 4);

void put32(str& out, uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

// A report block about ssrc: fraction lost, jitter, LSR and DLSR.
str report_block(const str& ssrc, int fraction, uint32_t jitter, uint32_t lsr = 0, uint32_t dlsr = 0) {
    str b = ssrc;
    b += char(fraction);
    b += str('\0', 3);
    put32(b, 40000);
    put32(b, jitter);
    put32(b, lsr);
    put32(b, dlsr);
    return b;
}

// A report of the type from the sender SSRC, count report blocks claimed,
// then the rest as given.
str report_packet(int type, const str& sender, int count, const str& rest) {
    str p;
    p += char(0x80 | count);
    p += char(type);
    p += str('\0', 2);
    return get_rtcp_packet(p + sender + rest);
}

// A sender report with the NTP middle 0xABCD1234, then the blocks.
str sender_report(const str& sender, int count, const str& blocks) {
    return report_packet(200, sender, count, str("\0\0\xAB\xCD\x12\x34\0\0", 8) + str('\0', 12) + blocks);
}

str receiver_report(const str& sender, int count, const str& blocks) {
    return report_packet(201, sender, count, blocks);
}

// An XR block: type, then contents; the length field counts what is given
// unless a claim is made.
str xr_block(int type, const str& contents, int claimed_words = -1) {
    int words = claimed_words >= 0 ? claimed_words : (4 + contents.length()) / 4 - 1;
    str b;
    b += char(type);
    b += char(0);
    b += char(words >> 8);
    b += char(words);
    return b + contents;
}

str extended_report(const str& sender, const str& blocks) {
    str xr;
    xr += char(0x80);
    xr += char(207);
    xr += str('\0', 2);
    xr += sender;
    xr += blocks;
    // The packet's own length is the real one; only blocks may lie.
    int words = xr.length() / 4 - 1;
    char* w = xr.writable_data();
    w[2] = char(words >> 8);
    w[3] = char(words);
    return xr;
}

str voip_metrics(int loss_rate) {
    str contents = remote_ssrc;   // about the stream the remote receives
    contents += char(loss_rate);
    contents += str('\x11', 27);
    return xr_block(7, contents);
}

using media_test::drain;

class rtcp_port_test : public ::testing::Test {
protected:
    std::vector<int> fds;
    const ip_port peer_address = ip_port(ip_adr_from_text(str("127.0.0.2")), 4001);

    void SetUp() override {
        codec_registry_init();
        media_ports.clear();
    }
    void TearDown() override {
        media_ports.clear();
        for (int fd : fds) ::close(fd);
    }
    // The port that hears the remote at 127.0.0.2: it has accepted the
    // remote's stream (recv_ssrc) and sends with its own SSRC.
    rtp_port& port(int index) {
        media_ports.create(index);
        rtp_port& p = *media_port_at(index);
        p.send_ssrc = own_ssrc;
        p.recv_ssrc = remote_ssrc;
        p.rtp_source = ip_port(ip_adr_from_text(str("127.0.0.2")), 4000);
        p.rtcp_remote = peer_address;
        return p;
    }
    // A peer of the port whose RTCP goes to a socket of the test; it sends
    // with the given SSRC.
    int peer(int index, const str& send_ssrc) {
        media_ports.create(index);
        rtp_port& q = *media_port_at(index);
        int number = 0;
        int fd = bound_socket(&number);
        fds.push_back(fd);
        q.rtcp_remote = ip_port(ip_adr_from_text(str("127.0.0.1")), number);
        q.socket(audio_rtcp4).attach(0, bound_socket(nullptr), false);
        q.send_ssrc = send_ssrc;
        return fd;
    }
};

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
        int32_t seq;
        int arrival_ms;   // packets 20 ms apart in RTP time (160 units at 8 kHz)
    };
    rtcp_xr_state s;
    // 10 packets, 2 lost (seq 103 and 104), even spacing: no jitter. The
    // first interval counts from the second packet on.
    for (step x : {step{100, 0}, {101, 20}, {102, 40}, {105, 100}, {106, 120}, {107, 140}, {108, 160}, {109, 180}}) {
        s.update_jitter(codec_pcmu, uint32_t((x.seq - 100) * 160), at_ms(x.arrival_ms));
        s.track_sequence(x.seq, remote_ssrc);
    }
    uint8_t fraction = 0;
    int32_t cumulative = 0;
    s.loss_report(false, &fraction, &cumulative);
    EXPECT_EQ(cumulative, 2);
    EXPECT_EQ(fraction, 1 * 256 / 9);
    s.loss_report(true, &fraction, &cumulative);
    EXPECT_EQ(fraction, 1 * 256 / 9) << "a report without a mark starts no interval";
    EXPECT_EQ(s.jitter, 0);
    // The next interval without loss has fraction 0, the cumulative stays.
    s.update_jitter(codec_pcmu, 1600, at_ms(200));
    s.track_sequence(110, remote_ssrc);
    s.loss_report(true, &fraction, &cumulative);
    EXPECT_EQ(fraction, 0);
    EXPECT_EQ(cumulative, 2);
    // A packet 10 ms late (80 ticks of 125 microseconds) adds 80/16 to the jitter.
    s.update_jitter(codec_pcmu, 1760, at_ms(230));
    EXPECT_EQ(s.jitter, 5);
    // Opus counts in ticks of 20 microseconds: 10 ms late are 500 of them.
    rtcp_xr_state opus;
    opus.update_jitter(codec_opus, 0, at_ms(0));
    opus.update_jitter(codec_opus, 1000, at_ms(30));
    EXPECT_EQ(opus.tick_us, 20u);
    EXPECT_EQ(opus.jitter, 500 / 16);
    // Base 100, highest 199, 90 received since the first mark: 9 of 99 lost.
    rtcp_xr_state wide;
    wide.track_sequence(100, remote_ssrc);
    for (int32_t seq = 111; seq <= 199; seq++) wide.track_sequence(seq, remote_ssrc);
    wide.loss_report(true, &fraction, &cumulative);
    EXPECT_EQ(fraction, 23);
    // Another SSRC starts the tracking over.
    wide.track_sequence(5000, own_ssrc);
    wide.loss_report(true, &fraction, &cumulative);
    EXPECT_EQ(cumulative, 0);
}

TEST(rtcp, round_trip_samples_are_averaged_within_bounds) {
    rtcp_xr_state s;
    s.add_rtt(0xA0000);
    s.add_rtt(-1);
    EXPECT_EQ(s.rtt_count, 0) << "beyond some 10 s or negative: dropped";
    for (int i = 0; i < 16; i++) s.add_rtt(6553);
    EXPECT_EQ(s.rtt_average, 6553);
    EXPECT_EQ(s.rtt_count, 16);
    s.add_rtt(6553 + 17 * 10);
    EXPECT_EQ(s.rtt_average, 6563) << "from the 17th on a sample weighs 1/17";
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

// What one compound from the accepted peer leaves in the port.
struct received_case {
    const char* what;
    str compound;
    bool sender_report_read;
    int remote_fraction_lost;      // -1: untouched
    uint32_t remote_jitter;
    bool reference_time_kept;      // from an XR block of type 4
    int rtt_samples;               // from report blocks and XR block 5
    int voip_loss_rate;            // byte 8 of the VoIP metrics kept; -1 none
};

TEST_F(rtcp_port_test, a_compound_of_the_accepted_peer_is_read_within_its_bounds) {
    // A DLRR sub-block about our SSRC whose round trip is about 0: LRR is
    // the NTP middle of now, no delay.
    uint32_t now_middle = rtcp_ntp_middle(usec_time::now());
    str dlrr = own_ssrc;
    put32(dlrr, now_middle);
    put32(dlrr, 0);
    str rrt = str('\0', 2) + str("\x11\x22\x33\x44", 4) + str('\0', 2);
    str block_ok = report_block(own_ssrc, 25, 0x40, now_middle, 0);
    const received_case cases[] = {
        {"sender report", sender_report(remote_ssrc, 1, block_ok), true, 25, 0x40, false, 1, -1},
        {"receiver report", receiver_report(remote_ssrc, 1, report_block(own_ssrc, 7, 9)), false, 7, 9, false, 0,
         -1},
        {"a block about another stream", receiver_report(remote_ssrc, 1, report_block(remote_ssrc, 7, 9)), false,
         -1, 0, false, 0, -1},
        {"blocks counted past the packet", sender_report(remote_ssrc, 3, block_ok), true, 25, 0x40, false, 1, -1},
        {"a block the count leaves out", sender_report(remote_ssrc, 0, block_ok), true, -1, 0, false, 0, -1},
        {"a short sender report", get_rtcp_packet(str("\x80\xC8\0\0", 4) + remote_ssrc + str('\0', 12)), false, -1,
         0, false, 0, -1},
        {"a stranger's sender report", sender_report(own_ssrc, 1, block_ok), false, -1, 0, false, 0, -1},
        {"extended report with blocks 4, 5 and 7",
         extended_report(remote_ssrc, xr_block(4, rrt) + xr_block(5, dlrr) + voip_metrics(42)), false, -1, 0, true, 1,
         42},
        {"a block length past the end",
         extended_report(remote_ssrc, xr_block(4, rrt) + xr_block(7, str('\x11', 8), 40) + voip_metrics(42)), false,
         -1, 0, true, 0, -1},
        {"a short VoIP metrics block", extended_report(remote_ssrc, xr_block(7, str('\x11', 16)) + xr_block(4, rrt)),
         false, -1, 0, true, 0, -1},
        {"SR and XR in one compound",
         sender_report(remote_ssrc, 1, block_ok) + extended_report(remote_ssrc, voip_metrics(9)), true, 25, 0x40,
         false, 1, 9},
    };
    int index = 1;
    for (const received_case& c : cases) {
        SCOPED_TRACE(c.what);
        rtp_port& p = port(index++);
        p.remote_fraction_lost = -1;
        receive_rtcp(p, c.compound, peer_address, ip_port(), at_ms(0));
        EXPECT_EQ(p.last_sr_time.is_zero(), !c.sender_report_read);
        if (c.sender_report_read) {
            EXPECT_EQ(p.last_sr_ntp, 0xABCD1234u);
        }
        EXPECT_EQ(p.remote_fraction_lost, c.remote_fraction_lost);
        EXPECT_EQ(p.remote_jitter, c.remote_jitter);
        EXPECT_EQ(p.xr_stats.rrt_kept, c.reference_time_kept);
        if (c.reference_time_kept) {
            EXPECT_EQ(p.xr_stats.last_rrt, 0x11223344u);
        }
        EXPECT_EQ(p.xr_stats.rtt_count, c.rtt_samples);
        const str& metrics = p.xr_stats.detail.get().peer_metrics_block;
        if (c.voip_loss_rate < 0) {
            EXPECT_TRUE(metrics.empty());
        } else {
            ASSERT_EQ(metrics.length(), 36);
            EXPECT_EQ(metrics.at(8), c.voip_loss_rate);
        }
        EXPECT_EQ(p.rtcp_source, peer_address);
        EXPECT_EQ(p.last_packet_time, at_ms(0));
    }
}

// Who gets a relayed compound: the peer that sends with the remote's SSRC,
// nobody else; nothing from a stranger; nothing with RTCP switched off.
TEST_F(rtcp_port_test, the_compound_is_relayed_to_the_peer_keeping_the_ssrc_only) {
    rtp_port& p = port(1);
    int keeping = peer(2, remote_ssrc);
    int own = peer(3, str("\x0A\x0B\x0C\x0D", 4));
    p.peers = {2, 3, 99};   // 99 names no port
    str compound = receiver_report(remote_ssrc, 1, report_block(own_ssrc, 7, 9)) +
                   extended_report(remote_ssrc, voip_metrics(42));

    receive_rtcp(p, compound, ip_port(ip_adr_from_text(str("127.0.0.66")), 4001), ip_port(), at_ms(5));
    EXPECT_TRUE(drain(keeping).empty()) << "a stranger's compound goes nowhere";
    EXPECT_TRUE(p.last_packet_time.is_zero()) << "and refreshes nothing";
    EXPECT_EQ(p.remote_fraction_lost, 0);

    receive_rtcp(p, compound, peer_address, ip_port(), at_ms(10));
    std::vector<str> got = drain(keeping);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], compound) << "passed on unchanged";
    EXPECT_TRUE(drain(own).empty()) << "a peer with its own SSRC reports itself";
    rtp_port& q = *media_port_at(2);
    EXPECT_EQ(q.last_rtcp_relay_time, at_ms(10));

    q.rtcp_enable = str("false");
    receive_rtcp(p, compound, peer_address, ip_port(), at_ms(20));
    EXPECT_TRUE(drain(keeping).empty()) << "RTCP switched off on the peer: nothing relayed";
}

// With a receive key only authenticated SRTCP is relayed, under the peer's
// own send key; plain RTCP is still read for the port's statistics.
TEST_F(rtcp_port_test, srtcp_is_relayed_only_authenticated_and_protected_again) {
    rtp_port& p = port(1);
    str k(char('k'), 30), r(char('r'), 30), peer_key(char('p'), 30), peer_receive(char('q'), 30);
    set_srtp_keys(p, false, k, r, str("\0\1", 2), str());
    p.send_ssrc = own_ssrc;
    int fd = peer(2, remote_ssrc);
    rtp_port& q = *media_port_at(2);
    set_srtp_keys(q, false, peer_key, peer_receive, str("\0\1", 2), str());
    q.send_ssrc = remote_ssrc;   // it passes the remote's SSRC through
    rekey_srtp_out(q);
    p.peers = {2};
    // The far ends: the remote protects with the port's receive key, the
    // peer's remote reads with the peer's send key.
    media_ports.create(8);
    rtp_port& remote = *media_port_at(8);
    set_srtp_keys(remote, false, r, k, str("\0\1", 2), str());
    media_ports.create(9);
    rtp_port& peer_remote = *media_port_at(9);
    set_srtp_keys(peer_remote, false, peer_receive, peer_key, str("\0\1", 2), str());
    str compound = receiver_report(remote_ssrc, 1, report_block(own_ssrc, 7, 9));

    receive_rtcp(p, compound, peer_address, ip_port(), at_ms(0));
    EXPECT_EQ(p.remote_fraction_lost, 7) << "plain RTCP before any SRTCP serves the statistics";
    EXPECT_TRUE(drain(fd).empty()) << "but is never relayed";

    str forged = protect_rtcp(remote, false, compound);
    forged.writable_data()[9] ^= 1;
    receive_rtcp(p, forged, peer_address, ip_port(), at_ms(5));
    EXPECT_TRUE(drain(fd).empty()) << "a forged SRTCP packet is dropped";

    str protected_compound = protect_rtcp(remote, false, receiver_report(remote_ssrc, 1, report_block(own_ssrc, 3, 9)));
    receive_rtcp(p, protected_compound, peer_address, ip_port(), at_ms(10));
    EXPECT_EQ(p.remote_fraction_lost, 3);
    std::vector<str> got = drain(fd);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0], protected_compound) << "protected with the peer's own key";
    str plain;
    bool authenticated = false;
    ASSERT_TRUE(unprotect_rtcp(peer_remote, false, got[0], q.rtcp_remote, at_ms(20), &plain, &authenticated));
    EXPECT_TRUE(authenticated);
    EXPECT_EQ(plain, receiver_report(remote_ssrc, 1, report_block(own_ssrc, 3, 9)));
}

struct series_case {
    const char* what;
    int codec;                  // of the received stream
    int32_t jitter;             // the statistics' J, in its ticks
    uint32_t remote_jitter;     // as the remote reported it
    int remote_fraction;
    int jitter_ms;
    int remote_jitter_ms;
};

TEST_F(rtcp_port_test, quality_series_take_one_byte_per_report) {
    const series_case cases[] = {
        {"PCMU", codec_pcmu, 80, 160, 12, 10, 20},
        {"jitter caps at 255", codec_pcmu, 4000, 100000, 255, 255, 255},
        {"Opus ticks of 20 microseconds", codec_opus, 500, 1000, 0, 10, 20},
        {"rounded half up", codec_pcmu, 4, 3, 1, 1, 0},
    };
    int index = 1;
    for (const series_case& c : cases) {
        SCOPED_TRACE(c.what);
        rtp_port& p = port(index++);
        p.xr_stats.tick_us = c.codec == codec_opus ? 20 : 125;
        p.xr_stats.jitter = c.jitter;
        p.last_codec = c.codec;
        p.remote_jitter = c.remote_jitter;
        p.remote_fraction_lost = c.remote_fraction;
        // After the first, 10 sequence numbers, 2 of them lost.
        for (int32_t seq : {1, 2, 3, 4, 8, 9, 10, 11}) p.xr_stats.track_sequence(seq, remote_ssrc);
        update_quality_series(p);
        update_quality_series(p);
        ASSERT_EQ(p.jitter_series.length(), 2);
        EXPECT_EQ(p.jitter_series.at(0), c.jitter_ms);
        EXPECT_EQ(p.remote_jitter_series.at(0), c.remote_jitter_ms);
        EXPECT_EQ(p.remote_loss_series.at(0), c.remote_fraction);
        EXPECT_EQ(p.loss_series.at(0), 2 * 256 / 10);
        EXPECT_EQ(p.loss_series.at(1), 0) << "each sample starts a new interval";
    }
}

// The port's own report: every 5 s from its report timer, not while a peer
// relays its remote's reports to its side (SSRC passed through both ways)
// until 10 s passed without one, and never with RTCP switched off.
TEST_F(rtcp_port_test, the_own_report_waits_for_relayed_reports_and_the_switch) {
    rtp_port& p = port(1);
    int number = 0;
    int fd = bound_socket(&number);
    fds.push_back(fd);
    p.rtcp_remote = ip_port(ip_adr_from_text(str("127.0.0.1")), number);
    p.socket(audio_rtcp4).attach(0, bound_socket(nullptr), false);
    send_rtcp_sr(p);
    std::vector<str> got = drain(fd);
    ASSERT_EQ(got.size(), 1u) << "a port without peers reports";
    EXPECT_EQ(got[0].at(1), 200);

    peer(2, remote_ssrc);
    p.peers = {2};
    send_rtcp_sr(p);
    EXPECT_TRUE(drain(fd).empty()) << "no RTP received yet";
    usec_time now = usec_time::now();
    p.first_rtp_time = now;
    send_rtcp_sr(p);
    EXPECT_TRUE(drain(fd).empty()) << "the peer passes the stream's SSRC: the remote's own reports count";
    p.first_rtp_time = usec_time(now.value() - 11000000);
    p.last_rtcp_relay_time = now;
    send_rtcp_sr(p);
    EXPECT_TRUE(drain(fd).empty()) << "a report was relayed to the port just now";
    p.last_rtcp_relay_time = usec_time(now.value() - 11000000);
    send_rtcp_sr(p);
    EXPECT_EQ(drain(fd).size(), 1u) << "none relayed for more than 10 s";
    media_port_at(2)->send_ssrc = str("\x0A\x0B\x0C\x0D", 4);
    p.last_rtcp_relay_time = now;
    send_rtcp_sr(p);
    EXPECT_EQ(drain(fd).size(), 1u) << "a peer with its own SSRC: the port reports";

    p.rtcp_enable = str("false");
    send_rtcp_sr(p);
    EXPECT_TRUE(drain(fd).empty());
    p.bye_pending = true;
    p.send_rtcp_bye(str("bye"));
    EXPECT_TRUE(drain(fd).empty()) << "nor a BYE";
}

}  // namespace

}  // namespace rtcp_test
