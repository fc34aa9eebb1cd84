// The listening TCP ports against their settings: an invalid port number
// falls back to the port the kind's side registered, a kind registers its
// settings once, and reconciling opens and closes a kind's ports as its
// setting changes, keeps an unchanged listener (its very socket), replaces a
// changed one and leaves the other kinds alone.
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/tcp_ports.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

namespace tcp_ports_test {

namespace {

// The port of the kind's listener that the text opens on a port of 127.0.0.1,
// tried again while another program holds the port; 0 when none opened.
int open_listener(connection_kind kind, std::string& text) {
    return test_loopback::bind_retrying("127.0.0.1", SOCK_STREAM, [&](int port) {
        text = "127.0.0.1:" + std::to_string(port);
        http_set_port2(str(text.c_str()), false, kind);
        for (const listen_port_entry& e : listen_ports())
            if (e.kind == kind && !e.tls && e.port() == port) return true;
        return false;
    });
}

class tcp_ports_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        tcp_ports_registrations_clear();
        // As the SIP and web areas register theirs.
        tcp_ports_register(connection_kind::sip,
                           {.plain = {.setting = setting_ip_sip_tcp_port, .name = "SIP", .replacement = 5060},
                            .tls = {.setting = setting_ip_sip_tls_port, .name = "SIPS", .replacement = 5061}});
        tcp_ports_register(connection_kind::web,
                           {.plain = {.setting = setting_ip_http_port, .name = "HTTP", .replacement = 80},
                            .tls = {.setting = setting_ip_https_port, .name = "HTTPS", .replacement = 443}});
    }
    void TearDown() override {
        listen_ports_close();
        tcp_ports_registrations_clear();
        loaded_dir_test::TearDown();
    }
    static int count_of(connection_kind kind, bool tls) {
        int n = 0;
        for (const listen_port_entry& e : listen_ports())
            if (e.kind == kind && e.tls == tls) n++;
        return n;
    }
    static const listen_port_entry* find(connection_kind kind, bool tls) {
        for (const listen_port_entry& e : listen_ports())
            if (e.kind == kind && e.tls == tls) return &e;
        return nullptr;
    }
};

TEST_F(tcp_ports_test, invalid_port_falls_back_per_protocol) {
    struct row {
        const char* item;
        bool tls;
        connection_kind kind;
        int port;
    } rows[] = {
        {"127.0.0.1/0", false, connection_kind::sip, 5060},   {"127.0.0.1/70000", true, connection_kind::sip, 5061},
        {"127.0.0.1/x", false, connection_kind::web, 80},    {"127.0.0.1/-1", true, connection_kind::web, 443},
        {"127.0.0.1/5080", false, connection_kind::sip, 5080}, {"127.0.0.1/8443", true, connection_kind::web, 8443},
    };
    for (const row& r : rows) {
        ip_port p = parse_listen_address(str(r.item), r.tls, r.kind);
        EXPECT_EQ(p.port, r.port) << r.item;
        EXPECT_EQ(p.adr, ip_adr_from_text(str("127.0.0.1"))) << r.item;
    }
}

// A kind's settings are registered once: a second registration is refused,
// said in the log, and the first one stays.
TEST_F(tcp_ports_test, second_registration_of_a_kind_is_refused) {
    log_clear();
    EXPECT_FALSE(tcp_ports_register(connection_kind::sip,
                                    {.plain = {.setting = setting_ip_sip_tcp_port, .name = "SIP", .replacement = 7}}));
    EXPECT_TRUE(test_log::logged("The ports of SIP are registered already: the second registration is refused"));
    EXPECT_EQ(parse_listen_address(str("127.0.0.1/x"), false, connection_kind::sip).port, 5060);
    EXPECT_EQ(parse_listen_address(str("127.0.0.1/x"), true, connection_kind::sip).port, 5061);
    EXPECT_TRUE(tcp_ports_register(connection_kind::ftp,
                                   {.plain = {.setting = setting_ip_ftp_port, .name = "FTP", .replacement = 80}}));
}

// The reconcile reads each registered kind's setting: a port entry opens
// when its setting names it, moves with it and closes when it is emptied;
// a kind nobody registered opens nothing.
TEST_F(tcp_ports_test, a_port_entry_opens_and_closes_with_its_setting) {
    tcp_ports_register(connection_kind::ftp,
                       {.plain = {.setting = setting_ip_ftp_port, .name = "FTP", .replacement = 80}});
    for (int setting : {setting_ip_http_port, setting_ip_https_port, setting_ip_sip_tcp_port, setting_ip_sip_tls_port})
        settings_store_value(setting, str());
    int port = test_loopback::bind_retrying("127.0.0.1", SOCK_STREAM, [&](int candidate) {
        settings_store_value(setting_ip_ftp_port, str("127.0.0.1:") + str(candidate));
        http_set_port();
        return count_of(connection_kind::ftp, false) == 1;
    });
    ASSERT_GT(port, 0);
    ASSERT_EQ(listen_ports().size(), 1u);
    EXPECT_EQ(listen_ports().front().port(), port);
    EXPECT_EQ(test_log::text(listen_ports().front().name), "FTP");
    EXPECT_EQ(tcp_port_for(connection_kind::ftp, port_tls::plain, str('\0', 4)), port);

    int moved = test_loopback::bind_retrying("127.0.0.1", SOCK_STREAM, [&](int candidate) {
        if (candidate == port) return false;
        settings_store_value(setting_ip_ftp_port, str("127.0.0.1:") + str(candidate));
        http_set_port();
        return count_of(connection_kind::ftp, false) == 1 && find(connection_kind::ftp, false)->port() == candidate;
    });
    ASSERT_GT(moved, 0);
    EXPECT_EQ(listen_ports().size(), 1u);
    EXPECT_TRUE(test_log::logged("Removing TCP port " + std::to_string(port)));

    settings_store_value(setting_ip_ftp_port, str());
    http_set_port();
    EXPECT_TRUE(listen_ports().empty());
    EXPECT_EQ(tcp_port_for(connection_kind::ftp, port_tls::either, str('\0', 4)), 0);
    EXPECT_TRUE(test_log::logged("Removing TCP port " + std::to_string(moved)));

    // Without a registration the kind's setting opens no port.
    tcp_ports_registrations_clear();
    settings_store_value(setting_ip_ftp_port, str("127.0.0.1:") + str(moved));
    http_set_port();
    EXPECT_TRUE(listen_ports().empty());
}

TEST_F(tcp_ports_test, reconcile_keeps_unchanged_and_replaces_changed) {
    std::string sip_setting, web_setting, moved_setting;
    int sip = open_listener(connection_kind::sip, sip_setting), web = open_listener(connection_kind::web, web_setting);
    ASSERT_GT(sip, 0);
    ASSERT_GT(web, 0);
    str sip_text(sip_setting.c_str());
    ASSERT_EQ(count_of(connection_kind::sip, false), 1);
    const listen_port_entry* first = find(connection_kind::sip, false);
    int fd = first->descriptor();
    EXPECT_EQ(first->port(), sip);

    // The same text again: the same listener, the same socket.
    http_set_port2(sip_text, false, connection_kind::sip);
    ASSERT_EQ(count_of(connection_kind::sip, false), 1);
    EXPECT_EQ(find(connection_kind::sip, false), first);
    EXPECT_EQ(find(connection_kind::sip, false)->descriptor(), fd);

    // A changed port: the old one goes, the new one opens; the web entry stays.
    int moved = open_listener(connection_kind::sip, moved_setting);
    ASSERT_GT(moved, 0);
    ASSERT_EQ(count_of(connection_kind::sip, false), 1);
    EXPECT_EQ(find(connection_kind::sip, false)->port(), moved);
    ASSERT_EQ(count_of(connection_kind::web, false), 1);
    EXPECT_EQ(find(connection_kind::web, false)->port(), web);

    // An empty setting closes the kind's listeners; TLS entries are their own.
    http_set_port2(str(), true, connection_kind::sip);
    EXPECT_EQ(count_of(connection_kind::sip, false), 1);
    http_set_port2(str(), false, connection_kind::sip);
    EXPECT_EQ(count_of(connection_kind::sip, false), 0);
    EXPECT_EQ(count_of(connection_kind::web, false), 1);
}

// A port moved by its setting is routine: its closing is told once for the
// port, on however many addresses it was open, at the level of the
// "Listening for" line that tells where it went (1), and nothing of the move
// is at level 0.
TEST_F(tcp_ports_test, a_moved_port_is_told_once_at_the_level_of_its_new_line) {
    int port = test_loopback::bind_retrying("127.0.0.1", SOCK_STREAM, [&](int candidate) {
        std::string text = "127.0.0.1:" + std::to_string(candidate) + " 127.0.0.2:" + std::to_string(candidate);
        http_set_port2(str(text.c_str()), false, connection_kind::sip);
        return count_of(connection_kind::sip, false) == 2;
    });
    ASSERT_GT(port, 0);
    log_clear();
    std::string moved_setting;
    int moved = open_listener(connection_kind::sip, moved_setting);
    ASSERT_GT(moved, 0);
    ASSERT_EQ(count_of(connection_kind::sip, false), 1);
    int removing = 0;
    for (const log_record& r : log_buffer_global().records) {
        EXPECT_NE(r.level, 0) << test_log::text(r.text);
        EXPECT_EQ(test_log::text(r.text).rfind("Last message repeated", 0), std::string::npos);
        if (test_log::text(r.text) == "Removing TCP port " + std::to_string(port)) {
            removing++;
            EXPECT_EQ(r.level, 1);
        }
    }
    EXPECT_EQ(removing, 1);
    EXPECT_EQ(log_buffer_global().repeat_count, 0);
}

}  // namespace

}  // namespace tcp_ports_test
