/*
 * Checks which DNS servers and which default domain are reported, depending on a resolv.conf file,
 * the server setting and the link-local fallback. The fixture replaces the platform description,
 * so the file path is chosen by the test and the host's interfaces play no part. Tests change one
 * source and then ask again, since asking is what makes a changed file take effect. Captured log
 * lines show whether the list was built anew or left alone.
 */
#include "net/dns_config.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/platform.h"
#include "net_test_util.h"
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace dns_config_test {

using net_test::raw;
using net_test::text;

namespace {

std::string fixture(const char* name) { return std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/net/" + name; }

// Asks for the list afresh on each call. Every address is followed by a space, so an empty list
// gives an empty string and the order of servers is compared too.
std::string servers_text() {
    std::string out;
    for (const auto& s : get_dns_servers()) out += text(ip_adr_to_text(s, false)) + " ";
    return out;
}

// Reports success without adding an interface, which is different from a listing that failed.
bool no_interfaces(std::vector<interface_address>&) { return true; }
bool no_hardware(const str&, str&) { return false; }

class dns_config_test : public net_test::log_capture {
protected:
    // Created in SetUp, filled by write_temp and removed in TearDown; a test has to call point_at
    // with it before it is read.
    std::string temp_path;
    void SetUp() override {
        log_capture::SetUp();
        // Must be a writable array: mkstemp puts the final name in place of the X characters. The
        // empty file stays after close and reserves that name.
        char name[] = "/tmp/quilm-resolv-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        temp_path = name;
        network_config_clear();
        point_at(fixture("resolv.conf"));
    }
    void TearDown() override {
        // The result is not checked, because a test may already have removed the file itself.
        unlink(temp_path.c_str());
        network_config_clear();
        // A default net_platform brings back the normal paths and functions for tests that run
        // later.
        net_platform_set(net_platform());
        log_capture::TearDown();
    }
    // Replaces the whole platform description but does not clear the stored network configuration,
    // so a test can switch files midway and see whether that is noticed.
    static void point_at(const std::string& path) {
        net_platform p;
        p.resolv_conf = str(path.c_str());
        p.list_interfaces = no_interfaces;
        p.read_hardware_address = no_hardware;
        p.proc_net_dev = str("/nonexistent/net-dev");
        net_platform_set(p);
    }
    // Binary mode hands the line endings to the parser exactly as written, and fclose flushes them
    // before the next read.
    void write_temp(const std::string& content) {
        FILE* f = fopen(temp_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
};

TEST_F(dns_config_test, resolv_conf_fixture) {
    EXPECT_EQ(servers_text(), "192.0.2.53 2001:db8::53 2001:db8::54 ");
    EXPECT_EQ(text(get_default_domain()), "example.com");
    // each server announced once; the repeated line, the name and "NameServer" add nothing
    EXPECT_EQ(logged(), "Adding DNS server 192.0.2.53 to the dns server list|"
                        "Adding DNS server [2001:db8::53] to the dns server list|"
                        "Adding DNS server [2001:db8::54] to the dns server list|");
    clear_log();
    EXPECT_EQ(servers_text(), "192.0.2.53 2001:db8::53 2001:db8::54 ");   // unchanged file: not rebuilt
    EXPECT_EQ(logged(), "");
}

TEST_F(dns_config_test, file_changes_take_effect) {
    // The steps cover \n, a bare \r, \n\r and \r\n as line ends and a last line without one. Of
    // two search lines the later wins, so step three gives d.example. Step four has no search line
    // and must drop that domain. The steps follow within moments, so a file time in whole seconds
    // alone could not tell them apart.
    point_at(temp_path);
    struct {
        std::string content, servers, domain;
    } steps[] = {
        {"nameserver 192.0.2.1\nsearch a.example\n", "192.0.2.1 ", "a.example"},
        {"nameserver 192.0.2.1\rnameserver 192.0.2.2\rsearch b.example\r", "192.0.2.1 192.0.2.2 ", "b.example"},
        {"nameserver 192.0.2.3\n\rsearch c.example\n\rsearch d.example", "192.0.2.3 ", "d.example"},
        {"nameserver 192.0.2.4\r\nnameserver host.example\r\n", "192.0.2.4 ", ""},
        {"", "", ""},
    };
    for (const auto& s : steps) {
        write_temp(s.content);
        EXPECT_EQ(servers_text(), s.servers) << s.content;
        EXPECT_EQ(text(get_default_domain()), s.domain) << s.content;
    }
    // a file that disappears empties the list
    write_temp("nameserver 192.0.2.9\nsearch gone.example\n");
    // Read once before the file goes, so there is a server to lose.
    EXPECT_EQ(servers_text(), "192.0.2.9 ");
    unlink(temp_path.c_str());
    EXPECT_EQ(servers_text(), "");
    EXPECT_EQ(text(get_default_domain()), "");
}

TEST_F(dns_config_test, setting_overrides_the_file) {
    // Names and repeated spaces are skipped, and an IPv6 address may stand in brackets.
    set_dns_servers(str("192.0.2.1 dns.example.com  192.0.2.2 [2001:db8::1]"));
    EXPECT_EQ(servers_text(), "192.0.2.1 192.0.2.2 2001:db8::1 ");
    // While the setting is in force the file's domain is not used either, although the fixture
    // file has example.com.
    EXPECT_EQ(text(get_default_domain()), "");
    clear_log();
    set_dns_servers(str("192.0.2.1 dns.example.com  192.0.2.2 [2001:db8::1]"));   // same text: nothing
    EXPECT_EQ(servers_text(), "192.0.2.1 192.0.2.2 2001:db8::1 ");
    EXPECT_EQ(logged(), "");
    // clearing the setting brings the file's servers back at once
    set_dns_servers(str());
    EXPECT_EQ(servers_text(), "192.0.2.53 2001:db8::53 2001:db8::54 ");
    EXPECT_EQ(text(get_default_domain()), "example.com");
}

TEST_F(dns_config_test, clearing_the_setting_also_works_without_a_file) {
    point_at("/nonexistent/resolv.conf");
    EXPECT_EQ(servers_text(), "");
    // Clearing the setting must empty the list here, as no file can supply a replacement.
    set_dns_servers(str("192.0.2.7"));
    EXPECT_EQ(servers_text(), "192.0.2.7 ");
    set_dns_servers(str());
    EXPECT_EQ(servers_text(), "");
}

TEST_F(dns_config_test, link_local_fallback_servers_when_nothing_is_configured) {
    point_at("/nonexistent/resolv.conf");
    // The fallback comes with init_ip: the test above reads the same missing path without it and
    // gets an empty list.
    init_ip();
    EXPECT_EQ(servers_text(), "ff02::1:3 224.0.0.252 ");
    network_config_clear();
    point_at("/nonexistent/resolv.conf");
    // With only IPv4 in use, the IPv6 fallback address is left out.
    net_set_families_in_use(true, false);
    init_ip();
    EXPECT_EQ(servers_text(), "224.0.0.252 ");
    // a configured server leaves the fallback out
    network_config_clear();
    point_at(fixture("resolv.conf"));
    init_ip();
    EXPECT_EQ(servers_text(), "192.0.2.53 2001:db8::53 2001:db8::54 ");
}

}  // namespace

}  // namespace dns_config_test
