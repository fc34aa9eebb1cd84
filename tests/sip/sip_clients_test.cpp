// The system's own TCP connections: sipp as a real SIP peer answering over a
// connection the system opened, reuse and reconnection, a destination nobody
// listens on, and a plain loopback listener that feeds the client the framings
// a stream can bring (two messages at once, a split one, keep-alive line ends,
// a stream that never completes a message).
#include "config/settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/sip_clients.h"
#include "sip/transmit.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/peer.h"
#include "tests/common/sipp.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include "tests/common/loopback.h"
#include "tests/sip/sip_udp_port.h"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace sip_clients_test {

namespace {

constexpr auto loopback = test_loopback::address;

using sip_test::s;




std::string dump_log() {
    std::string out;
    for (const std::string& line : test_log::texts()) out += line + "\n";
    return out;
}

int count_logged_ending(const std::string& text) {
    int n = 0;
    for (const std::string& line : test_log::texts())
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) n++;
    return n;
}

class sip_clients_test : public loaded_dir_test {
protected:
    int udp_fd = -1;   // the far end of the fallback target
    int udp_port = 0;

    void SetUp() override {
        loaded_dir_test::SetUp();
        // Earlier tests of the process may have left loopback senders blocked.
        access_list_reset();
        pending_packets.clear();
        sip_clients_clear();
        udp_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback("127.0.0.1", 0);
        bind(udp_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(udp_fd, reinterpret_cast<sockaddr*>(&a), &len);
        udp_port = ntohs(a.sin_port);
        fcntl(udp_fd, F_SETFL, O_NONBLOCK);
        ASSERT_GT(sip_test::open_sip_udp_port(), 0);
    }
    void TearDown() override {
        sip_clients_clear();
        pending_packets.clear();
        sip_udp_sockets_close();
        close(udp_fd);
        loaded_dir_test::TearDown();
    }
    // Serves the clients and runs due timers until the condition holds; false
    // when it never did within a generous bound (a hang guard, not a timing
    // requirement).
    bool pump(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            poll_set set;
            descriptor_table_poll_add(set, group_bit(service_group::sip_client));
            set.wait(20);
            descriptor_table_serve(set, group_bit(service_group::sip_client));
            control_timer_queue.run_due(scheduler_now());
            sip_clients_remove_closed();
        }
        return done();
    }
    // A few passes of the loop, so that what was written has been read.
    void settle() {
        int passes = 0;
        pump([&] { return ++passes > 5; });
    }
    sip_message request(const char* method, const std::string& call_id, const std::vector<std::string>& targets) {
        name_addr from = name_addr::from_text(str("<sip:200@example.test>;tag=f26"));
        name_addr to = name_addr::from_text(str("<sip:x@example.test>"));
        sip_message m = sip_message::make_request(str(method), from, to, str(call_id.c_str()), str(method));
        m.request_uri = sip_uri::from_text(str("sip:x@127.0.0.2"));
        m.cseq = 1;
        std::string text;
        for (const std::string& t : targets) text += t + "\n";
        m.set_destinations(str(text.c_str()));
        return m;
    }
    bool final_answer(const std::string& call_id) {
        const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id.c_str()));
        if (!ids) return false;
        for (uint32_t id : *ids)
            if (pending_packet* p = pending_packets.find(id); p && p->message->is_request && p->final_response)
                return true;
        return false;
    }
    int udp_received() {
        char buffer[65536];
        int n = 0;
        while (recv(udp_fd, buffer, sizeof buffer, 0) > 0) n++;
        return n;
    }
};

TEST_F(sip_clients_test, sipp_answers_on_the_connection_the_system_opened) {
    std::string sipp;
    ASSERT_TRUE(test_peer::program("sipp", "sip-tester", sipp));
    // sipp's built-in UAS over TCP, listening on 127.0.0.2
    const std::vector<std::string> uas = {"-sn", "uas", "-t", "t1", "-timeout", "60s"};
    int port = 0;
    test_sipp::run peer;
    ASSERT_TRUE(peer.start(sipp, uas, "127.0.0.2", port, dir, true)) << "sipp did not listen:\n" << peer.said();
    std::string target = "tcp 127.0.0.2 " + std::to_string(port);
    std::string connect_line = "Connect to TCP:127.0.0.2:" + std::to_string(port);

    send_packet(request("INVITE", "client-call-1", {target}));
    ASSERT_TRUE(pump([&] { return final_answer("client-call-1"); })) << "no answer from sipp, see " << peer.log << "\n" << dump_log();
    ASSERT_EQ(sip_clients().size(), 1u);
    const sip_client& first = sip_clients().begin()->second;
    EXPECT_EQ(s(first.connection_key()), "ctcp:1");
    EXPECT_TRUE(first.connected);
    EXPECT_EQ(count_logged_ending(connect_line), 1);

    // The next request to the address goes on the same connection.
    send_packet(request("INVITE", "client-call-2", {target}));
    ASSERT_TRUE(pump([&] { return final_answer("client-call-2"); }));
    EXPECT_EQ(sip_clients().size(), 1u);
    EXPECT_EQ(count_logged_ending(connect_line), 1);

    // The peer goes: the client goes with it; a new peer gets a new client.
    peer.stop();
    ASSERT_TRUE(pump([] { return sip_clients().empty(); }));
    EXPECT_FALSE(sip_connection_alive(str("ctcp:1")));
    test_sipp::run second;
    ASSERT_TRUE(second.start_on(sipp, uas, "127.0.0.2", port, dir, true)) << "sipp did not listen again:\n"
                                                                          << second.said();
    send_packet(request("INVITE", "client-call-3", {target}));
    ASSERT_TRUE(pump([&] { return final_answer("client-call-3"); })) << "see " << second.log;
    ASSERT_EQ(sip_clients().size(), 1u);
    EXPECT_EQ(s(sip_clients().begin()->second.connection_key()), "ctcp:2");
    EXPECT_TRUE(sip_connection_alive(str("ctcp:2")));
    EXPECT_EQ(count_logged_ending(connect_line), 2);
}

TEST_F(sip_clients_test, without_a_listener_the_transaction_moves_on_at_once) {
    // A socket bound and not listening holds the port and refuses every
    // connection, so no listener can turn up on it meanwhile.
    int port = 0;
    int closed = test_loopback::bound_socket("127.0.0.2", SOCK_STREAM, port);
    ASSERT_GE(closed, 0);
    send_packet(request("OPTIONS", "client-refused", {"tcp 127.0.0.2 " + std::to_string(port),
                                                      "udp 127.0.0.1 " + std::to_string(udp_port)}));
    // No clock runs on here beyond the loop's own passes: the 32-second
    // transaction timer cannot be what moves the request on.
    ASSERT_TRUE(pump([&] { return udp_received() == 1; }));
    EXPECT_TRUE(sip_clients().empty());
    EXPECT_EQ(count_logged_ending("Connect to TCP:127.0.0.2:" + std::to_string(port) + " failed"), 1) << dump_log();
    close(closed);
}

usec_time fake_now;
usec_time fake_clock() { return fake_now; }

TEST_F(sip_clients_test, a_connect_not_done_in_a_transactions_time_fails) {
    // A listener whose queue is full drops further connection attempts, so
    // the client's connect stays in progress.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback("127.0.0.2", 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 3; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    fake_now = usec_time::from_seconds(1000);
    scheduler_set_test_source(fake_clock);
    send_packet(request("OPTIONS", "client-slow", {"tcp 127.0.0.2 " + std::to_string(port),
                                                   "udp 127.0.0.1 " + std::to_string(udp_port)}));
    settle();
    bool connecting = sip_clients().size() == 1 && !sip_clients().begin()->second.connected;
    if (connecting) {
        EXPECT_EQ(udp_received(), 0);
        // The transaction's 32 seconds pass: the client goes and the request
        // goes on to its next target.
        fake_now = usec_time(fake_now.value() + 33 * 1000000LL);
        ASSERT_TRUE(pump([&] { return udp_received() == 1; }));
        EXPECT_TRUE(sip_clients().empty());
        EXPECT_EQ(count_logged_ending("Connect to TCP:127.0.0.2:" + std::to_string(port) + " failed"), 1);
    } else {
        // The kernel took the connection after all: nothing to time out.
        ADD_FAILURE() << "the full listener still accepted the connection";
    }
    scheduler_set_test_source(nullptr);
    for (int fd : fillers) close(fd);
    close(listener);
}

// A plain listener standing in for the far end, reading what the client sends.
struct raw_peer {
    int listen_fd = -1, fd = -1, port = 0;
    raw_peer() {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback("127.0.0.2", 0);
        bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_fd, 4);
        socklen_t len = sizeof a;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~raw_peer() {
        if (fd >= 0) close(fd);
        close(listen_fd);
    }
    bool accept_one() {
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        fd = accept(listen_fd, nullptr, nullptr);
        if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd >= 0;
    }
    std::string input;
    // Reads what has come; false once the client closed.
    bool read_some() {
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                input.append(buffer, size_t(n));
                continue;
            }
            return !(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK));
        }
    }
    int count(const std::string& what) const {
        int n = 0;
        for (size_t at = 0; (at = input.find(what, at)) != std::string::npos; at += what.size()) n++;
        return n;
    }
    void write_text(const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
};

// The header line of the name in one received message (without its line end).
std::string header(const std::string& message, const std::string& name) {
    size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    size_t end = message.find("\r\n", at + 2);
    return message.substr(at + 2, end - at - 2);
}

// The peer's 200 answer to the INVITE of the Call-ID among the received texts.
std::string answer_to(const std::string& input, const std::string& call_id) {
    size_t at = input.find("Call-ID: " + call_id + "\r\n");
    size_t begin = input.rfind("INVITE ", at);
    size_t end = input.find("\r\n\r\n", at);
    std::string invite = "\r\n" + input.substr(begin, end - begin + 2);
    return "SIP/2.0 200 OK\r\n" + header(invite, "Via") + "\r\n" + header(invite, "From") + "\r\n" +
           header(invite, "To") + ";tag=peer\r\n" + header(invite, "Call-ID") + "\r\n" + header(invite, "CSeq") +
           "\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(sip_clients_test, stream_framings_reach_the_sip_layer) {
    raw_peer peer;
    std::string target = "tcp 127.0.0.2 " + std::to_string(peer.port);
    const std::vector<std::string> calls = {"frame-a", "frame-b", "frame-c", "frame-d"};
    for (const std::string& c : calls) send_packet(request("INVITE", c, {target}));
    ASSERT_TRUE(pump([&] { return peer.fd >= 0 || peer.accept_one(); }));
    ASSERT_TRUE(pump([&] { peer.read_some(); return peer.count("INVITE sip:x@127.0.0.2") == 4; }));
    EXPECT_EQ(sip_clients().size(), 1u);
    // The Via of a client connection names TCP.
    EXPECT_NE(peer.input.find("Via: SIP/2.0/TCP "), std::string::npos) << peer.input;

    // Two answers in one write: both arrive.
    peer.write_text(answer_to(peer.input, "frame-a") + answer_to(peer.input, "frame-b"));
    ASSERT_TRUE(pump([&] { return final_answer("frame-a") && final_answer("frame-b"); }));
    // An answer split over two writes arrives after the second.
    std::string c = answer_to(peer.input, "frame-c");
    peer.write_text(c.substr(0, 40));
    settle();
    EXPECT_FALSE(final_answer("frame-c"));
    EXPECT_EQ(sip_clients().begin()->second.input.length(), 40);
    peer.write_text(c.substr(40));
    ASSERT_TRUE(pump([&] { return final_answer("frame-c"); }));
    // Keep-alive line ends around an answer are dropped.
    peer.write_text("\r\n\r\n");
    settle();
    peer.write_text("\r\n" + answer_to(peer.input, "frame-d") + "\r\n\r\n");
    ASSERT_TRUE(pump([&] { return final_answer("frame-d"); }));
    settle();
    ASSERT_EQ(sip_clients().size(), 1u);
    EXPECT_EQ(sip_clients().begin()->second.input.length(), 0);

    // A stream that never completes a message ends the connection at the bound.
    peer.write_text("SIP/2.0 200 OK\r\nX-Filler: " + std::string(sip_client_input_limit, 'a'));
    ASSERT_TRUE(pump([] { return sip_clients().empty(); }));
    EXPECT_TRUE(pump([&] { return !peer.read_some(); }));
}

TEST_F(sip_clients_test, restarting_a_trunk_closes_every_client_it_used) {
    raw_peer a, b;
    ip_port to_a, to_b;
    to_a.adr = ip_adr_from_text(str("127.0.0.2"));
    to_a.port = a.port;
    to_b.adr = to_a.adr;
    to_b.port = b.port;
    uint32_t one = sip_client_connect(to_a, false, str(), str("t.example"), str("trunk-x"));
    uint32_t two = sip_client_connect(to_b, false, str(), str("t.example"), str("trunk-y"));
    ASSERT_EQ(one, 1u);
    ASSERT_EQ(two, 2u);
    sip_client_find(two)->trunk_keys.insert(str("trunk-x"));
    uint32_t three = sip_client_connect(to_b, false, str(), str("other.example"), str("trunk-y"));
    disconnect_sip_clients(str("trunk-x"));
    EXPECT_EQ(sip_client_find(one), nullptr);
    EXPECT_EQ(sip_client_find(two), nullptr);
    EXPECT_NE(sip_client_find(three), nullptr);
    EXPECT_TRUE(test_log::logged_prefix("Disconnect SIP client TCP:127.0.0.2:"));
}

}  // namespace

}  // namespace sip_clients_test
