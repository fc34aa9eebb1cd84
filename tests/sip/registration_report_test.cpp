#include "../config/account_fixture.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/endpoints.h"
#include "core/log.h"
#include "net/blocking.h"
#include "sip/registration_report.h"
#include "sip/sip_start.h"
#include <string>
#include <vector>

namespace registration_report_test {

using account_test::s;
using account_test::t;

namespace {

// Tenant 2 "beta.org"; accounts 1 anna (extension, log_register from the
// test), 2 queue (call queue).
const account_test::row_file installation[] = {
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>2</domain><name>beta.org</name>"},
    {"users/1.xml", "<alias>1</alias><domain>2</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>2</domain><id>1</id><type>acds</type>"},
    {"user_alias/1.xml", "<domain>2</domain><name>anna</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>2</domain><name>queue</name><type>acc</type><user>2</user>"},
    {"extensions/1.xml", "<log_register></log_register>"},
    {"acds/1.xml", "<log_register>1</log_register>"},
};

std::vector<std::string>& sent() {
    static std::vector<std::string> list;
    return list;
}
void record_admin(int tenant, int type, const str& subject, const str& body, const str& detail, bool sms, bool email) {
    sent().push_back("admin " + std::to_string(tenant) + " " + std::to_string(type) + " " + s(subject) + " | " +
                     s(body) + " | " + s(detail) + (sms ? " sms" : "") + (email ? " email" : ""));
}
void record_status(int account, bool email, bool forced) {
    sent().push_back("status " + std::to_string(account) + (email ? " email" : "") + (forced ? " forced" : ""));
}

class registration_report_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        sent().clear();
        previous_admin = admin_notification_send.current();
        admin_notification_send.provide(record_admin);
        notify_extension_status.provide(record_status);
        log_set_level(log_register, str("9"));
        log_clear();
    }
    void TearDown() override {
        log_set_level(log_register, str("0"));
        admin_notification_send.provide(previous_admin);
        notify_extension_status.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
    static void log_register_setting(const char* value) {
        extensions::rows.set(1, extensions::log_register, str(value), false, false);
    }
    static std::vector<std::string> register_lines() {
        std::vector<std::string> out;
        for (const log_record& r : log_buffer_global().records)
            if (r.category == log_register)
                out.push_back(std::to_string(r.level) + " " + std::to_string(r.tenant) + " " + s(r.text));
        return out;
    }
    void (*previous_admin)(int, int, const str&, const str&, const str&, bool, bool) = nullptr;
};

}  // namespace

TEST_F(registration_report_test, the_setting_log_register_decides) {
    struct {
        const char* setting;
        std::vector<std::string> lines, sent;
    } cases[] = {
        {"3", {"3 2 lost"}, {}},
        {"", {}, {}},
        {"email_admin", {}, {"admin 2 50 Registration status changed for anna@beta.org | lost |  sms email"}},
        {"email_user", {}, {"status 1 email forced"}},
        {"email_both",
         {},
         {"admin 2 50 Registration status changed for anna@beta.org | lost |  sms email", "status 1 email forced"}},
    };
    for (const auto& c : cases) {
        log_register_setting(c.setting);
        log_clear();
        sent().clear();
        registration_status_changed(1, str("lost"));
        EXPECT_EQ(register_lines(), c.lines) << c.setting;
        EXPECT_EQ(sent(), c.sent) << c.setting;
    }
    // Only extensions report.
    log_clear();
    registration_status_changed(2, str("lost"));
    EXPECT_TRUE(register_lines().empty());
}

// The account code's removal of a binding reaches the report once the SIP area
// has started.
TEST_F(registration_report_test, a_removed_binding_is_reported) {
    void (*previous)(int, const str&) = registration_event_report.current();
    sip_start();
    log_register_setting("2");
    int id = registrations::rows.new_row(false);
    registrations::rows.set(id, registrations::fuser, str("1"), false, false);
    registrations::rows.set(id, registrations::tuser, str("1"), false, false);
    registrations::rows.set(id, registrations::domain, str("2"), false, false);
    registrations::rows.set(id, registrations::adr, str("udp:192.0.2.7:5060"), false, false);
    registrations::rows.set(id, registrations::user_agent, str("Phone/1.0"), true, false);
    log_clear();
    registration_delete(id);
    EXPECT_EQ(register_lines(),
              std::vector<std::string>{
                  "2 2 Delete registration for account anna contact udp:192.0.2.7:5060 for user-agent Phone/1.0"});
    registration_event_report.provide(previous);
    registrations::rows.delete_all_rows();
}

}  // namespace registration_report_test
