#include "net/ip_port.h"
#include "core/format.h"
#include "net_test_util.h"
#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <vector>

namespace ip_port_test {

using net_test::raw;
using net_test::text;

namespace {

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
        {raw("::1"), false, "::1"},
        {raw("::1"), true, "[::1]"},
        {raw("::"), false, "::"},
        {raw("fe80::"), false, "fe80::"},
        {raw("2001:db8::1"), false, "2001:db8::1"},
        {raw("2001:db8:0:0:1:0:0:1"), false, "2001:db8::1:0:0:1"},   // first of equal runs
        {raw("1:0:0:2:0:0:0:3"), false, "1:0:0:2::3"},               // longest run
        {raw("1:0:2:3:4:5:6:7"), false, "1::2:3:4:5:6:7"},           // a single zero group counts
        {raw("1:2:3:4:5:6:7:8"), false, "1:2:3:4:5:6:7:8"},
        {raw("fe80::abcd:ef01"), true, "[fe80::abcd:ef01]"},
        {raw("::ffff:1.2.3.4"), false, "::ffff:102:304"},            // hex groups throughout
        {raw("2001:DB8::A"), false, "2001:db8::a"},
        {str("abcde"), false, "0.0.0.0"},
        {str(), true, "0.0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(ip_adr_to_text(c.adr, c.bracket)), c.want) << c.want;
}

// Every written IPv6 text is read back by the C library as the same address,
// and by our reader too; where no single zero group is the longest run, the
// text equals inet_ntop's.
TEST(ip_port, ipv6_text_round_trips_through_the_c_library) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        unsigned char b[16];
        unsigned groups[8];
        for (int g = 0; g < 8; g++) {
            unsigned v = rng() % 3 ? 0 : rng() % 0x10000;   // runs of every length
            groups[g] = v;
            b[2 * g] = (unsigned char)(v >> 8);
            b[2 * g + 1] = (unsigned char)v;
        }
        str adr(b, 16);
        std::string ours = text(ip_adr_to_text(adr, false));
        unsigned char back[16];
        ASSERT_EQ(inet_pton(AF_INET6, ours.c_str(), back), 1) << ours;
        ASSERT_EQ(memcmp(back, b, 16), 0) << ours;
        ASSERT_EQ(text(ip_adr_from_text(str(ours.c_str()))), text(adr)) << ours;
        int longest = 0;
        for (int g = 0; g < 8;) {
            int j = g;
            while (j < 8 && groups[j] == 0) j++;
            longest = std::max(longest, j - g);
            g = j > g ? j : g + 1;
        }
        static const unsigned char zero10[10] = {};
        bool ntop_embeds_ipv4 = memcmp(b, zero10, 10) == 0 && ((b[10] == 0 && b[11] == 0) || (b[10] == 0xff && b[11] == 0xff));
        if (longest != 1 && !ntop_embeds_ipv4) {
            char want[INET6_ADDRSTRLEN];
            ASSERT_TRUE(inet_ntop(AF_INET6, b, want, sizeof(want)));
            ASSERT_EQ(ours, want);
        }
    }
}

TEST(ip_port, address_from_text) {
    struct {
        const char* in;
        str want;
    } cases[] = {
        {"10.1.2.3", raw4(10, 1, 2, 3)},
        {"127.0.0.1", raw4(127, 0, 0, 1)},
        {"1.2.3.4:5060", raw4(1, 2, 3, 4)},
        {" 10.0.0.1", raw4(10, 0, 0, 1)},
        {"..10.0.0.1", raw4(10, 0, 0, 1)},
        {"10..0.0.1", raw4(10, 0, 0, 1)},
        {"10.0.0.1\r\n", raw4(10, 0, 0, 1)},
        {"pbx.example.com", raw4(0, 0, 0, 0)},   // names are never looked up
        {"10.x.2.3", raw4(10, 0, 2, 3)},
        {"10.1", raw4(10, 1, 0, 0)},
        {"300.1.1.1", raw4(0, 1, 1, 1)},         // not a byte: 0, not another host
        {"10.0.0.-1", raw4(10, 0, 0, 0)},
        {"", raw4(0, 0, 0, 0)},
        {"::1", raw("::1")},
        {"[::1]", raw("::1")},
        {"[[::1]]", raw("::1")},
        {"[2001:db8::5]:5060", raw("2001:db8::5")},
        {"fe80::1%eth0", raw("fe80::1")},
        {"fe80::1 ", raw("fe80::1")},
        {"::ffff:1.2.3.4", raw("::ffff:1.2.3.4")},
        {"1:2:3:4:5:6:7:8", raw("1:2:3:4:5:6:7:8")},
        {"1:2:3:4:5:6:7::", raw("1:2:3:4:5:6:7:0")},
        {"::2:3:4:5:6:7:8", raw("0:2:3:4:5:6:7:8")},
        {"1::", raw("1::")},
        {"1:2:3:4:5:6:7:8:9", raw("::")},   // unreadable: the unspecified address
        {"1::2::3", raw("::")},
        {"12345::", raw("::")},
        {"[]", raw("::")},
    };
    for (const auto& c : cases) EXPECT_EQ(text(ip_adr_from_text(str(c.in))), text(c.want)) << c.in;
}

TEST(ip_port, literals) {
    struct {
        const char* in;
        bool v4, v6;
    } cases[] = {
        {"10.0.0.1", true, false},
        {" 10.0.0.1 ", true, false},
        {"-0.0.0.0", true, false},
        {"::1", false, true},
        {"::", false, true},
        {"[2001:db8::10]", false, true},
        {"2001:0db8::0", false, true},
        {"1:2:3:4:5:6:7:8", false, true},
        {"1:2:3:4:5:6:7::", false, true},
        {"FE80::AbCd", false, true},
        {"10.0.0", false, false},
        {"10.0.0.256", false, false},
        {"10.0.0.1.", false, false},
        {"pbx.example.com", false, false},
        {"1:::2", false, false},
        {"1::2::3", false, false},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"1:2:3:4:5:6:7", false, false},
        {"12345::", false, false},
        {"1:", false, false},
        {":1", false, false},
        {"fe80::1%eth0", false, false},
        {"::ffff:1.2.3.4", false, false},
        {"[[::1]]", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_ipv4_text(str(c.in)), c.v4) << c.in;
        EXPECT_EQ(is_ipv6_text(str(c.in)), c.v6) << c.in;
        EXPECT_EQ(is_ip_literal(str(c.in)), c.v4 || c.v6) << c.in;
    }
}

TEST(ip_port, classifications) {
    EXPECT_TRUE(is_loopback_adr(raw4(127, 0, 0, 1)));
    EXPECT_TRUE(is_loopback_adr(raw("::1")));
    EXPECT_FALSE(is_loopback_adr(raw4(127, 0, 0, 2)));
    EXPECT_FALSE(is_loopback_adr(raw("::ffff:127.0.0.1")));
    EXPECT_FALSE(is_loopback_adr(str("\x7f\x00\x00\x01\x00", 5)));
    EXPECT_FALSE(is_loopback_adr(str()));

    struct {
        int a, b, c, d;
        bool want;
    } priv[] = {
        {10, 1, 2, 3, true},       {172, 16, 0, 1, true},  {172, 31, 255, 255, true}, {172, 32, 0, 1, false},
        {172, 15, 0, 1, false},    {192, 168, 0, 1, true}, {192, 169, 0, 1, false},   {169, 254, 3, 4, true},
        {0, 0, 0, 0, true},        {255, 255, 255, 255, true}, {8, 8, 8, 8, false},   {0, 0, 0, 1, false},
    };
    for (const auto& p : priv) {
        EXPECT_EQ(is_private_ipv4(p.a, p.b, p.c, p.d), p.want) << p.a << "." << p.b;
        EXPECT_EQ(is_private_ipv4_adr(raw4(p.a, p.b, p.c, p.d)), p.want);
    }
    EXPECT_FALSE(is_private_ipv4_adr(raw("::")));

    const char digits[] = "09afAFgz";
    const int values[] = {0, 9, 10, 15, 10, 15, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(hex_digit_value(digits[i]), values[i]);
}

TEST(ip_port, value_text_order_and_formatter_argument) {
    ip_port v4(raw4(192, 168, 1, 20), 5060);
    ip_port v6(raw("2001:db8::5"), 5061);
    ip_port copy = v6;
    EXPECT_EQ(text(v4.to_text()), "192.168.1.20:5060");
    EXPECT_EQ(text(copy.to_text()), "[2001:db8::5]:5061");
    EXPECT_EQ(text(ip_port().to_text()), "0.0.0.0:0");
    EXPECT_EQ(text(ip_port::to_text_with_transport(2, v6)), "tcp:[2001:db8::5]:5061");
    EXPECT_EQ(text(ip_port::to_text_with_transport(7, ip_port(raw4(10, 0, 0, 1), 5060))), ":10.0.0.1:5060");
    EXPECT_EQ(text(ip_port::to_text_with_transport(1, v4)), "udp:192.168.1.20:5060");

    EXPECT_TRUE(ip_port::ip_port_default().is_unset());
    EXPECT_TRUE(ip_port(raw4(1, 2, 3, 4), 0).is_unset());
    EXPECT_TRUE(ip_port(str(), 5060).is_unset());
    EXPECT_FALSE(v4.is_unset());

    // port first, then the address bytes with a proper prefix first
    std::vector<ip_port> values = {ip_port(raw4(1, 1, 1, 1), 5060), ip_port(raw4(200, 0, 0, 1), 80),
                                   ip_port(raw("::1"), 80), ip_port(str("\x01\x02\x03\x04", 4), 80),
                                   ip_port(raw("102:304::"), 80)};
    std::sort(values.begin(), values.end());
    EXPECT_EQ(text(values[0].to_text()), "[::1]:80");
    EXPECT_EQ(text(values[1].to_text()), "1.2.3.4:80");
    EXPECT_EQ(text(values[2].to_text()), "[102:304::]:80");
    EXPECT_EQ(text(values[3].to_text()), "200.0.0.1:80");
    EXPECT_EQ(values[4].port, 5060);

    str out;
    str_format_3(out, "%s %s %d", format_arg_ip_port(v4), format_arg_ip_port(v6), format_arg_int(1));
    EXPECT_EQ(text(out), "192.168.1.20:5060 [2001:db8::5]:5061 1");
    EXPECT_EQ(format_slots_in_use(), 0);
}

TEST(ip_port, socket_addresses) {
    sockaddr_in s4;
    memset(&s4, 0x55, sizeof s4);
    EXPECT_TRUE(ip_port().to_sockaddr_in(s4));
    EXPECT_EQ(s4.sin_family, AF_INET);
    EXPECT_EQ(s4.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(s4.sin_port, 0);
    EXPECT_TRUE(ip_port(raw4(192, 0, 2, 7), 5060).to_sockaddr_in(s4));
    EXPECT_EQ(s4.sin_addr.s_addr, inet_addr("192.0.2.7"));
    EXPECT_EQ(ntohs(s4.sin_port), 5060);
    EXPECT_TRUE(ip_port(str("\x0a\x01", 2), 1).to_sockaddr_in(s4));   // missing bytes are 0
    EXPECT_EQ(s4.sin_addr.s_addr, inet_addr("10.1.0.0"));

    sockaddr_in6 s6;
    EXPECT_TRUE(ip_port(raw4(1, 2, 3, 4), 5061).to_sockaddr_in6(s6));
    EXPECT_EQ(s6.sin6_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&s6.sin6_addr));
    EXPECT_EQ(ntohs(s6.sin6_port), 5061);

    ip_port back(raw4(9, 9, 9, 9), 9);
    sockaddr_in6 from6;
    ip_port(raw("2001:db8::7"), 443).to_sockaddr_in6(from6);
    EXPECT_FALSE(back.from_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&from6)));
    EXPECT_EQ(text(back.to_text()), "9.9.9.9:9");
    EXPECT_TRUE(back.from_sockaddr_in6(from6));
    EXPECT_EQ(text(back.to_text()), "[2001:db8::7]:443");
    sockaddr_in6 not6;
    memset(&not6, 0, sizeof not6);
    not6.sin6_family = AF_INET;
    EXPECT_FALSE(back.from_sockaddr_in6(not6));
    EXPECT_EQ(text(back.to_text()), "[2001:db8::7]:443");
    EXPECT_TRUE(back.from_sockaddr_in(s4));
    EXPECT_EQ(text(back.to_text()), "10.1.0.0:1");
}

}  // namespace

}  // namespace ip_port_test
