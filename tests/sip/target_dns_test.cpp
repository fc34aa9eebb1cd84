// Target resolution against a real DNS server: dnsmasq on a loopback address
// serves a NAPTR (SIP+D2U) leading to an SRV with the priorities 10 and 20 and
// the A records of two far ends on 127.0.0.3 and 127.0.0.4. A request reaches
// the priority-10 end; unanswered, it moves to the priority-20 end after its
// transaction timeout; a name without records gets the local 500.
#include "config/settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/response_handling.h"
#include "sip/sip_services.h"
#include "tests/net/dns_test_util.h"
#include "tests/sip/sip_udp_port.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace target_dns_test {

namespace {

// A UDP socket on a loopback address standing in for a far end: it records.
struct far_end {
    int fd = -1;
    int port = 0;
    explicit far_end(const char* address) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~far_end() { close(fd); }
    std::vector<std::string> got;
    void drain() {
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.emplace_back(buffer, size_t(n));
        }
    }
};

std::vector<std::string> message_results;
void note_message_result(const str& call_id) { message_results.push_back(dns_test::text(call_id)); }

class target_dns_test : public dns_test::resolver_fixture {
protected:
    dns_test::dnsmasq_peer dns;
    void SetUp() override {
        dns_test::resolver_fixture::SetUp();
        log_set_level(log_sip, str("9"));
        pending_packets.clear();
        pending_packets_register_callbacks();
        message_results.clear();
        sip_message_result.provide(note_message_result);
        ASSERT_GT(sip_test::open_sip_udp_port(), 0);
    }
    void TearDown() override {
        dns.stop();
        pending_packets.clear();
        sip_udp_sockets_close();
        sip_message_result.provide(nullptr);
        log_set_level(log_sip, str("0"));
        dns_test::resolver_fixture::TearDown();
    }
    // dnsmasq on 127.0.0.2 with the NAPTR, the SRV pair and the two hosts.
    void start_dns(int first_port, int second_port) {
        ASSERT_TRUE(dns_test::find_dnsmasq(dns.program));
        dns.address = "127.0.0.2";
        dns.records = {"--naptr-record=example.test,10,10,s,SIP+D2U,,_sip._udp.example.test",
                       "--srv-host=_sip._udp.example.test,far1.example.test," + std::to_string(first_port) + ",10,0",
                       "--srv-host=_sip._udp.example.test,far2.example.test," + std::to_string(second_port) + ",20,0",
                       "--host-record=far1.example.test,127.0.0.3",
                       "--host-record=far2.example.test,127.0.0.4",
                       "--host-record=ready.probe,127.0.0.9"};
        ASSERT_TRUE(dns.start());
        use_server("127.0.0.2", dns.port);
        // The setting's effect, as the network layer's watch applies it.
        set_dns_servers(str("127.0.0.2"));
    }
    static sip_message request(const char* method, const char* uri, int timeout) {
        name_addr from = name_addr::from_text(str("<sip:200@pbx.test>;tag=f1"));
        name_addr to = name_addr::from_text(str(uri));
        sip_message m = sip_message::make_request(str(method), from, to, str("dns-call-1"), str(method));
        m.request_uri = sip_uri::from_text(str(uri));
        m.cseq = 1;
        m.transaction_timeout = timeout;
        return m;
    }
};

TEST_F(target_dns_test, naptr_srv_and_a_lead_to_the_first_priority_then_the_second) {
    far_end first("127.0.0.3"), second("127.0.0.4");
    start_dns(first.port, second.port);
    send_packet(request("OPTIONS", "sip:100@example.test", 1));
    EXPECT_TRUE(dns_test::pump_until([&] {
        first.drain();
        return !first.got.empty();
    }));
    ASSERT_FALSE(first.got.empty()) << logged();
    EXPECT_EQ(first.got[0].rfind("OPTIONS sip:100@example.test SIP/2.0\r\n", 0), 0u) << first.got[0];
    second.drain();
    EXPECT_TRUE(second.got.empty());
    // The first end never answers: after the transaction timeout the request
    // goes to the second.
    EXPECT_TRUE(dns_test::pump_until(
        [&] {
            second.drain();
            return !second.got.empty();
        },
        10000));
    ASSERT_FALSE(second.got.empty());
    EXPECT_EQ(second.got[0].rfind("OPTIONS sip:100@example.test SIP/2.0\r\n", 0), 0u) << second.got[0];
}

TEST_F(target_dns_test, a_name_without_records_gets_the_local_answer) {
    start_dns(5060, 5060);
    send_packet(request("MESSAGE", "sip:100@nothing.test", 5));
    EXPECT_TRUE(dns_test::pump_until([] { return !message_results.empty(); }, 10000));
    EXPECT_EQ(message_results, (std::vector<std::string>{"dns-call-1"}));
    EXPECT_TRUE(logged_contains("Could not determine destination address")) << logged();
    // The local answer carried the failure of the address steps.
    const std::set<uint32_t>* ids = pending_packets.ids_of(str("dns-call-1"));
    ASSERT_NE(ids, nullptr);
    const pending_packet* p = pending_packets.find(*ids->begin());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->failure_code, 500);
    EXPECT_EQ(dns_test::text(p->failure_reason), "Address Resolution Failed");
}

}  // namespace

}  // namespace target_dns_test
