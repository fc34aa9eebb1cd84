#include "clients/plain_client.h"
#include "net/tunnel_frames.h"
#include "tests/common/loopback.h"
#include "tests/common/peer.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/tlv.h"
#include "net/connection_protocols.h"
#include "net/descriptor_table.h"
#include "net/ip_port.h"
#include "net/poll_set.h"
#include "net/tcp_connection.h"
#include "net/tcp_socket.h"
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace plain_client_test {

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }
str raw4(const char* t) {
    unsigned char b[4];
    inet_pton(AF_INET, t, b);
    return str(b, 4);
}

// One pass of the server loop over the plain client group and the timers.
void pass(int wait_ms) {
    server_loop_before_poll.emit();
    poll_set set;
    descriptor_table_poll_add(set, group_bit(service_group::plain_client));
    if (set.wait(wait_ms) > 0) descriptor_table_serve(set, group_bit(service_group::plain_client));
    control_timer_queue.run_due(scheduler_now());
}

int listener(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// What the connections the tunnel relays hand their protocol: a stand-in
// that takes any first bytes.
struct relay_record {
    std::vector<std::string> inputs;
};
relay_record relay;

first_bytes any_bytes(const unsigned char*, int) { return first_bytes::theirs; }

void record_input(tcp_connection& c, usec_time) {
    relay.inputs.push_back(std::to_string(c.id) + ":" + text(c.input));
    c.input.clear();
}

class plain_client_test : public ::testing::Test {
protected:
    void SetUp() override {
        settings_clear();
        settings_apply_defaults();
        plain_clients_clear();
        relay = relay_record();
        tunnel_client_send.provide(tunnel_client_frame_send);
        server_loop_before_poll.subscribe(plain_clients_remove_failed);
        tcp_connections_clear();
        connection_protocols_clear();
        // A relayed connection is a web port's until its first bytes tell.
        connection_protocol_register(connection_kind::web, {.told_by_first_bytes = true});
        connection_protocol_register(connection_kind::http, {.recognise = any_bytes, .input = record_input});
    }
    void TearDown() override {
        plain_clients_clear();
        server_loop_before_poll.unsubscribe(plain_clients_remove_failed);
        tunnel_client_send.provide(nullptr);
        tcp_connections_clear();
        connection_protocols_clear();
        settings_clear();
    }
};

}  // namespace

TEST(tunnel_frames, address_forms) {
    struct {
        std::string value;
        const char* address;
        int port;
    } cases[] = {
        {std::string("\xc6\x33\x64\x07\x01\xbb", 6), "198.51.100.7", 443},
        {std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + std::string("\x01\x13\xc4", 3), "2001:db8::1",
         5060},
        {std::string("\x0a\x00\x00", 3), "10.0.0.0", 0},
        {std::string("\x0a\x00\x00\x01\x00\x50\xff\xff", 8), "10.0.0.1", 80},
    };
    for (const auto& c : cases) {
        ip_port a = tunnel_address_decode(str(c.value.data(), int(c.value.size())));
        EXPECT_EQ(text(ip_adr_to_text(a.adr, false)), c.address);
        EXPECT_EQ(a.port, c.port);
    }
    ip_port v6(ip_adr_from_text(str("2001:db8::1")), 5060);
    EXPECT_EQ(tunnel_address_decode(tunnel_address_encode(v6)), v6);
}

namespace {

std::vector<std::string> taken;
void take_item(void*, int type, const str& data, const ip_port& remote, const ip_port& local) {
    taken.push_back(std::to_string(type) + " " + text(data) + " " + text(remote.to_text()) + " " +
                    text(local.to_text()));
}

str item(int type, const str& data, const char* remote) {
    ip_port r(raw4(remote), 4000);
    ip_port l(raw4("192.0.2.1"), 443);
    return tlv_encode(type, tlv_encode(2, tunnel_address_encode(r)) + tlv_encode(3, tunnel_address_encode(l)) +
                                tlv_encode(1, data));
}

}  // namespace

// Frames of type 4 and 5 go to the handler with their items, others are
// dropped, and a partial frame waits in the buffer.
TEST(tunnel_frames, frames_are_taken_whole) {
    taken.clear();
    str second = item(5, str("tls"), "198.51.100.8");
    str buffer = item(4, str("GET /"), "198.51.100.7") + tlv_encode(7, str("x")) + second.left(5);
    EXPECT_EQ(tunnel_frames_take(buffer, take_item, nullptr), 2);
    EXPECT_EQ(taken, (std::vector<std::string>{"4 GET / 198.51.100.7:4000 192.0.2.1:443"}));
    EXPECT_EQ(buffer, second.left(5));
    buffer += second.substr(5);
    EXPECT_EQ(tunnel_frames_take(buffer, take_item, nullptr), 1);
    EXPECT_EQ(taken.back(), "5 tls 198.51.100.8:4000 192.0.2.1:443");
    EXPECT_TRUE(buffer.empty());
}

// socat accepts one connection: both sends arrive in order on it.
TEST_F(plain_client_test, two_sends_share_one_connection) {
    std::string socat;
    ASSERT_TRUE(test_peer::program("socat", "socat", socat));
    char dir[] = "/tmp/quilm_plain_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string out = std::string(dir) + "/received", errors = std::string(dir) + "/socat.err";
    // socat binds port 0 itself and takes the connection once its own
    // process listens there, on the port the kernel gave it: no port is
    // chosen beforehand that another program could take first.
    pid_t child = fork();
    if (child == 0) {
        std::string file = "CREATE:" + out;
        int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e >= 0) dup2(e, 2);
        execl(socat.c_str(), "socat", "-u", "TCP-LISTEN:0,bind=127.0.0.1", file.c_str(), (char*)nullptr);
        _exit(127);
    }
    int port = 0;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port == 0 && !ended && std::chrono::steady_clock::now() < deadline) {
        port = test_loopback::port_owned_by(child, "tcp", "127.0.0.1", "0A");
        ended = port == 0 && waitpid(child, nullptr, WNOHANG) == child;
        if (port == 0 && !ended) usleep(10000);
    }
    if (port == 0 && !ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_GT(port, 0) << test_loopback::file_text(errors);
    plain_client_send_to(0, str("127.0.0.1"), port, str("first line\n"));
    plain_client_send_to(0, str("127.0.0.1"), port, str("second line\n"));
    std::string name = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(plain_client_count(), 1);
    for (int i = 0; i < 50 && plain_client_state_of(str(name.c_str())) != plain_connected; i++) pass(100);
    EXPECT_EQ(plain_client_state_of(str(name.c_str())), plain_connected);
    for (int i = 0; i < 10; i++) pass(20);
    plain_client_disconnect(str(name.c_str()));
    EXPECT_EQ(plain_client_count(), 0);
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 100 && !(reaped = waitpid(child, &status, WNOHANG) == child); i++) usleep(50000);
    // Once reaped, its number may already be another process's.
    if (!reaped) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    std::ifstream f(out);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), "first line\nsecond line\n");
    std::string rm = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A connect that fails at once ends the entry instead of keeping it for ever;
// the next pass removes it.
TEST_F(plain_client_test, connect_failing_at_once_ends_the_entry) {
    ctrl_write_setting(setting_plain_client_duration, str(""));
    plain_client_send_to(0, str("255.255.255.255"), 9, str("x"));
    EXPECT_EQ(plain_client_state_of(str("255.255.255.255:9")), plain_failed);
    pass(0);
    EXPECT_EQ(plain_client_count(), 0);
}

namespace {

// Accepts the tunnel connection and reads what came within the time.
std::string read_some(int fd, int ms) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
        ms = 50;
    }
    return got;
}

}  // namespace

// The tunnel opens with its request, relays frames of outside peers (never
// one claiming a loopback or own address), sends the system's bytes back as
// type-1 frames, and a new server removes the tunnel to the former one.
TEST_F(plain_client_test, tunnel_relays_and_moves_to_a_new_server) {
    settings_store_value(setting_tunnel_server, str("127.0.0.1:1"));
    settings_store_value(setting_sys_adr, str("pbx.example"));
    int port = 0;
    int server = listener(port);
    tunnel_client_start(str("127.0.0.1"), port);
    std::string name = "127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 50 && plain_client_state_of(str(name.c_str())) != plain_connected; i++) pass(50);
    int conn = accept(server, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    for (int i = 0; i < 5; i++) pass(10);
    EXPECT_EQ(read_some(conn, 1000), "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTunnel-Domain: pbx.example\r\n\r\n");
    str frames = item(4, str("GET / HTTP/1.1\r\n"), "127.0.0.1") + item(4, str("hello"), "198.51.100.7") +
                 item(5, str(), "198.51.100.9");
    ASSERT_EQ(send(conn, frames.data(), size_t(frames.length()), 0), frames.length());
    for (int i = 0; i < 10 && relay.inputs.empty(); i++) pass(100);
    EXPECT_EQ(tcp_connection_count(), 1);
    EXPECT_EQ(relay.inputs, (std::vector<std::string>{"1:hello"}));
    EXPECT_EQ(tunnel_connection_count(), 1);
    tunnel_client_frame_send(str(name.c_str()), ip_port(raw4("198.51.100.7"), 4000), str("answer"));
    for (int i = 0; i < 5; i++) pass(10);
    str back = tlv_encode(1, tlv_encode(3, tunnel_address_encode(ip_port(raw4("198.51.100.7"), 4000))) +
                                 tlv_encode(1, str("answer")));
    EXPECT_EQ(read_some(conn, 1000), text(back));
    // The close of the relayed connection frees its address.
    tunnel_client_frame_send(str(name.c_str()), ip_port(raw4("198.51.100.7"), 4000), str());
    EXPECT_EQ(tunnel_connection_count(), 0);
    // A keep-alive is four bytes.
    plain_client_refresh(str(name.c_str()));
    for (int i = 0; i < 5; i++) pass(10);
    std::string got = read_some(conn, 1000);
    EXPECT_EQ(got.substr(got.size() - 4), std::string("\x04\x00\x00\x00", 4));
    int other_port = 0;
    int other = listener(other_port);
    tunnel_client_start(str("127.0.0.1"), other_port);
    EXPECT_EQ(plain_client_state_of(str(name.c_str())), -1);
    EXPECT_EQ(plain_client_count(), 1);
    close(conn);
    close(server);
    close(other);
}

TEST(tunnel_connections, a_closed_connection_forgets_only_its_own_entry) {
    plain_clients_clear();
    ip_port remote(ip_adr_from_text(str("127.0.0.9")), 40000);
    struct row {
        const char* what;
        int closed;
        int left;
    } rows[] = {
        {"a direct connection from the relayed one's address", 8, 1},
        {"the relayed connection itself", 7, 0},
    };
    tunnel_connection_note(remote, 7);
    for (const row& r : rows) {
        tunnel_connection_forget(remote, r.closed);
        EXPECT_EQ(tunnel_connection_count(), r.left) << r.what;
    }
    plain_clients_clear();
}

}  // namespace plain_client_test
