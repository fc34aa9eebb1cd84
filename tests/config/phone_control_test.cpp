#include "account_fixture.h"
#include "config/columns/macs.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace phone_control_test {

using account_test::s;

namespace {

// Tenant 1: extension 1 alice, queue 2 sales, extension 3 bob. Alice has a
// registered desk phone (registration 1, macs row 1) and an unregistered
// second phone (macs row 2); the queue is listed on phone 3.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>1</id><type>acds</type>"},
    {"users/3.xml", "<alias>3</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>sales</name><type>acc</type><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>3</user>"},
    {"extensions/1.xml", ""},
    {"extensions/2.xml", ""},
    {"acds/1.xml", ""},
    {"macs/1.xml", "<adr>000413AABBCC</adr><domain>1</domain><user>1</user>"},
    {"macs/2.xml", "<adr>000413DDEEFF</adr><domain>1</domain><user>1</user>"},
    {"macs/3.xml", "<adr>000413112233</adr><domain>1</domain><user>2</user>"},
    {"registrations/1.xml",
     "<domain>1</domain><event></event><fuser>1</fuser><tuser>1</tuser><un>000413AABBCC</un>"
     "<user_agent>Desk 1</user_agent>"},
    {"registrations/2.xml", "<domain>1</domain><event>dialog</event><fuser>1</fuser><tuser>1</tuser>"},
    {"registrations/3.xml", "<domain>1</domain><event></event><fuser>3</fuser><tuser>3</tuser>"},
};

// Global because the hooks are plain functions without a test object to write to; the set-up
// empties it, and tests clear it again between steps.
std::vector<std::string> sent;
// Puts both inputs into the returned text, so an expected message shows which action was asked for
// and which user agent was passed.
str check_sync(const str& agent, bool reboot) { return str(reboot ? "reboot:" : "resync:") + agent; }
// Event, type and body are joined without a separator, so an exact match such as "1 1 reboot:Desk
// 1" also proves that type and body were empty.
void send_notify(int tenant, int registration, const str& event, const str& type, const str& body) {
    sent.push_back(std::to_string(tenant) + " " + std::to_string(registration) + " " + s(event) + s(type) + s(body));
}

class phone_control_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        sent.clear();
        check_sync_event.provide(check_sync);
        subscription_send_notify.provide(send_notify);
    }
    // The hooks are emptied before the base tear-down, so that later tests in the same program
    // don't reach these functions.
    void TearDown() override {
        check_sync_event.provide(nullptr);
        subscription_send_notify.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
    // The check_sync column of a macs row: "false" marks a phone that couldn't be told directly,
    // empty means no mark.
    static std::string mark(int phone) { return s(macs::rows.get(phone, macs::check_sync)); }
};

// Alice has two registrations, but the second carries the event "dialog", so it is a subscription
// and gets no message. Her phone in macs row 1 is registered under its address and stays unmarked;
// the one in row 2 has no registration, so the mark is left for it.
TEST_F(phone_control_test, reboot_and_resync) {
    account_reboot_phones(1);
    EXPECT_EQ(sent, (std::vector<std::string>{"1 1 reboot:Desk 1"}));
    EXPECT_TRUE(logged("Reboot accounts initiated from the web interface on user id alice"));
    sent.clear();
    account_resync_phones(1);
    EXPECT_EQ(sent, (std::vector<std::string>{"1 1 resync:Desk 1"}));
    EXPECT_EQ(mark(1), "");
    EXPECT_EQ(mark(2), "false");
    EXPECT_TRUE(logged("Resync accounts initiated from the web interface on user id alice"));

    // A queue has no phones to tell, but its listed phones are marked.
    sent.clear();
    // The reboot and resync above have logged lines, which would spoil the check that a queue logs
    // nothing.
    log_clear();
    account_reboot_phones(2);
    account_resync_phones(2);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(log_texts().empty());
    EXPECT_EQ(mark(3), "false");
}

// The tenant's call reaches alice's and bob's phones and skips the dialog subscription. Bob's
// registration has no user agent, hence the bare "resync:".
TEST_F(phone_control_test, tenant_and_system_resync) {
    domain_resync_phones(1);
    EXPECT_EQ(sent, (std::vector<std::string>{"1 1 resync:Desk 1", "1 3 resync:"}));
    sent.clear();
    resync_all_extension_phones();
    EXPECT_EQ(sent.size(), 2u);
}

// Account 0 is ignored without a log line. Disabling alice removes both of her registrations, the
// dialog subscription included, and leaves bob's alone.
TEST_F(phone_control_test, disable_and_enable) {
    log_clear();
    account_disable(0);
    account_enable(0);
    EXPECT_TRUE(log_texts().empty());

    account_disable(1);
    EXPECT_EQ(s(users::rows.get(1, users::disabled)), "true");
    EXPECT_FALSE(registrations::rows.exists(1));
    EXPECT_FALSE(registrations::rows.exists(2));
    EXPECT_TRUE(registrations::rows.exists(3));
    EXPECT_TRUE(logged("Disable user initiated from the web interface on user id 1"));
    // Enabling writes "false" instead of clearing the column, and doesn't bring the removed
    // registrations back: the phone has to register again.
    account_enable(1);
    EXPECT_EQ(s(users::rows.get(1, users::disabled)), "false");
    EXPECT_FALSE(registrations::rows.exists(1));
    EXPECT_NE(row_text("users/1.xml").find("<disabled>false</disabled>"), std::string::npos);
}

}  // namespace

}  // namespace phone_control_test
