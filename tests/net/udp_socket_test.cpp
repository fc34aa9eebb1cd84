#include "net/udp_socket.h"
#include "net/interfaces.h"
#include "net_test_util.h"
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace udp_socket_test {

using net_test::raw;
using net_test::text;
using net_test::wait_for;

namespace {

class udp_socket_test : public net_test::log_capture {};

struct family_case {
    const char* any;
    const char* loopback;
};
const family_case families[] = {{"0.0.0.0", "127.0.0.1"}, {"::", "::1"}};

// The receive buffer memory of the datagrams waiting on the socket.
int64_t queued_bytes(int fd) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0) return -1;
    return info[SK_MEMINFO_RMEM_ALLOC];
}

// Loopback delivery may finish after send() returns (in the kernel's deferred
// work), and a socket that is readable already gives poll() nothing more to wait
// for: checks the queue until it holds the bytes, for at most 5 seconds.
bool wait_until_queued(int fd, int64_t bytes) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queued_bytes(fd) < bytes) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool receive_waiting(udp_socket& s, str& data, ip_port& from) {
    if (!wait_for(s.descriptor(), POLLIN)) return false;
    return s.receive(data, from);
}

TEST_F(udp_socket_test, sends_and_receives_on_loopback) {
    for (const auto& f : families) {
        udp_socket rx, tx;
        ASSERT_TRUE(rx.open(str("test-rx"), 0, raw(f.any)));
        ASSERT_TRUE(tx.open(str("test-tx"), 0, raw(f.loopback)));
        EXPECT_EQ(rx.is_ipv6(), f.any[0] == ':');
        EXPECT_GT(rx.local_port(), 0);
        EXPECT_EQ(rx.local_address(), ip_port(raw(f.any), rx.local_port()));
        EXPECT_TRUE(tx.set_destination(ip_port(raw(f.loopback), rx.local_port())));
        EXPECT_TRUE(tx.send_prefix(str("hello world"), 5));
        str got;
        ip_port from;
        ASSERT_TRUE(receive_waiting(rx, got, from));
        EXPECT_EQ(text(got), "hello");
        EXPECT_EQ(from, ip_port(raw(f.loopback), tx.local_port()));
        // an answer straight to the source
        EXPECT_TRUE(rx.send_to(str("back"), from));
        ASSERT_TRUE(receive_waiting(tx, got, from));
        EXPECT_EQ(text(got), "back");
        EXPECT_TRUE(tx.send_bytes("raw", 3));
        ASSERT_TRUE(receive_waiting(rx, got, from));
        EXPECT_EQ(text(got), "raw");
    }
}

TEST_F(udp_socket_test, sends_that_cannot_go) {
    udp_socket s;
    ASSERT_TRUE(s.open(str("t"), 0, raw("127.0.0.1")));
    EXPECT_FALSE(s.send(str("no destination")));
    s.set_destination(ip_port(raw("127.0.0.1"), 9));
    EXPECT_FALSE(s.send(str()));
    EXPECT_FALSE(s.send_prefix(str(), 0));
    EXPECT_FALSE(s.send_to(str("x"), ip_port(raw("127.0.0.1"), 0)));
}

TEST_F(udp_socket_test, nothing_waiting) {
    udp_socket s;
    ASSERT_TRUE(s.open(str("t"), 0, raw("127.0.0.1")));
    clear_log();
    str data("stale");
    ip_port from(raw("10.0.0.1"), 7);
    EXPECT_FALSE(s.receive(data, from));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(from, ip_port());
    EXPECT_EQ(logged(), "");
}

TEST_F(udp_socket_test, illegal_ports) {
    for (int port : {-1, 65536}) {
        udp_socket s;
        clear_log();
        EXPECT_FALSE(s.open(str("sip"), port, raw("0.0.0.0")));
        EXPECT_FALSE(s.is_open());
        EXPECT_EQ(logged(), "UDP: Illegal port number for sip|");
        clear_log();
        EXPECT_FALSE(s.open(str("sip"), port, raw("0.0.0.0"), true, false));
        EXPECT_EQ(logged(), "");
        EXPECT_EQ(udp_socket::allocate_port(str("rtp"), port, raw("0.0.0.0")), -1);
        EXPECT_FALSE(s.open_broadcast(port));
    }
}

TEST_F(udp_socket_test, open_messages_and_kernel_port) {
    udp_socket s;
    clear_log();
    ASSERT_TRUE(s.open(str("tftp"), 0, raw("127.0.0.1")));
    EXPECT_EQ(logged(), "UDP (IPv4): Opening socket on 127.0.0.1|UDP: Open port 0 for tftp|");
    int port = s.local_port();
    udp_socket other;
    clear_log();
    EXPECT_FALSE(other.open(str("tftp"), port, raw("127.0.0.1")));
    EXPECT_EQ(logged(), "UDP (IPv4): bind() to port 127.0.0.1:" + std::to_string(port) + " failed|");
    clear_log();
    EXPECT_FALSE(other.open(str("tftp"), port, raw("127.0.0.1"), false, true));   // no report: bind failure silent
    EXPECT_EQ(logged(), "");
    udp_socket six;
    clear_log();
    ASSERT_TRUE(six.open(str("dns"), 0, raw("::1")));
    EXPECT_EQ(logged(), "UDP (IPv6): Opening socket on [::1]|UDP: Open port 0 for dns|");
    clear_log();
    EXPECT_FALSE(other.open(str("dns"), six.local_port(), raw("::1")));
    EXPECT_TRUE(logged_contains("UDP (IPv6): bind() to port [::1]:" + std::to_string(six.local_port()) + " failed (errno=98)"));
}

TEST_F(udp_socket_test, reopening_forgets_the_old_socket) {
    udp_socket s;
    ASSERT_TRUE(s.open(str("t"), 0, raw("0.0.0.0")));
    int first_port = s.local_port();
    s.set_destination(ip_port(raw("127.0.0.1"), 9));
    s.local_address_for(ip_port(raw("127.0.0.1"), 5060));
    EXPECT_EQ(s.sources().size(), 1u);
    ASSERT_TRUE(s.open(str("t"), 0, raw("0.0.0.0")));
    EXPECT_TRUE(s.sources().empty());
    EXPECT_EQ(s.get_destination(), ip_port());
    udp_socket probe;   // the first port is free again
    EXPECT_TRUE(probe.open(str("probe"), first_port, raw("0.0.0.0")));
}

TEST_F(udp_socket_test, move_leaves_the_source_closed) {
    udp_socket a;
    ASSERT_TRUE(a.open(str("t"), 0, raw("127.0.0.1")));
    int fd = a.descriptor();
    int port = a.local_port();
    udp_socket b;
    b.move_assign(a);
    EXPECT_EQ(a.descriptor(), -1);
    EXPECT_EQ(a.local_address(), ip_port());
    EXPECT_EQ(b.descriptor(), fd);
    EXPECT_EQ(b.local_port(), port);
    a.close();   // must not close b's descriptor
    udp_socket c(static_cast<udp_socket&&>(b));
    EXPECT_EQ(b.descriptor(), -1);
    EXPECT_EQ(c.descriptor(), fd);
    c.set_destination(ip_port(raw("127.0.0.1"), port));
    EXPECT_TRUE(c.send(str("self")));
    str got;
    ip_port from;
    ASSERT_TRUE(receive_waiting(c, got, from));
    EXPECT_EQ(text(got), "self");
}

// A flood on one socket: one pass reads at most the bound, the rest waits for
// the next pass, and nothing is lost.
TEST_F(udp_socket_test, bounded_reads_per_pass) {
    udp_socket rx, tx;
    ASSERT_TRUE(rx.open(str("sip"), 0, raw("127.0.0.1")));
    ASSERT_TRUE(tx.open(str("flood"), 0, raw("127.0.0.1")));
    tx.set_destination(ip_port(raw("127.0.0.1"), rx.local_port()));
    const int total = 150;
    // What one queued datagram of this size costs the receive buffer.
    ASSERT_TRUE(tx.send(str(0, 3)));
    ASSERT_TRUE(wait_for(rx.descriptor(), POLLIN));
    int64_t one = queued_bytes(rx.descriptor());
    ASSERT_GT(one, 0);
    str first;
    ip_port from;
    ASSERT_TRUE(rx.receive(first, from));
    for (int i = 0; i < total; i++) ASSERT_TRUE(tx.send(str(i, 3)));
    ASSERT_TRUE(wait_until_queued(rx.descriptor(), total * one)) << queued_bytes(rx.descriptor()) << " of " << total * one;
    struct seen {
        std::string all;
        int count = 0;
    } s;
    auto handler = [](void* context, udp_socket& socket, const str& data, const ip_port& source) {
        auto* t = static_cast<seen*>(context);
        t->all += text(data) + ",";
        t->count++;
        EXPECT_GT(source.port, 0);
        EXPECT_GT(socket.local_port(), 0);
    };
    EXPECT_EQ(rx.receive_some(udp_datagrams_per_pass, handler, &s), udp_datagrams_per_pass);
    EXPECT_EQ(rx.receive_some(udp_datagrams_per_pass, handler, &s), udp_datagrams_per_pass);
    EXPECT_EQ(rx.receive_some(udp_datagrams_per_pass, handler, &s), total - 2 * udp_datagrams_per_pass);
    EXPECT_EQ(rx.receive_some(udp_datagrams_per_pass, handler, &s), 0);
    std::string want;
    for (int i = 0; i < total; i++) want += text(str(i, 3)) + ",";
    EXPECT_EQ(s.all, want);
    udp_socket closed;
    EXPECT_EQ(closed.receive_some(10, handler, &s), 0);
}

// A batch leaves in order, each datagram whole; a target that cannot be sent
// to fails alone, wherever it stands, and more datagrams than one system call
// takes still all go.
TEST_F(udp_socket_test, batch_of_datagrams_in_order) {
    for (const auto& f : families) {
        udp_socket rx, tx;
        ASSERT_TRUE(rx.open(str("rx"), 0, raw(f.loopback)));
        ASSERT_TRUE(tx.open(str("tx"), 0, raw(f.loopback)));
        ip_port good(raw(f.loopback), rx.local_port()), none(raw(f.loopback), 0);
        struct batch_case {
            std::vector<bool> reachable;
        } cases[] = {
            {{true}},
            {{true, true, true}},
            {{false, true, true}},
            {{true, false, true}},
            {{true, true, false}},
            {{false}},
            {std::vector<bool>(70, true)},
        };
        for (const batch_case& c : cases) {
            int n = int(c.reachable.size());
            std::vector<str> texts;
            std::vector<ip_port> targets;
            for (int i = 0; i < n; i++) {
                texts.push_back(str(("datagram " + std::to_string(i)).c_str()));
                targets.push_back(c.reachable[size_t(i)] ? good : none);
            }
            bool sent[70];
            ASSERT_LE(n, 70);
            std::vector<udp_datagram> items;
            for (int i = 0; i < n; i++) items.push_back(udp_datagram{&texts[size_t(i)], &targets[size_t(i)]});
            tx.send_many(items.data(), sent, n);
            std::string want;
            int expected = 0;
            for (int i = 0; i < n; i++) {
                EXPECT_EQ(sent[i], c.reachable[size_t(i)]) << n << " " << i;
                if (!c.reachable[size_t(i)]) continue;
                want += "datagram " + std::to_string(i) + ",";
                expected++;
            }
            std::string got;
            str data;
            ip_port from;
            for (int i = 0; i < expected && wait_for(rx.descriptor(), POLLIN) && rx.receive(data, from); i++) {
                got += text(data) + ",";
                EXPECT_EQ(from, ip_port(raw(f.loopback), tx.local_port()));
            }
            EXPECT_EQ(got, want) << n;
            EXPECT_FALSE(rx.receive(data, from));
        }
        udp_socket closed;
        str one("x");
        bool sent = true;
        udp_datagram item{&one, &good};
        closed.send_many(&item, &sent, 1);
        EXPECT_FALSE(sent);
    }
}

namespace {

// The stand-in kernel of udp_send_messages: per call the count it takes (a
// negative one refuses the first message with that errno); past the list it
// takes everything. Each call's first message and whether it carried control.
std::vector<int> kernel_answers;
struct send_call_record {
    int first;
    unsigned count;
    bool control;
};
std::vector<send_call_record> send_calls;

int fake_send_call(int, mmsghdr* messages, unsigned count, int) {
    size_t k = send_calls.size();
    send_calls.push_back({*static_cast<const char*>(messages[0].msg_hdr.msg_iov[0].iov_base) - 'a', count,
                          messages[0].msg_hdr.msg_controllen != 0});
    int answer = k < kernel_answers.size() ? kernel_answers[k] : int(count);
    if (answer < 0) {
        errno = -answer;
        return -1;
    }
    int taken = answer > int(count) ? int(count) : answer;
    for (int i = 0; i < taken; i++) messages[i].msg_len = unsigned(messages[i].msg_hdr.msg_iov[0].iov_len);
    return taken;
}

}  // namespace

// How the one send path goes on after the kernel stops: a short count resumes
// at the next message, a refused one is dropped, and one whose source address
// the machine no longer has goes again without it, once.
TEST(udp_send_messages, resumes_drops_and_sends_again_without_the_source) {
    struct send_case {
        std::vector<int> answers;
        bool with_control;
        int taken;
        std::string went;   // per message: 1 sent, 0 not
        std::vector<send_call_record> calls;
    } cases[] = {
        {{}, false, 4, "1111", {{0, 4, false}}},
        {{1, 2}, false, 4, "1111", {{0, 4, false}, {1, 3, false}, {3, 1, false}}},
        {{2, -EAGAIN}, false, 3, "1101", {{0, 4, false}, {2, 2, false}, {3, 1, false}}},
        // The source address gone: the same message again, without control.
        {{-EADDRNOTAVAIL}, true, 4, "1111", {{0, 4, true}, {0, 4, false}}},
        {{1, -EINVAL}, true, 4, "1111", {{0, 4, true}, {1, 3, true}, {1, 3, false}}},
        // Refused again without control: dropped.
        {{-EINVAL, -EINVAL}, true, 3, "0111", {{0, 4, true}, {0, 4, false}, {1, 3, true}}},
        // Without control another errno of the kind drops at once.
        {{-EINVAL}, false, 3, "0111", {{0, 4, false}, {1, 3, false}}},
    };
    for (const send_case& c : cases) {
        kernel_answers = c.answers;
        send_calls.clear();
        char bytes[4] = {'a', 'b', 'c', 'd'};
        alignas(cmsghdr) char control[4][udp_source_control_room];
        iovec parts[4];
        mmsghdr messages[4];
        memset(messages, 0, sizeof messages);
        for (int i = 0; i < 4; i++) {
            parts[i] = {&bytes[i], 1};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            if (c.with_control) {
                messages[i].msg_hdr.msg_control = control[i];
                messages[i].msg_hdr.msg_controllen = udp_source_control("\x7f\0\0\x01", 4, false, control[i]);
            }
        }
        bool taken[4];
        EXPECT_EQ(udp_send_messages(3, messages, 4, fake_send_call, taken), c.taken) << c.went;
        std::string went;
        for (bool t : taken) went += t ? '1' : '0';
        EXPECT_EQ(went, c.went);
        ASSERT_EQ(send_calls.size(), c.calls.size()) << c.went;
        for (size_t k = 0; k < c.calls.size(); k++) {
            EXPECT_EQ(send_calls[k].first, c.calls[k].first) << c.went << " " << k;
            EXPECT_EQ(send_calls[k].count, c.calls[k].count) << c.went << " " << k;
            EXPECT_EQ(send_calls[k].control, c.calls[k].control) << c.went << " " << k;
        }
    }
}

// A batch for two targets, of long runs of one length and of lengths that
// change, arrives at each target datagram by datagram, whole, with its own
// bytes and in order.
TEST_F(udp_socket_test, batch_for_two_targets_arrives_whole_and_in_order) {
    for (const auto& f : families) {
        udp_socket a, b, tx;
        ASSERT_TRUE(a.open(str("a"), 0, raw(f.loopback)));
        ASSERT_TRUE(b.open(str("b"), 0, raw(f.loopback)));
        ASSERT_TRUE(tx.open(str("tx"), 0, raw(f.loopback)));
        ip_port to_a(raw(f.loopback), a.local_port()), to_b(raw(f.loopback), b.local_port());
        struct run {
            int count, length;
            bool to_b;
        };
        const std::vector<run> batches[] = {
            {{80, 20, false}},                                    // more than one system call takes
            {{60, 1200, false}},                                  // 72,000 bytes
            {{5, 300, false}, {3, 300, true}, {4, 300, false}},  // the target changes
            {{4, 300, false}, {1, 301, false}, {4, 300, false}, {1, 7, false}},  // the length changes
            {{3, 1500, false}, {2, 1400, true}},
        };
        for (const auto& batch : batches) {
            std::vector<str> texts;
            std::vector<const ip_port*> targets;
            std::vector<std::string> want_a, want_b;
            for (const run& r : batch)
                for (int k = 0; k < r.count; k++) {
                    std::string body = std::to_string(texts.size()) + ":";
                    body.resize(size_t(r.length), char('a' + texts.size() % 26));
                    texts.push_back(str(body.c_str()));
                    targets.push_back(r.to_b ? &to_b : &to_a);
                    (r.to_b ? want_b : want_a).push_back(body);
                }
            std::vector<udp_datagram> items;
            for (size_t i = 0; i < texts.size(); i++) items.push_back(udp_datagram{&texts[i], targets[i]});
            std::unique_ptr<bool[]> sent(new bool[items.size()]);
            tx.send_many(items.data(), sent.get(), int(items.size()));
            for (size_t i = 0; i < items.size(); i++) EXPECT_TRUE(sent[i]) << i;
            for (auto [socket, want] : {std::pair<udp_socket*, std::vector<std::string>*>{&a, &want_a}, {&b, &want_b}}) {
                str data;
                ip_port from;
                for (const std::string& w : *want) {
                    ASSERT_TRUE(receive_waiting(*socket, data, from)) << w.substr(0, 8);
                    EXPECT_EQ(text(data), w);
                    EXPECT_EQ(from, ip_port(raw(f.loopback), tx.local_port()));
                }
                EXPECT_FALSE(socket->receive(data, from));
            }
        }
    }
}

// A media socket as the media ports make theirs: a free port of the address,
// its descriptor attached; the port number (0 when none could be had).
int attach_media_socket(udp_socket& media, const char* address) {
    int fd = udp_socket::allocate_port(str("rtp"), 0, raw(address));
    EXPECT_GE(fd, 0);
    if (fd < 0) return 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // The port field lies at the same place in both families' addresses.
    int port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    media.attach(port, fd, address[0] == ':');
    return port;
}

TEST_F(udp_socket_test, media_receive_with_arrival_address_and_time) {
    for (const auto& f : families) {
        udp_socket media;
        int port = attach_media_socket(media, f.any);
        ASSERT_GT(port, 0);
        EXPECT_EQ(media.local_port(), port);
        EXPECT_TRUE(media.local_address().adr.empty());
        udp_socket tx;
        ASSERT_TRUE(tx.open(str("tx"), 0, raw(f.loopback)));
        tx.set_destination(ip_port(raw(f.loopback), port));
        ASSERT_TRUE(tx.send(str(std::string(2000, 'r').c_str())));
        EXPECT_FALSE(tx.send(str("")));
        ASSERT_TRUE(wait_for(media.descriptor(), POLLIN));
        str data;
        ip_port source, local;
        usec_time stamp;
        ASSERT_TRUE(media.receive_with_info(data, source, local, stamp));
        EXPECT_EQ(data.length(), 1500);
        EXPECT_EQ(source, ip_port(raw(f.loopback), tx.local_port()));
        EXPECT_EQ(local, ip_port(raw(f.loopback), port));
        EXPECT_GT(stamp.value(), usec_time::from_seconds(1600000000).value());
        EXPECT_EQ(media.sources().at(source), local);
        // an empty datagram reads as nothing
        int raw_fd = tx.descriptor();
        sockaddr_storage to;
        socklen_t to_len;
        if (f.any[0] == ':') {
            ip_port(raw(f.loopback), port).to_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&to));
            to_len = sizeof(sockaddr_in6);
        } else {
            ip_port(raw(f.loopback), port).to_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&to));
            to_len = sizeof(sockaddr_in);
        }
        ASSERT_EQ(sendto(raw_fd, "", 0, 0, reinterpret_cast<sockaddr*>(&to), to_len), 0);
        ASSERT_TRUE(wait_for(media.descriptor(), POLLIN));
        EXPECT_FALSE(media.receive_with_info(data, source, local, stamp));
    }
}

// Several waiting datagrams in one call, each with its source, arrival
// address and time; an empty one is passed over, and a handler answering false
// ends the batch.
struct batch_seen {
    std::vector<std::string> texts;
    std::vector<ip_port> locals;
    int stop_after = 100;
};

bool batch_handler(void* context, const str& data, const ip_port&, const ip_port& local, usec_time stamp) {
    auto& seen = *static_cast<batch_seen*>(context);
    seen.texts.emplace_back(data.data(), size_t(data.length()));
    seen.locals.push_back(local);
    EXPECT_GT(stamp.value(), usec_time::from_seconds(1600000000).value());
    return int(seen.texts.size()) < seen.stop_after;
}

TEST_F(udp_socket_test, media_receive_of_several_datagrams_at_once) {
    udp_socket media;
    int port = attach_media_socket(media, "127.0.0.1");
    ASSERT_GT(port, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    udp_socket tx;
    ASSERT_TRUE(tx.open(str("tx"), 0, raw("127.0.0.1")));
    ip_port to(raw("127.0.0.1"), port);
    for (const char* t : {"one", "", "two", "three", "four"})
        ASSERT_EQ(sendto(tx.descriptor(), t, strlen(t), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), ssize_t(strlen(t)));
    ASSERT_TRUE(wait_for(media.descriptor(), POLLIN));
    batch_seen seen;
    seen.stop_after = 2;
    EXPECT_EQ(media.receive_some_with_info(8, batch_handler, &seen), 2);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(seen.locals.front(), to);
    // The stop means the socket went: the rest of that read is dropped.
    batch_seen nothing;
    EXPECT_EQ(media.receive_some_with_info(8, batch_handler, &nothing), 0);
    EXPECT_TRUE(nothing.texts.empty());
    udp_socket closed;
    EXPECT_EQ(closed.receive_some_with_info(8, batch_handler, &nothing), 0);
}

TEST_F(udp_socket_test, media_receive_learns_each_sources_arrival_address) {
    // A socket on every interface: each source's latest arrival address is
    // the one kept, however sources and addresses take turns.
    udp_socket media;
    int port = attach_media_socket(media, "0.0.0.0");
    ASSERT_GT(port, 0);
    udp_socket tx[2];
    for (udp_socket& t : tx) ASSERT_TRUE(t.open(str("tx"), 0, raw("127.0.0.1")));
    struct turn {
        int sender;
        const char* to;
    };
    const turn turns[] = {{0, "127.0.0.1"}, {0, "127.0.0.1"}, {0, "127.0.0.2"}, {1, "127.0.0.1"},
                          {0, "127.0.0.2"}, {1, "127.0.0.3"}, {1, "127.0.0.3"}, {0, "127.0.0.1"}};
    std::map<int, std::string> expected;   // sender -> its latest arrival address
    for (const turn& t : turns) {
        tx[t.sender].set_destination(ip_port(raw(t.to), port));
        ASSERT_TRUE(tx[t.sender].send(str("x")));
        ASSERT_TRUE(wait_for(media.descriptor(), POLLIN));
        batch_seen seen;
        ASSERT_EQ(media.receive_some_with_info(8, batch_handler, &seen), 1);
        ip_port arrival(raw(t.to), port);
        EXPECT_EQ(seen.locals.front(), arrival) << t.to;
        expected[t.sender] = t.to;
        ASSERT_EQ(media.sources().size(), expected.size());
        for (const auto& [sender, to] : expected) {
            ip_port source(raw("127.0.0.1"), tx[sender].local_port());
            EXPECT_EQ(media.sources().at(source), ip_port(raw(to.c_str()), port)) << sender;
        }
    }
}

// A socket on every interface answers each remote from the address that
// remote's datagrams were sent to, not from the kernel's pick for the route
// back (127.0.0.1 for every loopback address); a remote it never heard from
// gets the kernel's pick, and so does a socket whose map holds only guesses.
TEST_F(udp_socket_test, media_answers_leave_from_the_address_the_remote_reached) {
    udp_socket media;
    int port = attach_media_socket(media, "0.0.0.0");
    ASSERT_GT(port, 0);
    udp_socket tx[2];
    for (udp_socket& t : tx) ASSERT_TRUE(t.open(str("tx"), 0, raw("127.0.0.1")));
    struct turn {
        int sender;
        const char* to;     // the address the sender reaches the socket at
        const char* reply;  // the source of the answer it gets
    };
    const turn turns[] = {{0, "127.0.0.5", "127.0.0.5"}, {1, "127.0.0.1", "127.0.0.1"}, {0, "127.0.0.7", "127.0.0.7"},
                          {1, "127.0.0.6", "127.0.0.6"}, {0, "127.0.0.7", "127.0.0.7"}};
    for (const turn& t : turns) {
        SCOPED_TRACE(t.to);
        tx[t.sender].set_destination(ip_port(raw(t.to), port));
        ASSERT_TRUE(tx[t.sender].send(str("binding request")));
        str data;
        ip_port from, arrival;
        usec_time stamp;
        ASSERT_TRUE(wait_for(media.descriptor(), POLLIN));
        ASSERT_TRUE(media.receive_with_info(data, from, arrival, stamp));
        ASSERT_NE(media.arrival_address(from), nullptr);
        EXPECT_EQ(*media.arrival_address(from), ip_port(raw(t.to), port));
        ASSERT_TRUE(media.send_to(str("binding response"), from));
        str answer;
        ip_port source;
        ASSERT_TRUE(receive_waiting(tx[t.sender], answer, source));
        EXPECT_EQ(text(answer), "binding response");
        EXPECT_EQ(source, ip_port(raw(t.reply), port));
    }
    // Never heard from: the kernel's pick.
    udp_socket stranger;
    ASSERT_TRUE(stranger.open(str("tx"), 0, raw("127.0.0.1")));
    ip_port stranger_at(raw("127.0.0.1"), stranger.local_port());
    EXPECT_EQ(media.arrival_address(stranger_at), nullptr);
    ASSERT_TRUE(media.send_to(str("x"), stranger_at));
    str answer;
    ip_port source;
    ASSERT_TRUE(receive_waiting(stranger, answer, source));
    EXPECT_EQ(source, ip_port(raw("127.0.0.1"), port));
    // The guesses of local_address_for are no arrival addresses.
    udp_socket sip;
    ASSERT_TRUE(sip.open(str("sip"), 0, raw("0.0.0.0")));
    sip.local_address_for(stranger_at);
    EXPECT_EQ(sip.arrival_address(stranger_at), nullptr);
}

TEST_F(udp_socket_test, allocating_a_port_in_use) {
    udp_socket holder;
    ASSERT_TRUE(holder.open(str("rtp"), 0, raw("127.0.0.1")));
    clear_log();
    EXPECT_EQ(udp_socket::allocate_port(str("rtp"), holder.local_port(), raw("127.0.0.1")), -1);
    EXPECT_EQ(logged(), "UDPv4: Allocate port " + std::to_string(holder.local_port()) + " for rtp|");
}

TEST_F(udp_socket_test, local_address_for_a_remote_is_learned_once) {
    udp_socket any, bound;
    ASSERT_TRUE(any.open(str("sip"), 0, raw("0.0.0.0")));
    ASSERT_TRUE(bound.open(str("sip"), 0, raw("127.0.0.1")));
    ip_port remote(raw("127.0.0.1"), 5062);
    ip_port first = any.local_address_for(remote);
    EXPECT_EQ(first, ip_port(raw("127.0.0.1"), any.local_port()));
    EXPECT_EQ(any.local_address_for(remote), first);
    EXPECT_EQ(any.sources().size(), 1u);
    EXPECT_EQ(bound.local_address_for(remote), bound.local_address());
    EXPECT_TRUE(bound.sources().empty());
}

TEST_F(udp_socket_test, broadcast_socket) {
    udp_socket s;
    ASSERT_TRUE(s.open_broadcast(0));
    EXPECT_EQ(s.local_address().adr, raw("0.0.0.0"));
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(s.descriptor(), SOL_SOCKET, SO_BROADCAST, &v, &len);
    EXPECT_EQ(v, 1);
}

TEST_F(udp_socket_test, type_of_service) {
    struct {
        const char* in;
        int want;
    } cases[] = {
        {"ef", 184}, {"EF", 184}, {"cs5", 160}, {"CS0", 0}, {"af41", 136}, {"AF11", 40}, {"af43", 152},
        {"46", 46},  {" 46 ", 46}, {"255", 224}, {"-5", 0},  {"cs", 0},     {"af1", 0},   {"", 0}, {"best", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tos_from_text(str(c.in)), c.want) << c.in;
    udp_socket s;
    ASSERT_TRUE(s.open(str("t"), 0, raw("127.0.0.1")));
    s.set_tos(str("ef"));
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(s.descriptor(), IPPROTO_IP, IP_TOS, &v, &len);
    EXPECT_EQ(v, 184);
    // An IPv6 socket is marked through its traffic class.
    udp_socket s6;
    ASSERT_TRUE(s6.open(str("t6"), 0, raw("::1")));
    s6.set_tos(str("af41"));
    v = 0;
    len = sizeof v;
    getsockopt(s6.descriptor(), IPPROTO_IPV6, IPV6_TCLASS, &v, &len);
    EXPECT_EQ(v, 136);
    clear_log();
    set_socket_tos(-1, str("ef"));
    EXPECT_EQ(logged(), "UDP: TOS could not be set|");
}

TEST_F(udp_socket_test, multicast_options) {
    udp_socket s;
    ASSERT_TRUE(s.open(str("paging"), 0, raw("0.0.0.0")));
    s.set_multicast_ttl(4);
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(s.descriptor(), IPPROTO_IP, IP_MULTICAST_TTL, &v, &len);
    EXPECT_EQ(v & 0xff, 4);
    clear_log();
    EXPECT_FALSE(s.join_multicast(raw("10.0.0.1"), raw("127.0.0.1")));   // not a group address
    EXPECT_EQ(logged(), "Join multicast group on address 127.0.0.1|Could not join multicast group 10.0.0.1 (" +
                            std::string(strerror(EINVAL)) + ")|");
    // What the machine misses goes with the line; a failure told already is not told again.
    clear_log();
    EXPECT_FALSE(s.join_multicast(raw("10.0.0.1"), str(), udp_socket::failure_line::written, "nothing at all"));
    EXPECT_EQ(logged(), "Could not join multicast group 10.0.0.1 (" + std::string(strerror(EINVAL)) + "): nothing at all|");
    clear_log();
    EXPECT_FALSE(s.join_multicast(raw("10.0.0.1"), str(), udp_socket::failure_line::left_out, "nothing at all"));
    EXPECT_EQ(logged(), "");
}

}  // namespace

TEST_F(udp_socket_test, local_address_for_each_remote) {
    // A socket on every interface answers each remote with its own source,
    // however the remotes take turns, and forgets them when it closes.
    udp_socket s;
    ASSERT_TRUE(s.open(str("t"), 0, raw("0.0.0.0")));
    ip_port first(raw("127.0.0.1"), 5060), second(raw("127.0.0.2"), 5062), third(raw("127.0.0.1"), 5070);
    const ip_port* turns[] = {&first, &second, &first, &third, &third, &second, &first};
    for (const ip_port* remote : turns) {
        ip_port expected(get_ip_adr(remote->adr), s.local_port());
        EXPECT_EQ(s.local_address_for(*remote), expected);
    }
    EXPECT_EQ(s.sources().size(), 3u);
    s.close();
    EXPECT_TRUE(s.sources().empty());
    ASSERT_TRUE(s.open(str("t"), 0, raw("127.0.0.1")));
    EXPECT_EQ(s.local_address_for(first), s.local_address());
    EXPECT_TRUE(s.sources().empty());
}

}  // namespace udp_socket_test
