#include "config/columns/trunks.h"
#include "integrations/ldap/ldap_server.h"
#include "core/str.h"
#include "net/descriptor_table.h"
#include "net/loop_pass.h"
#include "core/clock.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include "crypto/certificate_builder.h"
#include "crypto/certificate_cache.h"
#include "crypto/tls.h"
#include "sip/trunks.h"
#include "storage/table.h"
#include "net/connection_accept.h"
#include "net/connection_protocols.h"
#include "net/tcp_connection.h"
#include "provisioning/ftp_server.h"
#include "web/http_connections.h"
#include "net/tcp_ports.h"
#include "sip/sip_stream.h"
#include "sip/tunnel_server.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace connection_accept_test {

using test_log::logged;

namespace {

inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

class connection_accept_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        loaded_dir_test::TearDown();
    }
    static void reset() {
        connection_protocols_clear();
        sip_stream_protocol_register();
        ldap_protocol_register();
        web_connection_protocols_register();
        ftp_protocols_register();
        tunnel_protocol_register();
        http_requests_clear();
        connection_accept_clear();
        listen_ports_close();
    }

    // Waits until the entry's listening socket is readable, then accepts.
    void accept_on(listen_port_entry& e) {
        pollfd p{e.listener.descriptor(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        accept_pending_connection(e);
    }

    // A connection from the loopback address source (127.x.y.z).
    int connect_from(const char* source, int port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    static std::vector<int> connection_ids() {
        std::vector<int> ids;
        for (int b = 0; b < tcp_connection_buckets; b++)
            for (const auto& [key, c] : tcp_connection_bucket(b)) ids.push_back(c.id);
        return ids;
    }

    // Reads what the connection's client sent, as the server loop does.
    static void serve_input_of(int id) {
        pollfd p{tcp_connection_find(id)->socket.descriptor(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        server_loop_set_wait_end(scheduler_now());
        ASSERT_GT(descriptor_table_wait(2000), 0);
        descriptor_table_serve_ready();
    }

    tcp_connection* only_connection() {
        for (int b = 0; b < tcp_connection_buckets; b++)
            for (const auto& [key, c] : tcp_connection_bucket(b)) return tcp_connection_find(c.id);
        return nullptr;
    }

    std::string read_some(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return "(nothing)";
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
};

// The idle timeout starts at 60 seconds and only grows: the shorter first
// times of FTP (3 s) and SIP (8 s) leave it there.
TEST_F(connection_accept_test, ftp_gets_its_greeting_and_the_idle_minute) {
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::ftp, false, "FTP"));
    listen_port_entry& e = listen_ports().front();
    int client = test_loopback::connect_tcp(e.port());
    ASSERT_GE(client, 0);
    accept_on(e);
    ASSERT_EQ(tcp_connection_count(), 1);
    EXPECT_EQ(read_some(client), "220 Quilm PBX.\r\n");
    EXPECT_TRUE(logged("FTP: > 220 Quilm PBX."));
    tcp_connection* c = only_connection();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, connection_kind::ftp);
    EXPECT_EQ(c->idle_timer.seconds_until_due(scheduler_now()), 60);
    close(client);
}

TEST_F(connection_accept_test, first_deadline_by_protocol) {
    ctrl_write_setting(setting_web_timeout, str("75"));
    struct row {
        connection_kind kind;
        bool tls;
        int seconds;
    } rows[] = {{connection_kind::sip, true, 60}, {connection_kind::sip, false, 60}, {connection_kind::web, false, 75},
                {connection_kind::ldap, true, 75}};
    for (auto& r : rows) {
        reset();
        ASSERT_TRUE(listen_port_open(0, str(), r.kind, r.tls, "X"));
        listen_port_entry& e = listen_ports().front();
        int client = test_loopback::connect_tcp(e.port());
        accept_on(e);
        tcp_connection* c = only_connection();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(bool(c->tls_flag), r.tls);
        // A TLS connection gets its own session, which offers resumption.
        EXPECT_EQ(c->tls_session != nullptr, r.tls);
        if (c->tls_session) {
            EXPECT_TRUE(c->tls_session->session_cache_enabled);
        }
        EXPECT_EQ(c->idle_timer.seconds_until_due(scheduler_now()), r.seconds) << int(r.kind);
        close(client);
    }
}

// At the limit the idle HTTP connection that waited longest makes room; with
// none idle the new one is accepted and closed at once.
TEST_F(connection_accept_test, connection_limit_closes_the_oldest_idle_one) {
    ctrl_write_setting(setting_http_threads, str("2"));
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    listen_port_entry& e = listen_ports().front();
    int first = test_loopback::connect_tcp(e.port());
    accept_on(e);
    int first_id = only_connection()->id;
    int second = test_loopback::connect_tcp(e.port());
    accept_on(e);
    ASSERT_EQ(tcp_connection_count(), 2);
    int third = test_loopback::connect_tcp(e.port());
    accept_on(e);
    EXPECT_EQ(tcp_connection_count(), 2);
    EXPECT_FALSE(tcp_connection_exists(first_id));
    EXPECT_EQ(read_some(first), "");   // closed to admit the third
    // Both left are busy (a request begun) and nobody vouches for them: the
    // one that went quiet first (the second) makes room all the same.
    int second_id = 0, third_id = 0;
    for (int b = 0; b < tcp_connection_buckets; b++)
        for (const auto& [key, c] : tcp_connection_bucket(b)) {
            tcp_connection* busy = tcp_connection_find(c.id);
            busy->input = str("GET / HT");
            (second_id == 0 ? second_id : third_id) = c.id;
        }
    if (tcp_connection_find(second_id)->last_active > tcp_connection_find(third_id)->last_active) std::swap(second_id, third_id);
    tcp_connection_find(third_id)->last_active = usec_time(tcp_connection_find(second_id)->last_active.v + 1000000);
    int fourth = test_loopback::connect_tcp(e.port());
    accept_on(e);
    EXPECT_EQ(tcp_connection_count(), 2);
    EXPECT_FALSE(tcp_connection_exists(second_id));
    EXPECT_TRUE(tcp_connection_exists(third_id));
    // Signed-in sessions are never shed: the next is refused.
    for (int b = 0; b < tcp_connection_buckets; b++)
        for (const auto& [key, c] : tcp_connection_bucket(b)) tcp_connection_find(c.id)->authorised_noted = 1;
    int fifth = test_loopback::connect_tcp(e.port());
    accept_on(e);
    EXPECT_EQ(tcp_connection_count(), 2);
    EXPECT_TRUE(logged("Current number of requests 2 has reached maximum 2, connections not accepted"));
    EXPECT_EQ(read_some(fifth), "");
    for (int fd : {first, second, third, fourth, fifth}) close(fd);
}

usec_time test_now;

// A request still arriving counts from its first byte: a client that began
// one two seconds ago and sends a byte a second makes room before one that
// connected a second ago and whose request has not been read yet, though the
// trickler's last byte is the newer.
TEST_F(connection_accept_test, a_trickled_request_waits_since_its_first_byte) {
    test_now = usec_time(5000000000);
    scheduler_set_test_source([] { return test_now; });
    ctrl_write_setting(setting_http_threads, str("2"));
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    listen_port_entry& e = listen_ports().front();
    int slow = test_loopback::connect_tcp(e.port());
    accept_on(e);
    int slow_id = only_connection()->id;
    auto trickle = [&](const char* bytes) {
        ASSERT_EQ(write(slow, bytes, strlen(bytes)), ssize_t(strlen(bytes)));
        pollfd p{tcp_connection_find(slow_id)->socket.descriptor(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        server_loop_set_wait_end(test_now);
        ASSERT_GT(descriptor_table_wait(2000), 0);
        descriptor_table_serve_ready();
    };
    trickle("GET / HT");
    test_now = usec_time(test_now.v + 1000000);
    int fresh = test_loopback::connect_tcp(e.port());
    accept_on(e);
    ASSERT_EQ(tcp_connection_count(), 2);
    int fresh_id = 0;
    for (int b = 0; b < tcp_connection_buckets; b++)
        for (const auto& [key, c] : tcp_connection_bucket(b))
            if (c.id != slow_id) fresh_id = c.id;
    test_now = usec_time(test_now.v + 1000000);
    trickle("T");
    ASSERT_TRUE(tcp_connection_exists(slow_id));
    int third = test_loopback::connect_tcp(e.port());
    accept_on(e);
    EXPECT_EQ(tcp_connection_count(), 2);
    EXPECT_FALSE(tcp_connection_exists(slow_id));
    EXPECT_EQ(read_some(slow), "");
    EXPECT_TRUE(tcp_connection_exists(fresh_id));
    scheduler_set_test_source(nullptr);
    for (int fd : {slow, fresh, third}) close(fd);
}

// At the limit the address that holds the most connections nobody vouches
// for gives one up first, so that a flood from a few addresses makes room
// before anybody else's connection goes; among addresses that hold as many,
// a connection that has sent something (here a request begun) goes before
// one that has sent nothing yet, each the longest waiting first. The
// connection that waited longest of all, silent, goes last.
TEST_F(connection_accept_test, the_address_holding_most_makes_room_first) {
    test_now = usec_time(7000000000);
    scheduler_set_test_source([] { return test_now; });
    ctrl_write_setting(setting_http_threads, str("6"));
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    listen_port_entry& e = listen_ports().front();
    struct opening {
        const char* name;
        const char* source;
        bool trickles;
    } openings[] = {
        {"silent .3", "127.0.0.3", false}, {"trickler .2 a", "127.0.0.2", true},
        {"trickler .2 b", "127.0.0.2", true}, {"trickler .2 c", "127.0.0.2", true},
        {"trickler .4", "127.0.0.4", true}, {"silent .5", "127.0.0.5", false},
    };
    std::map<int, std::string> names;   // connection id -> opening
    std::vector<int> fds;
    auto accept_from = [&](const char* source) {
        test_now = usec_time(test_now.v + 1000000);
        int fd = connect_from(source, e.port());
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        std::vector<int> before = connection_ids();
        accept_on(e);
        for (int id : connection_ids())
            if (std::find(before.begin(), before.end(), id) == before.end()) return id;
        return 0;
    };
    for (const opening& o : openings) {
        int id = accept_from(o.source);
        ASSERT_NE(id, 0) << o.name;
        names[id] = o.name;
        if (o.trickles) {
            ASSERT_EQ(write(fds.back(), "GET / HT", 8), 8);
            serve_input_of(id);
        }
    }
    ASSERT_EQ(tcp_connection_count(), 6);
    const char* shed_order[] = {"trickler .2 a", "trickler .2 b", "trickler .2 c", "trickler .4", "silent .3",
                                "silent .5"};
    int fresh = 10;
    for (const char* expected : shed_order) {
        std::vector<int> before = connection_ids();
        std::string source = "127.0.0." + std::to_string(fresh++);
        int id = accept_from(source.c_str());
        ASSERT_NE(id, 0);
        names[id] = "fresh " + source;
        EXPECT_EQ(tcp_connection_count(), 6);
        std::string gone;
        for (int old : before)
            if (!tcp_connection_exists(old)) gone += names[old];
        EXPECT_EQ(gone, expected);
    }
    scheduler_set_test_source(nullptr);
    for (int fd : fds) close(fd);
}

// One address holds at most max_tcp_per_address connections on a listener
// that nobody vouches for; vouched ones do not count.
TEST_F(connection_accept_test, connections_per_address_are_capped) {
    ctrl_write_setting(setting_max_tcp_per_address, str("2"));
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    listen_port_entry& e = listen_ports().front();
    int fds[4];
    for (int i = 0; i < 3; i++) {
        fds[i] = test_loopback::connect_tcp(e.port());
        accept_on(e);
    }
    EXPECT_EQ(tcp_connection_count(), 2);
    EXPECT_EQ(read_some(fds[2]), "");
    EXPECT_TRUE(test_log::logged_prefix("Connection from 127.0.0.1 refused: it holds 2 connections on port "));
    for (int b = 0; b < tcp_connection_buckets; b++)
        for (const auto& [key, c] : tcp_connection_bucket(b)) tcp_connection_find(c.id)->authorised_noted = 1;
    fds[3] = test_loopback::connect_tcp(e.port());
    accept_on(e);
    EXPECT_EQ(tcp_connection_count(), 3);
    for (int fd : fds) close(fd);
    ctrl_write_setting(setting_max_tcp_per_address, str("32"));
}

// CSTA, LDAP, FTP and relay connections count as strangers until their own
// sign-in: held against the cap and shed like an HTTP connection nobody
// vouches for. A CSTA session, a bind or a relay's sign-in (which note the
// connection authorised or give it its account) vouch for it; FTP's PASS,
// which takes any password, does not.
TEST_F(connection_accept_test, other_protocols_are_strangers_until_they_sign_in) {
    ctrl_write_setting(setting_max_tcp_per_address, str("2"));
    struct row {
        connection_kind kind;
        const char* signed_in;   // "noted", "account", "ftp" (USER and PASS)
        bool vouched;
    } rows[] = {
        {connection_kind::csta, "noted", true},     {connection_kind::ldap, "account", true},
        {connection_kind::tunnel, "noted", true},   {connection_kind::ftp, "ftp", false},
        {connection_kind::ftp_data, "", false},
    };
    for (const row& r : rows) {
        reset();
        ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
        listen_port_entry& e = listen_ports().front();
        int fds[4];
        for (int i = 0; i < 2; i++) {
            fds[i] = test_loopback::connect_tcp(e.port());
            accept_on(e);
        }
        std::vector<int> held;
        for (int b = 0; b < tcp_connection_buckets; b++)
            for (const auto& [key, c] : tcp_connection_bucket(b)) held.push_back(c.id);
        for (int held_id : held) tcp_connection_find(held_id)->kind = r.kind;
        // Before the sign-in: the third is refused at the cap.
        fds[2] = test_loopback::connect_tcp(e.port());
        accept_on(e);
        EXPECT_EQ(tcp_connection_count(), 2) << int(r.kind);
        EXPECT_EQ(read_some(fds[2]), "") << int(r.kind);
        for (int held_id : held) {
            tcp_connection* c = tcp_connection_find(held_id);
            if (std::string(r.signed_in) == "noted") c->authorised_noted = 1;
            if (std::string(r.signed_in) == "account") c->account_id = 7;
            if (std::string(r.signed_in) == "ftp") ftp_session_of(*c).signed_in = true;
        }
        fds[3] = test_loopback::connect_tcp(e.port());
        accept_on(e);
        EXPECT_EQ(tcp_connection_count(), r.vouched ? 3 : 2) << int(r.kind);
        for (int fd : fds) close(fd);
    }
    ctrl_write_setting(setting_max_tcp_per_address, str("32"));
}

// At the limit a relay, CSTA or LDAP connection that has not signed in
// makes room like an idle HTTP one.
TEST_F(connection_accept_test, a_stranger_of_another_protocol_makes_room_at_the_limit) {
    ctrl_write_setting(setting_http_threads, str("1"));
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    listen_port_entry& e = listen_ports().front();
    for (connection_kind kind : {connection_kind::tunnel, connection_kind::csta, connection_kind::ldap}) {
        http_requests_clear();
        int first = test_loopback::connect_tcp(e.port());
        accept_on(e);
        tcp_connection* c = only_connection();
        ASSERT_NE(c, nullptr);
        int first_id = c->id;
        c->kind = kind;
        c->input = str("\0\0\0", 3);   // a message begun
        int second = test_loopback::connect_tcp(e.port());
        accept_on(e);
        EXPECT_EQ(tcp_connection_count(), 1) << int(kind);
        EXPECT_FALSE(tcp_connection_exists(first_id)) << int(kind);
        EXPECT_EQ(read_some(first), "") << int(kind);
        close(first);
        close(second);
    }
    ctrl_write_setting(setting_http_threads, str("1000"));
}

TEST_F(connection_accept_test, own_web_and_ldap_ports) {
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    ASSERT_TRUE(listen_port_open(0, str('\0', 16), connection_kind::web, true, "HTTPS"));
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::ldap, true, "LDAPS"));
    auto it = listen_ports().begin();
    int http = (it++)->port();
    int https6 = (it++)->port();
    int ldaps = it->port();
    struct {
        connection_kind kind;
        port_tls tls;
        str address;
        int port;
    } cases[] = {
        {connection_kind::web, port_tls::tls, str('\0', 16), https6},
        {connection_kind::web, port_tls::plain, str(), http},
        {connection_kind::web, port_tls::tls, str(), 0},
        {connection_kind::web, port_tls::either, str(), http},
        {connection_kind::web, port_tls::plain, str("\x7f\0\0\x01", 4), 0},
        {connection_kind::ldap, port_tls::tls, str(), ldaps},
        {connection_kind::ldap, port_tls::plain, str(), 0},
    };
    for (const auto& k : cases) EXPECT_EQ(tcp_port_for(k.kind, k.tls, k.address), k.port) << k.port;
}

// The listening socket and every accepted connection are in the server loop's
// descriptor table exactly while they exist.
TEST_F(connection_accept_test, sockets_enter_and_leave_the_descriptor_table) {
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    listen_port_entry& e = listen_ports().front();
    int listener = e.listener.descriptor();
    EXPECT_STREQ(descriptor_owner(listener), "http_socket");
    int client = test_loopback::connect_tcp(e.port());
    accept_on(e);
    tcp_connection* c = only_connection();
    ASSERT_NE(c, nullptr);
    int fd = c->socket.descriptor();
    EXPECT_STREQ(descriptor_owner(fd), "http_request");
    tcp_connection_erase(c->id);
    EXPECT_FALSE(descriptor_registered(fd));
    listen_ports_close();
    EXPECT_FALSE(descriptor_registered(listener));
    close(client);
}

// A trunk that connects to our SIP TLS port from one of its addresses is
// shown the certificate of the registrar name it knows us by, when we hold
// one; the match is that of the trunk's inbound connections.
TEST_F(connection_accept_test, tls_from_a_trunk_presents_the_registrar_certificate) {
    str chain, key;
    ASSERT_TRUE(make_default_ec_certificate(chain, key));
    struct row {
        const char* registrar;
        const char* flow;
        const char* dir;
        const char* local_name;
    } rows[] = {
        {"sbc.example.com", "tls:127.0.0.1:0", "", "sbc.example.com"},   // wildcard of the parent
        {"carrier.test", "tls:127.0.0.1:0", "", ""},                     // no certificate for it
        {"sbc.example.com", "tls:127.0.0.1:0", "o", ""},                 // outbound only
        {"sbc.example.com", "udp:127.0.0.1:0", "", ""},                  // not a TLS address
        {"", "tls:127.0.0.1:0", "", ""},
    };
    for (const row& r : rows) {
        certificate_cache_clear();
        ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("*.example.com"), chain, key).is_empty());
        http_requests_clear();
        connection_accept_clear();
        listen_ports_close();
        trunks_clear();
        log_clear();
        int id = trunks::rows.new_row(false);
        trunks::rows.set(id, trunks::domain, str("1"), false, false);
        trunks::rows.set(id, trunks::name, str("Carrier"), false, false);
        trunks::rows.set(id, trunks::reg_registrar, str(r.registrar), false, false);
        trunk& t = trunk_load_row(str(id), {{str("name"), str("Carrier")}, {str("domain"), str("1")},
                                            {str("reg_registrar"), str(r.registrar)}, {str("dir"), str(r.dir)}});
        t.flow_addresses.insert(str(r.flow));
        trunk_addresses_changed();
        ASSERT_TRUE(listen_port_open(0, str(), connection_kind::sip, true, "SIPS"));
        listen_port_entry& e = listen_ports().front();
        int client = test_loopback::connect_tcp(e.port());
        accept_on(e);
        tcp_connection* c = only_connection();
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->tls_session, nullptr);
        EXPECT_EQ(s(c->tls_session->local_name), r.local_name) << r.registrar << " " << r.flow << " " << r.dir;
        EXPECT_EQ(logged("Use certificate for sbc.example.com for trunk Carrier"), *r.local_name != 0) << r.registrar;
        close(client);
        trunks::rows.delete_row(id);
    }
    trunks_clear();
    certificate_cache_clear();
}

}  // namespace

}  // namespace connection_accept_test
