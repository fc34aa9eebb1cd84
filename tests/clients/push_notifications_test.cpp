// The push relay documents: voicemail, missed-call and chat notices escaped
// once inside the document and once more as the "message" string, posted to
// the first address of push_url only; nothing for an empty token or without a
// relay address.
#include "clients/push_notifications.h"
#include "clients/webclient.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "util/json.h"
#include "util/timezone.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace {

using test_log::text;

class push_notifications_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        webclient_reset_all();
        push_relay_reset();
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
    EXPECT_EQ(webclient_pending_count(), 0);
    ctrl_write_setting(setting_push_url, str(""));
    push_voicemail_notification(str("tok"), str("x"), str("y"));
    push_voicemail_notification(str("tok"), str("x"), str("y"));
    EXPECT_EQ(webclient_pending_count(), 0);
    int lines = 0;
    for (const std::string& t : test_log::texts()) lines += t == "No push relay configured";
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(text(push_relay_url(1)), "");
}

}  // namespace
