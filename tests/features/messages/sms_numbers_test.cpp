// The sending number of SMS: the tenant's mode, the interactive ANI from the
// user's and tenant's ANIs and the numbers' sender lists, the check of an
// asked-for number, and the automatic SMS of notifications.
#include "features/messages/sms_numbers.h"
#include "clients/sms_hook.h"
#include "config/account_change.h"
#include "config/columns/cells.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsprovider.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sms_numbers_test {

namespace {

using test_log::text;

// The list is a function-local static, so it outlives a single test; SetUp empties it, or the size
// checks would count texts of an earlier test.
std::vector<std::string>& sent() {
    static std::vector<std::string> v;
    return v;
}

// Three extensions differ only in what each test gives them: a number of their own, a place on a
// sender list, or a cell phone row. Settings and the send hook are global and must be undone in
// TearDown.
class sms_numbers_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        sent().clear();
        // Each text becomes one line "from name to text", joined with single blanks. An empty name
        // therefore shows as two blanks in a row. The leading int is dropped here, so these tests
        // do not check which tenant a text was sent for.
        sms_send_hook.provide([](int, const str& from, const str& name, const str& to, const str& t) {
            sent().push_back(text(from) + " " + text(name) + " " + text(to) + " " + text(t));
        });
        ann = add_extension({"201"});
        bob = add_extension({"202"});
        cid = add_extension({"203"});
        // The two system defaults differ in the last digit, so a result tells which one was used:
        // ...0000 is the interactive default, ...0002 the automatic one.
        ctrl_write_setting(setting_sms_default_ani, str("+15559990000"));
        ctrl_write_setting(setting_sms_default_ani2, str("+15559990002"));
        ctrl_write_setting(setting_sms_default_enabled, str(""));
    }
    // The hook and the three settings are put back before the base fixture goes down, so the next
    // test starts with no recorder and blank defaults.
    void TearDown() override {
        sms_send_hook.provide(nullptr);
        for (int s : {setting_sms_default_ani, setting_sms_default_ani2, setting_sms_default_enabled})
            ctrl_write_setting(s, str(""));
        calls_test::TearDown();
    }
    // Adds a number row. A negative t stands for the fixture's tenant, and source is the sender
    // list: "*" or extension names with blanks between them.
    int number(const char* n, const char* source, int t = -1, const char* global = "") {
        int row = smsnumber::rows.new_row(false);
        smsnumber::rows.set(row, smsnumber::number, str(n), false, false);
        smsnumber::rows.set(row, smsnumber::domain, str(t < 0 ? tenant : t), false, false);
        smsnumber::rows.set(row, smsnumber::source, str(source), false, false);
        smsnumber::rows.set(row, smsnumber::global, str(global), false, false);
        return row;
    }
    int ann = 0, bob = 0, cid = 0;
};

// The mode is built up in layers, and each step adds a stronger source without removing the weaker
// one: first the system default, then a provider row of the tenant, then the tenant's own setting.
TEST_F(sms_numbers_test, tenant_mode) {
    EXPECT_EQ(text(domain_sms_mode(tenant)), "");
    ctrl_write_setting(setting_sms_default_enabled, str("true"));
    EXPECT_EQ(text(domain_sms_mode(tenant)), "true");
    // The system default still says "true" here; a provider row that belongs to the tenant is
    // enough to turn the mode into "domain".
    int p = smsprovider::rows.new_row(false);
    smsprovider::rows.set(p, smsprovider::domain, str(tenant), false, false);
    EXPECT_EQ(text(domain_sms_mode(tenant)), "domain");
    // An explicit "false" wins over both the provider row and the system default, which are still
    // in place.
    tenant_set("sms_enabled", "false");
    EXPECT_EQ(text(domain_sms_mode(tenant)), "false");
    EXPECT_EQ(text(sms_interactive_ani(tenant, ann)), "");
    EXPECT_TRUE(test_log::logged("Get SMS ANI for 201: SMS is disabled for the tenant"));
    // An unknown value does not count as enabled. It also gives another log line than "false"
    // does: "is not enabled" instead of "is disabled".
    tenant_set("sms_enabled", "maybe");
    EXPECT_EQ(text(sms_interactive_ani(tenant, ann)), "");
    EXPECT_TRUE(test_log::logged("Get SMS ANI for 201: SMS is not enabled for the tenant"));
}

TEST_F(sms_numbers_test, interactive_ani) {
    tenant_set("sms_enabled", "domain");
    // This number is open to everybody, yet below it goes only to ann, who has it as her own ANI.
    // Neither bob nor cid gets it by default.
    number("+15550001000", "*");
    number("+15550002000", "201 202");
    user_set(ann, "sani", "+15550001000");
    EXPECT_EQ(text(sms_interactive_ani(tenant, ann)), "+15550001000");
    // Bob has no ANI of his own, so the number whose list names him is taken, although the "*"
    // number was added first.
    EXPECT_EQ(text(sms_interactive_ani(tenant, bob)), "+15550002000");
    // A number listing two other users is never chosen for a third.
    EXPECT_EQ(text(sms_interactive_ani(tenant, cid)), "+15559990000");
    EXPECT_TRUE(test_log::logged("User 203 is not on the list for SMS number +15550002000"));
    // A user's ANI that the list refuses falls back.
    user_set(cid, "sani", "+15550002000");
    EXPECT_EQ(text(sms_interactive_ani(tenant, cid)), "+15559990000");
    EXPECT_TRUE(test_log::logged("Interactive SMS ANI +15550002000 is unavailable for 203"));
    // With the system default blank and no ANI for the user, no source is left: the result is
    // empty and the log says why.
    ctrl_write_setting(setting_sms_default_ani, str(""));
    user_set(cid, "sani", "");
    EXPECT_EQ(text(sms_interactive_ani(tenant, cid)), "");
    EXPECT_TRUE(test_log::logged("Get SMS ANI for 203: No default ANI available on the system"));
}

// Checks a number the sender asks for by name. The mode decides which numbers can pass at all,
// then the number's sender list decides for the user.
TEST_F(sms_numbers_test, asked_for_numbers) {
    tenant_set("sms_enabled", "true");
    number("+15550001000", "*");
    EXPECT_TRUE(sms_ani_allowed(tenant, ann, str("+15559990000")));
    // In mode "true" only the system's number passes. The tenant's own number is refused even
    // though its list is "*".
    EXPECT_FALSE(sms_ani_allowed(tenant, ann, str("+15550001000")));
    EXPECT_FALSE(sms_ani_allowed(tenant, ann, str("")));
    tenant_set("sms_enabled", "domain");
    // Only 202 is on this list, so the same number is allowed for bob and refused for ann further
    // down.
    number("+15550002000", "202");
    user_set(ann, "sani", "+15550001000");
    EXPECT_TRUE(sms_ani_allowed(tenant, ann, str("+15550001000")));
    EXPECT_TRUE(sms_ani_allowed(tenant, bob, str("+15550002000")));
    EXPECT_FALSE(sms_ani_allowed(tenant, ann, str("+15550002000")));
    // The system default stays allowed in mode "domain", next to the tenant's own numbers.
    EXPECT_TRUE(sms_ani_allowed(tenant, ann, str("+15559990000")));
    // Switching SMS off refuses even the default that was allowed one step before.
    tenant_set("sms_enabled", "false");
    EXPECT_FALSE(sms_ani_allowed(tenant, ann, str("+15559990000")));
}

// Automatic texts have no sending user, so no sender list is involved: the tenant's sms_ani2 is
// used if it is a known number, else the second system default.
TEST_F(sms_numbers_test, automatic_ani) {
    EXPECT_EQ(text(sms_automatic_ani(tenant)), "+15559990002");
    // The tenant names a number that has no row yet. The answer falls back to the system default
    // and the log names the number that was not found.
    tenant_set("sms_ani2", "+15550007000");
    EXPECT_EQ(text(sms_automatic_ani(tenant)), "+15559990002");
    EXPECT_TRUE(test_log::logged("Could not find the number +15550007000 for sending automatic SMS in the tenant"));
    // The row alone makes the number usable; its sender list is empty, which does not matter for
    // automatic texts.
    number("+15550007000", "");
    EXPECT_EQ(text(sms_automatic_ani(tenant)), "+15550007000");
    tenant_set("sms_ani2", "");
    ctrl_write_setting(setting_sms_default_ani2, str(""));
    EXPECT_EQ(text(sms_automatic_ani(tenant)), "");
    EXPECT_TRUE(test_log::logged("Get SMS ANI: No default ANI available on the system for automatic messages"));
}

// The call changes the part list it is given: SMS parts that were dealt with are taken out, and
// what stays is left for the caller.
TEST_F(sms_numbers_test, notification_parts) {
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::user, str(ann), false, false);
    cells::rows.set(cell, cells::number, str("+12125550100"), false, false);
    // The first SMS part has no text, the last one has. One text goes out and its part is removed;
    // the empty part and Subject stay in their order, so three parts become two.
    email_header_list parts{{str("sms"), str("")}, {str("Subject"), str("x")}, {str("sms"), str("Missed call")}};
    sms_notify_account_cells(ann, parts, str());
    ASSERT_EQ(sent().size(), 1u);
    // The sender is the automatic default, not the interactive one, and the name field carries the
    // extension, 201.
    EXPECT_EQ(sent()[0], "+15559990002 201 +12125550100 Missed call");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(text(parts[0].name), "sms");
    EXPECT_EQ(text(parts[1].name), "Subject");
    // Without cell phones the part still goes.
    email_header_list other{{str("sms"), str("hello")}};
    // Bob has no cell phone row, so nothing is sent, but the part is removed all the same.
    sms_notify_account_cells(bob, other, str());
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(sent().size(), 1u);
    // sms_enabled "false": nothing, the part stays.
    type_set(ann, "sms_enabled", "false");
    email_header_list kept{{str("sms"), str("hello")}};
    sms_notify_account_cells(ann, kept, str());
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(sent().size(), 1u);
}

// Without a sender number a notice says so only where a text was to go to a
// cell phone; a notice without one (a star code's status notice to an
// extension without cell phones) says nothing.
TEST_F(sms_numbers_test, a_missing_sender_is_said_only_where_a_text_was_to_go) {
    // Only the automatic default is blanked. The interactive default is still set and must not
    // step in for it.
    ctrl_write_setting(setting_sms_default_ani2, str(""));
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::user, str(ann), false, false);
    cells::rows.set(cell, cells::number, str("+12125550100"), false, false);
    const std::string line = "Get SMS ANI: No default ANI available on the system for automatic messages";
    // The field account picks the receiver: 0 is ann, who has a cell phone, 1 is bob, who has
    // none. So the first case fails to send for lack of text, the second for lack of a phone, and
    // only the third reaches the search for a sender.
    struct {
        const char* what;
        int account;
        const char* text;   // the notice's SMS part
        bool said;
    } cases[] = {
        {"an empty text", 0, "", false},
        {"no cell phone", 1, "DND on", false},
        // Last: the log folds a line that repeats the one before it.
        {"a text for a cell phone", 0, "DND on", true},
    };
    for (const auto& c : cases) {
        // Each case must see its own log lines only, so the log is emptied before the call.
        log_clear();
        email_header_list parts{{str("sms"), str(c.text)}};
        sms_notify_account_cells(c.account == 0 ? ann : bob, parts, str());
        EXPECT_EQ(test_log::logged(line), c.said) << c.what;
        EXPECT_TRUE(sent().empty()) << c.what;
    }
}

TEST_F(sms_numbers_test, text_to_a_list_of_numbers) {
    // Two blanks between the numbers must not produce an empty receiver: exactly two texts go out.
    // No name is passed, hence the double blank in the expected lines.
    sms_send_to_numbers(tenant, str("+12125550100  +12125550101"), str("Alarm"));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0], "+15559990002  +12125550100 Alarm");
    EXPECT_EQ(sent()[1], "+15559990002  +12125550101 Alarm");
    sms_send_to_numbers(tenant, str(""), str("Alarm"));
    EXPECT_EQ(sent().size(), 2u);
}

}  // namespace

}  // namespace sms_numbers_test
