// The account side's notices to one registration: a NOTIFY in the
// registration's dialog with the event, type and body kept in its row; rows
// with web contacts, rows without a live registration and notices without an
// event are sent nothing.
#include "config/columns/registrations.h"
#include "config/phone_control.h"
#include "core/str.h"
#include "features/subscription_notify.h"
#include "storage/table.h"
#include "tests/sip/registrar_fixture.h"
#include <gtest/gtest.h>
#include <string>

namespace subscription_notify_test {

namespace {

using namespace registrar_fixture;

class subscription_notify_test : public registrar_rows_test {
protected:
    int registered_row() {
        EXPECT_EQ(status_line(ask_with_password(sip_request{}, "s3cret")), "SIP/2.0 200 Ok");
        return registrations::rows.find(registrations::callid, str("reg-1"));
    }
};

TEST_F(subscription_notify_test, a_notify_in_the_registration_dialog_keeps_type_and_body) {
    subscription_notify_start();
    int row = registered_row();
    ASSERT_GT(row, 0);
    sent.clear();
    subscription_send_notify(tenant, row, str("message-summary"), str("application/simple-message-summary"),
                             str("Messages-Waiting: yes\r\n"));
    ASSERT_EQ(sent.size(), 1u);
    const std::string& n = sent[0];
    EXPECT_EQ(status_line(n), "NOTIFY sip:100@127.0.0.1:5070;transport=tcp SIP/2.0");
    EXPECT_EQ(header(n, "Event"), "message-summary");
    EXPECT_EQ(header(n, "Content-Type"), "application/simple-message-summary");
    EXPECT_EQ(n.substr(n.find("\r\n\r\n") + 4), "Messages-Waiting: yes\r\n");
    EXPECT_EQ(registrations::rows.get(row, registrations::ct), str("application/simple-message-summary"));
    EXPECT_EQ(registrations::rows.get(row, registrations::body), str("Messages-Waiting: yes\r\n"));
    subscription_send_notify.provide(nullptr);
}

TEST_F(subscription_notify_test, rows_that_take_no_notify) {
    int row = registered_row();
    ASSERT_GT(row, 0);
    str contact = registrations::rows.get(row, registrations::contact);
    const char* contacts[] = {"http://phone.test/notify", "HTTPS://phone.test/notify", "soap:phone.test", "soaps:x"};
    for (const char* c : contacts) {
        SCOPED_TRACE(c);
        registrations::rows.set(row, registrations::contact, str(c), false, false);
        sent.clear();
        subscription_notify(tenant, row, str("check-sync"), str(), str());
        EXPECT_TRUE(sent.empty());
    }
    registrations::rows.set(row, registrations::contact, contact, false, false);
    // No event, no row, and a row whose Call-ID no live registration holds.
    sent.clear();
    subscription_notify(tenant, row, str(), str(), str());
    subscription_notify(tenant, row + 100, str("check-sync"), str(), str());
    registrations::rows.set(row, registrations::callid, str("gone-1"), false, false);
    subscription_notify(tenant, row, str("check-sync"), str(), str());
    EXPECT_TRUE(sent.empty());
}

}  // namespace

}  // namespace subscription_notify_test
