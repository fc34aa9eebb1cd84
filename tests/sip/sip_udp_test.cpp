// Datagrams of the SIP UDP socket before they become SIP: the attempt weights
// by method, the STUN Binding answer byte for byte, the counted log lines of
// the white-list filter, and the log lines of datagrams that hold no message.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/sip_udp.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sip_udp_test {

namespace {

using sip_test::s;

TEST(sip_udp, attempt_weights) {
    struct {
        const char* text;
        int weight;
    } rows[] = {
        {"REGISTER sip:pbx.test SIP/2.0\r\n", 16},
        {"INVITE sip:100@pbx.test SIP/2.0\r\n", 32},
        {"OPTIONS sip:100@pbx.test SIP/2.0\r\n", 1},
        {"SIP/2.0 200 Ok\r\n", 1},
        {"SUBSCRIBE sip:100@pbx.test SIP/2.0\r\nAuthorization: Digest response=\"0\"\r\n", 0},
        {"SUBSCRIBE sip:100@pbx.test SIP/2.0\r\nEvent: dialog\r\n", 1},
        {"NOTIFY sip:100@pbx.test SIP/2.0\r\nX: response=\r\n", 1},
        {"REGISTERsip:pbx.test SIP/2.0\r\n", 1},
        {"register sip:pbx.test SIP/2.0\r\n", 1},
    };
    for (const auto& r : rows) EXPECT_EQ(sip_attempt_weight(str(r.text)), r.weight) << r.text;
}

// The answer to a Binding request from 192.0.2.7:40000: 32 bytes, type
// 0x0101, length 12, the request's 16 id bytes, MAPPED-ADDRESS (type 1, length
// 8) with family 1, the port and the address.
TEST(sip_udp, stun_binding_answer_bytes) {
    const std::string id("\x21\x12\xa4\x42" "abcdefghijkl", 16);
    std::string request = std::string("\x00\x01\x00\x00", 4) + id;
    ip_port sender(ip_adr_from_text(str("192.0.2.7")), 40000);
    std::string answer = s(stun_binding_answer(str(request.data(), int(request.size())), sender));
    const std::string expected = std::string("\x01\x01\x00\x0c", 4) + id +
                                 std::string("\x00\x01\x00\x08\x00\x01\x9c\x40\xc0\x00\x02\x07", 12);
    EXPECT_EQ(answer, expected);
    // Not a Binding request: no answer.
    std::string other = std::string("\x01\x01\x00\x00", 4) + id;
    EXPECT_TRUE(stun_binding_answer(str(other.data(), int(other.size())), sender).empty());
}

class sip_udp_log_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        access_list_reset();
    }
    void TearDown() override {
        access_list_reset();
        loaded_dir_test::TearDown();
    }
};

// The white-list filter refuses every datagram of a sender on neither list
// and says so at the 1st, 10th, 100th and every 1000th refusal, at most once
// in an interval: the last count of the interval comes at its end.
TEST_F(sip_udp_log_test, refusals_logged_by_count) {
    settings_store_value(setting_ip_sip_udp_filter, str("true"));
    ip_port sender(ip_adr_from_text(str("127.0.0.2")), 5070);
    ip_port local(ip_adr_from_text(str("127.0.0.1")), 5060);
    const str text("OPTIONS sip:100@pbx.test SIP/2.0\r\n\r\n");
    uint64_t start = sip_udp_rejected_count();
    while (sip_udp_rejected_count() < 2000) on_sip_packet(99, str("udp:99"), text, sender, local);
    log_limit_flush();
    std::vector<uint64_t> logged;
    std::string last;
    const std::string prefix = "Rejected ";
    for (const std::string& t : test_log::texts())
        if (t.rfind(prefix, 0) == 0 && t.find("SIP/UDP packets") != std::string::npos) {
            logged.push_back(std::stoull(t.substr(prefix.size())));
            last = t;
        }
    std::vector<uint64_t> counts;
    for (uint64_t n : {uint64_t(1), uint64_t(10), uint64_t(100), uint64_t(1000), uint64_t(2000)})
        if (n > start) counts.push_back(n);
    // The first count of the interval, then its last with the number held back.
    ASSERT_GE(counts.size(), 3u);
    std::vector<uint64_t> expected = {counts.front(), counts.back()};
    EXPECT_EQ(logged, expected);
    EXPECT_NE(last.find(" (and " + std::to_string(counts.size() - 2) + " more in the last "), std::string::npos)
        << last;
    // A white-listed sender passes the filter.
    uint64_t before = sip_udp_rejected_count();
    access_list_add_entry(ip_port(sender.adr, 0), 32, true, access_list_id::sip_udp, 60, str("test"));
    on_sip_packet(99, str("udp:99"), str("\r\n\r\n"), sender, local);
    EXPECT_EQ(sip_udp_rejected_count(), before);
    settings_store_value(setting_ip_sip_udp_filter, str("false"));
}

// Datagrams that hold no complete message: short keep-alives pass in silence,
// the rest is logged as an illegal pdu, readable text in full, other bytes in
// hexadecimal.
TEST_F(sip_udp_log_test, illegal_pdus) {
    ip_port sender(ip_adr_from_text(str("127.0.0.2")), 5070);
    ip_port local(ip_adr_from_text(str("127.0.0.1")), 5060);
    struct {
        std::string datagram;
        const char* line;   // nullptr: no line
    } rows[] = {
        {"\r\n\r\n", nullptr},
        {"\r\n\r\n\r\n", "Illegal pdu(127.0.0.2:5070)"},
        {std::string("\x00\x01\x02\x03\x04\x05\x06", 7), "Illegal pdu(127.0.0.2:5070)"},
        {std::string("\x01\xff\xfe\x03\x04\x05\x06", 7), "Illegal pdu(127.0.0.2:5070=7): 01fffe03040506"},
        {std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8), nullptr},
        {"OPTIONS sip:a SIP/2.0\r\nContent-Length: 10\r\n\r\nabc", "Illegal pdu(127.0.0.2:5070)"},
        {"\xff\xfe garbage", "Illegal pdu(127.0.0.2:5070=10): fffe2067617262616765"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line ? r.line : "silent");
        log_clear();
        on_sip_packet(99, str("udp:99"), str(r.datagram.data(), int(r.datagram.size())), sender, local);
        std::vector<std::string> pdus;
        for (const std::string& t : test_log::texts())
            if (t.rfind("Illegal pdu", 0) == 0) pdus.push_back(t);
        if (!r.line) {
            EXPECT_TRUE(pdus.empty()) << pdus[0];
        } else {
            ASSERT_EQ(pdus.size(), 1u);
            EXPECT_EQ(pdus[0], r.line);
        }
    }
}

}  // namespace

}  // namespace sip_udp_test
