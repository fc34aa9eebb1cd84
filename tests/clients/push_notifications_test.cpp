// The push relay documents: voicemail, missed-call and chat notices escaped
// once inside the document and once more as the "message" string, posted to
// the first address of push_url; the call wake-up; what the relay's answers
// lead to (the next address, the token's deletion, nothing).
#include "clients/push_notifications.h"
#include "clients/webclient.h"
#include "config/columns/fcmregs.h"
#include "storage/table.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "util/json.h"
#include "util/timezone.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace push_notifications_test {

namespace {

using test_log::text;

class push_notifications_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        webclient_reset_all();
        ctrl_write_setting(setting_push_url, str("http://127.0.0.1:9/relay https://127.0.0.2/second"));
    }
    void TearDown() override {
        webclient_reset_all();
        dict_translate.provide(nullptr);
        ctrl_write_setting(setting_push_url, str(""));
        loaded_dir_test::TearDown();
    }
    // The one queued request's "message" document, decoded.
    json_value posted() {
        std::vector<web_request> queued = webclient_pending_requests();
        EXPECT_EQ(queued.size(), 1u);
        if (queued.empty()) return json_value();
        const web_request& r = queued[0];
        EXPECT_EQ(text(r.host), "127.0.0.1:9");
        EXPECT_EQ(text(r.path), "/relay");
        EXPECT_EQ(text(r.method), "POST");
        std::string headers;
        for (const http_header& h : r.headers.items) headers += text(h.name) + ": " + text(h.value) + "\n";
        EXPECT_NE(headers.find("Content-Type: application/json"), std::string::npos) << headers;
        json_value body = json_value::from_text(r.body);
        EXPECT_EQ(body.get_string(str("code")), installation_code());
        EXPECT_FALSE(installation_code().empty());
        raw_message = text(body.get_string(str("message")));
        return json_value::from_text(body.get_string(str("message")));
    }
    std::string raw_message;
};

TEST_F(push_notifications_test, voicemail_document_is_escaped_twice) {
    std::string title = "Ann \"Q\" M\xC3\xBCller";
    push_voicemail_notification(str("tok1"), str("New message"), str(title.c_str()));
    json_value doc = posted();
    EXPECT_EQ(text(doc.get_object(str("notification")).get_string(str("title"))), title);
    EXPECT_EQ(text(doc.get_object(str("notification")).get_string(str("tag"))), "quilm");
    const json_value& message = doc.get_object(str("data")).get_object(str("message"));
    EXPECT_EQ(text(message.get_string(str("action"))), "voicemail");
    EXPECT_EQ(text(message.get_string(str("vmfrom"))), title);
    EXPECT_EQ(text(doc.get_string(str("to"))), "tok1");
    EXPECT_NE(raw_message.find("\\\"Q\\\""), std::string::npos) << raw_message;
}

TEST_F(push_notifications_test, missed_call_and_chat_documents) {
    dict_translate.provide([](const str& section, const str& item, const str&) {
        if (section == "email_missed" && item == "sms") return str("Missed call from {caller}");
        if (section == "pbxaui" && item == "missedcall") return str("Missed {kind/call}");
        return str();
    });
    std::map<str, str> v{{str("lang"), str("en")}, {str("caller"), str("+12125550100")}};
    push_missed_call_notification(1, 2, str("tok2"), v);
    json_value doc = posted();
    EXPECT_EQ(text(doc.get_object(str("notification")).get_string(str("text"))), "Missed call from +12125550100");
    EXPECT_EQ(text(doc.get_object(str("notification")).get_string(str("title"))), "Missed call");
    EXPECT_EQ(text(doc.get_object(str("data")).get_object(str("message")).get_string(str("from"))), "+12125550100");
    webclient_reset_all();
    push_chat_document(str("tok3"), str("hi"), str("2125550100"), str("2125550100"));
    json_value chat = posted();
    EXPECT_EQ(text(chat.get_object(str("notification")).get_string(str("body"))), "hi");
    EXPECT_EQ(text(chat.get_object(str("data")).get_object(str("message")).get_string(str("chatdest"))), "2125550100");
}

TEST_F(push_notifications_test, nothing_without_token_or_relay) {
    push_voicemail_notification(str(""), str("x"), str("y"));
    push_chat_document(str(""), str("x"), str("y"), str("z"));
    push_app_wakeup(1, 0, str(""), str("{}"), str("c"), str("1"), str("n"));
    EXPECT_EQ(webclient_pending_count(), 0);
    ctrl_write_setting(setting_push_url, str(""));
    push_voicemail_notification(str("tok"), str("x"), str("y"));
    EXPECT_EQ(webclient_pending_count(), 0);
    EXPECT_TRUE(test_log::logged("Failed to locate push server for attempt 1"));
    EXPECT_EQ(text(push_relay_url(1)), "");
}

TEST_F(push_notifications_test, relay_addresses_by_attempt) {
    ctrl_write_setting(setting_push_url, str("http://a/1  http://c/3"));
    EXPECT_EQ(text(push_relay_url(1)), "http://a/1");
    EXPECT_EQ(text(push_relay_url(2)), "");
    EXPECT_EQ(text(push_relay_url(3)), "http://c/3");
    EXPECT_EQ(text(push_relay_url(4)), "");
}

TEST_F(push_notifications_test, wakeup_body) {
    push_app_wakeup(1, 0, str("tok9"), str("{\"id\":\"7\"}"), str("cid@x"), str("100"), str("Ann"));
    std::vector<web_request> queued = webclient_pending_requests();
    ASSERT_EQ(queued.size(), 1u);
    std::string body = text(queued[0].body);
    EXPECT_LT(body.find("\"message\""), body.find("\"callid\""));
    EXPECT_LT(body.find("\"callid\""), body.find("\"number\""));
    EXPECT_LT(body.find("\"number\""), body.find("\"name\""));
    json_value outer = json_value::from_text(queued[0].body);
    EXPECT_EQ(text(outer.get_string(str("callid"))), "cid@x");
    EXPECT_EQ(text(outer.get_string(str("number"))), "100");
    EXPECT_EQ(text(outer.get_string(str("name"))), "Ann");
    json_value data = json_value::from_text(outer.get_string(str("message")));
    EXPECT_EQ(text(data.get_string(str("to"))), "tok9");
    EXPECT_EQ(text(data.get_string(str("priority"))), "high");
    EXPECT_EQ(text(data.get_object(str("data")).get_string(str("forceStart"))), "1");
    json_value inner = json_value::from_text(data.get_object(str("data")).get_string(str("message")));
    EXPECT_EQ(text(inner.get_string(str("id"))), "7");
    EXPECT_EQ(text(queued[0].arg), "0/1:" + body);
    EXPECT_EQ(queued[0].attempts, 10);
}

// What the relay's answer leads to: the next address, the token row's
// deletion (only while it still holds the rejected token), or nothing.
TEST_F(push_notifications_test, relay_answers) {
    struct answer_case {
        const char* name;
        int code;
        const char* body;
        bool rewritten;         // the app logged in again meanwhile with a new token
        const char* next_host;  // the second attempt's host; empty: none
        bool row_deleted;
    } cases[] = {
        {"ok", 200, "{}", false, "", false},
        {"redirect", 302, "{}", false, "", false},
        {"error without reason", 500, "{}", false, "127.0.0.2:443", false},
        {"error, empty reason", 404, "{\"reason\":\"\"}", false, "127.0.0.2:443", false},
        {"rejected", 404, "{\"reason\":\"NotRegistered\"}", false, "", true},
        {"rejected, row rewritten", 404, "{\"reason\":\"NotRegistered\"}", true, "", false},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        webclient_reset_all();
        fcmregs::rows.delete_all_rows();
        int row = fcmregs::rows.new_row(false);
        fcmregs::rows.set(row, fcmregs::token, str("tokA"), false, false);
        fcmregs::rows.set(row, fcmregs::user, str("5"), false, false);
        push_voicemail_notification(str("tokA"), str("t"), str("x"));
        std::vector<web_request> first = webclient_pending_requests();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(text(first[0].arg).rfind(std::to_string(row) + "/1:", 0), 0u);
        if (c.rewritten) fcmregs::rows.set(row, fcmregs::token, str("tokB"), false, false);
        webclient_reset_all();
        push_relay_response(first[0].arg, first[0].host, first[0].path, c.code, str(c.body), http_headers());
        std::vector<web_request> next = webclient_pending_requests();
        if (*c.next_host) {
            ASSERT_EQ(next.size(), 1u);
            EXPECT_EQ(text(next[0].host), c.next_host);
            EXPECT_EQ(text(next[0].arg).rfind(std::to_string(row) + "/2:", 0), 0u);
            EXPECT_EQ(text(next[0].body), text(first[0].body));
        } else {
            EXPECT_TRUE(next.empty());
        }
        EXPECT_EQ(fcmregs::rows.exists(row), !c.row_deleted);
    }
}

TEST_F(push_notifications_test, two_failures_run_out_of_addresses) {
    push_voicemail_notification(str("tokA"), str("t"), str("x"));
    for (int attempt = 1; attempt <= 2; attempt++) {
        std::vector<web_request> q = webclient_pending_requests();
        ASSERT_EQ(q.size(), 1u);
        webclient_reset_all();
        push_relay_response(q[0].arg, q[0].host, q[0].path, 500, str(""), http_headers());
    }
    EXPECT_EQ(webclient_pending_count(), 0);
    EXPECT_TRUE(test_log::logged("Failed to locate push server for attempt 3"));
}

TEST_F(push_notifications_test, malformed_context_is_dropped) {
    for (const char* arg : {"no colon", "5:body", "x/y"}) {
        push_relay_response(str(arg), str("h"), str("/"), 500, str(""), http_headers());
        EXPECT_EQ(webclient_pending_count(), 0) << arg;
    }
}

}  // namespace

}  // namespace push_notifications_test
