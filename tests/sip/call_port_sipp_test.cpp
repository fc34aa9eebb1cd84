// Real peers against the call legs over the system's own SIP UDP socket,
// served as the poll loop serves it: sipp as the calling party on 127.0.0.1,
// and sipp as the called party on 127.0.0.2 (and 127.0.0.3) of the legs the
// system places. Call control and the media side are stood in through their
// providers (admission from the loopback network, the codecs PCMU and PCMA),
// or the media side's own offer and answer where the answer's SDP is what is
// checked. sipp fails the call when a message it checks does not come.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "sip/call_ports.h"
#include "core/media_protocol_numbers.h"
#include "media/call_port_sdp.h"
#include "media/codec_registry.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip_test_util.h"
#include "tests/common/call_port_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/peer.h"
#include "tests/common/sipp.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include "tests/common/loopback.h"
#include "tests/sip/sip_udp_port.h"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace call_port_sipp_test {

namespace {




std::string dump_log() {
    std::string out;
    for (const std::string& line : test_log::texts()) out += line + "\n";
    return out;
}

void admit_from_loopback(const incoming_call& info) {
    call_port_admit(0, str("127.0.0.0/8"), info.call_id, str(), {}, false, false, false, false, 0);
}
int answers_reported = 0;
void count_answers(int, const leg_response& r) {
    if (r.code >= 200 && r.code < 300) answers_reported++;
}
void match_pcmu_pcma(const sdp_media& media, payload_type_map& map) {
    for (const str& f : media.formats)
        if (f == "0" || f == "8") map.add(f.to_int(), f.to_int());
}

// One sipp UAC run of a fixture scenario, one call, towards the target; port
// is the port it bound.
struct sipp_uac : test_sipp::run {
    // An empty target makes sipp the called party on the address.
    bool start(const std::string& sipp, const std::string& scenario, const std::string& target, int& port,
               const std::string& dir, const char* address = "127.0.0.1", bool no_repetitions = false) {
        std::vector<std::string> args;
        if (!target.empty()) args.push_back(target);
        for (std::string a : {std::string("-sf"), scenario, std::string("-m"), std::string("1"),
                              std::string("-timeout"), std::string("30s"), std::string("-timeout_error")})
            args.push_back(a);
        // sipp takes a message equal to the one it received last for a
        // repetition and answers it again, unless told not to handle
        // repetitions at all.
        if (no_repetitions) args.push_back("-nr");
        return run::start(sipp, args, address, port, dir);
    }
};

class sipp_harness_test : public loaded_dir_test {
protected:
    std::string sipp;
    int own_port = 0;
    // The media engine and call control stand in through the call ports' rows.
    stand_in_rows::scoped_media_row media{stand_in_rows::scoped_media_row::from_empty{}};
    stand_in_rows::scoped_events_row events{stand_in_rows::scoped_events_row::from_empty{}};

    void SetUp() override {
        loaded_dir_test::SetUp();
        // The legs counted here are this test's alone.
        call_ports_shutdown();
        access_list_reset();
        pending_packets.clear();
        own_port = sip_test::open_sip_udp_port();
        ASSERT_GT(own_port, 0);
        ASSERT_TRUE(test_peer::program("sipp", "sip-tester", sipp));
        events.row.inbound_call_authentication = admit_from_loopback;
        events.row.report_leg_response = count_answers;
        events.apply();
        media.row.match_codecs = match_pcmu_pcma;
        media.apply();
        answers_reported = 0;
    }
    void TearDown() override {
        call_ports_shutdown();
        pending_packets.clear();
        sip_udp_sockets_close();
        loaded_dir_test::TearDown();
    }
    static bool pump(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            poll_set set;
            descriptor_table_poll_add(set, group_bit(service_group::sip_udp));
            set.wait(20);
            descriptor_table_serve(set, group_bit(service_group::sip_udp));
            control_timer_queue.run_due(scheduler_now());
        }
        return done();
    }
};

class call_port_sipp_test : public sipp_harness_test, public ::testing::WithParamInterface<const char*> {};

// Require: timer draws 420 with Unsupported: timer; an offer of no codec the
// system has draws 488; a CANCEL before the answer draws 200, then 487.
TEST_P(call_port_sipp_test, the_caller_gets_the_answer_it_checks) {
    sipp_uac caller;
    int port = 0;
    ASSERT_TRUE(caller.start(sipp, sip_test::fixture_path(GetParam()), "127.0.0.1:" + std::to_string(own_port), port,
                             dir)) << caller.said();
    ASSERT_TRUE(pump([&] { return caller.ended(); })) << caller.said() << "\n" << dump_log();
    EXPECT_TRUE(caller.succeeded()) << "sipp failed the call:\n" << caller.said() << "\n" << dump_log();
}

INSTANTIATE_TEST_SUITE_P(sipp_uac, call_port_sipp_test,
                         ::testing::Values("uac_require_timer_420.xml", "uac_no_codec_488.xml", "uac_cancel_487.xml"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// An admission that never finishes, so the caller's requests stay held.
void admit_never(const incoming_call&) {}

// Requests held past the limit are each answered 503, the INVITE too, and the
// leg ends. The leg holds 10 and the INVITE is the first held, so the eleventh
// request overflows: the caller sends the INVITE and ten INFOs, not twelve
// requests, as a twelfth would find the leg ended already.
TEST_F(sipp_harness_test, held_requests_past_the_limit_are_each_refused_with_503) {
    events.row.inbound_call_authentication = admit_never;
    events.apply();
    sipp_uac caller;
    int port = 0;
    ASSERT_TRUE(caller.start(sipp, sip_test::fixture_path("uac_held_requests_503.xml"),
                             "127.0.0.1:" + std::to_string(own_port), port, dir)) << caller.said();
    ASSERT_TRUE(pump([&] { return caller.ended(); })) << caller.said() << "\n" << dump_log();
    EXPECT_TRUE(caller.succeeded()) << "sipp failed the call:\n" << caller.said() << "\n" << dump_log();
    // The leg cannot go on without its INVITE.
    size_t legs_seen = 0;
    for (const auto& [call_id, index] : call_port_index) {
        const call_port* leg = call_port_find(index);
        if (!leg) continue;
        legs_seen++;
        EXPECT_FALSE(leg->active) << sip_test::s(call_id);
    }
    EXPECT_EQ(legs_seen, 1u);
}

std::string dtmf_keys;
void count_dtmf(int, char key) { dtmf_keys += key; }
std::map<int, int> commands;   // media command -> times posted
void count_commands(const call_port&, call_port_offer&, media_command command, const str&) {
    commands[int(command)]++;
}
std::vector<int> codes_reported;
void record_codes(int index, const leg_response& r) {
    count_answers(index, r);
    codes_reported.push_back(r.code);
}

class outbound_sipp_test : public sipp_harness_test {
protected:
    int index = -1;
    uint32_t generation = 0;

    void SetUp() override {
        sipp_harness_test::SetUp();
        dtmf_keys.clear();
        commands.clear();
        codes_reported.clear();
        events.row.dtmf_process = count_dtmf;
        events.row.report_leg_response = record_codes;
        events.apply();
        media.row.post_command = count_commands;
        media.apply();
    }
    // Our call to the called party at the address and port, placed as the
    // system places its outbound legs; its INVITE leaves at once.
    void call_out(int port, const char* address = "127.0.0.2", credential_pairs credentials = {},
                  bool follow_redirect = false) {
        outbound_leg out;
        out.follow_redirect = follow_redirect;
        out.call_id = str("sipp-leg-1");
        out.from = str("<sip:100@quilm.test>");
        out.to = str(("<sip:service@" + std::string(address) + ">").c_str());
        out.destinations = str(("<sip:service@" + std::string(address) + ":" + std::to_string(port) + ">").c_str());
        out.credentials = credentials;
        index = call_port_create_outbound(out);
        if (const call_port* made = call_port_find(index)) generation = made->generation;
    }
    // sipp as the called party on 127.0.0.2 playing the scenario, and our call to it.
    ::testing::AssertionResult call_party(sipp_uac& called, const char* scenario, bool no_repetitions = false) {
        int port = 0;
        if (!called.start(sipp, sip_test::fixture_path(scenario), std::string(), port, dir, "127.0.0.2",
                          no_repetitions))
            return ::testing::AssertionFailure() << called.said();
        call_out(port);
        return ::testing::AssertionSuccess();
    }
    call_port* leg() const { return call_port_find_generation(index, generation); }
    bool reported(int code) const {
        return std::find(codes_reported.begin(), codes_reported.end(), code) != codes_reported.end();
    }
};

struct called_party_case {
    const char* scenario;
    bool no_repetitions;      // the peer repeats a message that must be taken as new
    std::string digits;       // the DTMF keys the call must hear
    int peer_byes;            // the peer's BYEs the leg must act on
};

void PrintTo(const called_party_case& c, std::ostream* out) { *out << c.scenario; }

class called_party_sipp_test : public outbound_sipp_test, public ::testing::WithParamInterface<called_party_case> {};

// Our call to a called party played by sipp over UDP. A party that rings
// reliably gets the PRACK with RAck "1 <CSeq> INVITE" and the ACK of its 200;
// a party that repeats its 200 (its ACK lost) gets the same ACK again; a
// second 200 of another fork gets ACK and BYE; a BYE or an INFO sent twice
// gets the same 200 twice. Call control hears of the answer once, each DTMF
// digit once, and the leg acts on a BYE once and keeps the first dialog.
TEST_P(called_party_sipp_test, the_called_party_gets_what_it_checks) {
    const called_party_case& c = GetParam();
    sipp_uac called;
    ASSERT_TRUE(call_party(called, c.scenario, c.no_repetitions));
    ASSERT_TRUE(pump([&] { return called.ended(); })) << called.said() << "\n" << dump_log();
    EXPECT_TRUE(called.succeeded()) << "sipp failed the call:\n" << called.said() << "\n" << dump_log();
    EXPECT_EQ(answers_reported, 1);
    EXPECT_EQ(dtmf_keys, c.digits);
    EXPECT_EQ(commands[int(media_command::rtcp_bye)], c.peer_byes);
    if (const call_port* still = leg()) {
        EXPECT_NE(sip_test::s(still->remote_party.tag).find("SIPpTag01"), std::string::npos)
            << sip_test::s(still->remote_party.tag);
    }
}

INSTANTIATE_TEST_SUITE_P(sipp_uas, called_party_sipp_test,
                         ::testing::Values(called_party_case{"uas_183_prack_200.xml", false, "", 0},
                                           called_party_case{"uas_repeat_200_ack.xml", true, "", 0},
                                           called_party_case{"uas_forked_200_ack_bye.xml", false, "", 0},
                                           called_party_case{"uas_bye_twice_same_200.xml", true, "", 1},
                                           called_party_case{"uas_info_dtmf_twice.xml", true, "5", 1}),
                         [](const ::testing::TestParamInfo<called_party_case>& info) {
                             std::string name = info.param.scenario;
                             return name.substr(0, name.find('.'));
                         });

// Our hang-up while the called party rings sends CANCEL; the party answers
// it 200 and the INVITE 487, and the 487 draws the ACK.
TEST_F(outbound_sipp_test, a_hang_up_while_ringing_cancels_the_invite) {
    sipp_uac called;
    ASSERT_TRUE(call_party(called, "uas_cancel_200_487_ack.xml"));
    bool hung_up = false;
    ASSERT_TRUE(pump([&] {
        if (!hung_up && reported(180)) {
            leg()->hangup(str("bye"));
            hung_up = true;
        }
        return called.ended();
    })) << called.said() << "\n" << dump_log();
    EXPECT_TRUE(hung_up);
    EXPECT_TRUE(called.succeeded()) << "sipp failed the call:\n" << called.said() << "\n" << dump_log();
    EXPECT_EQ(answers_reported, 0);
}

// A call challenged by its first host and redirected by it to another: the
// INVITE to the second host carries none of the credentials given for the
// first, and the second host's answer is the one call control hears of.
TEST_F(outbound_sipp_test, a_redirect_to_another_host_goes_without_credentials) {
    sipp_uac moved;
    int moved_port = 0;
    ASSERT_TRUE(moved.start(sipp, sip_test::fixture_path("uas_redirected_no_credentials.xml"), std::string(),
                            moved_port, dir, "127.0.0.3")) << moved.said();
    test_sipp::run first;
    int first_port = 0;
    ASSERT_TRUE(first.start(sipp,
                            {"-sf", sip_test::fixture_path("uas_redirect_302.xml"), "-m", "1", "-timeout", "30s",
                             "-timeout_error", "-key", "moved_port", std::to_string(moved_port)},
                            "127.0.0.2", first_port, dir)) << first.said();
    call_out(first_port, "127.0.0.2", {sip_credential{str("100"), str("secret")}}, true);
    ASSERT_NE(leg(), nullptr);
    ASSERT_TRUE(pump([&] { return first.ended() && moved.ended(); })) << first.said() << "\n"
                                                                      << moved.said() << "\n" << dump_log();
    EXPECT_TRUE(first.succeeded()) << "the first host failed the call:\n" << first.said() << "\n" << dump_log();
    EXPECT_TRUE(moved.succeeded()) << "the second host failed the call:\n" << moved.said() << "\n" << dump_log();
    EXPECT_EQ(codes_reported, std::vector<int>{200});
}

// Offers crossing both ways in an answered call: the peer's re-INVITE while
// ours waits gets 491; ours, answered 491, goes again after the RFC 3261 14.1
// wait (sipp times it), and the call stays.
TEST_F(outbound_sipp_test, a_491_both_ways_keeps_the_call) {
    sipp_uac called;
    ASSERT_TRUE(call_party(called, "uas_glare_491.xml"));
    bool offered = false;
    ASSERT_TRUE(pump([&] {
        call_port* l = leg();
        if (!offered && l && !l->connect_time.is_zero()) {
            // What call control and the media side do for a new offer: the
            // leg is answered, its offer made and outstanding.
            l->state_code = 200;
            l->offer.local_sdp = sdp::from_text(str(
                "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n"));
            l->offer.offer_state = 3;
            l->send_media_update();
            offered = true;
        }
        return called.ended();
    })) << called.said() << "\n" << dump_log();
    EXPECT_TRUE(offered);
    EXPECT_TRUE(called.succeeded()) << "sipp failed the call:\n" << called.said() << "\n" << dump_log();
    EXPECT_FALSE(reported(491));
    ASSERT_NE(leg(), nullptr);
    EXPECT_FALSE(leg()->hangup_pending);
}

// The media side's own offer and answer, with PCMU and PCMA: the direction of
// an answer is its work.
class media_sipp_test : public outbound_sipp_test {
protected:
    void SetUp() override {
        outbound_sipp_test::SetUp();
        codec_registry_init();
        codec_preference_parse(str("pcmu pcma"));
        media.row.process_sdp = process_sdp;
        media.row.judge_offer_codecs = judge_offer_codecs;
        media.row.judge_offer = judge_offer;
        media.row.judge_answer = judge_answer;
        media.row.make_answer = make_answer;
        media.row.build_local_sdp = build_local_sdp;
        media.apply();
    }
};

// A called party holds the call by a sendonly re-INVITE and resumes it by a
// sendrecv one: the leg answers recvonly, then sendrecv.
TEST_F(media_sipp_test, hold_and_resume_by_the_called_party_are_answered) {
    sipp_uac called;
    ASSERT_TRUE(call_party(called, "uas_reinvite_hold_resume.xml"));
    ASSERT_TRUE(pump([&] {
        // Call control takes the answer: only an answered leg answers offers.
        if (call_port* l = leg(); l && !l->connect_time.is_zero() && l->state_code < 200) l->state_code = 200;
        return called.ended();
    })) << called.said() << "\n" << dump_log();
    EXPECT_TRUE(called.succeeded()) << "sipp failed the call:\n" << called.said() << "\n" << dump_log();
    EXPECT_EQ(answers_reported, 1);
}

}  // namespace

}  // namespace call_port_sipp_test
