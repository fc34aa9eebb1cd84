/*
 * Checks the splitting of host and port texts, the test for hosts that need a DNS lookup, the
 * matching of raw addresses against lists of networks, and the switch of a descriptor to
 * non-blocking mode. The first three run over tables of inputs with expected results, and each
 * failure prints its input. Raw addresses are made with inet_pton, so an error in the parser under
 * test cannot cancel itself out.
 */
#include "util/address.h"
#include "core/str.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace address_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Raw bytes of an address text through the C library, independent of the unit.
str raw(const char* text) {
    unsigned char b[16];
    if (inet_pton(AF_INET, text, b) == 1) return str(b, 4);
    if (inet_pton(AF_INET6, text, b) == 1) return str(b, 16);
    // The ASSERT macros need a function returning void, so the failure is recorded here and the
    // caller goes on with an empty address.
    ADD_FAILURE() << "bad test address " << text;
    return str();
}

// The first colon outside brackets splits the text, so "a:b:c" gives port "b:c" and a bare "::1"
// gives an empty host. An IPv6 host has to be in brackets to come through whole. Blanks are
// trimmed once there is a separating colon or a bracket pair.
TEST(hostport, host_and_port) {
    struct case_ {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"[2001:db8::1]:5061", "2001:db8::1", "5061"},
        {"example.org", "example.org", ""},
        {"host : 80", "host", "80"},
        {"::1", "", ":1"},
        {"10.0.0.1:5060", "10.0.0.1", "5060"},
        {"[::1]", "::1", ""},
        {" [ fe80::1 ] : 7 ", "fe80::1", "7"},
        {" spaced ", " spaced ", ""},          // no colon, no brackets: as it came
        {"[unclosed:5", "[unclosed:5", ""},    // the colon is inside the open bracket
        {"", "", ""},
        {"a:b:c", "a", "b:c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(hostport_host(str(c.text))), c.host) << c.text;
        EXPECT_EQ(s(hostport_port(str(c.text))), c.port) << c.text;
    }
}

// False means the text is already an address. Hex digits alone, as in "beef", or a single colon,
// as in "fe80:1", do not make one. Leading zeros do not mean octal: 0256 is refused as past 255,
// though as octal it would be 174. The eleven-digit number does not fit 32 bits and must not wrap
// into the valid range.
TEST(hostport, host_needs_dns) {
    struct case_ {
        const char* host;
        bool dns;
    } cases[] = {
        {"192.168.1.10", false}, {"[::1]", false},          {"fe80::1", false},
        {"::", false},           {"0.0.0.0", false},        {"255.255.255.255", false},
        {"192.168.1.256", true}, {"1.2.3", true},           {"1.2.3.4.5", true},
        {"sip.example.org", true}, {"", true},              {"[]", true},
        {"fe80:1", true},        {"beef", true},            {"abc::defg", true},
        {"1..2.3.4", false},     // runs of dots count as one
        {".1.2.3.4.", false},    {"001.02.3.4", false},     {"1.2.3.0256", true},
        {"1.2.3.99999999999", true}, {"....", true},        {"1.2.3.-4", true},
        {"1.2.3.4 ", false},     {"1.2.3.4.0", true},       // blanks around a number are allowed
    };
    for (const auto& c : cases) EXPECT_EQ(host_needs_dns(str(c.host)), c.dns) << c.host;
}

TEST(net_list, matching_table) {
    struct case_ {
        const char* address;
        const char* list;
        bool match;
    } cases[] = {
        {"10.1.2.3", "192.168.0.0/16 10.0.0.0/8", true},
        {"10.1.2.3", "10.1.2.4", false},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "  10.1.2.3  ", true},
        {"10.1.2.3", "", false},
        {"127.0.0.1", "localhost", true},
        {"::1", "LOCALHOST", true},
        {"127.0.0.2", "localhost", false},
        {"10.9.8.7", "0.0.0.0/0", true},
        {"10.9.8.7", "::/0", false},                     // IPv4 never matches an IPv6 prefix
        {"2001:db8::5", "0.0.0.0/0", false},
        {"2001:db8::5", "2001:DB8::/32", true},
        {"2001:db9::5", "2001:db8::/32", false},
        {"2001:db8::5", "[2001:db8::5]", true},
        {"2001:db8::5", "2001:db8::5/128", true},
        {"10.1.2.3", "10.1.2.0/31", false},
        {"10.1.2.3", "10.1.2.2/31", true},
        {"10.1.2.3", "10.1.2.3/32", true},
        {"10.1.2.3", "10.1.4.0/23", false},
        {"10.1.2.3", "10.1.3.0/23", true},      // host bits of the entry do not matter
        {"10.1.2.3", "10.1.2.0/23", true},
        {"172.16.5.4", "172.16.0.0/12", true},
        {"172.32.5.4", "172.16.0.0/12", false},
        // IPv4-mapped IPv6 addresses are their IPv4 addresses
        {"::ffff:10.1.2.3", "10.0.0.0/8", true},
        {"::ffff:10.1.2.3", "10.1.2.3", true},
        {"::ffff:127.0.0.1", "localhost", true},
        {"::ffff:11.1.2.3", "10.0.0.0/8", false},
        {"10.1.2.3", "::ffff:10.1.2.3", true},
        {"10.1.2.3", "::ffff:10.0.0.0/104", true},
        {"::ffff:10.1.2.3", "::ffff:0:0/96", true},
        {"::ffff:10.1.2.3", "::/0", true},
        // malformed entries match nothing, and never widen to everything
        {"10.1.2.3", "host/0", false},
        {"0.0.0.0", "host/0", false},
        {"0.0.0.0", "somehost", false},
        {"10.1.2.3", "10.0.0.0/abc", false},
        {"10.1.2.3", "10.0.0.0/", false},
        {"10.1.2.3", "10.0.0.0/33", false},
        {"10.1.2.3", "10.0.0.0/264", false},
        {"10.1.2.3", "10.0.0.0/-8", false},
        {"10.1.2.3", "10.0.0.0/8/x", false},
        {"10.1.2.3", "10.0.0/8", false},
        {"10.1.2.3", "10.0.0.0.0/8", false},
        {"10.1.2.3", "10.0.0.256/8", false},
        {"2001:db8::5", "2001:db8::/129", false},
        {"2001:db8::5", "2001:db8::/abc", false},
        {"2001:db8::5", "2001:zz8::/32", false},
        {"127.0.0.1", "localhost/8", false},
        // a bad entry does not stop the good ones after it
        {"10.1.2.3", "10.0.0.0/abc 10.1.0.0/16", true},
        {"::1", "garbage ::1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ip_matches_net_list(raw(c.address), str(c.list)), c.match) << c.address << " in " << c.list;
}

// Lengths other than 4 and 16 belong to no family, so even the /0 entries must not match them.
TEST(net_list, raw_address_of_other_length) {
    EXPECT_FALSE(ip_matches_net_list(str(), str("0.0.0.0/0 ::/0 localhost")));
    EXPECT_FALSE(ip_matches_net_list(str("abc"), str("0.0.0.0/0")));
}

TEST(descriptor, set_nonblocking) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The pipe has to start out blocking, or the check after the call would prove nothing.
    EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fd_set_nonblocking(fds[0]), 0);
    EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    char c;
    // The write end is still open and nothing was written, so a blocking read would hang here and
    // a closed write end would give 0 instead of -1.
    EXPECT_EQ(read(fds[0], &c, 1), -1);   // would block
    close(fds[0]);
    close(fds[1]);
    // The number was closed just above and the test opens nothing in between, so the call must
    // report the failure.
    EXPECT_EQ(fd_set_nonblocking(fds[0]), -1);
}

}  // namespace

}  // namespace address_test
