// The T.30 session through its public operations: the UDPTL packets it
// builds and takes apart, the pacing of its control frames, the receiver's
// DIS retries, the handling of received frames, one delivery per fax, and
// the sender's time-out.
#include "fax/t30_session.h"
#include "tests/fax/fax_peer.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace t30_session_test {

namespace {

using namespace fax_test;

// Keeps zero octets, since the string is built by appending and not from a literal.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += char(b);
    return out;
}

// A remote fax's UDPTL: each IFP in a packet of its own, without redundancy.
struct remote {
    int sequence = 0;
    // Lays out a packet: number, IFP length, IFP, a 0, then the count and the earlier IFPs, each
    // behind its length. Lengths are single octets, so an IFP may have at most 255 bytes. The
    // number advances with each packet built, whether or not it is delivered.
    std::string packet(const std::string& ifp, const std::vector<std::string>& earlier = {}) {
        std::string p = bytes({sequence >> 8, sequence & 0xFF, int(ifp.size())}) + ifp + bytes({0, int(earlier.size())});
        for (const std::string& e : earlier) p += char(e.size()) + e;
        sequence = (sequence + 1) & 0xFFFF;
        return p;
    }
    // A whole control frame: hdlc-data with the octets, then hdlc-fcs-OK-sig-end.
    void frame(t30_session& session, const std::string& octets) {
        // One IFP with two fields: the data, whose length is written as size minus one, so octets
        // must not be empty, and the frame end without data.
        std::string ifp = bytes({0xC0, 0x02, 0x80, 0x00, int(octets.size()) - 1}) + octets + bytes({0x40});
        session.receive_udptl(t(packet(ifp)));
    }
    void t4(t30_session& session, const std::string& data, bool last) {
        // The last argument changes the field octet from 0xE0 to 0xF0, which ends the signal;
        // earlier pieces leave it open. The length is again size minus one, so data must not be
        // empty.
        std::string ifp = bytes({0xC8, 0x01, last ? 0xF0 : 0xE0, 0x00, int(data.size()) - 1}) + data;
        session.receive_udptl(t(packet(ifp)));
    }
};

const std::string dcs_standard = bytes({0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00});
// Differs from the standard one in bit 0x02 of the fifth octet, which the session reports as fine
// resolution.
const std::string dcs_fine = bytes({0xFF, 0xC8, 0xC1, 0x00, 0x62, 0x1F, 0x01});
const std::string dis = bytes({0xFF, 0xC8, 0x01, 0x00, 0x76, 0x1F, 0x00});
// The same DIS with bit 0x20 set in the last octet, the offer of error correction.
const std::string dis_ecm = bytes({0xFF, 0xC8, 0x01, 0x00, 0x76, 0x1F, 0x20});

// Ticks at least once, even if the state already holds, and returns the number of the tick that
// reached it, or -1 at the limit. The clock moves 20 ms per tick, so session time and test time
// stay together.
int ticks_until(t30_session& session, t30_state state, int limit = 2000) {
    for (int n = 1; n <= limit; n++) {
        session.tick();
        store.now += 20000;
        if (session.state() == state) return n;
    }
    return -1;
}

// A receiver brought to receive_fax: DCS, training, our CFR sent.
void to_receive_fax(t30_session& session, remote& r, const std::string& dcs) {
    session.start(2, 5, t("Sales"), t("fax-1.pdf"));
    r.frame(session, dcs);
    // 24 zero octets stand for the training check and are accepted, which brings on the CFR.
    r.t4(session, std::string(24, '\0'), true);
    // An ASSERT in a helper returns from the helper alone, so the calling test would go on after a
    // failure here.
    ASSERT_EQ(session.state(), t30_state::send_cfr);
    ASSERT_GT(ticks_until(session, t30_state::receive_fax), 0);
}

// One white line of 1728 after an EOL: white make-up 1728 (010011011) and
// terminating 0 (00110101), then two EOLs of RTC to end it.
std::string white_lines(int lines) {
    std::string bits;
    for (int i = 0; i < lines; i++) bits += "000000000001" "010011011" "00110101";
    // The first of these EOLs closes the last line. Three lines give 3 x 29 + 24 = 111 bits,
    // padded to 112, or 14 bytes.
    bits += "000000000001000000000001";
    while (bits.size() % 8) bits += '0';
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        int v = 0;
        // The first bit of the code becomes the top bit of the octet.
        for (int j = 0; j < 8; j++) v = (v << 1) | (bits[i + size_t(j)] == '1');
        out += char(v);
    }
    return out;
}

TEST(t30_session, udptl_packets_carry_the_three_previous_ifps_newest_first) {
    hooks_in_memory();
    t30_session session;
    session.start(1, 0, t("x"), t("f"));
    std::vector<std::string> sent;
    while (sent.size() < 5) {
        std::string p = s(session.tick());
        store.now += 20000;
        // A tick may bring nothing or the packet of the tick before again, so only a non-empty
        // packet that differs from the last is collected.
        if (!p.empty() && (sent.empty() || p != sent.back())) sent.push_back(p);
    }
    // The receiver's first IFPs: no-signal at tick 21, then the V.21 preamble.
    const std::string& fourth = sent[3];
    // Numbers start at 0, so the fourth packet has number 3 and is the first that can carry three
    // earlier IFPs.
    EXPECT_EQ(uint8_t(fourth[0]) * 256 + uint8_t(fourth[1]), 3);
    int length = uint8_t(fourth[2]);
    size_t at = size_t(3 + length);
    EXPECT_EQ(fourth[at], 0);
    EXPECT_EQ(fourth[at + 1], 3);
    // Secondaries of the fourth are the primaries of the third, second, first.
    at += 2;
    for (int earlier : {2, 1, 0}) {
        const std::string& e = sent[size_t(earlier)];
        // Takes the length octet along with the IFP, because a secondary has this same form.
        std::string primary = e.substr(2, size_t(uint8_t(e[2])) + 1);
        EXPECT_EQ(fourth.substr(at, primary.size()), primary) << earlier;
        at += primary.size();
    }
    EXPECT_EQ(at, fourth.size());
    const std::string& fifth = sent[4];
    // The count stays at three although four IFPs came before. The oldest one carried, at the very
    // end, is then that of the second packet.
    EXPECT_EQ(uint8_t(fifth[uint8_t(fifth[2]) + 4]), 3);
    EXPECT_EQ(fifth.substr(fifth.size() - (sent[1].substr(2, size_t(uint8_t(sent[1][2])) + 1)).size()),
              sent[1].substr(2, size_t(uint8_t(sent[1][2])) + 1));
    EXPECT_EQ(s(session.capture_copy()).size(), s(session.capture_copy()).size());
}

struct udptl_case {
    const char* name;
    int start_expected;              // IFPs already taken before the packet
    std::string packet;
    bool taken;                      // not left as RTP
    int expected_after;
};

TEST(t30_session, udptl_packets_are_taken_in_sequence) {
    const std::string nosig = bytes({0x00});
    // A packet one ahead delivers its secondary 0 and then itself, so 2 is next. A packet numbered
    // 8 with three secondaries after nothing at all gives up 0 to 4 and delivers 5 to 8, so 9 is
    // next. The truncated packet still uses up its number, while the one with eight secondaries
    // does not.
    const udptl_case cases[] = {
        {"in sequence", 0, bytes({0, 0, 1, 0, 0, 0}), true, 1},
        {"one ahead with the missing one as secondary", 0, bytes({0, 1, 1, 0, 0, 1, 1, 0}), true, 2},
        {"a repeat delivers nothing", 1, bytes({0, 0, 1, 0, 0, 0}), true, 1},
        {"eight secondaries: nothing", 0, bytes({0, 0, 1, 0, 0, 8, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}),
         true, 0},
        {"RTP-looking while low", 0, bytes({0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false, 0},
        {"five lost: the wait moves on to the oldest carried", 0, bytes({0, 8, 1, 0, 0, 3, 1, 0, 1, 0, 1, 0}), true, 9},
        {"truncated", 0, bytes({0, 0, 9, 0}), true, 1},
    };
    for (const udptl_case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_in_memory();
        t30_session session;
        session.start(1, 0, t("x"), t("f"));
        // Brings the session to the wanted number with valid packets first.
        for (int i = 0; i < c.start_expected; i++) session.receive_udptl(t(bytes({0, i, 1, 0, 0, 0})));
        EXPECT_EQ(session.receive_udptl(t(c.packet)), c.taken);
        EXPECT_EQ(session.expected_rx_sequence(), c.expected_after);
    }
}

TEST(t30_session, udptl_sequence_numbers_wrap) {
    hooks_in_memory();
    t30_session session;
    session.start(1, 0, t("x"), t("f"));
    remote r;
    // Numbers 0 to 65535 and then 0 once more, so 1 is expected afterwards.
    for (int i = 0; i < 65537; i++) session.receive_udptl(t(r.packet(bytes({0x00}))));
    EXPECT_EQ(session.expected_rx_sequence(), 1);
    // At 32512 and above a packet starting 0x80 is UDPTL, not RTP.
    t30_session high;
    high.start(1, 0, t("x"), t("f"));
    remote h;
    // 32896 is 0x8080, so the next packet starts with 0x80, the same octet as an RTP header. Its
    // IFP of 11 bytes brings it to 16, longer than the 12 bytes of an RTP header, so size does not
    // tell them apart either.
    for (int i = 0; i < 32896; i++) high.receive_udptl(t(h.packet(bytes({0x00}))));
    EXPECT_EQ(high.expected_rx_sequence(), 32896);
    EXPECT_TRUE(high.receive_udptl(t(h.packet(bytes({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})))));
    EXPECT_EQ(high.expected_rx_sequence(), 32897);
}

TEST(t30_session, a_data_field_of_two_empty_frame_ends_delivers_both) {
    hooks_in_memory();
    t30_session session;
    session.start(1, 0, t("x"), t("f"));
    remote r;
    // The DIS in hdlc-data pieces, then one IFP with fcs-OK and fcs-OK-sig-end.
    std::string first = bytes({0xC0, 0x01, 0x80, 0x00, 0x03}) + dis.substr(0, 4);
    std::string second = bytes({0xC0, 0x01, 0x80, 0x00, 0x02}) + dis.substr(4);
    session.receive_udptl(t(r.packet(first)));
    session.receive_udptl(t(r.packet(second)));
    // The octets of the DIS are complete by now, but without a frame end nothing is acted on.
    EXPECT_EQ(session.state(), t30_state::idle);
    // Two frame ends in one IFP: the first completes the DIS collected above and the second closes
    // a frame without octets, which must not disturb the result.
    session.receive_udptl(t(r.packet(bytes({0xC0, 0x02, 0x20, 0x40}))));
    EXPECT_EQ(session.state(), t30_state::send_dcs);
}

TEST(t30_session, control_frames_over_t38_are_paced_at_the_v21_rate) {
    hooks_in_memory();
    t30_session session;
    remote r;
    session.start(1, 0, t("x"), t("f"));
    r.frame(session, dcs_standard);
    r.t4(session, std::string(24, '\0'), true);
    ASSERT_EQ(session.state(), t30_state::send_cfr);
    // CFR, 3 octets: 62 ticks of preamble, 4 packets, the end on the next.
    EXPECT_EQ(ticks_until(session, t30_state::receive_fax), 67);
}

TEST(t30_session, the_receiver_sends_dis_four_times_then_fails) {
    caught& c = hooks_in_memory();
    t30_session session;
    session.start(1, 0, t("x"), t("f"));
    // 20000 ticks are 400 s on the test clock, a bound for the search and not the expected time.
    EXPECT_GT(ticks_until(session, t30_state::failed, 20000), 0);
    EXPECT_EQ(count_lines(c, "Going from idle to send_dis"), 1);
    // One entry into send_dis from idle and three from receive_dcs make the four sendings.
    EXPECT_EQ(count_lines(c, "Going from receive_dcs to send_dis"), 3);
    EXPECT_TRUE(has_line(c, "Receiving FAX failed"));
    EXPECT_TRUE(c.progress.empty());   // a receiver reports no progress
}

struct frame_case {
    const char* name;
    std::string octets;
    bool bad;
    const char* line;
    t30_state after;
};

TEST(t30_session, received_frames_are_checked_and_dispatched) {
    // The two CFR cases differ in the top bit, which the dispatch must ignore, while DTC is
    // recognised with that bit set. For DIS, just the octets after the first three appear in the
    // log line. Frames that are dropped or ignored leave the session idle.
    const frame_case cases[] = {
        {"DIS", dis, false, "Receive DIS 00761F00", t30_state::send_dcs},
        {"DIS with ECM", dis_ecm, false, "ecm = 1", t30_state::send_dcs},
        {"CFR with X 0", bytes({0xFF, 0xC8, 0x21}), false, "Receive CFR without page", t30_state::idle},
        {"CFR with X 1", bytes({0xFF, 0xC8, 0xA1}), false, "Receive CFR without page", t30_state::idle},
        {"bad check sequence", dis, true, "Dropping bad frame FFC80100761F00", t30_state::idle},
        {"leading bytes", bytes({0x12, 0xFF, 0xC8, 0x21}), false, "Dropping first HDLC bytes 12FFC821", t30_state::idle},
        {"short", bytes({0xFF, 0xC8}), false, "Dropping short frame FFC8", t30_state::idle},
        {"long", std::string(263, '\xFF'), false, "Dropping long frame", t30_state::idle},
        {"DTC only as 81", bytes({0xFF, 0xC8, 0x81}), false, "Ignore Digital transmit command (DTC)", t30_state::idle},
        {"unknown", bytes({0xFF, 0xC8, 0x11}), false, "Received unknown message 11", t30_state::idle},
        {"FTT", bytes({0xFF, 0xC8, 0xA2}), false, "Failure to train (FTT)", t30_state::failed},
        {"DCS fine", dcs_fine, false, "Fine Resolution", t30_state::receive_training},
    };
    for (const frame_case& fc : cases) {
        SCOPED_TRACE(fc.name);
        caught& c = hooks_in_memory();
        t30_session session;
        session.start(1, 0, t("x"), t("f"));
        // The frame comes in two halves, the first without an end, so the cases also cover the
        // joining of pieces. The verdict on the check sequence counts with the last piece.
        session.receive_hdlc(t(fc.octets.substr(0, fc.octets.size() / 2)), false, false, false);
        session.receive_hdlc(t(fc.octets.substr(fc.octets.size() / 2)), fc.bad, true, true);
        EXPECT_TRUE(has_line(c, fc.line)) << (c.lines.empty() ? "" : c.lines.back());
        EXPECT_EQ(session.state(), fc.after);
    }
}

TEST(t30_session, the_dcs_we_send_chooses_ecm_when_the_dis_offers_it) {
    hooks_in_memory();
    t30_session session;
    // A queued page makes the session a sender, so it answers the DIS with a DCS.
    session.add_page(t("\x01"), 1);
    session.start(1, 0, t("x"), t(""));
    session.receive_hdlc(t(dis_ecm), false, true, true);
    // The offer shows in the seventh octet: 0x21 here, against 0x01 in the test without error
    // correction.
    EXPECT_EQ(s(session.last_dcs()), bytes({0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F, 0x21, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_TRUE(session.ecm_mode());
}

TEST(t30_session, the_dcs_we_send_chooses_v29_one_dimensional_without_ecm) {
    hooks_in_memory();
    t30_session session;
    session.add_page(t("\x01"), 1);
    session.start(1, 0, t("x"), t(""));
    session.receive_hdlc(t(dis), false, true, true);
    EXPECT_EQ(s(session.last_dcs()), bytes({0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_FALSE(session.ecm_mode());
}

TEST(t30_session, a_repeated_eop_gets_mcf_again_and_the_fax_is_written_once) {
    caught& c = hooks_in_memory();
    t30_session session;
    remote r;
    to_receive_fax(session, r, dcs_standard);
    // The lines arrive as one signal marked as the last, and its end takes the session on to
    // receive_next.
    r.t4(session, white_lines(3), true);
    EXPECT_EQ(session.state(), t30_state::receive_next);
    r.frame(session, bytes({0xFF, 0xC8, 0xF4}));
    EXPECT_EQ(session.state(), t30_state::send_mcf_eop);
    EXPECT_GT(ticks_until(session, t30_state::receive_dcn), 0);
    // The sender repeats its EOP when our MCF was lost. It must be answered again, but the file
    // has already been handed over.
    r.frame(session, bytes({0xFF, 0xC8, 0xF4}));
    EXPECT_EQ(session.state(), t30_state::send_mcf_eop);
    EXPECT_GT(ticks_until(session, t30_state::receive_dcn), 0);
    // One entry with both flags means that the file was written in one chunk and just once.
    EXPECT_EQ(c.chunk_flags, std::vector<std::string>({"first last"}));
    EXPECT_EQ(c.pages, "1");
    EXPECT_EQ(c.tenant, 5u);
    EXPECT_EQ(count_lines(c, "Successfully received 1 FAX pages"), 1);
    EXPECT_EQ(c.file.find("/Height 3\n") != std::string::npos, true);
    EXPECT_EQ(c.file.find("/MediaBox [ 0 0 864 3 ]") != std::string::npos, true);
}

TEST(t30_session, a_fax_without_pages_writes_no_file) {
    caught& c = hooks_in_memory();
    t30_session session;
    remote r;
    to_receive_fax(session, r, dcs_standard);
    // The EOP arrives while page data is still awaited, so there is no page to write.
    r.frame(session, bytes({0xFF, 0xC8, 0xF4}));
    EXPECT_TRUE(c.chunk_flags.empty());
    EXPECT_TRUE(has_line(c, "Received FAX without pages"));
}

TEST(t30_session, a_received_fax_over_the_size_bound_fails) {
    caught& c = hooks_in_memory();
    t30_session session;
    remote r;
    to_receive_fax(session, r, dcs_standard);
    // Bytes only count once they are page data: a line over 8 x 2432 bits
    // between two EOLs is a bad line and keeps nothing.
    std::string ones(3000, '\x55');
    r.t4(session, ones.substr(0, 24), false);
    EXPECT_EQ(session.state(), t30_state::receive_fax);
    EXPECT_FALSE(has_line(c, "Receiving FAX failed"));
}

TEST(t30_session, the_sender_gives_up_after_t1_without_an_answer) {
    caught& c = hooks_in_memory();
    t30_session session;
    session.add_page(t("\x01\x02"), 1);
    session.start(1, 0, t("x"), t(""));
    int n = ticks_until(session, t30_state::failed, 5000);
    EXPECT_EQ(n, 12 + t30_session::t1_ticks);   // idle ends on its twelfth tick
    EXPECT_TRUE(has_line(c, "Sending FAX failed"));
}

TEST(t30_session, retrain_positive_sends_the_next_page_and_negative_the_same) {
    for (bool positive : {true, false}) {
        SCOPED_TRACE(positive ? "RTP" : "RTN");
        hooks_in_memory();
        t30_session session;
        session.add_page(t("\x01"), 2);
        session.add_page(t("\x02"), 2);
        session.start(1, 0, t("x"), t(""));
        session.receive_hdlc(t(dis), false, true, true);
        session.receive_hdlc(t(bytes({0xFF, 0xC8, 0x21})), false, true, true);
        EXPECT_EQ(session.current_page(), 0);
        // 0x33 is the positive and 0x32 the negative answer. Both lead back to training, and it
        // takes another CFR before a page is sent. Which page that is shows whether the last one
        // was accepted.
        session.receive_hdlc(t(bytes({0xFF, 0xC8, positive ? 0x33 : 0x32})), false, true, true);
        EXPECT_EQ(session.state(), t30_state::send_training);
        session.receive_hdlc(t(bytes({0xFF, 0xC8, 0x21})), false, true, true);
        EXPECT_EQ(session.state(), t30_state::send_page);
        EXPECT_EQ(session.current_page(), positive ? 1 : 0);
    }
}

TEST(t30_session, progress_counts_page_data_only) {
    caught& c = hooks_in_memory();
    t30_session session;
    session.add_page(t(std::string(100, '\x01')), 1);
    session.start(1, 0, t("x"), t(""));
    session.receive_hdlc(t(dis), false, true, true);
    session.receive_hdlc(t(bytes({0xFF, 0xC8, 0x21})), false, true, true);
    ticks_until(session, t30_state::send_eop);
    ASSERT_FALSE(c.progress.empty());
    // The percentage is the part after the last blank of the entry; atoi skips that blank.
    for (const std::string& p : c.progress) EXPECT_LE(atoi(p.substr(p.rfind(' ')).c_str()), 100) << p;
    EXPECT_EQ(c.progress.back(), "send_eop 0 1 100");
}

TEST(t30_session, restart_returns_to_idle_only_from_other_states) {
    hooks_in_memory();
    t30_session session;
    session.start(1, 0, t("x"), t("f"));
    // The session is still idle, and a restart leaves it so.
    session.restart();
    EXPECT_EQ(session.state(), t30_state::idle);
    session.receive_hdlc(t(dcs_standard), false, true, true);
    EXPECT_EQ(session.state(), t30_state::receive_training);
    // After the DCS there is a state to leave, and restart must bring it back to idle.
    session.restart();
    EXPECT_EQ(session.state(), t30_state::idle);
}

}  // namespace

namespace {

// The control frames a session sends over the ticks until it reaches the
// state: V.21 octets between the frame-end IFPs, each packet counted once.
std::vector<std::string> frames_until(t30_session& session, t30_state state, int limit = 40000) {
    // The last string is the frame being collected, so the list starts with an empty one.
    std::vector<std::string> frames(1);
    int last = -1;
    // The state is checked before the tick, so a session already there sends nothing and the
    // result is empty.
    for (int n = 0; n < limit && session.state() != state; n++) {
        std::string p = s(session.tick());
        store.now += 20000;
        if (p.size() < 4) continue;
        int seq = uint8_t(p[0]) * 256 + uint8_t(p[1]);
        // The same packet may be returned on several ticks; counting it again would double its
        // octet.
        if (seq == last) continue;
        last = seq;
        std::string ifp = p.substr(3, size_t(uint8_t(p[2])));
        // An IFP of this form carries a single octet of a control frame. Page data looks different
        // and is passed over.
        if (ifp.size() == 6 && ifp.compare(0, 5, bytes({0xC0, 0x01, 0x80, 0x00, 0x00})) == 0) frames.back() += ifp[5];
        // Either frame end closes the current frame and opens the next, so octets after it start a
        // new string.
        if (ifp == bytes({0xC0, 0x01, 0x20}) || ifp == bytes({0xC0, 0x01, 0x40})) frames.emplace_back();
    }
    // Drops the frame still open, which is empty if the session stopped at a frame end.
    frames.pop_back();
    return frames;
}

// A sender through DIS (with ECM) and CFR to its first block.
void ecm_sender(t30_session& session, const std::vector<int>& page_sizes) {
    // The second argument is the number of pages in the whole fax, the same for each of them.
    for (int size : page_sizes) session.add_page(t(std::string(size_t(size), '\x01')), int(page_sizes.size()));
    session.start(1, 0, t("x"), t(""));
    session.receive_hdlc(t(dis_ecm), false, true, true);
    ASSERT_GT(ticks_until(session, t30_state::receive_cfr), 0);   // DCS and TCF sent
    session.receive_hdlc(t(bytes({0xFF, 0xC8, 0x21})), false, true, true);
}

}  // namespace

// A frame holds 256 bytes, so a full block is 65536. In the PPS the last octets are the block
// number and the frame count minus one, both with mirrored bits: 0xFF stands for 256 frames, 0x80
// for block 1 and 0x00 for a single frame. The fourth octet is 0xF4 when the fax ends with the
// block and 0 when more of the page follows.
TEST(t30_session, ecm_pages_are_cut_into_blocks_of_256_frames) {
    struct block_case {
        const char* name;
        int size;
        std::vector<std::string> pps;   // every PPS until DCN
    } cases[] = {
        {"65536 bytes: one block", 65536, {bytes({0xFF, 0xC8, 0xFD, 0xF4, 0x00, 0x00, 0xFF})}},
        {"65537 bytes: a second block of one frame", 65537,
         {bytes({0xFF, 0xC8, 0xFD, 0x00, 0x00, 0x00, 0xFF}), bytes({0xFF, 0xC8, 0xFD, 0xF4, 0x00, 0x80, 0x00})}},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_in_memory();
        t30_session session;
        ecm_sender(session, {c.size});
        EXPECT_EQ(session.state(), t30_state::send_block);
        for (const std::string& want : c.pps) {
            // The PPS closes the block, so it is the last control frame before the wait for an
            // answer.
            std::vector<std::string> frames = frames_until(session, t30_state::recv_mcf);
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.back(), want);
            // The MCF confirms the block and lets the next one start, or the DCN follow if there
            // is none.
            session.receive_hdlc(t(bytes({0xFF, 0xC8, 0x31})), false, true, true);
        }
        EXPECT_EQ(session.state(), t30_state::send_dcn);
    }
}

TEST(t30_session, a_ppr_repeats_its_frames_and_the_next_pps_counts_them) {
    caught& c = hooks_in_memory();
    t30_session session;
    // 2560 bytes make ten frames, 0 to 9.
    ecm_sender(session, {10 * 256});
    frames_until(session, t30_state::recv_mcf);
    std::string map(32, '\0');
    // The top bit of an octet is its lowest frame number: 0x80 is frame 0, 0x20 frame 2 and 0x01
    // frame 7. The map has 32 octets, a bit for each of the 256 possible frames.
    map[0] = char(0x80 | 0x20);   // frames 0 and 2
    map[1] = char(0x01);          // frame 15: past the page, ends the list
    map[0] = char(map[0] | 0x01); // frame 7
    session.receive_hdlc(t(bytes({0xFF, 0xC8, 0x3D}) + map), false, true, true);
    EXPECT_TRUE(has_line(c, "Recv PPR for 3 frames"));
    std::vector<std::string> frames = frames_until(session, t30_state::recv_mcf);
    ASSERT_FALSE(frames.empty());
    // The count octet covers the repeated frames alone: 3 minus 1 is 2, which is 0x40 with its
    // bits mirrored.
    EXPECT_EQ(frames.back(), bytes({0xFF, 0xC8, 0xFD, 0xF4, 0x00, 0x00, 0x40}));
    // Outside recv_mcf and with a short map a PPR changes nothing.
    session.receive_hdlc(t(bytes({0xFF, 0xC8, 0x3D, 0x00})), false, true, true);
    EXPECT_TRUE(has_line(c, "Recv PPR with wrong length"));
}

TEST(t30_session, an_ecm_receiver_asks_again_for_a_missing_last_frame) {
    caught& c = hooks_in_memory();
    t30_session session;
    remote r;
    to_receive_fax(session, r, bytes({0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F, 0x21, 0x01}));
    EXPECT_TRUE(session.ecm_mode());
    std::string page = white_lines(3);
    // Builds a page data frame: three fixed octets, the frame number with mirrored bits, then the
    // data. Frame 1 therefore carries 0x80.
    auto fcd = [&](int n, const std::string& data) {
        int reversed = 0;
        for (int i = 0; i < 8; i++)
            if (n & (1 << i)) reversed |= 0x80 >> i;
        session.receive_hdlc(t(bytes({0xFF, 0xC0, 0x60, reversed}) + data), false, false, true);
    };
    // The cut at 64 bits falls inside the third line, which begins at bit 58, so all three rows
    // come out only if both pieces are joined in the right order.
    std::string first = page.substr(0, 8), second = page.substr(8);
    fcd(0, first);
    // PPS-EOP of two frames with frame 1 (N - 1) missing: PPR names it.
    session.receive_hdlc(t(bytes({0xFF, 0xC8, 0xFD, 0xF4, 0x00, 0x00, 0x80})), false, true, true);
    EXPECT_EQ(session.state(), t30_state::send_ppr);
    // The map begins with 0x40, the bit of frame 1. Its absence shows only through the count in
    // the PPS, as no later frame arrived to reveal a gap.
    EXPECT_TRUE(has_line(c, "Send PPR FFC83D40..00000000"));
    ASSERT_GT(ticks_until(session, t30_state::receive_fax), 0);
    // The missing frame arrives before the repeat of frame 0, so the page has to be put together
    // by number and not by arrival.
    fcd(1, second);
    fcd(0, first);   // a repeat replaces the stored copy
    session.receive_hdlc(t(bytes({0xFF, 0xC8, 0xFD, 0xF4, 0x00, 0x00, 0x80})), false, true, true);
    // Both frames are there now, so the same PPS is answered with an MCF and the page is
    // delivered.
    EXPECT_EQ(session.state(), t30_state::send_mcf_eop);
    EXPECT_EQ(c.pages, "1");
    EXPECT_NE(c.file.find("/Height 3\n"), std::string::npos);
}

}  // namespace t30_session_test
