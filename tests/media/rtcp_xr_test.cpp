// Extended reports of a media stream: the run-length chunks, the blocks of an
// interval, round trips, loss, the VoIP metrics with their burst and gap
// accounting, and the voice-quality lines made of them.
#include "media/codec_registry.h"
#include "media/rtcp_xr.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rtcp_xr_test {

namespace {

// Chunks start at byte 12, after the block header (4 bytes), the SSRC (4) and the begin and end
// sequence numbers (2 each). A trailing null chunk is returned like the others, so expected lists
// must include it.
std::vector<int> chunks_of(const str& block) {
    std::vector<int> out;
    for (int at = 12; at + 1 < block.length(); at += 2) out.push_back(block.at(at) << 8 | block.at(at + 1));
    return out;
}

// Reads a big-endian 16-bit field. It checks no bounds itself, so callers assert the length of a
// block or pick an offset they know to be inside it.
int be16(const str& b, int at) { return b.at(at) << 8 | b.at(at + 1); }

const str remote_ssrc("\x01\x02\x03\x04", 4);
const str local_ssrc("\x0A\x0B\x0C\x0D", 4);

// Arrival times in 1/8000 s from a whole second.
usec_time at_ticks(int64_t ticks) { return usec_time(uint64_t(1700000000) * 1000000 + uint64_t(ticks) * 125); }

// Clears and refills the codec registry before each test, so no test depends on registry state
// that an earlier one left behind.
class rtcp_xr_test : public ::testing::Test {
protected:
    void SetUp() override {
        codec_registry_reset();
        codec_registry_init();
    }
};

// A run chunk has the top bit clear, the run's bit value next and the length in the low 14 bits:
// 20 ones give 0x4000 + 20 = 0x4014, a single zero 0x0001. A bit vector has the top bit set and 15
// bits after it, so 1,1,1,0,1 gives 0xF400. 16384 ones exceed the 14-bit maximum of 16383, hence
// 0x7FFF and a second run of one.
TEST_F(rtcp_xr_test, chunks_of_runs_and_bit_vectors) {
    struct {
        const char* what;
        std::vector<bool> bits;
        std::vector<int> chunks;
    } cases[] = {
        {"a short mix is one bit vector and a null chunk", {1, 1, 1, 0, 1}, {0xF400, 0x0000}},
        {"a long run, then a pending run", [] {
             std::vector<bool> b(20, true);
             b.push_back(false);
             return b;
         }(), {0x4014, 0x0001}},
        {"the longest run, then the next", std::vector<bool>(16384, true), {0x7FFF, 0x4001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rle_encoder e;
        int seq = 1000;
        for (bool bit : c.bits) e.add(seq++, bit);
        str block = e.finish(1, 0, remote_ssrc);
        EXPECT_EQ(chunks_of(block), c.chunks);
        EXPECT_EQ(be16(block, 8), 1000);
        // The end sequence number is one past the last packet: five bits from 1000 on give 1005.
        EXPECT_EQ(be16(block, 10), 1000 + int(c.bits.size()));
        // The length field counts 32-bit words minus one: three words of fixed fields give 2, and
        // every two chunks add one. This holds only for an even number of chunks, which is why the
        // short mix ends in a null chunk.
        EXPECT_EQ(be16(block, 2), 2 + int(c.chunks.size()) / 2);
        EXPECT_EQ(block.substr(4, 4), remote_ssrc);
    }
}

// A loss RLE without a value gets the limit 65536, names match in either case, and unknown words
// or repeated spaces are passed over. A receiver RTT attribute alone does not enable the reports.
TEST_F(rtcp_xr_test, attribute_values) {
    struct {
        const char* value;
        int loss, dup, times;
        bool summary, metrics, enabled;
    } cases[] = {
        {"pkt-loss-rle pkt-dup-rle=500 voip-metrics", 65536, 500, 0, false, true, true},
        {"rcvr-rtt=all:10000", 0, 0, 0, false, false, false},
        {"STAT-SUMMARY=loss,dup,jitt,TTL  pkt-rcpt-times=1200 other", 0, 0, 1200, true, false, true},
        {"", 0, 0, 0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        xr_config x = xr_config::parse(str(c.value));
        EXPECT_EQ(x.loss_rle_max, c.loss);
        EXPECT_EQ(x.dup_rle_max, c.dup);
        EXPECT_EQ(x.receipt_times_max, c.times);
        EXPECT_EQ(x.stat_summary, c.summary);
        EXPECT_EQ(x.voip_metrics, c.metrics);
        EXPECT_EQ(x.enabled, c.enabled);
    }
}

// Block types in the order of an XR packet.
std::vector<int> block_types(const str& packet) {
    std::vector<int> out;
    // Blocks begin at byte 8, after the packet header and the sender's SSRC. Each step is the
    // block's length field plus one, in words, so even a zero length advances by 4 bytes and the
    // walk ends.
    for (int at = 8; at + 4 <= packet.length(); at += (be16(packet, at + 2) + 1) * 4) out.push_back(packet.at(at));
    return out;
}

TEST_F(rtcp_xr_test, an_interval_without_receipts_sends_nothing_and_one_rrt_one_dlrr) {
    rtcp_xr_state x;
    x.detail.edit().config = xr_config::parse(str("pkt-loss-rle voip-metrics stat-summary"));
    // The block that arrives here survives the empty build below: the next packet that is sent
    // still answers it.
    str rrt = rrt_block(at_ticks(0));
    x.on_rrt_block(rrt, at_ticks(0));
    EXPECT_TRUE(x.build_xr_packet(local_ssrc, remote_ssrc, at_ticks(800)).empty()) << "an RRT alone sends nothing";

    for (int seq = 10; seq < 20; seq++)
        if (seq != 15) x.record_receipt(seq, uint32_t(seq * 160), at_ticks(seq * 160));
    // The metrics and the summary are built first and kept in the detail; build_xr_packet then
    // adds the kept blocks. The second packet below carries them again without a rebuild.
    x.build_voip_metrics(remote_ssrc, codec_pcmu, 20);
    x.build_stat_summary(remote_ssrc);
    str packet = x.build_xr_packet(local_ssrc, remote_ssrc, at_ticks(8000 + 4000));
    ASSERT_FALSE(packet.empty());
    EXPECT_EQ(packet.at(1), 207);
    EXPECT_EQ((be16(packet, 2) + 1) * 4, packet.length());
    EXPECT_EQ(packet.substr(4, 4), local_ssrc);
    // Loss RLE, DLRR, statistics summary, VoIP metrics: the order is fixed, and the offsets
    // computed below rely on the loss block being first.
    EXPECT_EQ(block_types(packet), (std::vector<int>{1, 5, 6, 7}));
    // DLRR: 1.5 s since the RRT came, in 1/65536 s.
    int dlrr_at = 8 + (be16(packet, 10) + 1) * 4;
    EXPECT_EQ(packet.substr(dlrr_at + 4, 4), remote_ssrc);
    // The NTP time starts at byte 4 of the RRT block, so its middle 32 bits start at byte 6.
    EXPECT_EQ(packet.substr(dlrr_at + 8, 4), rrt.substr(6, 4)) << "the middle 32 bits of its NTP time";
    // Only the low half of the 32-bit delay is compared: 12000 ticks are 1.5 s, or 98304 units of
    // 1/65536 s, whose low 16 bits are 32768.
    EXPECT_EQ(uint32_t(packet.at(dlrr_at + 14) << 8 | packet.at(dlrr_at + 15)), uint32_t(1500 * 65536 / 1000) & 0xFFFF);
    // Loss RLE over 10..19 with 15 missing.
    str loss = packet.substr(8, (be16(packet, 10) + 1) * 4);
    EXPECT_EQ(be16(loss, 8), 10);
    EXPECT_EQ(be16(loss, 10), 20);

    x.record_receipt(20, 3200, at_ticks(20 * 160));
    EXPECT_EQ(block_types(x.build_xr_packet(local_ssrc, remote_ssrc, at_ticks(16000))), (std::vector<int>{1, 6, 7}))
        << "one RRT is answered once; the kept summary and metrics go again";
}

TEST_F(rtcp_xr_test, round_trips_and_loss) {
    rtcp_xr_state x;
    // 0xA0000 is 655360 units of 1/65536 s, exactly 10 s, and is already refused.
    x.add_rtt(0xA0000);
    EXPECT_EQ(x.rtt_count, 0) << "beyond some 10 s";
    x.add_rtt(-1);
    EXPECT_EQ(x.rtt_count, 0);
    for (int i = 0; i < 16; i++) x.add_rtt(6553);
    EXPECT_EQ(x.rtt_average, 6553);
    EXPECT_EQ(x.rtt_count, 16);

    rtcp_xr_state l;
    l.source_known = true;
    l.base_seq = 100;
    l.highest_seq = 199;
    l.received = 90;
    // The mark starts at one expected and none received, so the first packet is left out of the
    // first interval. Sequence numbers 100 to 199 make 100 expected, less 1 is 99; 90 received
    // leaves 9 lost, and 9 * 256 / 99 is 23.
    l.expected_at_mark = 1;
    l.received_at_mark = 0;
    uint8_t fraction = 0;
    int32_t cumulative = 0;
    l.loss_report(true, &fraction, &cumulative);
    EXPECT_EQ(fraction, 23) << "99 expected, 9 lost";
    // A report with the mark set moves both marks up to the current totals, so the next fraction
    // covers only what follows.
    EXPECT_EQ(l.expected_at_mark, 100);
    EXPECT_EQ(l.received_at_mark, 90);
}

TEST_F(rtcp_xr_test, mos_values_and_report_texts) {
    // MOS values are in tenths, 42 being 4.2. 127 stands for "not available", as for telephone
    // events, which carry no speech to rate.
    EXPECT_EQ(voip_mos_lq(codec_pcmu), 42);
    EXPECT_EQ(voip_mos_cq(codec_pcmu, 20, 0, 0, 0, 0), 42) << "8383 on the quality scale";
    EXPECT_EQ(voip_mos_cq(codec_pcmu, 20, 0, 0, 100, 25), 10) << "a quarter lost is the floor";
    EXPECT_EQ(voip_mos_cq(codec_pcmu, 20, 0, 500, 0, 0), 10) << "jitter beyond 399 ms";
    EXPECT_EQ(voip_mos_lq(codec_telephone_event_8000), 127);
    EXPECT_EQ(voip_mos_cq(codec_telephone_event_8000, 20, 0, 0, 0, 0), 127);
    EXPECT_EQ(vq_percent_text(255, 255), "100.0");
    // The fraction is out of 255 here: 13 / 255 is 5.098 percent, rounded to one decimal.
    EXPECT_EQ(vq_percent_text(13, 255), "5.1");

    rtcp_xr_state x;
    x.build_voip_metrics(remote_ssrc, codec_pcmu, 20);
    str block = x.detail.get().voip_metrics_block;
    ASSERT_EQ(block.length(), 36);
    EXPECT_EQ(block.at(26), 42);
    EXPECT_EQ(block.at(27), 42);
    EXPECT_EQ(vq_metrics_text(block, 7), "PacketLoss:NLR=0.0 JDR=0.0\r\n"
                                         "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=16\r\n"
                                         "Delay:RTD=0 ESD=0 IAJ=7\r\n"
                                         "QualityEst:MOSLQ=4.2 MOSCQ=4.2\r\n");
    rtcp_xr_state none;
    none.build_voip_metrics(remote_ssrc, codec_telephone_event_8000, 20);
    str text = vq_metrics_text(none.detail.get().voip_metrics_block, 0);
    // With no MOS available the whole line is left out, rather than printed with 12.7.
    EXPECT_EQ(text.find(str("QualityEst:")), -1);
    EXPECT_EQ(text.find(str("Signal:")), -1);
    rtcp_xr_state skipped;
    skipped.build_voip_metrics(str(), codec_pcmu, 20);
    EXPECT_TRUE(skipped.detail.get().voip_metrics_block.empty()) << "no remote SSRC, no block";
    EXPECT_TRUE(vq_metrics_text(str(), 0).empty());
    // A peer's block with a jitter buffer and an echo figure.
    str peer = block;
    char* w = peer.writable_data();
    w[22] = 20;
    // Byte 28 packs the receiver configuration: in 0x25 the two bits 10 give JBA=2 and the low
    // four bits 0101 give JBR=5. Byte 31 is the low half of the nominal delay, JBN=40.
    w[28] = 0x25;
    w[31] = 40;
    EXPECT_TRUE(vq_metrics_text(peer, 3).starts_with("JitterBuffer:JBA=2 JBR=5 JBN=40 JBM=0 JBX=0\r\n"));
    EXPECT_NE(vq_metrics_text(peer, 3).find(str("Signal:RERL=20\r\n")), -1);
}

TEST_F(rtcp_xr_test, gaps_bursts_and_times_across_seconds) {
    struct {
        const char* what;
        std::vector<int> lost;     // sequence numbers left out of 1..40
        int lost_in_gaps, lost_in_bursts, completed_bursts;
        bool in_burst;
    } cases[] = {
        {"one loss followed by 16 received is a gap loss", {5}, 1, 0, 0, false},
        {"two losses 10 apart start a burst that ends 16 after the last", {5, 15}, 1, 1, 1, false},
        {"a burst still open at the report", {10, 20, 30}, 0, 2, 0, true},
    };
    // A burst closes after 16 packets received in a row. After a last loss at 15, packets 16 to 31
    // close it; after one at 30 only ten follow, so it is still open when the metrics are built.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rtcp_xr_state x;
        for (int seq = 1; seq <= 40; seq++) {
            bool gone = false;
            for (int l : c.lost) gone = gone || l == seq;
            // A lost packet is simply never recorded; the state learns of it from the jump to the
            // next number. Number 40 must therefore arrive for all 40 positions to be counted.
            if (!gone) x.record_receipt(seq, uint32_t(seq * 160), at_ticks(seq * 160));
        }
        x.build_voip_metrics(remote_ssrc, codec_pcmu, 20);
        const rtcp_xr_detail& d = x.detail.get();
        EXPECT_EQ(d.positions, 40);
        EXPECT_EQ(d.lost_in_gaps, c.lost_in_gaps);
        EXPECT_EQ(d.lost_in_bursts, c.lost_in_bursts);
        EXPECT_EQ(d.completed_bursts, c.completed_bursts);
        EXPECT_EQ(d.in_burst, c.in_burst);
    }
    // Two receipts 80 ticks apart on both sides of a second: 10 ms of gap,
    // where the within-second times (7960, then 40) would give a negative one.
    rtcp_xr_state x;
    x.record_receipt(1, 0, at_ticks(7960));
    x.record_receipt(2, 160, at_ticks(8040));
    ASSERT_EQ(x.detail.get().receipts.size(), 2u);
    EXPECT_EQ(x.detail.get().receipts[0].second.receipt_time, 7960);
    // Receipt times are kept in ticks within the second: 8040 modulo 8000 is 40. The duration must
    // still come out as 80 ticks, 10 ms.
    EXPECT_EQ(x.detail.get().receipts[1].second.receipt_time, 40);
    x.build_voip_metrics(remote_ssrc, codec_pcmu, 20);
    EXPECT_EQ(x.detail.get().gap_duration, 10);
    EXPECT_EQ(be16(x.detail.get().voip_metrics_block, 14), 10);
}

TEST_F(rtcp_xr_test, receipts_of_an_interval_and_the_walks_are_bounded) {
    rtcp_xr_state x;
    x.detail.edit().config = xr_config::parse(str("pkt-loss-rle pkt-rcpt-times"));
    // 904 more receipts than an interval keeps. The excess is dropped and noted once, and a packet
    // can still be built from the rest.
    for (int seq = 0; seq < 5000; seq++) x.record_receipt(seq, 0, at_ticks(seq));
    EXPECT_EQ(int(x.detail.get().receipts.size()), 4096);
    EXPECT_TRUE(x.take_bound_notice());
    EXPECT_FALSE(x.take_bound_notice()) << "said once";
    str packet = x.build_xr_packet(local_ssrc, remote_ssrc, at_ticks(9000));
    EXPECT_FALSE(packet.empty());
    // An interval whose packet was not sent leaves no receipts behind.
    x.record_receipt(5000, 0, at_ticks(9050));
    x.skip_interval();
    EXPECT_TRUE(x.detail.get().receipts.empty());
    // Skipping also moves the reporting position on, so the next interval starts after 5000.
    EXPECT_EQ(x.detail.get().last_reported, 5000);
    // A jump of 200000 sequence numbers: the loss block walks the last 65536.
    x.record_receipt(205000, 0, at_ticks(9100));
    packet = x.build_xr_packet(local_ssrc, remote_ssrc, at_ticks(9200));
    ASSERT_FALSE(packet.empty());
    // Byte 8 of the first block is its begin sequence number. Without the bound it would follow
    // 5000; the last 65536 numbers start at 139465, which is 8393 in 16 bits.
    EXPECT_EQ(be16(packet, 8 + 8), (205000 - 65535) & 0xFFFF);
}

TEST_F(rtcp_xr_test, statistics_summary_of_an_interval) {
    rtcp_xr_state x;
    int64_t t = 0;
    for (int seq = 1; seq <= 10; seq++) {
        // The gap at 4 also skips the time step, so packet 5 comes 168 ticks after packet 3 with
        // 320 of timestamp between them: a sample of 152. Seven samples of 8 and this one sum to
        // 208, and 208 / 8 is the mean of 26 ticks, or 3.25 ms.
        if (seq == 4) continue;
        // 168 ticks apart for 160 of timestamp: samples of 8, and 152 after the gap.
        x.update_jitter(codec_pcmu, uint32_t(seq * 160), at_ticks(t));
        x.record_receipt(seq, uint32_t(seq * 160), at_ticks(t));
        if (seq == 6) x.record_receipt(seq, uint32_t(seq * 160), at_ticks(t + 1));
        t += 168;
    }
    x.build_stat_summary(remote_ssrc);
    const str& b = x.detail.get().stat_summary_block;
    ASSERT_EQ(b.length(), 40);
    EXPECT_EQ(b.at(0), 6);
    // The three top bits flag loss, duplicates and jitter as present; the TTL bits stay clear.
    EXPECT_EQ(b.at(1), 0xE0);
    EXPECT_EQ(be16(b, 8), 1);
    EXPECT_EQ(be16(b, 10), 11);
    // Lost and duplicate counts are 32-bit fields at bytes 12 and 16; the test reads their low
    // halves.
    EXPECT_EQ(be16(b, 14), 1) << "lost";
    EXPECT_EQ(be16(b, 18), 1) << "duplicates";
    EXPECT_EQ(x.detail.get().mean_jitter_ms, 3) << "mean 26 ticks";
}

}  // namespace

namespace {

TEST_F(rtcp_xr_test, late_and_repeated_packets_keep_the_receipts_in_order) {
    rtcp_xr_state x;
    // 11 arrives after 12 and must be inserted before it, its repeat raises the copy count instead
    // of adding an entry, and 9 goes in front of the first receipt.
    for (int seq : {10, 12, 11, 11, 9}) x.record_receipt(seq, uint32_t(seq * 160), at_ticks(seq * 8));
    const auto& r = x.detail.get().receipts;
    ASSERT_EQ(r.size(), 4u);
    std::vector<int> order;
    for (const auto& [seq, receipt] : r) order.push_back(seq);
    EXPECT_EQ(order, (std::vector<int>{9, 10, 11, 12}));
    EXPECT_EQ(r[2].second.copies, 2u);
    EXPECT_EQ(r[2].second.receipt_time, 88) << "the first copy's time";
}

}  // namespace

}  // namespace rtcp_xr_test
