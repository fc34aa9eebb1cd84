#include "clients/webclient.h"
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

usec_time fake_now;
usec_time fake_clock() { return fake_now; }

std::map<std::string, int> answers;   // key -> status code

void record(const str& key, int code, const str&, const str&) {
    answers[std::string(key.data(), size_t(key.length()))] = code;
}

// A loopback listener that takes connections and never answers.
int silent_listener(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd, 8) != 0) return -1;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// Serves the web client's sockets until none is connecting any more.
void pass_until_connected() {
    for (int i = 0; i < 100; i++) {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::webclient));
        if (set.wait(100) > 0) descriptor_table_serve(set, group_bit(service_group::webclient));
        else break;
    }
}

class webclient_test : public ::testing::Test {
protected:
    int listen_fd = -1;
    int port = 0;
    void SetUp() override {
        answers.clear();
        fake_now = usec_time::from_seconds(1000);
        scheduler_set_test_source(fake_clock);
        listen_fd = silent_listener(port);
        ASSERT_GE(listen_fd, 0);
    }
    void TearDown() override {
        webclient_clear();
        webclient_set_timeouts(10000, 30000);
        scheduler_set_test_source(nullptr);
        if (listen_fd >= 0) close(listen_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/list.xml"; }
};

}  // namespace

TEST_F(webclient_test, a_request_keeps_its_own_timeouts) {
    webclient_set_timeouts(3600000, 3600000);
    std::string u = url();
    str address(u.c_str());
    ASSERT_TRUE(webclient_get_with_timeouts(0, str("own"), address, record, 2000, 2000));
    ASSERT_TRUE(webclient_get_url(0, str("client's"), address, record));
    pass_until_connected();
    fake_now = usec_time::from_seconds(1003);
    control_timer_queue.run_due(scheduler_now());
    ASSERT_EQ(answers.count("own"), 1u);
    EXPECT_EQ(answers["own"], 408);
    EXPECT_EQ(answers.count("client's"), 0u);
    EXPECT_EQ(webclient_pending_count(), 1);
}

TEST_F(webclient_test, https_starts_tls_and_holds_the_request_until_the_handshake) {
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x?secret=1";
    ASSERT_TRUE(webclient_get_with_timeouts(0, str("k"), str(url.c_str()), record, 1000, 1000));
    EXPECT_EQ(webclient_pending_count(), 1);
    pass_until_connected();
    int fd = accept(listen_fd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    pass_until_connected();
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(n, 5);
    std::string wire(buffer, size_t(n));
    // A Client Hello, and nothing of the request in clear.
    EXPECT_EQ(wire[0], '\x16');
    EXPECT_EQ(wire[5], '\x01');
    EXPECT_EQ(wire.find("GET "), std::string::npos);
    EXPECT_EQ(wire.find("secret"), std::string::npos);
    // The server never answers: the read time-out ends the request.
    fake_now = usec_time(fake_now.value() + 2 * 1000000LL);
    control_timer_queue.run_due(scheduler_now());
    EXPECT_EQ(answers["k"], 408);
    close(fd);
}

namespace {

// The HTTP client's own check of the certificate name the session reports,
// with the rows of the session's check: both hold to one rule.
TEST(webclient_names, certificate_name_against_the_host) {
    struct row {
        const char* name;
        const char* host;
        bool accepted;
    } rows[] = {
        {"carrier.test", "carrier.test", true},
        {"carrier.test", "CARRIER.Test", true},
        {"*.carrier.test", "a.carrier.test", true},
        {"*.carrier.test", "carrier.test", false},
        {"*.carrier.test", "a.b.carrier.test", false},
        {"*.carrier.test", "xcarrier.test", false},
        {"carrier.test", "", false},
        {"", "carrier.test", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(webclient_certificate_name_accepted(str(r.name), str(r.host)), r.accepted) << r.name << " " << r.host;
}

}  // namespace
