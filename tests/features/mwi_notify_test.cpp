// Message-waiting and feature-event notices: the message summary and the
// ECMA-323 bodies, who receives them (subscriptions, the phones that take
// unsolicited summaries, one new subscription), and the POST to a subscriber
// whose contact is a web address.
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/columns/domains.h"
#include "config/columns/registrations.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "features/subscription_notify.h"
#include "features/voicemail/mwi_notify.h"
#include "storage/table.h"
#include "tests/sip/registrar_fixture.h"
#include <gtest/gtest.h>
#include <string>

namespace mwi_notify_test {

namespace {

using namespace registrar_fixture;

std::string body_of(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

class mwi_notify_test : public registrar_rows_test {
protected:
    void SetUp() override {
        registrar_rows_test::SetUp();
        subscription_notify_start();
        mwi_notify_start();
        webclient_reset_all();
    }
    void TearDown() override {
        webclient_reset_all();
        registrar_rows_test::TearDown();
    }
    // 100 subscribes to its own mailbox; the row of the subscription.
    int subscribe(const char* event, const char* call_id) {
        sip_request r;
        r.method = "SUBSCRIBE";
        r.event = event;
        r.call_id = call_id;
        ask_with_password(r, "s3cret");
        bool accepted = false;
        for (const std::string& m : sent) accepted = accepted || status_line(m).rfind("SIP/2.0 200", 0) == 0;
        EXPECT_TRUE(accepted);
        return registrations::rows.find(registrations::callid, str(call_id));
    }
    std::vector<std::string> notifies() {
        std::vector<std::string> out;
        for (const std::string& m : sent)
            if (m.rfind("NOTIFY ", 0) == 0) out.push_back(m);
        return out;
    }
};

TEST_F(mwi_notify_test, summary_bodies) {
    struct row {
        const char* indicator;
        const char* mailbox_call;
        const char* expected;
    } rows[] = {
        {"0/3 (0/0)", "", "Messages-Waiting: no\r\nMessage-Account: sip:100@pbx.test\r\nVoice-Message: 0/3 (0/0)\r\n"},
        {"", "", "Messages-Waiting: no\r\nMessage-Account: sip:100@pbx.test\r\n"},
        {"2/1 (1/0)", "", "Messages-Waiting: yes\r\nMessage-Account: sip:100@pbx.test\r\nVoice-Message: 2/1 (1/0)\r\n"},
        {"1/0 (0/0)", "false", "Messages-Waiting: yes\r\nMessage-Account: sip:8100@pbx.test\r\nVoice-Message: 1/0 (0/0)\r\n"},
        {"1/0 (0/0)", "true", "Messages-Waiting: yes\r\nMessage-Account: sip:100@pbx.test\r\nVoice-Message: 1/0 (0/0)\r\n"},
    };
    domains::rows.set(tenant, domains::mb_prefix, str("8"), false, false);
    for (const row& r : rows) {
        SCOPED_TRACE(r.indicator);
        domains::rows.set(tenant, domains::mailbox_call, str(r.mailbox_call), false, false);
        account_set_setting(alice, str("vm_indicator"), str(r.indicator));
        EXPECT_EQ(mwi_summary_body(alice), str(r.expected));
    }
}

TEST_F(mwi_notify_test, feature_bodies_one_and_several) {
    account_set_setting(alice, str("cfa"), str("200"));
    account_set_setting(alice, str("cfn"), str("<&>"));
    feature_event_body one = feature_event_bodies(alice, feature_event_forward_all, str("b-x"));
    EXPECT_EQ(one.content_type, str("application/x-as-feature-event+xml"));
    EXPECT_EQ(one.body, str("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                            "<ForwardingEvent xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\r\n"
                            "<device>100</device>\r\n<forwardingType>forwardImmediate</forwardingType>\r\n"
                            "<forwardStatus>true</forwardStatus>\r\n<forwardTo>200</forwardTo>\r\n"
                            "</ForwardingEvent>\r\n"));
    EXPECT_TRUE(feature_event_bodies(alice, 0, str("b-x")).body.empty());

    feature_event_body all = feature_event_bodies(alice, feature_event_all, str("b-abc"));
    EXPECT_EQ(all.content_type, str("multipart/mixed;boundary=\"b-abc\""));
    std::string b = sip_test::s(all.body);
    EXPECT_EQ(b.rfind("--b-abc\r\nContent-Type: application/x-as-feature-event+xml\r\nContent-Length: ", 0), 0u);
    size_t dnd = b.find("<DoNotDisturbEvent"), imm = b.find("forwardImmediate"), busy = b.find("forwardBusy"),
           noans = b.find("forwardNoAns");
    ASSERT_NE(dnd, std::string::npos);
    EXPECT_LT(dnd, imm);
    EXPECT_LT(imm, busy);
    EXPECT_LT(busy, noans);
    EXPECT_NE(b.find("<doNotDisturbOn>false</doNotDisturbOn>"), std::string::npos);
    EXPECT_NE(b.find("<forwardBusy"), 0u);
    EXPECT_NE(b.find("<forwardTo>&lt;&amp;&gt;</forwardTo>"), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 11), "--b-abc--\r\n");
    // Each part's length is what its header says.
    size_t at = b.find("Content-Length: ");
    int length = std::stoi(b.substr(at + 16));
    size_t start = b.find("\r\n\r\n", at) + 4;
    EXPECT_EQ(b.substr(start + length, 9), "\r\n--b-abc");
}

TEST_F(mwi_notify_test, ring_count_from_account_else_tenant) {
    struct row {
        const char* account;
        const char* tenant_value;
        const char* rings;
    } rows[] = {{"20", "", "4"}, {"0", "30", "0"}, {"", "20", "4"}, {"", "", "0"}, {"13", "", "3"}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.account) + "/" + r.tenant_value);
        account_set_setting(alice, str("cfn_timeout"), str(r.account));
        domains::rows.set(tenant, domains::cfn_timeout, str(r.tenant_value), false, false);
        std::string b = sip_test::s(feature_event_bodies(alice, feature_event_forward_no_answer, str("b")).body);
        EXPECT_NE(b.find(std::string("<ringCount>") + r.rings + "</ringCount>"), std::string::npos) << b;
    }
}

TEST_F(mwi_notify_test, a_new_subscription_gets_the_state_and_changes_follow) {
    account_set_setting(alice, str("vm_indicator"), str("0/0 (0/0)"));
    int row = subscribe("message-summary", "mwi-1");
    ASSERT_GT(row, 0);
    std::vector<std::string> n = notifies();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(header(n[0], "Event"), "message-summary");
    EXPECT_EQ(header(n[0], "Content-Type"), "application/simple-message-summary");
    EXPECT_EQ(body_of(n[0]).rfind("Messages-Waiting: no\r\n", 0), 0u);

    sent.clear();
    account_set_setting(alice, str("vm_indicator"), str("1/0 (0/0)"));
    n = notifies();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(body_of(n[0]), "Messages-Waiting: yes\r\nMessage-Account: sip:100@pbx.test\r\nVoice-Message: 1/0 (0/0)\r\n");
    // The same value again is no change.
    sent.clear();
    account_set_setting(alice, str("vm_indicator"), str("1/0 (0/0)"));
    EXPECT_TRUE(notifies().empty());
}

TEST_F(mwi_notify_test, unsolicited_summaries_to_registered_phones) {
    sip_request reg;
    reg.user_agent = "deskphone 1.0";
    ASSERT_EQ(status_line(ask_with_password(reg, "s3cret")), "SIP/2.0 200 Ok");
    // The default: a phone without a matching pattern gets nothing.
    sent.clear();
    mwi_notify(alice, 0);
    EXPECT_TRUE(notifies().empty());
    // A matching user agent gets it.
    mwi_unsolicited_user_agent.provide([](int, const str& ua) { return ua.starts_with("deskphone"); });
    mwi_notify(alice, 0);
    EXPECT_EQ(notifies().size(), 1u);
    mwi_unsolicited_user_agent.provide(nullptr);
    // mwi_notify "true": without subscriptions every phone that would ring.
    settings_store_value(setting_mwi_notify, str("true"));
    sent.clear();
    mwi_notify(alice, 0);
    EXPECT_EQ(notifies().size(), 1u);
    // With a subscription only the subscription.
    int row = subscribe("message-summary", "mwi-2");
    ASSERT_GT(row, 0);
    sent.clear();
    mwi_notify(alice, 0);
    std::vector<std::string> n = notifies();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(header(n[0], "Call-ID"), "mwi-2");
    settings_store_value(setting_mwi_notify, str("false"));
}

TEST_F(mwi_notify_test, feature_event_subscription_gets_four_parts) {
    int row = subscribe("as-feature-event", "fe-1");
    ASSERT_GT(row, 0);
    std::vector<std::string> n = notifies();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(header(n[0], "Content-Type").rfind("multipart/mixed;boundary=\"b-", 0), 0u);
    std::string b = body_of(n[0]);
    EXPECT_NE(b.find("DoNotDisturbEvent"), std::string::npos);
    EXPECT_NE(b.find("forwardNoAns"), std::string::npos);
    // A forwarding change tells the subscription that kind alone.
    sent.clear();
    account_set_setting(alice, str("cfb"), str("300"));
    n = notifies();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(header(n[0], "Content-Type"), "application/x-as-feature-event+xml");
    EXPECT_NE(body_of(n[0]).find("<forwardTo>300</forwardTo>"), std::string::npos);
}

TEST_F(mwi_notify_test, a_web_contact_gets_a_post) {
    int row = subscribe("message-summary", "mwi-3");
    ASSERT_GT(row, 0);
    registrations::rows.set(row, registrations::contact, str("http://127.0.0.1:8099/mwi"), false, false);
    webclient_reset_all();
    sent.clear();
    mwi_notify(alice, row);
    EXPECT_TRUE(notifies().empty());
    std::vector<web_request> pending = webclient_pending_requests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].method, str("POST"));
    EXPECT_EQ(pending[0].path, str("/mwi"));
    EXPECT_EQ(pending[0].headers.value_of(str("Content-Type")), str("application/simple-message-summary"));
    EXPECT_EQ(pending[0].body.substr(0, 21), str("Messages-Waiting: no\r\n").substr(0, 21));
}

}  // namespace

}  // namespace mwi_notify_test
