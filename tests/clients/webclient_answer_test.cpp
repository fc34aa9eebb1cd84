// Requests with a context and an answer handler: an empty host is answered at
// once, and time-outs repeat the request until its attempts are used up.
#include "clients/webclient.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

usec_time fake_now;
usec_time fake_clock() { return fake_now; }

std::vector<std::string> answers;

void answered(const str& context, const str& host, const str& path, int status, const str&, const str&) {
    answers.push_back(std::string(context.data(), size_t(context.length())) + " " +
                      std::string(host.data(), size_t(host.length())) +
                      std::string(path.data(), size_t(path.length())) + " " + std::to_string(status));
}

void serve() {
    for (int i = 0; i < 20; i++) {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::webclient));
        if (set.wait(20) > 0) descriptor_table_serve(set, group_bit(service_group::webclient));
        else break;
    }
}

class webclient_answer_test : public ::testing::Test {
protected:
    int listen_fd = -1;
    int port = 0;
    void SetUp() override {
        answers.clear();
        fake_now = usec_time::from_seconds(1000);
        scheduler_set_test_source(fake_clock);
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ASSERT_EQ(bind(listen_fd, reinterpret_cast<sockaddr*>(&a), n), 0);
        ASSERT_EQ(listen(listen_fd, 8), 0);
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    void TearDown() override {
        webclient_clear();
        scheduler_set_test_source(nullptr);
        close(listen_fd);
    }
    void time_passes(int seconds) {
        fake_now = usec_time::from_seconds(fake_now.value() / 1000000 + uint64_t(seconds));
        control_timer_queue.run_due(scheduler_now());
    }
};

}  // namespace

TEST_F(webclient_answer_test, empty_host_is_answered_at_once_with_500) {
    webclient_request(0, str("ctx"), str("http"), str(), str("/x"), str("POST"), str("{}"), http_headers(),
                      answered, 10);
    EXPECT_EQ(answers, std::vector<std::string>{"ctx /x 500"});
    EXPECT_EQ(webclient_pending_count(), 0);
}

TEST_F(webclient_answer_test, time_outs_repeat_the_request_until_the_attempts_are_used) {
    str host(("127.0.0.1:" + std::to_string(port)).c_str());
    webclient_request(0, str("ctx"), str("http"), host, str("/cdr"), str("POST"), str("{}"), http_headers(),
                      answered, 3);
    for (int attempt = 1; attempt <= 3; attempt++) {
        serve();
        EXPECT_TRUE(answers.empty()) << attempt;
        EXPECT_EQ(webclient_pending_count(), 1) << attempt;
        time_passes(16);
    }
    EXPECT_EQ(answers, std::vector<std::string>{"ctx 127.0.0.1:" + std::to_string(port) + "/cdr 408"});
    EXPECT_EQ(webclient_pending_count(), 0);
}
