// The account-list page over REST: the tenant's account list, the two password
// settings, and the selection and bulk actions with what each one reaches.
#include "clients/email_client.h"
#include "clients/email_template.h"
#include "config/account_list.h"
#include "config/columns/apptokens.h"
#include "config/columns/cdre.h"
#include "config/columns/dial_plan.h"
#include "config/columns/emails.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/fcmregs.h"
#include "config/columns/ipeis.h"
#include "config/columns/messages.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/password_policy.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/email_notifications.h"
#include "rest/account_list_page.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace account_list_page_test {

namespace {

using test_log::logged;

// Fixture for the account-list page. The tests sign in, send a request and then read the tables
// directly, because the page answers "{}" both when an action took effect and when nothing was
// changed. The two helpers reach the extension record that belongs to an account.
class account_list_page_test : public rest_test {
protected:
    // Two steps lead to the value: the account's row in users holds in its id cell the row number
    // in extensions, and the column is then found by name. The id is used as an extensions row
    // whatever the account's type, so pass extension accounts only, not a door.
    static std::string ext(int account, const char* column) {
        return s(extensions::rows.get(users::rows.get(account, users::id).to_int(), column_named(extensions::rows, str(column))));
    }
    // Writes straight into the table by the same two steps, so a starting value such as the
    // one-character PIN "1" can be set without going through REST.
    static void set_ext(int account, const char* column, const char* value) {
        extensions::rows.set(users::rows.get(account, users::id).to_int(), column_named(extensions::rows, str(column)), str(value), true, false);
    }
};

// Checks who may read the list, that the type suffix narrows it, and how unsupported methods and
// settings are answered.
TEST_F(account_list_page_test, userlist_and_settings) {
    int a = tenant("a.test");
    account(a, "100");
    account(a, "101");
    // The door is there to be missing later: it has to be in the full list and absent from the one
    // narrowed to extensions.
    account(a, "190", "doors");
    sign_in(session_level_user, 1);
    EXPECT_EQ(get("/rest/domain/a.test/userlist").status, 403);
    sign_in(session_level_tenant, 0, a);
    rest_response all = get("/rest/domain/a.test/userlist");
    // The body must equal the generator's output byte for byte. Since that would also hold if both
    // were empty, the searches after it look for real content.
    EXPECT_EQ(all.body, s(domain_account_list_json(a, str())));
    EXPECT_NE(all.body.find("},\r\n{"), std::string::npos);
    EXPECT_NE(all.body.find("\"190\""), std::string::npos);
    rest_response exts = get("/rest/domain/a.test/userlist/extensions");
    EXPECT_EQ(exts.body, s(domain_account_list_json(a, str("extensions"))));
    // The quotes are part of the search, so a longer number or id that merely contains 190 does
    // not match.
    EXPECT_EQ(exts.body.find("\"190\""), std::string::npos);
    EXPECT_EQ(post("/rest/domain/a.test/userlist", "{}").body, "{}");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/userlist").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for domain userlist: DELETE /rest/domain/a.test/userlist"));
    // No policy is written in this test, so the reply has to carry the catalogue's default.
    EXPECT_EQ(get("/rest/domain/a.test/system_setting/password_policy").body,
              std::string("{\"password_policy\":\"") + setting_catalogue_default(setting_password_policy) + "\"}");
    // rfind with position 0 can match only at the start, which makes this a prefix test. The value
    // after the colon is left open.
    EXPECT_EQ(get("/rest/domain/a.test/system_setting/allow_empty_passwords").body.rfind("{\"allow_empty_passwords\":", 0),
              0u);
    // A setting other than the two is answered with an empty object and status is not at issue;
    // neither its name nor its value appears.
    EXPECT_EQ(get("/rest/domain/a.test/system_setting/sys_name").body, "{}");
    EXPECT_EQ(post("/rest/domain/a.test/system_setting/password_policy", "{}").body, "{}");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/system_setting/password_policy").status, 404);
}

// Accounts are selected by name, trunks and dial plans by row number. Row numbers are shared by
// all tenants, so a selection can name another tenant's row, and such a row must stay as it was.
TEST_F(account_list_page_test, selection_actions_reach_their_type) {
    int a = tenant("a.test"), b = tenant("b.test");
    int e100 = account(a, "100"), e101 = account(a, "101");
    // The same name in a second tenant: "100" has to be resolved within the tenant of the path, or
    // this account would be disabled as well.
    int theirs = account(b, "100");
    auto trunk = [](int t) {
        int row = trunks::rows.new_row(false);
        trunks::rows.set(row, trunks::domain, str(t), true, false);
        return row;
    };
    auto plan = [](int t) {
        int row = dial_plan::rows.new_row(false);
        dial_plan::rows.set(row, dial_plan::domain, str(t), true, false);
        return row;
    };
    int t1 = trunk(a), t2 = trunk(b);
    // p1 is selected and owned, p2 is owned but not selected, and p3 is selected but belongs to
    // the other tenant. Only p1 may go.
    int p1 = plan(a), p2 = plan(a), p3 = plan(b);
    sign_in(session_level_tenant, 0, a);
    // The JSON is joined without escaping, so the arguments must not contain quotes or
    // backslashes. Several selected entries are separated by blanks.
    auto act = [&](const std::string& type, const std::string& action, const std::string& selected) {
        return post("/rest/domain/a.test/domain_action",
                    "{\"type\":\"" + type + "\",\"action\":\"" + action + "\",\"selected\":\"" + selected + "\"}")
            .body;
    };
    EXPECT_EQ(act("accounts", "disable_selected", "100"), "{}");
    EXPECT_EQ(s(users::rows.get(e100, users::disabled)), "true");
    EXPECT_EQ(s(users::rows.get(theirs, users::disabled)), "");
    EXPECT_EQ(act("accounts", "enable_selected", "100"), "{}");
    // Tests for "not true" instead of a fixed text, so it does not matter how an enabled account
    // is stored.
    EXPECT_NE(s(users::rows.get(e100, users::disabled)), "true");
    // One selection with a trunk of each tenant: the own one is disabled, the other keeps its
    // empty cell, and the foreign entry does not make the request fail.
    std::string ids = std::to_string(t1) + " " + std::to_string(t2);
    EXPECT_EQ(act("trunks", "disable_selected", ids), "{}");
    EXPECT_EQ(s(trunks::rows.get(t1, trunks::dis)), "true");
    EXPECT_EQ(s(trunks::rows.get(t2, trunks::dis)), "");
    EXPECT_EQ(act("trunks", "delete_selected", ids), "{}");
    // Deleting has no effect on trunks. Even the tenant's own selected trunk is still there, while
    // the same action removes dial plans and accounts below.
    EXPECT_TRUE(trunks::rows.exists(t1));
    EXPECT_EQ(act("dialplans", "delete_selected", std::to_string(p1) + " " + std::to_string(p3)), "{}");
    EXPECT_FALSE(dial_plan::rows.exists(p1));
    EXPECT_TRUE(dial_plan::rows.exists(p2));
    EXPECT_TRUE(dial_plan::rows.exists(p3));
    EXPECT_EQ(act("accounts", "delete_selected", "101"), "{}");
    EXPECT_FALSE(users::rows.exists(e101));
    // A request without an action gets the same "{}" as a successful one; the log line is the only
    // sign of the difference.
    EXPECT_EQ(post("/rest/domain/a.test/domain_action", "{\"type\":\"accounts\"}").body, "{}");
    EXPECT_TRUE(logged("REST: domain action. No action found."));
    EXPECT_EQ(get("/rest/domain/a.test/domain_action").body, "{}");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/domain_action").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for domain action: DELETE /rest/domain/a.test/domain_action"));
}

// Runs the account actions one after another on the same two accounts, so each check builds on
// what the earlier actions left behind.
TEST_F(account_list_page_test, bulk_actions_on_accounts_only) {
    int a = tenant("a.test");
    int e100 = account(a, "100");
    // The door is part of every selection here, so each action also meets an account that is not
    // an extension and must still treat 100 correctly.
    int door = account(a, "190", "doors");
    // The columns to be cleared need a value first. Otherwise an expected "" would hold even if
    // the action did nothing.
    set_ext(e100, "mb_pin", "1234");
    set_ext(e100, "cell_dis", "+1555");
    set_ext(e100, "email_address", "x@a.test");
    set_ext(e100, "cfa", "200");
    set_ext(e100, "password", "old");
    sign_in(session_level_tenant, 0, a);
    auto act = [&](const char* type, const char* action) {
        return post("/rest/domain/a.test/domain_action",
                    std::string("{\"type\":\"") + type + "\",\"action\":\"" + action + "\",\"selected\":\"100 190\"}")
            .body;
    };
    // Only "accounts" reaches the account actions.
    EXPECT_EQ(act("trunks", "reset_pin"), "{}");
    // The action name and the selection are ones that work for accounts; the wrong type alone
    // keeps the PIN at 1234.
    EXPECT_EQ(ext(e100, "mb_pin"), "1234");
    // The order counts for the last two entries: ext_type_hotel stores "hotel" in euse, and only
    // then does "" after ext_type_none prove that the action clears it.
    struct {
        const char* action;
        const char* column;
        const char* value;
    } cases[] = {
        {"reset_pin", "mb_pin", ""},          {"remove_cellphone", "cell_dis", ""}, {"remove_email", "email_address", ""},
        {"reset_cfwd", "cfa", ""},            {"turnoff_vpa", "no_vpa", "true"},    {"ext_type_hotel", "euse", "hotel"},
        {"ext_type_none", "euse", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(act("accounts", c.action), "{}");
        EXPECT_EQ(ext(e100, c.column), c.value) << c.action;
    }
    EXPECT_EQ(act("accounts", "reset_sip_pass"), "{}");
    // The new password is generated, so only its length can be compared. The old value has 3
    // characters, so 16 proves that it was replaced.
    EXPECT_EQ(ext(e100, "password").size(), 16u);
    EXPECT_EQ(act("accounts", "adrbook_off"), "{}");
    // This flag is in the users row, not in the extension record, so the action reaches the door
    // too.
    EXPECT_EQ(s(users::rows.get(e100, users::visible)), "false");
    EXPECT_EQ(s(users::rows.get(door, users::visible)), "false");
    EXPECT_EQ(act("accounts", "no_such_action"), "{}");
    // Weak credentials are replaced by ones the policy accepts; cleanup keeps them and the use.
    set_ext(e100, "web_pass", "1");
    set_ext(e100, "mb_pin", "1");
    EXPECT_EQ(act("accounts", "secure_extension"), "{}");
    // The policy function itself judges the result, so the check follows whatever policy is in
    // force. The PIN only has to differ from the weak one.
    EXPECT_TRUE(password_meets_policy(extensions::rows.get(users::rows.get(e100, users::id).to_int(), extensions::web_pass)));
    EXPECT_NE(ext(e100, "mb_pin"), "1");
    std::string web = ext(e100, "web_pass");
    // Both columns were emptied by the actions above. They are filled again so that cleanup has a
    // forward to remove and a use to keep.
    set_ext(e100, "euse", "hotel");
    set_ext(e100, "cfa", "300");
    EXPECT_EQ(act("accounts", "cleanup_ext"), "{}");
    EXPECT_EQ(ext(e100, "cfa"), "");
    EXPECT_EQ(ext(e100, "euse"), "hotel");
    EXPECT_EQ(ext(e100, "web_pass"), web);
}

// Each kind of record exists once for the selected account and, apart from the push registration
// and the handset, once for 101, whose rows must survive.
TEST_F(account_list_page_test, bulk_actions_reach_apps_mailbox_history_and_handsets) {
    int a = tenant("a.test");
    int e100 = account(a, "100"), e101 = account(a, "101");
    int door = account(a, "190", "doors");
    // Finds columns by name and so serves any table that has a "user" column, which receives the
    // account's users row number. All cells are set before the single save_row.
    auto row_of = [](table& t, int user, std::initializer_list<std::pair<const char*, const char*>> cells) {
        int row = t.new_row(false);
        t.set(row, column_named(t, str("user")), str(user), false, false);
        for (const auto& [column, value] : cells) t.set(row, column_named(t, str(column)), str(value), false, false);
        t.save_row(row, false);
        return row;
    };
    int push = row_of(fcmregs::rows, e100, {{"token", "t1"}});
    int app = row_of(apptokens::rows, e100, {{"token", "abc"}, {"factor", "app"}, {"type", "user"}});
    int other_app = row_of(apptokens::rows, e101, {{"token", "def"}, {"factor", "app"}, {"type", "user"}});
    int handset = row_of(ipeis::rows, e100, {{"buttons", "{\"k\":1}"}, {"templ", "3"}});
    int message = row_of(messages::rows, e100, {{"type", "voicemail"}});
    int theirs = row_of(messages::rows, e101, {{"type", "voicemail"}});
    // History rows name their account in the column u instead of "user", so row_of does not fit
    // them.
    auto history = [](int user) {
        int row = cdre::rows.new_row(false);
        cdre::rows.set(row, cdre::u, str(user), true);
        return row;
    };
    int call = history(e100), other_call = history(e101);
    sign_in(session_level_tenant, 0, a);
    auto act = [&](const char* action, const char* selected) {
        return post("/rest/domain/a.test/domain_action",
                    std::string("{\"type\":\"accounts\",\"action\":\"") + action + "\",\"selected\":\"" +
                        selected + "\"}")
            .body;
    };
    EXPECT_EQ(act("remove_apps", "100"), "{}");
    EXPECT_FALSE(fcmregs::rows.exists(push));
    EXPECT_FALSE(apptokens::rows.exists(app));
    EXPECT_TRUE(apptokens::rows.exists(other_app));
    EXPECT_EQ(ext(e100, "app_pass").size(), 16u);
    // Removing the apps also leaves an entry in extlog, found by the account and the text of the
    // action. A row number above 0 counts as found.
    EXPECT_GT(extlog::rows.first_where(extlog::u, str(e100), extlog::m, str("Remove apps")), 0);
    EXPECT_EQ(act("reset_buttons", "100"), "{}");
    EXPECT_EQ(s(ipeis::rows.get(handset, ipeis::buttons)), "");
    EXPECT_EQ(s(ipeis::rows.get(handset, ipeis::templ)), "");
    // The door has no message here; its presence must not keep the action from emptying the
    // mailbox of 100.
    EXPECT_EQ(act("delete_vmail", "100 190"), "{}");
    EXPECT_FALSE(messages::rows.exists(message));
    EXPECT_TRUE(messages::rows.exists(theirs));
    // The first message was deleted above, so reset_mailbox needs a new one to show that it
    // empties the mailbox as well.
    message = row_of(messages::rows, e100, {{"type", "voicemail"}});
    EXPECT_EQ(act("reset_mailbox", "100"), "{}");
    EXPECT_FALSE(messages::rows.exists(message));
    EXPECT_TRUE(messages::rows.exists(theirs));
    EXPECT_EQ(act("clear_history", "100"), "{}");
    EXPECT_FALSE(cdre::rows.exists(call));
    EXPECT_TRUE(cdre::rows.exists(other_call));

    // The welcome mail goes to an extension with an address, not to a door.
    domain_file_read.provide([](const str& name, int) {
        // Reads the page templates from the source tree. A file that cannot be opened gives an
        // empty text, not an error, and the length is passed on so that zero bytes do not cut the
        // content.
        std::ifstream f(std::string(QUILM_SOURCE_DIR) + "/web/" + s(name), std::ios::binary);
        std::stringstream text;
        text << f.rdbuf();
        std::string t = text.str();
        return str(t.data(), int(t.size()));
    });
    ctrl_write_setting(setting_email_from, str("PBX <pbx@a.test>"));
    // A loopback address, so no mail can reach an outside server. What is counted is the rows in
    // emails, not a delivery.
    ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));
    set_ext(e100, "email_address", "ann@a.test");
    email_clients_clear();
    // Starts from an empty table, which lets the counts 0 and 1 below be exact.
    emails::rows.delete_all_rows();
    EXPECT_EQ(act("welcome_email", "190"), "{}");
    EXPECT_EQ(emails::rows.row_count(), 0);
    // Two accounts are selected but exactly one row appears: the door is passed over without
    // stopping the mail to 100.
    EXPECT_EQ(act("welcome_email", "100 190"), "{}");
    EXPECT_EQ(emails::rows.row_count(), 1);
    email_clients_clear();
    // Takes the file source back, so that nothing after this test reads through the function
    // above.
    domain_file_read.provide(nullptr);
    (void)door;
}

}  // namespace

}  // namespace account_list_page_test
