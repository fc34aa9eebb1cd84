// The system's requests against a real SIP stack: sipp as the called party on
// 127.0.0.2 over UDP answers what send_packet sends, and the answers come back
// through the system's own SIP UDP socket, served as the poll loop serves it.
// The scenarios check the far end's view (an ACK with the INVITE's branch,
// credentials that verify); sipp fails the call when a check does not hold.
#include "config/settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "crypto/hash.h"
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
#include "tests/sip/sip_udp_port.h"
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

namespace sipp_uas_test {

namespace {


using sip_test::s;




std::string dump_log() {
    std::string out;
    for (const std::string& line : test_log::texts()) out += line + "\n";
    return out;
}

// One sipp UAS run on 127.0.0.2: a built-in scenario ("-sn") or a fixture
// ("-sf"), one call; port is the port it bound.
struct sipp_uas : test_sipp::run {
    bool start(const std::string& sipp, const std::vector<std::string>& scenario, int& port, const std::string& dir) {
        std::vector<std::string> args = scenario;
        for (const char* a : {"-m", "1", "-timeout", "30s", "-timeout_error"}) args.push_back(a);
        return run::start(sipp, args, "127.0.0.2", port, dir);
    }
};

class sipp_uas_test : public loaded_dir_test {
protected:
    std::string sipp;
    int peer_port = 0;   // the port sipp bound

    void SetUp() override {
        loaded_dir_test::SetUp();
        // Earlier tests of the process may have left loopback senders blocked.
        access_list_reset();
        pending_packets.clear();
        ASSERT_GT(sip_test::open_sip_udp_port(), 0);
        ASSERT_TRUE(test_peer::program("sipp", "sip-tester", sipp));
    }
    void TearDown() override {
        call_ports_shutdown();
        pending_packets.clear();
        sip_udp_sockets_close();
        loaded_dir_test::TearDown();
    }
    // Serves the SIP UDP sockets and runs due timers until the condition holds;
    // false when it never did within a generous bound (a hang guard, not a
    // timing requirement).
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
    // A request to the sipp UAS by its Request-URI (an address: no DNS).
    sip_message request(const char* method, const std::string& call_id) const {
        name_addr from = name_addr::from_text(str("<sip:200@quilm.test>;tag=f19"));
        name_addr to = name_addr::from_text(str("<sip:service@127.0.0.2>"));
        sip_message m = sip_message::make_request(str(method), from, to, str(call_id.c_str()), str(method));
        m.request_uri = sip_uri::from_text(str(("sip:service@127.0.0.2:" + std::to_string(peer_port)).c_str()));
        m.cseq = 1;
        return m;
    }
    // The request of the Call-ID with that CSeq number as the system keeps it.
    static pending_packet* sent(const std::string& call_id, const char* method, uint32_t cseq) {
        const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id.c_str()));
        if (!ids) return nullptr;
        for (uint32_t id : *ids) {
            pending_packet* p = pending_packets.find(id);
            if (p && p->message->is_request && p->message->method == method && p->message->cseq == cseq) return p;
        }
        return nullptr;
    }
    static bool answered(const std::string& call_id, const char* method, uint32_t cseq) {
        pending_packet* p = sent(call_id, method, cseq);
        return p && p->final_response;
    }
};

TEST_F(sipp_uas_test, options_is_answered_and_no_longer_repeated) {
    sipp_uas peer;
    ASSERT_TRUE(peer.start(sipp, {"-sf", sip_test::fixture_path("uas_options_200.xml")}, peer_port, dir))
        << "sipp did not bind:\n" << peer.said();
    send_packet(request("OPTIONS", "sipp-options-1"));
    ASSERT_TRUE(pump([] { return answered("sipp-options-1", "OPTIONS", 1); })) << peer.said() << "\n"
                                                                            << dump_log();
    const pending_packet* p = sent("sipp-options-1", "OPTIONS", 1);
    EXPECT_FALSE(p->retransmit_timer.is_armed());
    EXPECT_EQ(p->transport, sip_transport_udp);
    EXPECT_EQ(s(p->destination.to_text()), "127.0.0.2:" + std::to_string(peer_port));
    ASSERT_TRUE(pump([&] { return peer.ended(); }));
    EXPECT_TRUE(peer.succeeded()) << "sipp failed the call:\n" << peer.said();
}

TEST_F(sipp_uas_test, invite_is_answered_by_the_built_in_uas) {
    sipp_uas peer;
    ASSERT_TRUE(peer.start(sipp, {"-sn", "uas"}, peer_port, dir)) << "sipp did not bind:\n" << peer.said();
    send_packet(request("INVITE", "sipp-invite-1"));
    ASSERT_TRUE(pump([] { return answered("sipp-invite-1", "INVITE", 1); })) << peer.said() << "\n"
                                                                          << dump_log();
    EXPECT_FALSE(sent("sipp-invite-1", "INVITE", 1)->retransmit_timer.is_armed());
    // The dialog's ACK belongs to a call port, which this request has none of.
    peer.stop();
}

// An error answer to a call's INVITE is acknowledged by its call port (the
// call control hands it the answer's To tag); the ACK leaves as a pending
// packet of its own that must carry the INVITE's branch and CSeq.
TEST_F(sipp_uas_test, the_ack_to_a_486_carries_the_invites_branch) {
    sipp_uas peer;
    ASSERT_TRUE(peer.start(sipp, {"-sf", sip_test::fixture_path("uas_486_ack_branch.xml")}, peer_port, dir))
        << "sipp did not bind:\n" << peer.said();
    std::string call_id = "sipp-busy-1";
    call_port& port = call_ports.at(allocate_call_port(str(call_id.c_str())));
    port.local_party = name_addr::from_text(str("<sip:200@quilm.test>;tag=f486"));
    port.remote_party = name_addr::from_text(str("<sip:service@127.0.0.2>"));
    std::string target = "<sip:service@127.0.0.2:" + std::to_string(peer_port) + ">";
    port.set_target({name_addr::from_text(str(target.c_str()))}, str(), str());
    port.set_state_code(100, str("Trying"));
    const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id.c_str()));
    ASSERT_NE(ids, nullptr) << dump_log();
    uint32_t invite_cseq = pending_packets.find(*ids->begin())->message->cseq;
    ASSERT_TRUE(pump([&] { return answered(call_id, "INVITE", invite_cseq); })) << peer.said() << "\n" << dump_log();
    port.state_code = 486;
    port.send_failure_ack(str("busy486"));
    ASSERT_TRUE(pump([&] { return peer.ended(); })) << peer.said() << "\n" << dump_log();
    EXPECT_TRUE(peer.succeeded()) << "sipp refused the ACK:\n" << peer.said() << "\n" << dump_log();
}

struct challenge_case {
    const char* name;
    const char* scenario;
    const char* credentials_header;
    const char* realm;
    const char* nonce;
};

class sipp_challenge_test : public sipp_uas_test, public ::testing::WithParamInterface<challenge_case> {};

// The digest response of RFC 2617 without qop, for the user "200" and "secret".
std::string digest_response(const std::string& realm, const std::string& nonce, const std::string& uri) {
    std::string ha1 = s(md5_hex(str(("200:" + realm + ":secret").c_str())));
    std::string ha2 = s(md5_hex(str(("INVITE:" + uri).c_str())));
    return s(md5_hex(str((ha1 + ":" + nonce + ":" + ha2).c_str())));
}

// The value of a parameter of a credentials header, quotes removed.
std::string parameter(const std::string& header, const std::string& name) {
    size_t at = header.find(name + "=");
    if (at == std::string::npos) return std::string();
    at += name.size() + 1;
    if (at < header.size() && header[at] == '"') {
        size_t end = header.find('"', at + 1);
        return header.substr(at + 1, end - at - 1);
    }
    size_t end = header.find_first_of(", ", at);
    return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_P(sipp_challenge_test, the_challenge_is_answered_with_credentials_and_a_higher_cseq) {
    const challenge_case& c = GetParam();
    sipp_uas peer;
    ASSERT_TRUE(peer.start(sipp, {"-sf", sip_test::fixture_path(c.scenario)}, peer_port, dir))
        << "sipp did not bind:\n" << peer.said();
    sip_message invite = request("INVITE", "sipp-auth-1");
    invite.credentials.push_back(sip_credential{str("200"), str("secret")});
    send_packet(invite);
    ASSERT_TRUE(pump([&] { return peer.ended(); })) << peer.said() << "\n" << dump_log();
    EXPECT_TRUE(peer.succeeded()) << "sipp refused the answer to its challenge:\n" << peer.said() << "\n"
                                  << dump_log();
    // sipp ends once it has sent the 200: the answer may still wait in the
    // socket when it is gone.
    pump([] {
        const pending_packet* p = sent("sipp-auth-1", "INVITE", 2);
        return p && p->final_response;
    });
    // The first INVITE ended with the challenge; the one sent again went to the
    // same destination and got the 200.
    const pending_packet* first = sent("sipp-auth-1", "INVITE", 1);
    const pending_packet* again = sent("sipp-auth-1", "INVITE", 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(again, nullptr) << dump_log();
    EXPECT_TRUE(first->final_response);
    EXPECT_TRUE(again->final_response);
    EXPECT_EQ(s(again->destination.to_text()), s(first->destination.to_text()));
    std::string header = s(again->message->get_header(str(c.credentials_header), str()));
    EXPECT_EQ(parameter(header, "username"), "200") << header;
    EXPECT_EQ(parameter(header, "realm"), c.realm) << header;
    EXPECT_EQ(parameter(header, "nonce"), c.nonce) << header;
    EXPECT_EQ(parameter(header, "response"), digest_response(c.realm, c.nonce, parameter(header, "uri"))) << header;
}

INSTANTIATE_TEST_SUITE_P(sipp_uas, sipp_challenge_test,
                         ::testing::Values(challenge_case{"www_401", "uas_401_verifyauth.xml", "Authorization", "quilm.test",
                                                          "4711cafe"},
                                           challenge_case{"proxy_407", "uas_407_proxy_auth.xml", "Proxy-Authorization",
                                                          "proxy.test", "0815beef"}),
                         [](const ::testing::TestParamInfo<challenge_case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace sipp_uas_test
