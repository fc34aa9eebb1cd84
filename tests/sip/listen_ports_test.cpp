// The listening TCP ports against their settings: an invalid port number
// falls back to the protocol's own port, and reconciling keeps an unchanged
// listener (its very socket), replaces a changed one and leaves the other
// kinds alone.
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/listen_ports.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

namespace listen_ports_test {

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

TEST(listen_ports, invalid_port_falls_back_per_protocol) {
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

class listen_ports_test : public loaded_dir_test {
protected:
    void TearDown() override {
        listen_ports_close();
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

TEST_F(listen_ports_test, reconcile_keeps_unchanged_and_replaces_changed) {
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

// Web links name the system's own address towards the destination and the
// port of the last web entry of the scheme.
TEST_F(listen_ports_test, http_identity_names_own_address_and_web_port) {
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

}  // namespace

}  // namespace listen_ports_test
