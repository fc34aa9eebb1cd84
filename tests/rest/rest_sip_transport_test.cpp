// SIP messages posted over REST and the final responses as the HTTP replies.
#include "rest/rest_sip_transport.h"
#include "sip/printer.h"
#include "sip/transmit.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include "net/tcp_connection.h"
#include <gtest/gtest.h>
#include <string>

namespace rest_sip_transport_test {

namespace {

class rest_sip_transport_test : public rest_test {
protected:
    int a = 0, u100 = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        u100 = account(a, "100");
        rest_sip_reply.provide(rest_sip_reply_run);
        tcp_connection_closed.subscribe(rest_sip_connection_closed);
        sign_in(session_level_user, u100, a);
    }
    void TearDown() override {
        rest_sip_connection_closed(id);
        rest_sip_reply.provide(nullptr);
        tcp_connection_closed.unsubscribe(rest_sip_connection_closed);
        rest_test::TearDown();
    }
    static sip_packet_lines response(const char* status) {
        sip_packet_lines lines;
        lines.items.push_back({line_start, str((std::string("SIP/2.0 ") + status + "\r\n").c_str())});
        lines.items.push_back({line_header, str("CSeq: 1 INVITE\r\n")});
        lines.items.push_back({line_content_length, str("Content-Length")});
        lines.items.push_back({line_body, str()});
        return lines;
    }
    // The request goes in, with nothing answered yet.
    void post_waiting(const std::string& target, const std::string& body) {
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: session=" + cookie +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        connection().dispatch(str(request.data(), int(request.size())));
    }
};

}  // namespace

TEST_F(rest_sip_transport_test, one_reply_per_request_for_the_first_final_response) {
    post_waiting("/rest/user/self/sip", "\"NOT A SIP MESSAGE\"");
    EXPECT_EQ(rest_sip_waiting_count(), 1);
    rest_sip_reply_run(a, 0, id, response("100 Trying"));
    rest_sip_reply_run(a, 0, id, response("199 Early"));
    rest_sip_reply_run(a, 0, id, response("200 Ok"));
    rest_response r = read_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "\"SIP/2.0 200 Ok\\r\\nCSeq: 1 INVITE\\r\\nContent-Length: 0\\r\\n\\r\\n\"");
    log_clear();
    rest_sip_reply_run(a, 0, id, response("486 Busy Here"));
    EXPECT_TRUE(test_log::logged_prefix("Dropped a final response for REST connection"));
    post_waiting("/rest/user/self/sip", "\"NOT A SIP MESSAGE\"");
    rest_sip_reply_run(a, 0, id, response("486 Busy Here"));
    EXPECT_NE(read_reply().body.find("SIP/2.0 486 Busy Here"), std::string::npos);
    EXPECT_EQ(rest_sip_waiting_count(), 0);
}

TEST_F(rest_sip_transport_test, async_answers_at_once_and_drops_later_messages) {
    rest_response r = post("/rest/user/self/sip?async=1", "\"NOT A SIP MESSAGE\"");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(rest_sip_async_count(), 1);
    post_waiting("/rest/user/self/sip", "\"NOT A SIP MESSAGE\"");
    rest_sip_reply_run(a, 0, id, response("200 Ok"));
    EXPECT_EQ(read_reply().status, 0);
    rest_sip_connection_closed(id);
    EXPECT_EQ(rest_sip_async_count(), 0);
}

TEST_F(rest_sip_transport_test, refusals) {
    EXPECT_EQ(get("/rest/user/self/sip").status, 404);
    // A body with no SIP text to send is refused, not left waiting forever.
    for (const char* body : {"{\"not\":\"a string\"}", "\"\"", "\"cut"}) {
        rest_response r = post("/rest/user/self/sip", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, "{\"error\":\"malformed_body\",\"field\":\"\"}") << body;
    }
    EXPECT_EQ(rest_sip_waiting_count(), 0);
    sign_out();
    EXPECT_EQ(post("/rest/user/100@a.test/sip", "\"x\"").status, 403);
}

}  // namespace rest_sip_transport_test
