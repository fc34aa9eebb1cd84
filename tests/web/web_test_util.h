// Shared by the web server's tests: a loaded root directory, a listening web
// port with one accepted connection and its client socket, passes of the
// server loop over the connections, and reads of what the client received.
#pragma once
#include "config/settings.h"
#include "integrations/ldap/ldap_server.h"
#include "integrations/csta/csta_connection.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/str_text.h"
#include "net/connection_accept.h"
#include "net/connection_protocols.h"
#include "web/http_connections.h"
#include "web/http_replies.h"
#include "net/tcp_ports.h"
#include "provisioning/ftp_server.h"
#include "sip/sip_stream.h"
#include "sip/tunnel_server.h"
#include "web/web_files.h"
#include "web/web_session.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

class web_connection_test : public loaded_dir_test {
protected:
    int client = -1;
    int id = 0;

    void SetUp() override {
        loaded_dir_test::SetUp();
        reset();
        ctrl_write_setting(setting_http_threads, str("100"));
        builtin_files().clear();
    }
    void TearDown() override {
        if (client >= 0) close(client);
        reset();
        builtin_files().clear();
        loaded_dir_test::TearDown();
    }
    static void reset() {
        // Every protocol row as the areas register them, each once.
        connection_protocols_clear();
        sip_stream_protocol_register();
        ldap_protocol_register();
        csta_protocol_register();
        web_connection_protocols_register();
        ftp_protocols_register();
        tunnel_protocol_register();
        http_requests_clear();
        listen_ports_close();
        delayed_replies_clear();
        web_sessions_clear();
        // Failures counted by an earlier test would have this one's
        // requests dropped as from a blocked address.
        blocking_reset();
        access_list_reset();
    }

    // Opens a web port, connects the client and accepts the connection.
    void connect_client(connection_kind kind = connection_kind::web) {
        ASSERT_TRUE(listen_port_open(0, str(), kind, false, "HTTP"));
        listen_port_entry& e = listen_ports().back();
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(e.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        pollfd p{e.listener.descriptor(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        accept_pending_connection(e);
        id = 0;
        for (int b = 0; b < tcp_connection_buckets; b++)
            for (const auto& [key, c] : tcp_connection_bucket(b)) id = c.id;
        ASSERT_NE(tcp_connection_find(id), nullptr);
    }
    // The HTTP side of the accepted connection (made on first use).
    http_request& connection() { return http_request_of(*tcp_connection_find(id)); }

    // One pass over the server connections with a short wait; the items handled.
    static int pass(int wait_ms = 200) {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::server_connection));
        if (set.wait(wait_ms) <= 0) return 0;
        return descriptor_table_serve(set, group_bit(service_group::server_connection));
    }
    // Runs the timers due up to seconds from now.
    static void run_timers(double seconds) {
        control_timer_queue.run_due(usec_time(scheduler_now().v + uint64_t(seconds * 1e6)));
    }
    void send_text(const std::string& text) {
        ASSERT_EQ(write(client, text.data(), text.size()), ssize_t(text.size()));
    }
    // Serves the connection until the client has what came so far; "" when the
    // connection closed without more.
    std::string received(int passes = 5) {
        std::string out;
        for (int i = 0; i < passes; i++) {
            if (tcp_connection_find(id)) pass(50);
            pollfd p{client, POLLIN, 0};
            while (poll(&p, 1, 20) == 1) {
                char buffer[65536];
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) return out;
                out.append(buffer, size_t(n));
            }
        }
        return out;
    }
    // Whether the client sees the end of the stream (after what is still coming).
    bool client_sees_close() {
        for (int i = 0; i < 20; i++) {
            if (tcp_connection_find(id)) pass(50);
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char buffer[65536];
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) return true;
            }
        }
        return false;
    }
};
