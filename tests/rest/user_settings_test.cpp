// The settings page of an account: the catalogue and its fallbacks, the name
// filter, the OAuth flags, and the writes with what they refuse (forwarding
// targets, reused passwords, columns an account's own user may not set, other
// accounts) and what they start (front-desk wake-up, ActiveSync, location).
#include "rest/user_settings.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/users.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace user_settings_test {

namespace {

int extlog_size() {
    int n = 0;
    for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row)) n++;
    return n;
}

std::vector<std::string> carddav_entries;
std::vector<std::string> activesync_entries;

class user_settings_test : public rest_test {
protected:
    int t = 0;
    int e100 = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        e100 = account(t, "100");
        carddav_entries.clear();
        carddav_authcode_entry.provide([](int tenant, int account, const str& code) {
            carddav_entries.push_back("code " + std::to_string(tenant) + " " + std::to_string(account) + " " +
                                      std::string(code.data(), size_t(code.length())));
        });
        carddav_logout_entry.provide([](int account, const str& value) {
            carddav_entries.push_back("logout " + std::to_string(account) + " " +
                                      std::string(value.data(), size_t(value.length())));
        });
        activesync_entries.clear();
        activesync_settings_entry.provide([](int tenant, int account) {
            activesync_entries.push_back(std::to_string(tenant) + ":" + std::to_string(account));
        });
    }
    void TearDown() override {
        call_forward_permitted.provide(nullptr);
        account_set_location.provide(nullptr);
        carddav_authcode_entry.provide(nullptr);
        carddav_logout_entry.provide(nullptr);
        activesync_settings_entry.provide(nullptr);
        rest_test::TearDown();
    }
    static int count_of(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
    static std::string settings_body(const std::string& items) {
        return "{\"table\":\"users\",\"settings\":[" + items + "]}";
    }
    static std::string item(const std::string& name, const std::string& value) {
        return "{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}";
    }
    int extlog_count(const std::string& text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text) n++;
        return n;
    }
};

TEST_F(user_settings_test, catalogue_of_accounts_and_filters) {
    int hunt = account(t, "200", "hunts");
    users::rows.set(hunt, users::department, str("Sales"), true, false);
    domains::rows.set(t, domains::e911, str("911 112"), true, false);
    std::string body = s(user_settings_catalogue(t, hunt, str()));
    EXPECT_EQ(body.rfind("{\"table\":\"users\",\"settings\":{\"system.max_ring_duration\":{\"name\":"
                         "\"max_ring_duration\",\"value\":",
                         0),
              0u)
        << body;
    // Four system and four tenant fallbacks, eight account columns, the OAuth
    // flags and the emergency numbers: no extension setting.
    EXPECT_EQ(count_of(body, "\"name\":"), 18) << body;
    EXPECT_EQ(body.find("first_name"), std::string::npos);
    EXPECT_NE(body.find("\"department\":{\"name\":\"department\",\"value\":\"Sales\"}"), std::string::npos);
    EXPECT_NE(body.find("\"oauthlist\":{\"name\":\"oauthlist\",\"value\":{}},\"emergency_numbers\":{\"name\":"
                        "\"emergency_numbers\",\"value\":\"911 112\"}}}"),
              std::string::npos)
        << body;

    extensions::rows.set(type_row(e100), extensions::faxname, str("Desk"), true, false);
    domains::rows.set(t, domains::faxname, str("Company"), true, false);
    users::rows.set(e100, users::oauth_list,
              str("[{\"vendor\":\"Google\",\"access_token\":\"tok\"},{\"vendor\":\"zoho\",\"access_token\":\"\"}]"),
              true, false);
    struct row {
        const char* name;
        const char* settings;
    } rows[] = {
        {"faxname", "{\"faxname\":{\"name\":\"faxname\",\"value\":\"Desk\",\"domain\":\"Company\"}}"},
        {"oauthlist", "{\"oauthlist\":{\"name\":\"oauthlist\",\"value\":{\"google\":true,\"zoho\":false}}}"},
        {"nothing", "{}"},
        {"dnd_cust_reason", "{\"dnd_cust_reason\":{\"name\":\"dnd_cust_reason\",\"value\":\"\"}}"},
        {"acd_manager", "{\"acd_manager\":{\"name\":\"acd_manager\",\"value\":[]}}"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(s(user_settings_catalogue(t, e100, str(r.name))),
                  std::string("{\"table\":\"users\",\"settings\":") + r.settings + "}")
            << r.name;
    }
    std::string fallbacks = s(user_settings_catalogue(t, e100, str("max_ring_duration")));
    EXPECT_EQ(count_of(fallbacks, "\"name\":\"max_ring_duration\""), 2) << fallbacks;
    EXPECT_NE(fallbacks.find("\"domain.max_ring_duration\""), std::string::npos);
    EXPECT_EQ(count_of(s(user_settings_catalogue(t, e100, str())), "\"name\":"), 18 + 125 + 3);
}

// Every account, extension and tenant cell the catalogue shows is the one
// its setting's name names: each cell is written by that name's text with a
// value of its own, and each entry must show exactly that value.
TEST_F(user_settings_test, every_catalogue_entry_reads_the_cell_of_its_name) {
    json_value all = json_value::from_text(user_settings_catalogue(t, e100, str()));
    const json_members& entries = all.get_object(str("settings")).object_members();
    ASSERT_EQ(int(entries.size()), 18 + 125 + 3);
    auto tagged = [](const char* table, const str& name) { return str(table) + str(":") + name; };
    const char* domain_prefix = "domain.";
    const char* account_names[] = {"department", "building", "room", "location", "ani", "fani", "acdani", "view_settings"};
    for (const auto& [key, entry] : entries) {
        str name = entry.get_string(str("name"));
        if (key.starts_with(domain_prefix)) domains::rows.set(t, column_named(domains::rows, name), tagged("domains", name), true, false);
        else if (key == name) {
            if (users::rows.column_index(name) >= 0) users::rows.set(e100, column_named(users::rows, name), tagged("users", name), true, false);
            if (extensions::rows.column_index(name) >= 0)
                extensions::rows.set(type_row(e100), column_named(extensions::rows, name), tagged("extensions", name), true, false);
            if (domains::rows.column_index(name) >= 0) domains::rows.set(t, column_named(domains::rows, name), tagged("domains", name), true, false);
        }
    }
    const char* computed[] = {"dnd_cust_reason", "acd_manager", "use_app", "oauthlist", "emergency_numbers"};
    all = json_value::from_text(user_settings_catalogue(t, e100, str()));
    int checked = 0;
    for (const auto& [key, entry] : all.get_object(str("settings")).object_members()) {
        SCOPED_TRACE(s(key));
        str name = entry.get_string(str("name"));
        if (key.starts_with("system.")) continue;
        bool is_computed = false;
        for (const char* c : computed) is_computed = is_computed || key == c;
        if (is_computed) continue;
        str value = entry.get_string(str("value"));
        if (key.starts_with(domain_prefix)) {
            EXPECT_EQ(s(value), s(tagged("domains", name)));
        } else {
            const char* table = "extensions";
            for (const char* a : account_names)
                if (name == a) table = "users";
            EXPECT_EQ(s(value), s(tagged(table, name)));
            if (name == "fani" || name == "faxname") {
                EXPECT_EQ(s(entry.get_string(str("domain"))), s(tagged("domains", name)));
            }
        }
        checked++;
    }
    EXPECT_EQ(checked, 4 + 8 + 125);
}

TEST_F(user_settings_test, resource_callers_and_methods) {
    int e101 = account(t, "101");
    EXPECT_EQ(get("/rest/domain/a.test/account/100/user_settings").status, 403);
    sign_in(session_level_user, e101, t);
    EXPECT_EQ(get("/rest/domain/a.test/account/100/user_settings").status, 403);
    sign_in(session_level_user, e100, t);
    rest_response r = get("/rest/domain/a.test/account/self/user_settings?name=cw");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"table\":\"users\",\"settings\":{\"cw\":{\"name\":\"cw\",\"value\":\"" +
                          s(extensions::rows.get(type_row(e100), extensions::cw)) + "\"}}}");
    log_clear();
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/account/100/user_settings").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain admins: DELETE /rest/domain/a.test/account/100/user_settings"));
    sign_in(session_level_tenant, 0, t);
    EXPECT_EQ(get("/rest/domain/a.test/account/101/user_settings").status, 200);
    EXPECT_EQ(get("/rest/domain/a.test/account/999/user_settings").status, 404);
}

TEST_F(user_settings_test, writes_refused_and_made) {
    int row = type_row(e100);
    sign_in(session_level_user, e100, t);
    call_forward_permitted.provide([](int, int, const str& number) { return number == "200"; });
    struct write_case {
        const char* name;
        const char* value;
        const char* stored;   // the extensions or users cell afterwards
        bool users_column;
    } rows[] = {
        {"cfa", "0900123", "", false},            // a refused forwarding target
        {"cfa", "200", "200", false},             // an allowed one
        {"cw", "  false\t\r\n", "false", false},  // blanks stripped
        {"department", "Sales", "Sales", true},
        {"domain", "99", nullptr, true},          // protected
        {"type", "hunts", "extensions", true},    // protected
        {"dial_plan", "7", "", true},             // administrators' only
        {"credit", "1000", "", true},
        {"max_call_duration", "0", "", true},
        {"roomdp", "7", nullptr, false},
        {"rec_external", "false", nullptr, false},
        {"euse", "hotel", nullptr, false},        // never
    };
    for (const write_case& w : rows) {
        str before = w.users_column ? users::rows.get(e100, column_named(users::rows, str(w.name))) : extensions::rows.get(row, column_named(extensions::rows, str(w.name)));
        rest_response r = post("/rest/domain/a.test/account/100/user_settings", settings_body(item(w.name, w.value)));
        EXPECT_EQ(r.status, 200) << w.name;
        EXPECT_EQ(r.body, "{}");
        str after = w.users_column ? users::rows.get(e100, column_named(users::rows, str(w.name))) : extensions::rows.get(row, column_named(extensions::rows, str(w.name)));
        if (w.stored) {
            EXPECT_EQ(s(after), w.stored) << w.name << "=" << w.value;
        } else {
            EXPECT_EQ(s(after), s(before)) << w.name;
        }
    }
    EXPECT_EQ(users::rows.get(e100, users::domain).to_int(), t);
    EXPECT_EQ(extlog_count("Change \"department\" from \"\" to \"Sales\""), 1);

    // An administrator keeps the full write.
    sign_in(session_level_tenant, 0, t);
    post("/rest/domain/a.test/account/100/user_settings",
         settings_body(item("dial_plan", "7") + "," + item("roomdp", "3")));
    EXPECT_EQ(s(users::rows.get(e100, users::dial_plan)), "7");
    EXPECT_EQ(s(extensions::rows.get(row, extensions::roomdp)), "3");

    // Not JSON, no table, no settings, a value that is no text: nothing
    // written, the field named.
    struct refused {
        const char* body;
        const char* answer;
    } refusals[] = {
        {"not json", "{\"error\":\"malformed_body\",\"field\":\"\"}"},
        {"{\"settings\":[]}", "{\"error\":\"missing_field\",\"field\":\"table\"}"},
        {"{\"table\":\"users\"}", "{\"error\":\"missing_field\",\"field\":\"settings\"}"},
        {"{\"table\":\"users\",\"settings\":[{\"name\":\"dial_plan\",\"value\":8}]}",
         "{\"error\":\"wrong_type\",\"field\":\"dial_plan\"}"},
        {"{\"table\":\"users\",\"settings\":[{\"name\":\"dial_plan\"}]}",
         "{\"error\":\"missing_field\",\"field\":\"dial_plan\"}"},
    };
    for (const refused& r : refusals) {
        rest_response reply = post("/rest/domain/a.test/account/100/user_settings", r.body);
        EXPECT_EQ(reply.status, 400) << r.body;
        EXPECT_EQ(reply.body, r.answer) << r.body;
    }
    EXPECT_EQ(s(users::rows.get(e100, users::dial_plan)), "7");
}

TEST_F(user_settings_test, passwords_and_their_history) {
    int row = type_row(e100);
    account_set_setting(e100, str("web_pass"), str("Old-Secret-1"));
    account_set_setting(e100, str("password"), str("SipOld-99x"));
    sign_in(session_level_user, e100, t);
    log_clear();
    post("/rest/domain/a.test/account/self/user_settings",
         settings_body(item("web_pass", "Old-Secret-1") + "," + item("password", "SipOld-99x")));
    EXPECT_TRUE(test_log::logged("Web password for user 100 was used before, please choose another password"));
    EXPECT_TRUE(test_log::logged("SIP password for user 100 was used before, please choose another password"));
    EXPECT_FALSE(test_log::logged("Extension 100 in tenant " + s(domain_display_name(t)) +
                                  " (a.test) has changed the password for the account"));

    int before = extlog_size();
    post("/rest/domain/a.test/account/self/user_settings", settings_body(item("web_pass", "New-Secret-2")));
    EXPECT_EQ(s(extensions::rows.get(row, extensions::web_pass)), "New-Secret-2");
    EXPECT_TRUE(test_log::logged("Extension 100 in tenant " + s(domain_display_name(t)) +
                                 " (a.test) has changed the password for the account"));
    EXPECT_EQ(extlog_size(), before + 1);
    EXPECT_EQ(extlog_count("Change \"web_pass\" from \"********\" to \"********\""), 1);
}

TEST_F(user_settings_test, front_desk_wakeup_and_other_accounts) {
    int desk = account(t, "300");
    int room = account(t, "400");
    int office = account(t, "401");
    extensions::rows.set(type_row(desk), extensions::euse, str("agent"), true, false);
    extensions::rows.set(type_row(room), extensions::euse, str("hotel"), true, false);
    sign_in(session_level_user, desk, t);
    rest_response r = post("/rest/domain/a.test/account/300/user_settings?user=400", settings_body(item("wakeup", "7:05")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(s(extensions::rows.get(type_row(room), extensions::wakeup)), s(account_setting(room, str("wakeup"))));
    EXPECT_FALSE(extensions::rows.get(type_row(room), extensions::wakeup).empty());

    // Any other name, a room of another use or no such account: 403 at that
    // element; what came before stays written.
    r = post("/rest/domain/a.test/account/300/user_settings?user=400",
             settings_body(item("wakeup", "8:00") + "," + item("cw", "false")));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.reason, "Permission Denied");
    EXPECT_EQ(s(extensions::rows.get(type_row(room), extensions::wakeup)), s(account_setting(room, str("wakeup"))));
    EXPECT_EQ(post("/rest/domain/a.test/account/300/user_settings?user=401", settings_body(item("wakeup", "8:00")))
                  .status,
              403);
    EXPECT_TRUE(extensions::rows.get(type_row(office), extensions::wakeup).empty());
    EXPECT_EQ(post("/rest/domain/a.test/account/300/user_settings?user=999", settings_body(item("wakeup", "8:00")))
                  .status,
              403);
}

location_record last_location;
int location_calls = 0;

TEST_F(user_settings_test, activesync_and_location_follow_ups) {
    location_calls = 0;
    account_set_location.provide([](int, int, const location_record& fields) {
        last_location = fields;
        location_calls++;
    });
    sign_in(session_level_user, e100, t);
    post("/rest/domain/a.test/account/100/user_settings",
         settings_body(item("actsync_username", "bob") + "," + item("actsync_password", "pw-1") + "," +
                       item("actsync_timer", "x") + "," + item("street", "Main St 1") + "," + item("city", "Berlin")));
    // "comment" is a column of the account (an administrator's to set), not a location field.
    sign_in(session_level_tenant, 0, t);
    post("/rest/domain/a.test/account/100/user_settings", settings_body(item("comment", "desk by the door")));
    std::string key = std::to_string(t) + ":" + std::to_string(e100);
    ASSERT_EQ(activesync_entries.size(), 1u);
    EXPECT_EQ(activesync_entries[0], key);
    EXPECT_EQ(location_calls, 1);
    EXPECT_EQ(s(last_location.street), "Main St 1");
    EXPECT_EQ(s(last_location.city), "Berlin");
    EXPECT_EQ(s(last_location.comment), "");
    EXPECT_EQ(s(users::rows.get(e100, users::comment)), "desk by the door");

    post("/rest/domain/a.test/account/100/user_settings", settings_body(item("carddav_authcode", " code-1 ")));
    post("/rest/domain/a.test/account/100/user_settings", settings_body(item("carddav_logout", "logout")));
    std::string n = " " + std::to_string(e100) + " ";
    ASSERT_EQ(carddav_entries.size(), 2u);
    EXPECT_EQ(carddav_entries[0], "code " + std::to_string(t) + n + "code-1");
    EXPECT_EQ(carddav_entries[1], "logout" + n + "logout");
}

}  // namespace

}  // namespace user_settings_test
