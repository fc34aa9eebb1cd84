/*
 * Checks how the address and routing code picks source, public and candidate addresses, with a
 * fixed set of interfaces in place of the machine's own. The fixture class moves each test into a
 * fresh temporary directory, clears settings and network state, then installs the fakes through
 * net_platform_set. Tests then usually write publicip.txt, call init_ip and set a routing list, in
 * that order, before asking for addresses. The route list, the source cache and the known public
 * addresses are state shared between calls, so a step inside a test often depends on those before
 * it.
 */
#include "net/interfaces.h"
#include "config/settings.h"
#include "core/file.h"
#include "net/dns_config.h"
#include "net/ip_port.h"
#include "net/outside_address.h"
#include "net/platform.h"
#include "net_test_util.h"
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace interfaces_test {

using net_test::raw;
using net_test::text;

namespace {

// The path has to hold from any working directory, because SetUp leaves the one the tests were
// started in.
std::string fixture(const char* name) { return std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/net/" + name; }

// One address of each kind the tests tell apart: loopback, private, link-local and other, in IPv4
// and IPv6. Many expected strings and counts below follow from this list, so a new entry changes
// them. It appends to out without clearing it.
bool fake_interfaces(std::vector<interface_address>& out) {
    struct {
        const char* adr;
        const char* mask;
    } list[] = {
        {"127.0.0.1", "255.0.0.0"},
        {"192.168.1.10", "255.255.255.0"},
        {"169.254.7.7", "255.255.0.0"},
        {"198.51.100.66", "255.255.255.0"},
        {"::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8::10", "ffff:ffff:ffff:ffff::"},
    };
    for (const auto& e : list) out.push_back({raw(e.adr), raw(e.mask)});
    return true;
}

// Addresses are six raw bytes with an explicit length, since several hold zero bytes that would
// end a C string early. A false return means the name has no hardware address.
bool fake_hardware(const str& name, str& mac) {
    if (name == "eth0") mac = str("\x02\x11\x22\x33\x44\x55", 6);
    else if (name == "eth1") mac = str("\x00\x1a\x1b\x00\x00\x01", 6);   // placeholder vendor prefix
    else if (name == "wlan0") mac = str("\x00\x0c\x29\xab\xcd\xef", 6);
    else if (name == "lo") mac = str('\0', 6);
    else return false;
    return true;
}

// Keeps the order of the list and puts a space after each address, the last included, which is why
// the expected strings end in a space.
std::string texts(const std::vector<str>& list) {
    std::string out;
    for (const auto& a : list) out += text(ip_adr_to_text(a, false)) + " ";
    return out;
}

std::string texts(const std::set<str>& list) { return texts(std::vector<str>(list.begin(), list.end())); }

class interfaces_test : public net_test::log_capture {
protected:
    std::string old_dir;
    std::string dir;
    // The code under test uses publicip.txt by a relative name, so the change of directory keeps
    // each test's file apart. State is cleared before the fakes go in, so nothing found by an
    // earlier test is carried over.
    void SetUp() override {
        log_capture::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir = cwd;
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/quilm-net-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        settings_clear();
        network_config_clear();
        net_platform p;
        p.resolv_conf = str(fixture("resolv.conf").c_str());
        p.proc_net_dev = str(fixture("proc_net_dev").c_str());
        p.list_interfaces = fake_interfaces;
        p.read_hardware_address = fake_hardware;
        net_platform_set(p);
    }
    // Goes back to the old directory before removing the temporary one, then replaces the fakes
    // with a default-built net_platform so later tests don't see them.
    void TearDown() override {
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
        settings_clear();
        network_config_clear();
        net_platform_set(net_platform());
        log_capture::TearDown();
    }
    static std::string public_file() { return text(load_file(str("publicip.txt"), true)); }
    static void write_public_file(const char* content) { ASSERT_TRUE(write_file(str(content), str("publicip.txt"))); }
};

TEST_F(interfaces_test, discovery_of_addresses_and_macs) {
    std::vector<str> all = get_system_ip_addresses(true);
    EXPECT_EQ(texts(all), "::1 2001:db8::10 127.0.0.1 169.254.7.7 192.168.1.10 198.51.100.66 ");
    // Four interfaces are known to fake_hardware but two remain: lo is all zeros and eth1 has the
    // refused prefix 00 1a 1b. The result is sorted, so wlan0's address precedes eth0's.
    EXPECT_EQ(text(get_mac_info()), "000C29ABCDEF 021122334455");
    EXPECT_FALSE(is_usable_mac(str("\x00\x1a\x1b\x01\x02\x03", 6)));
    EXPECT_FALSE(is_usable_mac(str("\x00\x2a\x2b\x01\x02\x03", 6)));
    EXPECT_FALSE(is_usable_mac(str("\x00\x00\x00\x01\x02\x03", 6)));
    EXPECT_TRUE(is_usable_mac(str("\x00\x1a\x1c\x01\x02\x03", 6)));
    // without refresh the list stays as discovered
    EXPECT_EQ(get_system_ip_addresses(false).size(), all.size());
}

// A tenant's requests reach outside services, the tenant's own private
// networks included, never the machine itself nor what only it should see.
TEST_F(interfaces_test, addresses_outside_the_system) {
    write_public_file("{\"ipv4\":\"203.0.113.5\",\"ipv6\":\"[2001:db8:ffff::5]\"}");
    init_ip();
    const struct {
        const char* adr;
        bool outside;
    } cases[] = {
        {"192.0.2.1", true},       {"8.8.8.8", true},          {"10.1.2.3", true},
        {"172.16.0.9", true},      {"192.168.1.77", true},     {"2001:db8:5::1", true},
        {"fd00::1", true},         {"::ffff:192.0.2.1", true}, {"127.0.0.1", false},
        {"127.8.9.10", false},     {"0.0.0.0", false},         {"0.1.2.3", false},
        {"169.254.169.254", false}, {"224.0.0.1", false},      {"239.255.255.250", false},
        {"255.255.255.255", false}, {"240.0.0.1", false},      {"::", false},
        {"::1", false},            {"fe80::1", false},         {"febf::1", false},
        {"ff02::1", false},        {"::ffff:127.0.0.1", false}, {"::127.0.0.1", false},
        {"64:ff9b::a9fe:a9fe", false}, {"::ffff:169.254.169.254", false},
        // the machine's own addresses, public ones included
        {"192.168.1.10", false},   {"198.51.100.66", false},   {"2001:db8::10", false},
        {"::ffff:192.168.1.10", false}, {"203.0.113.5", false}, {"2001:db8:ffff::5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_outside_system(raw(c.adr)), c.outside) << c.adr;
        EXPECT_TRUE(client_may_reach(client_reach::any, raw(c.adr))) << c.adr;
        EXPECT_EQ(client_may_reach(client_reach::outside, raw(c.adr)), c.outside) << c.adr;
    }
    // A value that is neither 4 nor 16 bytes long is no address and counts as not outside.
    EXPECT_FALSE(address_outside_system(str()));
    EXPECT_FALSE(address_outside_system(str("abc")));
}

TEST_F(interfaces_test, private_and_public_routes) {
    write_public_file("{\"ipv4\":\"203.0.113.5\",\"ipv6\":\"[2001:db8:ffff::5]\"}");
    init_ip();
    update_ip_routing_list(str("private PUBLIC"));
    EXPECT_EQ(text(ip_adr_to_text(get_ip_adr(raw("192.168.1.77")), false)), "192.168.1.10");
    EXPECT_EQ(text(ip_adr_to_text(get_ip_adr(raw("169.254.1.1")), false)), "169.254.7.7");
    EXPECT_EQ(text(ip_adr_to_text(get_ip_adr(raw("198.51.100.20")), false)), "203.0.113.5");
    EXPECT_EQ(text(ip_adr_to_text(get_ip_adr(raw("2001:db8:1::1")), false)), "2001:db8:ffff::5");
    EXPECT_EQ(ip_adr_cache_size(), 4);
    EXPECT_EQ(get_ip_routes().size(), 4u);
    // the routing list again empties the cache
    update_ip_routing_list(str("10.0.0.0/255.0.0.0/public"));
    EXPECT_EQ(ip_adr_cache_size(), 0);
    EXPECT_EQ(text(ip_adr_to_text(get_ip_adr(raw("10.9.8.7")), false)), "203.0.113.5");
    EXPECT_EQ(text(ip_adr_to_text(get_ip_replacement(raw("10.1.1.1"), ip_port(raw("192.168.1.10"), 5060)), false)),
              "203.0.113.5");
}

TEST_F(interfaces_test, cached_sources_follow_the_routing_list) {
    // The same destinations asked in turns, before and after the list changes:
    // an answer kept from before the change never comes back.
    write_public_file("{\"ipv4\":\"203.0.113.5\",\"ipv6\":\"[2001:db8:ffff::5]\"}");
    init_ip();
    struct {
        const char* list;
        const char* near_source;   // for 192.168.1.77
        const char* far_source;    // for 198.51.100.20; nullptr: asked, whatever it is
    } cases[] = {
        {"private PUBLIC", "192.168.1.10", "203.0.113.5"},
        {"192.168.0.0/255.255.0.0/public", "203.0.113.5", nullptr},
        {"private PUBLIC", "192.168.1.10", "203.0.113.5"},
    };
    for (const auto& c : cases) {
        update_ip_routing_list(str(c.list));
        // The first round fills the cache after the list change, the second is answered with the
        // entries in place; both must agree.
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(text(ip_adr_to_text(get_ip_adr(raw("192.168.1.77")), false)), c.near_source) << c.list;
            std::string far = text(ip_adr_to_text(get_ip_adr(raw("198.51.100.20")), false));
            if (c.far_source) { EXPECT_EQ(far, c.far_source) << c.list; }
            EXPECT_EQ(text(ip_adr_to_text(get_ip_replacement(raw("192.168.1.77"), ip_port(raw("127.0.0.1"), 5060)),
                                          false)),
                      c.near_source)
                << c.list;
        }
    }
}

TEST_F(interfaces_test, routing_words) {
    struct {
        const char* list;
        int routes;
    } cases[] = {
        {"192.0.2.9", 1},                         // a source alone: default route of its family
        {"2001:db8::9/64", 1},
        {"0.0.0.0", 0},                           // no usable source
        {"pbx.example.com", 0},                   // a name reads as 0.0.0.0
        {"10.0.0.0/255.0.0.0/0.0.0.0", 0},
        {"10.0.0.0/255.0.0.0/public", 0},         // no public address known
        {"10.0.0.0/255.0.0.0/192.0.2.1 public", 1},
        {"", 0},
    };
    // No public address is set in this test, so the word public adds no route, alone or after a
    // valid entry.
    for (const auto& c : cases) {
        update_ip_routing_list(str(c.list));
        EXPECT_EQ(int(get_ip_routes().size()), c.routes) << c.list;
    }
    update_ip_routing_list(str("10.1.2.3/255.255.0.0/192.0.2.1"));
    auto r = get_ip_routes();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].network, raw("10.1.0.0"));   // stored masked
    EXPECT_EQ(r[0].mask, raw("255.255.0.0"));
    EXPECT_EQ(r[0].source, raw("192.0.2.1"));
}

TEST_F(interfaces_test, explicit_routing_follows_the_setting) {
    init_ip();
    settings_store_value(setting_ip_routing_list, str("private"));
    // The first init_ip ran without a routing list; the second has to pick up the stored setting
    // and build the routes from it.
    init_ip();
    EXPECT_EQ(get_ip_routes().size(), 2u);   // 192.168.1.10 and 169.254.7.7
}

TEST_F(interfaces_test, replacement_address) {
    init_ip();
    update_ip_routing_list(str("private"));
    // The local address belongs to none of the fake interfaces, so a result equal to it can only
    // be the fallback.
    ip_port local(raw("10.99.0.1"), 5060);
    EXPECT_EQ(get_ip_replacement(raw("0.0.0.0"), local), local.adr);
    EXPECT_EQ(get_ip_replacement(str(), local), local.adr);
    EXPECT_EQ(get_ip_replacement(raw("::"), local), local.adr);
    EXPECT_EQ(get_ip_replacement(raw("8.8.8.8"), local), local.adr);
    EXPECT_EQ(ip_adr_cache_size(), 0);   // no route, nothing cached
    EXPECT_EQ(get_ip_replacement(raw("192.168.1.200"), local), raw("192.168.1.10"));
    EXPECT_EQ(ip_adr_cache_size(), 1);
}

// With no routes, get_ip_adr still finds a source and caches it, one entry per destination.
// get_ip_replacement differs: without a route it returns the local address and caches nothing.
TEST_F(interfaces_test, kernel_decides_without_a_route) {
    EXPECT_EQ(get_ip_adr(raw("127.0.0.1")), raw("127.0.0.1"));
    EXPECT_EQ(get_ip_adr(raw("::1")), raw("::1"));
    EXPECT_EQ(ip_adr_cache_size(), 2);
}

TEST_F(interfaces_test, public_addresses_and_their_file) {
    EXPECT_TRUE(get_public_ipv4().empty());
    EXPECT_FALSE(set_public_ip(str()));
    // Five bytes fit neither family, so the value is refused just as the empty one is.
    EXPECT_FALSE(set_public_ip(str("\x01\x02\x03\x04\x05", 5)));
    EXPECT_TRUE(set_public_ip(raw("203.0.113.5")));
    EXPECT_EQ(public_file(), "{\"ipv4\":\"203.0.113.5\"}");
    EXPECT_FALSE(set_public_ip(raw("203.0.113.5")));   // unchanged: nothing written
    EXPECT_TRUE(set_public_ip(raw("2001:db8::5")));
    // Adding the IPv6 address keeps the IPv4 one already in the file. Here it is written without
    // brackets, elsewhere with them, and both forms must read back to the same bytes.
    EXPECT_EQ(public_file(), "{\"ipv4\":\"203.0.113.5\",\"ipv6\":\"2001:db8::5\"}");
    EXPECT_EQ(get_public_ipv6(), raw("2001:db8::5"));

    // a new process reads the file again
    network_config_clear();
    EXPECT_EQ(get_public_ipv4(), raw("203.0.113.5"));
    EXPECT_EQ(get_public_ipv6(), raw("2001:db8::5"));
}

TEST_F(interfaces_test, older_plain_public_file) {
    write_public_file("198.51.100.7\n");
    EXPECT_EQ(get_public_ipv4(), raw("198.51.100.7"));
    EXPECT_TRUE(get_public_ipv6().empty());
    // Setting one family turns the plain file into the JSON form and must carry over the IPv4
    // address read from the old text.
    EXPECT_TRUE(set_public_ip(raw("2001:db8::7")));
    EXPECT_EQ(public_file(), "{\"ipv4\":\"198.51.100.7\",\"ipv6\":\"[2001:db8::7]\"}");
    network_config_clear();
    EXPECT_EQ(get_public_ipv4(), raw("198.51.100.7"));
    EXPECT_EQ(get_public_ipv6(), raw("2001:db8::7"));
    // only IPv6 into a missing file
    remove_file(str("publicip.txt"), true);
    network_config_clear();
    EXPECT_TRUE(set_public_ip(raw("2001:db8::8")));
    EXPECT_EQ(public_file(), "{\"ipv6\":\"[2001:db8::8]\"}");
}

TEST_F(interfaces_test, ice_candidates) {
    write_public_file("{\"ipv4\":\"203.0.113.5\"}");
    init_ip();
    net_set_families_in_use(true, false);
    // Without a routing list the interface addresses of the families in use are offered,
    // link-local included and loopback left out.
    EXPECT_EQ(texts(get_system_ice_addresses()), "169.254.7.7 192.168.1.10 198.51.100.66 ");
    update_ip_routing_list(str("public"));
    EXPECT_EQ(texts(get_system_ice_addresses()), "203.0.113.5 ");
    net_set_families_in_use(true, true);
    // No public IPv6 address is known, so the interface's own is offered beside the public IPv4
    // one.
    EXPECT_EQ(texts(get_system_ice_addresses()), "2001:db8::10 203.0.113.5 ");
    update_ip_routing_list(str("10.0.0.0/255.0.0.0/192.0.2.1"));
    EXPECT_EQ(texts(get_system_ice_addresses()), "2001:db8::10 169.254.7.7 192.0.2.1 192.168.1.10 198.51.100.66 ");
}

}  // namespace

}  // namespace interfaces_test
