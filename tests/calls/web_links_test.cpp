// Links into the web interface: the scheme and port by the web listeners and
// certificates, the host by provision_domain_name, the base URL and its
// fallback to the HTTP listener, c2d_root, the remote-call link, and the
// click-to-dial starters, which fail with 486 until calls are originated.
#include "calls/web_links.h"
#include "calls_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "net/ip_port.h"
#include "net/tcp_ports.h"
#include "calls/call_records.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>

namespace web_links_test {

namespace {

class web_links_test : public calls_test {
protected:
    int https_port = 0, http_port = 0;

    void SetUp() override {
        calls_test::SetUp();
        listen_ports_close();
    }
    void TearDown() override {
        listen_ports_close();
        calls_test::TearDown();
    }
    void setting(int index, const char* value) { ctrl_write_setting(index, str(value)); }
    int open_listener(bool tls, int port = 0, const char* address = nullptr) {
        str bytes;
        if (address) {
            in_addr a{};
            inet_pton(AF_INET, address, &a);
            bytes = str(reinterpret_cast<const char*>(&a), 4);
        }
        EXPECT_TRUE(listen_port_open(port, bytes, connection_kind::web, tls, tls ? "HTTPS" : "HTTP"));
        return listen_ports().back().port();
    }
    std::string base(int t) { return test_log::text(web_base_url(t)); }
};

TEST_F(web_links_test, dotted_names_and_base_urls_from_parts) {
    EXPECT_TRUE(has_dotted_name(str("pbx.example.com")));
    EXPECT_TRUE(has_dotted_name(str("a.")));
    EXPECT_FALSE(has_dotted_name(str("localhost")));
    EXPECT_FALSE(has_dotted_name(str("")));
    struct {
        const char *scheme, *port, *expected;
    } cases[] = {{"https", "443", "https://h.net"}, {"https", "", "https://h.net"}, {"http", "80", "http://h.net"},
                 {"http", "", "http://h.net"},      {"http", "8080", "http://h.net:8080"},
                 {"https", "80", "https://h.net:80"}};
    for (const auto& c : cases)
        EXPECT_EQ(test_log::text(web_link_base_url(str(c.scheme), str("h.net"), str(c.port))), c.expected)
            << c.scheme << " " << c.port;
}

TEST_F(web_links_test, https_listeners_on_another_port_and_on_443) {
    setting(setting_http_tls_web, "true");
    setting(setting_provision_domain_name, "true");
    int other = open_listener(true);
    open_listener(false);
    EXPECT_EQ(base(tenant), "https://example.com:" + std::to_string(other));
    // A second one on the default port empties the port text: 443 needs no
    // number in a link (binding it needs the root the tests run as). Another
    // run of these tests at the same time may hold 443 on one address: the
    // next loopback address is tried.
    bool bound = false;
    for (int last = 1; last <= 64 && !bound; last++) {
        in_addr a{};
        inet_pton(AF_INET, ("127.0.76." + std::to_string(last)).c_str(), &a);
        bound = listen_port_open(443, str(reinterpret_cast<const char*>(&a), 4), connection_kind::web, true, "HTTPS");
    }
    ASSERT_TRUE(bound);
    EXPECT_EQ(base(tenant), "https://example.com");
    str scheme, host, port;
    EXPECT_TRUE(web_link_address(tenant, scheme, host, port));
    EXPECT_EQ(scheme, "https");
    EXPECT_EQ(host, "example.com");
    EXPECT_EQ(port, "");
}

TEST_F(web_links_test, plain_http_and_the_listener_fallback) {
    setting(setting_http_tls_web, "false");
    setting(setting_provision_domain_name, "true");
    int plain = open_listener(false);
    open_listener(true);
    EXPECT_EQ(base(tenant), "http://example.com:" + std::to_string(plain));
    // "automatic" with a tenant name without a dot: sys_adr when it has one.
    int flat = account_rows::add_tenant("flat");
    setting(setting_provision_domain_name, "automatic");
    setting(setting_sys_adr, "pbx.example.net");
    EXPECT_EQ(base(flat), "http://pbx.example.net:" + std::to_string(plain));
    setting(setting_sys_adr, "pbx");
    str scheme, host, port;
    EXPECT_FALSE(web_link_address(flat, scheme, host, port));
    EXPECT_EQ(host, "");
    EXPECT_EQ(base(flat), "http://localhost:" + std::to_string(plain));
    // "true" for a tenant that does not exist: sys_adr only with https.
    setting(setting_provision_domain_name, "true");
    setting(setting_sys_adr, "pbx.example.net");
    EXPECT_FALSE(web_link_address(tenant + 50, scheme, host, port));
    setting(setting_http_tls_web, "true");
    EXPECT_TRUE(web_link_address(tenant + 50, scheme, host, port));
    EXPECT_EQ(host, "pbx.example.net");
    setting(setting_provision_domain_name, "never");
    EXPECT_FALSE(web_link_address(tenant, scheme, host, port));
}

TEST_F(web_links_test, c2d_root_and_the_remote_call_link) {
    int account = add_extension({"41"});
    setting(setting_c2d_root, "https://web.example.com:8443");
    EXPECT_EQ(base(tenant), "https://web.example.com:8443");
    EXPECT_EQ(test_log::text(remote_call_link(account, str("+49 30"))),
              "https://web.example.com:8443/remote_call.htm?user=41%40example.com&dest=%2b49%2030");
    setting(setting_c2d_root, "-");
    EXPECT_EQ(base(tenant), "-");
    EXPECT_EQ(test_log::text(remote_call_link(account, str("+49 30"))),
              "remote_call.htm?user=41%40example.com&dest=%2b49%2030");
}

// Web links name the system's own address towards the destination and the
// port of the last web entry of the scheme.
TEST_F(web_links_test, http_identity_names_own_address_and_web_port) {
    // Port 0: each listener binds a port of the kernel's choice.
    str loopback = ip_adr_from_text(str("127.0.0.1"));
    ASSERT_TRUE(listen_port_open(0, loopback, connection_kind::web, false, "HTTP"));
    ASSERT_TRUE(listen_port_open(0, loopback, connection_kind::web, false, "HTTP"));
    int last = listen_ports().back().port();
    ASSERT_TRUE(listen_port_open(0, loopback, connection_kind::sip, false, "SIP"));
    ASSERT_GT(last, 0);
    struct {
        str destination;
        bool https;
        std::string identity;
    } cases[] = {
        {loopback, false, "127.0.0.1:" + std::to_string(last)},
        {str(), false, "localhost:" + std::to_string(last)},
        {loopback, true, "127.0.0.1:0"},   // no HTTPS entry
    };
    for (auto& k : cases)
        EXPECT_EQ(test_log::text(http_identity(k.destination, k.https)), k.identity) << k.identity;
}

TEST_F(web_links_test, click_to_dial_starters_fail_without_a_device_to_ring) {
    int account = add_extension({"41"});
    log_clear();
    EXPECT_FALSE(click_to_dial_call(str("ref-1@pbx"), account, str("41"), str("0301234"), str()));
    EXPECT_FALSE(click_to_dial_connect_call(str("ref-2@pbx"), account, str("41"), str("0305678"), str()));
    // The destination first, then the requester's own number.
    EXPECT_TRUE(test_log::logged("Click to dial: Initiate new call from 0301234 to 41 failed"));
    EXPECT_TRUE(test_log::logged("Click to dial: Creating new call for user 41 from 0305678 to 41 failed"));
    std::vector<std::string> ended;
    for (int c : cobjs.all_ids()) {
        EXPECT_EQ(test_log::text(cobjs.get(c, cobj_col::app_name)), "caller");
        EXPECT_EQ(test_log::text(cobjs.get(c, cobj_col::from)), "<sip:41@example.com>");
        ended.push_back(test_log::text(cobjs.get(c, cobj_col::call_id)) + " " + test_log::text(cobjs.get(c, cobj_col::to)));
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"ref-1@pbx <sip:0301234@example.com>",
                                               "ref-2@pbx <sip:0305678@example.com>"}));
    EXPECT_EQ(calls_fixture::hangups().size(), 2u);
    for (const std::string& h : calls_fixture::hangups()) EXPECT_NE(h.find(" 486 Busy Here"), std::string::npos);
}

}  // namespace

}  // namespace web_links_test
