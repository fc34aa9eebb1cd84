#include "net/ip_port.h"
#include "core/format.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

str raw6(const char* t) {
    unsigned char b[16];
    EXPECT_EQ(inet_pton(AF_INET6, t, b), 1) << t;
    return str(b, 16);
}

str raw4(unsigned a, unsigned b, unsigned c, unsigned d) {
    unsigned char r[4] = {(unsigned char)a, (unsigned char)b, (unsigned char)c, (unsigned char)d};
    return str(r, 4);
}

TEST(ip_port, address_text) {
    struct {
        str adr;
        bool bracket;
        const char* want;
    } cases[] = {
        {raw4(192, 168, 1, 20), false, "192.168.1.20"},
        {raw4(0, 0, 0, 0), true, "0.0.0.0"},
        {raw4(255, 255, 255, 255), false, "255.255.255.255"},
        {raw6("::1"), false, "::1"},
        {raw6("::1"), true, "[::1]"},
        {raw6("::"), false, "::"},
        {raw6("2001:db8::1"), false, "2001:db8::1"},
        {raw6("2001:db8:0:0:1:0:0:1"), false, "2001:db8::1:0:0:1"},   // first of equal runs
        {raw6("2001:db8:0:1:1:1:1:1"), false, "2001:db8:0:1:1:1:1:1"}, // one zero group stays
        {raw6("fe80::abcd:ef01"), true, "[fe80::abcd:ef01]"},
        {raw6("::ffff:10.0.0.1"), false, "::ffff:10.0.0.1"},
        {raw6("1:0:0:2:0:0:0:3"), false, "1:0:0:2::3"},                // longest run
        {str("abc"), false, "0.0.0.0"},
        {str(), true, "0.0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(ip_adr_to_text(c.adr, c.bracket)), c.want) << c.want;
}

// The C library's inet_ntop is the reference for IPv6 text; addresses with 96
// leading zero bits are left out, where it still writes the deprecated
// IPv4-compatible form.
TEST(ip_port, ipv6_text_matches_inet_ntop) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        unsigned char b[16];
        for (int g = 0; g < 8; g++) {
            // mostly zero groups, so that runs of every length occur
            unsigned v = rng() % 3 ? 0 : rng() % 0x10000;
            b[2 * g] = (unsigned char)(v >> 8);
            b[2 * g + 1] = (unsigned char)v;
        }
        static const unsigned char zero12[12] = {};
        if (memcmp(b, zero12, 12) == 0) continue;
        char want[INET6_ADDRSTRLEN];
        ASSERT_TRUE(inet_ntop(AF_INET6, b, want, sizeof(want)));
        str adr(b, 16);
        ASSERT_EQ(text(ip_adr_to_text(adr, false)), want);
        // and back again
        ASSERT_EQ(text(ip_adr_from_text(str(want))), text(adr)) << want;
    }
}

TEST(ip_port, address_from_text) {
    struct {
        const char* in;
        str want;
    } cases[] = {
        {"10.1.2.3", raw4(10, 1, 2, 3)},
        {"127.0.0.1", raw4(127, 0, 0, 1)},
        {"pbx.example.com", raw4(0, 0, 0, 0)},   // names are never looked up
        {"10.x.2.3", raw4(10, 0, 2, 3)},
        {"10.1", raw4(10, 1, 0, 0)},
        {"10.0.0.300", raw4(10, 0, 0, 0)},    // not a byte: 0, not 44
        {"10.256.1.2", raw4(10, 0, 1, 2)},
        {"", raw4(0, 0, 0, 0)},
        {"::1", raw6("::1")},
        {"[::1]", raw6("::1")},
        {"[2001:db8::5]:5060", raw6("2001:db8::5")},
        {"fe80::1%eth0", raw6("fe80::1")},
        {"::ffff:1.2.3.4", raw6("::ffff:1.2.3.4")},
        {"1:2:3:4:5:6:7:8", raw6("1:2:3:4:5:6:7:8")},
        {"1::", raw6("1::")},
        {"1:2:3:4:5:6:7:8:9", raw6("::")},   // unreadable: the unspecified address
        {"1::2::3", raw6("::")},
        {"12345::", raw6("::")},
        {"[]", raw6("::")},
    };
    for (const auto& c : cases) EXPECT_EQ(text(ip_adr_from_text(str(c.in))), text(c.want)) << c.in;
}

TEST(ip_port, loopback) {
    EXPECT_TRUE(is_loopback_adr(raw4(127, 0, 0, 1)));
    EXPECT_TRUE(is_loopback_adr(raw6("::1")));
    EXPECT_FALSE(is_loopback_adr(raw4(127, 0, 0, 2)));
    EXPECT_FALSE(is_loopback_adr(raw6("::ffff:127.0.0.1")));
    EXPECT_FALSE(is_loopback_adr(str("\x7f\x00\x00\x01\x00", 5)));
    EXPECT_FALSE(is_loopback_adr(str()));
}

TEST(ip_port, value_text_and_formatter_argument) {
    ip_port v4(raw4(192, 168, 1, 20), 5060);
    ip_port v6(raw6("2001:db8::1"), 5061);
    ip_port copy = v6;
    EXPECT_EQ(text(v4.to_text()), "192.168.1.20:5060");
    EXPECT_EQ(text(copy.to_text()), "[2001:db8::1]:5061");
    EXPECT_EQ(text(ip_port().to_text()), "0.0.0.0:0");
    str out;
    str_format_3(out, "%s %s %d", format_arg_ip_port(v4), format_arg_ip_port(v6), format_arg_int(1));
    EXPECT_EQ(text(out), "192.168.1.20:5060 [2001:db8::1]:5061 1");
    EXPECT_EQ(format_slots_in_use(), 0);
}

}  // namespace
