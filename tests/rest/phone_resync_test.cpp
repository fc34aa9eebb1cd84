// Phones told to fetch their configuration again or to restart, for a tenant
// or one account, only ever the caller's own; and the key maps of device
// models, read once from "hid.json".
#include "config/columns/macs.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/phone_control.h"
#include "config/time_policy.h"
#include "rest/phone_resync.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace phone_resync_test {

namespace {

using test_log::logged;

// Holds the notices of the running test in sending order, each as "tenant registration event".
// send_notify fills it and told() reads and empties it. It lives at namespace scope because
// send_notify is a plain function without a fixture object, so SetUp has to clear it or a test
// could start with lines left by the one before.
std::vector<std::string> sent;
void send_notify(int tenant, int registration, const str& event, const str&, const str&) {
    sent.push_back(std::to_string(tenant) + " " + std::to_string(registration) + " " + s(event));
}
// Supplies the script text for checksync.js and an empty string for any other name. The script's
// result joins the reboot flag and the phone's agent name, so a notice such as "reboot P1" shows
// in one text which branch was taken and for which phone.
str read_script(const str& name) {
    if (name == "checksync.js")
        return str("system.checksync = function (agent, reboot) { return (reboot ? 'reboot ' : 'check-sync ') + agent; };");
    return str();
}

// Two tenants, so that a request reaching too far shows up as an additional notice: a.test has the
// extensions 100, 101 and the disabled 102 plus the door 400, and b.test has 200. The hooks set in
// SetUp are globals, so TearDown puts each of the three back to nullptr.
class phone_resync_test : public rest_test {
protected:
    int t = 0, other = 0, e100 = 0, e101 = 0, off = 0, e200 = 0, door = 0;
    void SetUp() override {
        rest_test::SetUp();
        sent.clear();
        // The reader goes in before js_init_global, so that a script read during the
        // initialisation already comes from read_script.
        system_file_read.provide(read_script);
        js_init_global();
        check_sync_event.provide(js_check_sync);
        subscription_send_notify.provide(send_notify);
        t = tenant("a.test");
        other = tenant("b.test");
        e100 = account(t, "100");
        e101 = account(t, "101");
        off = account(t, "102");
        // Extension 102 is disabled. It still gets a registration in the tenant-wide test, where a
        // notice for it would be an error.
        users::rows.set(off, users::disabled, str("true"), true, false);
        door = account(t, "400", "doors");
        e200 = account(other, "200");
    }
    void TearDown() override {
        // The key maps are kept once they were read, so without this a later test would be
        // answered from the file content of an earlier one.
        key_maps_clear();
        check_sync_event.provide(nullptr);
        subscription_send_notify.provide(nullptr);
        // The context is released only if there is one, and before the script reader is withdrawn.
        if (js_global_context) js_context_unref(js_global_context, "Global");
        system_file_read.provide(nullptr);
        rest_test::TearDown();
    }
    // A phone's binding of the account in its tenant.
    static int registration(int account_id, const char* agent) {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::domain, str(account_domain_id(account_id)), false, false);
        registrations::rows.set(row, registrations::fuser, str(account_id), false, false);
        registrations::rows.set(row, registrations::tuser, str(account_id), false, false);
        registrations::rows.set(row, registrations::user_agent, str(agent), true, false);
        return row;
    }
    // Builds the text send_notify records for the same three values, without the ";" that told()
    // puts after each line. Both formats have to change together.
    static std::string line(int tenant_id, int row, const char* event) {
        return std::to_string(tenant_id) + " " + std::to_string(row) + " " + event;
    }
    // Reading also empties the list, so each check sees just the notices since the last call. A
    // request whose notices are not read would have them counted against the next one.
    std::string told() {
        std::string out;
        for (const std::string& l : sent) out += l + ";";
        sent.clear();
        return out;
    }
};

TEST_F(phone_resync_test, tenant_check_sync_reaches_the_active_extensions_of_the_tenant) {
    int r100 = registration(e100, "P1"), r101 = registration(e101, "P2");
    registration(off, "P3");
    registration(e200, "P4");
    // Whole strings are compared, so the expected order is part of the check: the registration
    // made first is told first. P3 (disabled account) and P4 (other tenant) appear in neither
    // string.
    std::string every = line(t, r100, "check-sync P1") + ";" + line(t, r101, "check-sync P2") + ";";
    std::string rebooted = line(t, r100, "reboot P1") + ";" + line(t, r101, "reboot P2") + ";";
    int ann = admin("ann", t, "Tq7#mZ2!vR9@kL4$"), bea = admin("bea", other, "Tq7#mZ2!vR9@kL4$");
    struct row {
        const char* who;
        int level, id, tenant;
        const char* query;
        int status;
        std::string notices;
    } rows[] = {
        {"nobody", 4, 0, 0, "", 403, ""},
        {"a user of the tenant", session_level_user, e100, t, "", 403, ""},
        {"another tenant's administrator", session_level_tenant, bea, other, "?reboot=true", 403, ""},
        {"the tenant's administrator", session_level_tenant, ann, t, "", 200, every},
        {"reboot", session_level_tenant, ann, t, "?reboot=true", 200, rebooted},
        {"reboot not exactly true", session_level_tenant, ann, t, "?reboot=True", 200, every},
        {"a system administrator", session_level_admin, 0, 0, "?reboot=true", 200, rebooted},
    };
    for (const row& r : rows) {
        // Level 4 is this table's own mark for a request without a session; it leads to sign_out
        // and is not handed to sign_in.
        if (r.level == 4) sign_out();
        else sign_in(r.level, r.id, r.tenant);
        rest_response got = get(std::string("/rest/domain/a.test/check-sync") + r.query);
        EXPECT_EQ(got.status, r.status) << r.who;
        EXPECT_EQ(got.body, r.status == 200 ? "true" : refused_permission) << r.who;
        EXPECT_EQ(told(), r.notices) << r.who;
    }
    sign_in(session_level_tenant, ann, t);
    // Cleared first, so the line looked for below can only come from this POST.
    log_clear();
    rest_response refused = post("/rest/domain/a.test/check-sync", "{}");
    EXPECT_EQ(refused.status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call: POST /rest/domain/a.test/check-sync"));
    EXPECT_EQ(told(), "");
}

TEST_F(phone_resync_test, user_check_sync_reaches_only_the_account_s_own_registrations) {
    int mine = registration(e100, "Mine"), second = registration(e100, "Second"), foreign = registration(e101, "Yours"),
        far = registration(e200, "Far");
    sign_in(session_level_user, e100, t);
    // A null query takes the next string from one[], because those queries contain row ids known
    // only at run time. The three null rows and the three strings must stay equal in number and
    // order: own registration, then foreign, then far. The row "&id=&" is appended to the path
    // without a "?" and, like "?id=", counts as no id, so both phones are told.
    struct row {
        const char* query;
        std::string notices;
    } rows[] = {
        {"", line(t, mine, "check-sync Mine") + ";" + line(t, second, "check-sync Second") + ";"},
        {"?reboot=true", line(t, mine, "reboot Mine") + ";" + line(t, second, "reboot Second") + ";"},
        {"?id=", line(t, mine, "check-sync Mine") + ";" + line(t, second, "check-sync Second") + ";"},
        {"&id=&", line(t, mine, "check-sync Mine") + ";" + line(t, second, "check-sync Second") + ";"},
        {nullptr, line(t, mine, "reboot Mine") + ";"},   // its own one registration, rebooted
        {nullptr, ""},                                   // another account's
        {nullptr, ""},                                   // another tenant's
        {"?id=9999", ""},
    };
    std::string one[] = {"?reboot=true&id=" + std::to_string(mine), "?id=" + std::to_string(foreign),
                         "?id=" + std::to_string(far)};
    int next_one = 0;
    for (const row& r : rows) {
        std::string query = r.query ? std::string(r.query) : one[next_one++];
        rest_response got = get("/rest/user/100@a.test/check-sync" + query);
        // An id that is not one of the account's own registrations is no error: the answer stays
        // 200 and "true", and only the empty notice list tells the difference.
        EXPECT_EQ(got.status, 200) << query;
        EXPECT_EQ(got.body, "true") << query;
        EXPECT_EQ(told(), r.notices) << query;
    }
    // Another user may not ask for this account's phones.
    sign_in(session_level_user, e101, t);
    EXPECT_EQ(get("/rest/user/100@a.test/check-sync?id=" + std::to_string(mine)).status, 403);
    EXPECT_EQ(told(), "");
    sign_in(session_level_user, e100, t);
    log_clear();
    // The owner passes the permission check, so the 404 here is about the method, unlike the 403
    // above.
    EXPECT_EQ(call("DELETE", "/rest/user/100@a.test/check-sync").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call: DELETE /rest/user/100@a.test/check-sync"));
}

// A door has no registrations of its own: its provisioned phones are marked
// to be told at their next registration, and reboot does nothing.
TEST_F(phone_resync_test, door_phones_are_marked_for_their_next_registration) {
    int phone = macs::rows.new_row(false);
    macs::rows.set(phone, macs::adr, str("000413AABBCC"), false, false);
    macs::rows.set(phone, macs::domain, str(t), false, false);
    macs::rows.set(phone, macs::user, str(door), true, false);
    sign_in(session_level_tenant, 0, t);
    // The reboot request has to come first. After the plain request the row holds "false", and a
    // mark wrongly set by the reboot could no longer be told apart.
    EXPECT_EQ(get("/rest/user/400@a.test/check-sync?reboot=true").body, "true");
    EXPECT_EQ(s(macs::rows.get(phone, macs::check_sync)), "");
    EXPECT_EQ(get("/rest/user/400@a.test/check-sync").body, "true");
    EXPECT_EQ(s(macs::rows.get(phone, macs::check_sync)), "false");
    EXPECT_EQ(told(), "");
}

TEST_F(phone_resync_test, key_maps_by_device_pattern) {
    sign_in(session_level_user, e100, t);
    // No file yet: every lookup answers 404 and tries the file again.
    EXPECT_EQ(get("/rest/user/100@a.test/hid?device=D785").status, 404);
    // Unreadable content must not count as the one read, or the valid file put in place next would
    // not be picked up.
    builtin_files()[str("hid.json")] = str("not json");
    EXPECT_EQ(get("/rest/user/100@a.test/hid?device=D785").status, 404);
    // The first entry that matches wins, so their order matters. The text starts with a UTF-8 byte
    // order mark that the reader has to skip. The entry with an empty device matches nothing, not
    // even a request without a device, and the numeric map 7 is answered as an empty string.
    builtin_files()[str("hid.json")] = str(
        "\xEF\xBB\xBF[{\"vendor\":\"Snom\",\"device\":\"D78*\",\"map\":\"m1\",\"notes\":\"n1\"},"
        "{\"vendor\":\"Empty\",\"device\":\"\",\"map\":\"m0\"},"
        "{\"vendor\":\"Yealink\",\"device\":\"T46S\",\"map\":7,\"notes\":\"n2\"},"
        "{\"vendor\":\"Any\",\"device\":\"*\",\"map\":\"m3\",\"notes\":\"\"},"
        "{\"vendor\":\"Never\",\"device\":\"X1\",\"map\":\"m4\",\"notes\":\"\"}]");
    const char* snom = "{\"vendor\":\"Snom\",\"device\":\"D78*\",\"map\":\"m1\",\"notes\":\"n1\"}";
    const char* any = "{\"vendor\":\"Any\",\"device\":\"*\",\"map\":\"m3\",\"notes\":\"\"}";
    // A trailing "*" also stands for nothing, so "D78*" takes both D785 and D78. Without it the
    // whole name must be equal: T46 does not match T46S and falls through to the "*" entry.
    struct row {
        const char* query;
        const char* answer;
    } rows[] = {
        {"?device=D785", snom},
        {"?device=D78", snom},
        {"?device=d785", any},   // letter case counts
        {"?device=T46S", "{\"vendor\":\"Yealink\",\"device\":\"T46S\",\"map\":\"\",\"notes\":\"n2\"}"},
        {"?device=T46", any},
        {"?device=X1", any},     // after the "*" entry nothing is reached
        {"", any},
    };
    for (const row& r : rows) {
        rest_response got = get(std::string("/rest/user/100@a.test/hid") + r.query);
        EXPECT_EQ(got.status, 200) << r.query;
        EXPECT_EQ(got.body, r.answer) << r.query;
    }
    // Read once: a later change of the file waits for the restart.
    builtin_files()[str("hid.json")] = str("[]");
    EXPECT_EQ(get("/rest/user/100@a.test/hid?device=D785").body, snom);
    EXPECT_EQ(post("/rest/user/100@a.test/hid?device=D785", "{}").status, 404);
    sign_in(session_level_user, e101, t);
    EXPECT_EQ(get("/rest/user/100@a.test/hid?device=D785").status, 403);
}

TEST_F(phone_resync_test, key_map_without_a_catch_all_entry) {
    builtin_files()[str("hid.json")] = str("[{\"vendor\":\"Snom\",\"device\":\"D7*\",\"map\":\"m\",\"notes\":\"\"}]");
    sign_in(session_level_user, e100, t);
    EXPECT_EQ(get("/rest/user/100@a.test/hid?device=D7").status, 200);
    // "D" is shorter than the fixed part "D7" of the only pattern. With no "*" entry to fall back
    // on, that and a request without a device end in 404 although the file was read.
    EXPECT_EQ(get("/rest/user/100@a.test/hid?device=D").status, 404);
    EXPECT_EQ(get("/rest/user/100@a.test/hid").status, 404);
}

}  // namespace

}  // namespace phone_resync_test
