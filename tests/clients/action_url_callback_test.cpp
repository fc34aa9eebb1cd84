// Webhooks sent with a callback: what reaches the web client's queue (URL,
// headers, authentication) and that outside variables cannot add a header.
#include "clients/action_url.h"
#include "clients/webclient.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

int callbacks = 0;
// The tests hand this to the client as the completion callback; none of them lets a request
// finish, so a count above zero would mean an answer for something that was never sent.
void counted(const str&, int) { callbacks++; }

class action_url_callback_test : public loaded_dir_test {
protected:
    int listen_fd = -1;
    int port = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        callbacks = 0;
        listen_fd = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, port);
        ASSERT_GE(listen_fd, 0);
        ASSERT_EQ(listen(listen_fd, 4), 0);
    }
    void TearDown() override {
        // The request still queued by a test has to go before the idle clients can be removed and
        // the listening socket closed.
        webclient_reset_all();
        webclients_remove_idle();
        if (listen_fd >= 0) close(listen_fd);
        loaded_dir_test::TearDown();
    }
};

}  // namespace

TEST_F(action_url_callback_test, empty_settings_send_nothing) {
    std::map<str, str> vars;
    EXPECT_FALSE(send_action_url_with_callback(1, str(""), vars, counted, str("c")));
    EXPECT_FALSE(send_action_url_with_callback(1, str("{}"), vars, counted, str("c")));
    EXPECT_EQ(webclient_pending_count(), 0);
    EXPECT_EQ(callbacks, 0);
}

TEST_F(action_url_callback_test, variables_are_encoded_and_never_break_a_header) {
    std::string settings = "{\"url\":\"http://127.0.0.1:" + std::to_string(port) +
                           "/hook?cnam={cnam}\",\"method\":\"post\",\"body\":\"n={cnam}\","
                           "\"headers\":{\"X-Caller\":\"{cnam}\"},\"user\":\"hook\",\"pass\":\"pw\"}";
    std::map<str, str> vars;
    // One value goes three ways: percent-encoded into the query, into a header line, and into the
    // body. Its CR LF followed by a header-like text is what must not come out as a line of its
    // own.
    vars[str("cnam")] = str("A&B 100%\r\nX-Evil: 1");
    ASSERT_TRUE(send_action_url_with_callback(1, str(settings.c_str()), vars, counted, str("ctx")));
    auto pending = webclient_pending_requests();
    ASSERT_EQ(pending.size(), 1u);
    const web_request& r = pending[0];
    EXPECT_EQ(s(r.method), "POST");
    // In the path each special byte is escaped, so CR LF ends up as %0d%0a and the colon as %3a,
    // with hex letters in lower case.
    EXPECT_EQ(s(r.path), "/hook?cnam=A%26B%20100%25%0d%0aX-Evil%3a%201");
    // In a header value the CR LF is dropped instead, which joins the two halves into one
    // harmless-looking line.
    EXPECT_EQ(s(r.headers.value_of(str("X-Caller"))), "A&B 100%X-Evil: 1");
    EXPECT_EQ(s(r.headers.value_of(str("Authorization"))), "Basic aG9vazpwdw==");
    str text, log;
    r.format(text, log);
    // The search covers the text up to the first blank line, so the body, which holds the same
    // variable, cannot affect the result.
    std::string head = s(text).substr(0, s(text).find("\r\n\r\n"));
    EXPECT_EQ(head.find("\r\nX-Evil"), std::string::npos) << head;
    EXPECT_EQ(s(log).find("aG9vazpwdw=="), std::string::npos);
}

TEST_F(action_url_callback_test, a_request_the_full_queue_drops_reports_false) {
    // With room for one request, the first call fills the queue and the second finds it full.
    ctrl_write_setting(setting_max_web_requests, str("1"));
    std::string settings = "{\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/hook\"}";
    std::map<str, str> vars;
    EXPECT_TRUE(send_action_url_with_callback(1, str(settings.c_str()), vars, counted, str("first")));
    // The web client never answers a request it drops, so nothing may wait for it.
    EXPECT_FALSE(send_action_url_with_callback(1, str(settings.c_str()), vars, counted, str("second")));
    EXPECT_EQ(webclient_pending_count(), 1);
    ctrl_write_setting(setting_max_web_requests, str("500"));
}
