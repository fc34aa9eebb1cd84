// The members a watched account adds to its "user-state" notice.
#include "config/account_list.h"
#include "config/columns/colines.h"
#include "config/columns/hunts.h"
#include "config/columns/orbits.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "features/account_state.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace account_state_test {

namespace {

bool dnd_on(int, int) { return true; }

class account_state_test : public calls_test {
protected:
    void TearDown() override {
        account_in_dnd.provide(nullptr);
        calls_test::TearDown();
    }
    int add_leg_state(int call, int ext, const char* state) {
        int l = add_leg(call, 10 + int(legs.all_ids().size()), ext);
        legs.set(l, leg_col::state, str(state));
        return l;
    }
    // A call object handled by the account, with its cells.
    int group_call(int account, const char* state, const char* is, int leg = 0) {
        int c = add_call("hunt");
        cobjs.set(c, cobj_col::app_account, account);
        cobjs.set(c, cobj_col::from, str("\"A\" <sip:200@example.com>"));
        cobjs.set(c, cobj_col::to, str("<sip:300@example.com>"));
        cobjs.set(c, cobj_col::state, str(state));
        cobjs.set(c, cobj_col::app_phase, str(is));
        if (leg) cobjs.set(c, cobj_col::primary_leg, leg);
        return c;
    }
};

TEST_F(account_state_test, extension_best_state_registration_and_dnd) {
    int ext = add_extension({"100"});
    int other = add_call("extcall");
    const str tail(",\"registered\":false,\"dnd\":false,\"dnd_reason\":\"\",\"dnd_cust_reason\":\"\"");
    EXPECT_EQ(test_log::text(account_state_fields(ext)), test_log::text(tail));
    int terminated = add_leg_state(other, ext, "terminated");
    EXPECT_EQ(test_log::text(account_state_fields(ext)), test_log::text(tail));
    add_leg_state(other, ext, "ringback");
    EXPECT_EQ(test_log::text(account_state_fields(ext)), "," "\"code\":\"ringback\"" + test_log::text(tail));
    add_leg_state(other, ext, "connected");
    EXPECT_EQ(test_log::text(account_state_fields(ext)), "," "\"code\":\"connected\"" + test_log::text(tail));
    legs.set(terminated, leg_col::state, str("alerting"));
    EXPECT_EQ(test_log::text(account_state_fields(ext)), "," "\"code\":\"alerting\"" + test_log::text(tail));

    int r = registrations::rows.new_row(false);
    registrations::rows.set(r, registrations::tuser, str(ext), false, false);
    registrations::rows.set(r, registrations::event, str("dialog"), false, false);
    EXPECT_NE(test_log::text(account_state_fields(ext)).find("\"registered\":false"), std::string::npos);
    int contact = registrations::rows.new_row(false);
    registrations::rows.set(contact, registrations::tuser, str(ext), false, false);
    account_in_dnd.provide(dnd_on);
    type_set(ext, "dnd_reason", "Lunch \"break\"");
    EXPECT_NE(test_log::text(account_state_fields(ext))
                  .find(",\"registered\":true,\"dnd\":true,\"dnd_reason\":\"Lunch \\\"break\\\"\",\"dnd_cust_reason\":\"\""),
              std::string::npos);
}

TEST_F(account_state_test, group_call_lists_by_type) {
    struct row {
        const char* type;
        const char* is;
        const char* state;
        const char* expected;   // the call's object, or "" when not listed
    };
    const char* const base = "{\"from\":\"\\\"A\\\" <sip:200@example.com>\",\"to\":\"<sip:300@example.com>\",\"state\":";
    const row rows[] = {
        {"acds", "ringing", "alerting", "\"alerting\",\"pickup\":\"*8\\\"x17\"}"},
        {"acds", "next", "alerting", "\"alerting\",\"pickup\":\"*8\\\"x17\"}"},
        {"acds", "connected", "connected", "\"connected\"}"},
        {"acds", "", "alerting", ""},
        {"hunts", "ringing", "alerting", "\"alerting\",\"pickup\":\"*8\\\"x17\"}"},
        {"hunts", "connected", "connected", "\"connected\"}"},
        {"hunts", "", "alerting", ""},
        {"hoots", "", "connected", "\"connected\"}"},
        {"hoots", "ringing", "", ""},
        {"attendants", "ringing", "alerting", "\"alerting\"}"},
    };
    // A code holding a quote stays inside its JSON string.
    tenant_set("code_connect", "*8\"x");
    for (const row& r : rows) {
        cobjs.clear();
        int account = account_rows::add_account(tenant, r.type, 1, {"300"});
        EXPECT_EQ(test_log::text(account_state_fields(account)), "") << r.type;
        group_call(account, r.state, r.is, 17);
        std::string want = std::string(",\"calls\":[") + (*r.expected ? base + std::string(r.expected) : "") + "]";
        EXPECT_EQ(test_log::text(account_state_fields(account)), want) << r.type << " " << r.is;
        users::rows.delete_row(account);
    }
}

TEST_F(account_state_test, no_pickup_without_code_and_two_calls_in_id_order) {
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    group_call(hunt, "alerting", "ringing", 4);
    int second = group_call(hunt, "connected", "connected");
    cobjs.set(second, cobj_col::from, str("b"));
    int hidden = group_call(hunt, "alerting", "ringing");
    cobjs.set(hidden, cobj_col::private_call, str("true"));
    std::string text = test_log::text(account_state_fields(hunt));
    EXPECT_EQ(text.find("pickup"), std::string::npos);
    EXPECT_LT(text.find("\"alerting\""), text.find("\"from\":\"b\""));
    EXPECT_EQ(text.find("},{"), text.rfind("},{"));
}

TEST_F(account_state_test, orbit_parked_calls_and_other_types) {
    int orbit = add_account(orbits::rows, "orbits", {"70"});
    EXPECT_EQ(test_log::text(account_state_fields(orbit)), "");
    int c = group_call(orbit, "", "");
    cobjs.set(c, cobj_col::app_cell3, str("100 12:00"));
    EXPECT_EQ(test_log::text(account_state_fields(orbit)),
              ",\"calls\":[{\"from\":\"\\\"A\\\" <sip:200@example.com>\",\"to\":\"<sip:300@example.com>\","
              "\"parked\":\"100 12:00\",\"state\":\"\"}]");
    int line = add_account(colines::rows, "colines", {"80"});
    group_call(line, "connected", "x");
    EXPECT_EQ(test_log::text(account_state_fields(line)), "");
}

}  // namespace

}  // namespace account_state_test
