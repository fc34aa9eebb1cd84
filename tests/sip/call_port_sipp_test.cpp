// A real caller against the call legs: sipp as the calling party on
// 127.0.0.1 sends its INVITE to the system's own SIP UDP socket, served as the
// poll loop serves it; call control and the media side are stood in through
// their providers (admission from the loopback network, the codecs PCMU and
// PCMA). sipp fails the call when an answer it checks does not come.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "sip/call_ports.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/peer.h"
#include "tests/common/sipp.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include "tests/common/loopback.h"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using test_loopback::free_udp_port;



std::string dump_log() {
    std::string out;
    for (const std::string& line : test_log::texts()) out += line + "\n";
    return out;
}

void admit_from_loopback(const incoming_call& info) {
    call_port_admit(0, str("127.0.0.0/8"), info.call_id, str(), {}, false, false, false, false, 0);
}
bool take_offer(call_port&, const sip_message&) { return true; }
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

class call_port_sipp_test : public loaded_dir_test, public ::testing::WithParamInterface<const char*> {
protected:
    std::string sipp;
    int own_port = 0;

    void SetUp() override {
        loaded_dir_test::SetUp();
        access_list_reset();
        pending_packets.clear();
        own_port = free_udp_port();
        ctrl_write_setting(setting_ip_sip_udp_port, str(("127.0.0.1/" + std::to_string(own_port)).c_str()));
        sip_udp_set_port();
        ASSERT_GE(sip_udp_socket_for_family(ip_adr_from_text(str("127.0.0.1"))), 0);
        ASSERT_TRUE(test_peer::program("sipp", "sip-tester", sipp));
        set_inbound_call_authentication.provide(admit_from_loopback);
        call_port_exchange_offer.provide(take_offer);
        call_port_match_codecs.provide(match_pcmu_pcma);
        report_leg_response.provide(count_answers);
        answers_reported = 0;
    }
    void TearDown() override {
        call_ports_shutdown();
        pending_packets.clear();
        sip_udp_sockets_close();
        set_inbound_call_authentication.provide(nullptr);
        call_port_exchange_offer.provide(nullptr);
        call_port_match_codecs.provide(nullptr);
        report_leg_response.provide(nullptr);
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

// Require: timer draws 420 with Unsupported: timer; an offer of no codec the
// system has draws 488; a CANCEL before the answer draws 200, then 487.
TEST_P(call_port_sipp_test, the_caller_gets_the_answer_it_checks) {
    sipp_uac caller;
    int port = 0;
    ASSERT_TRUE(caller.start(sipp, sip_test::fixture_path(GetParam()), "127.0.0.1:" + std::to_string(own_port), port,
                             dir));
    ASSERT_TRUE(pump([&] { return caller.ended(); })) << caller.said() << "\n" << dump_log();
    EXPECT_TRUE(caller.succeeded()) << "sipp failed the call:\n" << caller.said() << "\n" << dump_log();
}

INSTANTIATE_TEST_SUITE_P(sipp_uac, call_port_sipp_test,
                         ::testing::Values("uac_require_timer_420.xml", "uac_no_codec_488.xml", "uac_cancel_487.xml"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

class outbound_sipp_test : public call_port_sipp_test {};

// Our call to a called party played by sipp over UDP. A party that rings
// reliably gets the PRACK with RAck "1 <CSeq> INVITE" and the ACK of its 200;
// a party that repeats its 200 (its ACK lost) gets the same ACK again. Call
// control hears of the answer once.
TEST_P(outbound_sipp_test, the_called_party_gets_what_it_checks) {
    sipp_uac called;
    int port = 0;
    // The repeated 200 must draw the very same ACK again.
    bool same_ack_again = std::string(GetParam()) == "uas_repeat_200_ack.xml";
    ASSERT_TRUE(called.start(sipp, sip_test::fixture_path(GetParam()), std::string(), port, dir, "127.0.0.2",
                             same_ack_again));
    // Should sipp open its socket after our INVITE left, the INVITE's
    // retransmission reaches it.
    call_port& leg = call_ports.at(allocate_call_port(str("sipp-leg-1")));
    leg.local_party = name_addr::from_text(str("<sip:100@quilm.test>;tag=out100"));
    leg.remote_party = name_addr::from_text(str("<sip:service@127.0.0.2>"));
    std::string target = "<sip:service@127.0.0.2:" + std::to_string(port) + ">";
    leg.set_target({name_addr::from_text(str(target.c_str()))}, str(), str());
    leg.set_state_code(100, str("Trying"));
    ASSERT_TRUE(pump([&] { return called.ended(); })) << called.said() << "\n" << dump_log();
    EXPECT_TRUE(called.succeeded()) << "sipp failed the call:\n" << called.said() << "\n" << dump_log();
    EXPECT_EQ(answers_reported, 1);
}

INSTANTIATE_TEST_SUITE_P(sipp_uas, outbound_sipp_test,
                         ::testing::Values("uas_183_prack_200.xml", "uas_repeat_200_ack.xml"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
