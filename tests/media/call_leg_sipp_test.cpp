// A real SIP stack as the called peer: a call port is given a target and the
// state 100, and its INVITE goes to a sipp UAS on 127.0.0.2, whose scenario
// checks the headers and the offer, refuses with 486 and waits for our ACK.
#include "media/codec_registry.h"
#include "media/media_hangup_timers.h"
#include "media_test_util.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/printer.h"
#include "sip/response_handling.h"
#include "sip/sip_text.h"
#include "tests/common/loopback.h"
#include "tests/common/peer.h"
#include "tests/common/sipp.h"
#include "tests/sip/sip_test_util.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

namespace call_leg_sipp_test {

namespace {

// Plays the calling side of a SIP call against a live sipp process. The tests set up a leg in
// call_ports, read the packets it queues in pending_packets as wire text, and carry that text over
// a plain UDP socket themselves. Replies go back to the leg, by hand in the refusal test and
// through handle_sip_response in the answered one, and the ACK or BYE this queues is sent the same
// way. The packet table is shared, so both tests clear it. A pass needs our own flag and sipp's
// verdict.
int bound_udp(const char* address, int& port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    // The address was bound with port 0, so the system picked a free one; getsockname reads it
    // back for the caller, who writes it into the packets.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

class call_leg_sipp_test : public media_test::media_dir_test {
protected:
    void SetUp() override {
        media_dir_test::SetUp();
        codec_registry_init();
        codec_preference_parse(str("pcmu pcma"));
    }
};

// sipp as the UAS of the fixture on 127.0.0.2, one call; peer_port is the
// port it bound.
bool start_uas(test_sipp::run& sipp, const std::string& sipp_path, const char* scenario_name, const char* dir,
               int& peer_port) {
    // After its one call sipp exits, which ends the loops below. With no complete call it gives up
    // with an error after 20 s, inside the tests' 30 s deadline.
    return sipp.start(sipp_path, {"-sf", sip_test::fixture_path(scenario_name), "-m", "1", "-timeout", "20s",
                                  "-timeout_error"},
                      "127.0.0.2", peer_port, dir);
}

// The packet of the Call-ID and method as the transport writes it from 127.0.0.1:local.
std::string wire_text(const str& call_id, const char* wanted, int local_port) {
    // Null when the Call-ID has no packets. This and a method that is not found both give an empty
    // string, which the callers' assertions catch.
    const std::set<uint32_t>* ids = pending_packets.ids_of(call_id);
    if (!ids) return std::string();
    pending_packet* p = nullptr;
    // The set is in rising order and the loop does not stop at a match, so of several packets with
    // this method the one with the highest id is taken.
    for (uint32_t id : *ids)
        if (pending_packets.find(id)->message->method == wanted) p = pending_packets.find(id);
    if (!p) return std::string();
    sip_packet_lines lines;
    sip_message m = *p->message;
    m.to_lines(lines);
    str text, method;
    assemble_sip_text(0, m.call_port_index, lines, ip_port(ip_adr_from_text(str("127.0.0.1")), local_port),
                      str("udp"), str(), text, method);
    return media_test::s(text);
}

TEST_F(call_leg_sipp_test, invite_headers_satisfy_a_uas_and_486_is_acknowledged) {
    std::string sipp_path;
    ASSERT_TRUE(test_peer::program("sipp", "sip-tester", sipp_path));
    pending_packets.clear();
    int local_port = 0, peer_port = 0;
    int fd = bound_udp("127.0.0.1", local_port);
    ASSERT_GE(fd, 0);
    char dir[] = "/tmp/quilm-leg-sipp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    test_sipp::run sipp;
    ASSERT_TRUE(start_uas(sipp, sipp_path, "uas_486_checks.xml", dir, peer_port)) << sipp.said();

    str call_id("sipp-leg@pbx");
    call_port& port = call_ports.at(allocate_call_port(call_id));
    port.local_party = name_addr::from_text(str("<sip:100@127.0.0.1>;tag=ours1"));
    port.remote_party = name_addr::from_text(str("<sip:service@127.0.0.2>"));
    std::string target = "<sip:service@127.0.0.2:" + std::to_string(peer_port) + ">";
    // The proxy and the target share sipp's address, so the INVITE gets there whichever of them it
    // is sent to. With lr the proxy is a loose router, so the request URI stays that of the
    // target, which the ACK check below relies on.
    std::string proxy = "<sip:proxy@127.0.0.2:" + std::to_string(peer_port) + ";lr>";
    std::vector<name_addr> routes = {name_addr::from_text(str(proxy.c_str())),
                                     name_addr::from_text(str(target.c_str()))};
    port.set_target(routes, str(), str());
    port.set_state_code(100, str("Trying"));
    // Read once and sent again byte for byte, so to sipp the repeats are retransmissions of one
    // INVITE and not new calls.
    std::string invite = wire_text(call_id, "INVITE", local_port);
    ASSERT_FALSE(invite.empty());

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(peer_port));
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    bool acked = false;
    auto next_send = std::chrono::steady_clock::now();
    auto deadline = next_send + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (sipp.ended()) break;
        // Until sipp answers, the INVITE goes again (sipp may not listen yet).
        if (!acked && std::chrono::steady_clock::now() >= next_send) {
            sendto(fd, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            next_send += std::chrono::milliseconds(500);
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        sip_message m = sip_message::from_text(str(buf, int(n)), sip_transport_udp);
        // A 100 or 180 goes no further and the INVITE is still repeated; 486 passes. There is no
        // test of acked here, so a 486 that sipp repeats gets another ACK.
        if (m.is_request || m.status < 300) continue;
        port.state_code = m.status;
        // The To tag was chosen by the peer and the ACK must carry it, so it comes from the reply.
        // The state code was set directly, without handle_sip_response.
        port.send_failure_ack(m.to.tag);
        std::string ack = wire_text(call_id, "ACK", local_port);
        ASSERT_NE(ack.find("ACK sip:service@127.0.0.2"), std::string::npos) << ack;
        sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        acked = true;
    }
    sipp.stop();
    close(fd);
    EXPECT_TRUE(acked);
    EXPECT_TRUE(sipp.succeeded()) << "sipp failed the call:\n" << sipp.said() << "\n"
                                                                 << invite;
    pending_packets.clear();
}

// An answered call whose peer sends no RTP: when the media time-out fires the
// leg sends a BYE with the Reason of missing media, which sipp checks.
TEST_F(call_leg_sipp_test, a_silent_peer_is_hung_up_with_the_no_media_reason) {
    std::string sipp_path;
    ASSERT_TRUE(test_peer::program("sipp", "sip-tester", sipp_path));
    pending_packets.clear();
    int local_port = 0, peer_port = 0;
    int fd = bound_udp("127.0.0.1", local_port);
    ASSERT_GE(fd, 0);
    char dir[] = "/tmp/quilm-leg-sipp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    test_sipp::run sipp;
    ASSERT_TRUE(start_uas(sipp, sipp_path, "uas_answer_no_media.xml", dir, peer_port)) << sipp.said();

    str call_id("sipp-silent@pbx");
    call_port& port = call_ports.at(allocate_call_port(call_id));
    port.local_party = name_addr::from_text(str("<sip:100@127.0.0.1>;tag=ours2"));
    port.remote_party = name_addr::from_text(str("<sip:service@127.0.0.2>"));
    std::string target = "<sip:service@127.0.0.2:" + std::to_string(peer_port) + ">";
    port.set_target({name_addr::from_text(str(target.c_str()))}, str(), str());
    port.set_state_code(100, str("Trying"));
    std::string invite = wire_text(call_id, "INVITE", local_port);
    ASSERT_FALSE(invite.empty());

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(peer_port));
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    auto send_text = [&](const std::string& text) {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    bool answered = false, bye_sent = false;
    auto next_send = std::chrono::steady_clock::now();
    auto deadline = next_send + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (sipp.ended()) break;
        if (!answered && std::chrono::steady_clock::now() >= next_send) {
            send_text(invite);
            next_send += std::chrono::milliseconds(500);
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        sip_message m = sip_message::from_text(str(buf, int(n)), sip_transport_udp);
        // The first 200 is the answer to the INVITE. Later ones, a repeat or the reply to our BYE,
        // are passed over, or the leg would be answered twice.
        if (m.is_request || m.status != 200 || answered) continue;
        answered = true;
        // Parsing text cannot tell which leg the reply belongs to, so that is filled in before
        // handling. The generation goes with the index because a later port may reuse the index.
        m.call_port_index = port.index;
        m.call_port_generation = port.generation;
        handle_sip_response(m);
        std::string ack = wire_text(call_id, "ACK", local_port);
        ASSERT_FALSE(ack.empty());
        send_text(ack);
        // The time-out passes without media: the timer's callback runs.
        ASSERT_TRUE(port.offer.rtp_hangup.is_armed());
        // The callback is called directly so that the test need not wait; the assertion before it
        // shows that the timer was armed. The ACK went out earlier, as the BYE should end a
        // confirmed dialog.
        call_port_rtp_hangup(port.index);
        std::string bye = wire_text(call_id, "BYE", local_port);
        ASSERT_FALSE(bye.empty());
        send_text(bye);
        bye_sent = true;
    }
    sipp.stop();
    close(fd);
    EXPECT_TRUE(bye_sent);
    EXPECT_TRUE(sipp.succeeded()) << "sipp failed the call:\n" << sipp.said();
    pending_packets.clear();
}

}  // namespace

}  // namespace call_leg_sipp_test
