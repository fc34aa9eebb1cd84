#include "core/str.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "tests/common/loaded_dir.h"
#include "web/connection_accept.h"
#include "web/http_connections.h"
#include "sip/listen_ports.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Server-side connections as the server loop serves them through the
// descriptor table.
class http_connections_test : public loaded_dir_test {
protected:
    int client = -1;
    int id = 0;

    void SetUp() override {
        loaded_dir_test::SetUp();
        reset();
        ctrl_write_setting(setting_http_threads, str("100"));
        ASSERT_TRUE(listen_port_open(0, str(), listen_kind_http, false, "HTTP"));
        listen_port_entry& e = listen_ports().front();
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(e.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        pollfd p{e.listener.descriptor(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        accept_pending_connection(e);
        for (int b = 0; b < http_request_buckets; b++)
            for (const auto& [key, c] : http_request_bucket(b)) id = key;
        ASSERT_NE(http_request_find(id), nullptr);
    }
    void TearDown() override {
        if (client >= 0) close(client);
        reset();
        loaded_dir_test::TearDown();
    }
    static void reset() {
        http_requests_clear();
        listen_ports_close();
    }
    // One pass over the server connections with a short wait; the items handled.
    static int pass() {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::server_connection));
        if (set.wait(200) <= 0) return 0;
        return descriptor_table_serve(set, group_bit(service_group::server_connection));
    }
};

// A connection marked to close with nothing left to send goes in the next
// pass, though its peer sends nothing; while throttled it stays.
TEST_F(http_connections_test, marked_connections_close_once_not_throttled) {
    http_request* c = http_request_find(id);
    c->close_after_output = true;
    c->throttled = true;
    pass();
    ASSERT_NE(http_request_find(id), nullptr);
    c->throttled = false;
    pass();
    EXPECT_EQ(http_request_find(id), nullptr);
    EXPECT_EQ(http_request_count(), 0);
}

// Bytes from the peer count as one handled item; a peer that closes is
// removed in the same pass.
TEST_F(http_connections_test, input_counts_and_a_closing_peer_is_removed) {
    ASSERT_EQ(write(client, "GET / HTTP/1.1\r\n\r\n", 18), 18);
    EXPECT_EQ(pass(), 1);
    ASSERT_NE(http_request_find(id), nullptr);
    close(client);
    client = -1;
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(http_request_find(id), nullptr);
}

}  // namespace
