// Faxes started, followed and cancelled by Call-ID; do-not-disturb read and set.
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/groups.h"
#include "core/clock.h"
#include "rest/dnd_resource.h"
#include "rest/fax_sending_resource.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include "calls/call_originator.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>

namespace fax_dnd_resources_test {

namespace {

// Exercises the fax and do-not-disturb endpoints as ordinary users of two tenants. Calls are
// written straight into the live call table with the originator's state attached, so progress and
// cancelling can be checked without a real transmission. Do-not-disturb is tested once on stored
// settings against a fixed clock and once through requests. The call table is shared between tests
// and is therefore emptied before and after each one.
class fax_dnd_resources_test : public rest_test {
protected:
    // Extensions 100 and 101 are colleagues in a.test; 200 is in b.test, for the checks across
    // tenants.
    int a = 0, b = 0, u100 = 0, u101 = 0, u200 = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        u200 = account(b, "200");
        cobjs.clear();
    }
    void TearDown() override {
        cobjs.clear();
        rest_test::TearDown();
    }
    // A call the system placed for the owner; sending a fax, or another kind.
    int placed_call(int tenant_id, int owner, const char* call_id, bool fax = true) {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::call_id, str(call_id));
        cobjs.set(call, cobj_col::domain, tenant_id);
        cobjs.set(call, cobj_col::app_cell1, str(owner));
        cobjs.set(call, cobj_col::state, str("talking"));
        cobjs.set(call, cobj_col::app_name, str("caller"));
        call_app_ref<originator_state> state = call_app_state_of<originator_state>(*cobjs.record(call));
        // This marks the call as a fax of its owner. With fax false the account stays unset, and
        // the endpoint does not recognise the call although app_cell1 names the same owner.
        if (fax) state->fax.account = owner;
        return call;
    }
    int fax_call(int tenant_id, int owner, const char* call_id) { return placed_call(tenant_id, owner, call_id); }
    void set_ext(int account_id, const char* column, const char* value) {
        // The settings live in the extension's own row, which type_row finds from the account, and
        // the column is looked up by its name.
        extensions::rows.set(type_row(account_id), column_named(extensions::rows, str(column)), str(value), true, false);
    }
    rest_response del(const std::string& target) { return call("DELETE", target); }
};

}  // namespace

TEST_F(fax_dnd_resources_test, fax_time_allowance) {
    // The first argument is 475200 here. The second check passes 0 and still expects 90, so the
    // allowance does not rest on size alone.
    EXPECT_EQ(fax_time_allowance(216 * 2200, 1), 446);
    EXPECT_EQ(fax_time_allowance(0, 3), 90);
}

TEST_F(fax_dnd_resources_test, fax_post_get_and_delete) {
    sign_in(session_level_user, u100, a);
    // A fax without pages is refused and logged as an unsupported call, and a body that is not
    // JSON gets the same 404.
    EXPECT_EQ(post("/rest/user/self/fax", "{\"to\":\"101\",\"pages\":[]}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for user fax: POST /rest/user/self/fax"));
    EXPECT_EQ(post("/rest/user/self/fax", "not json").status, 404);
    std::string page(216 * 100, '\0');
    rest_response started = post("/rest/user/self/fax", "{\"to\":\"x@evil.test\",\"pages\":[\"AAAA\",3]}");
    EXPECT_EQ(started.status, 200);
    // The Call-ID differs from run to run, so only the start of the body is compared: rfind from
    // position 0 matches a prefix.
    EXPECT_EQ(started.body.rfind("{\"callid\":\"", 0), 0u) << started.body;
    EXPECT_EQ(get("/rest/user/self/fax?callid=unknown").body, "{\"callid\":\"unknown\"}");
    // The "state" inside the progress text comes back as "fax", because "state" in the reply is
    // that of the call itself, "talking".
    fax_sending_of(fax_call(a, u100, "f1"))->progress =
        str("{\"state\":\"send_page\",\"page\":\"1\",\"pages\":\"3\",\"percent\":\"40\"}");
    EXPECT_EQ(get("/rest/user/self/fax?callid=f1").body,
              "{\"callid\":\"f1\",\"state\":\"talking\",\"page\":\"1\",\"pages\":\"3\",\"percent\":\"40\","
              "\"fax\":\"send_page\"}");
    fax_call(b, u200, "foreign");
    fax_call(a, u101, "colleague");
    // The reply is the same as for an unknown Call-ID, so it does not reveal that another user's
    // fax exists.
    EXPECT_EQ(get("/rest/user/self/fax?callid=foreign").body, "{\"callid\":\"foreign\"}");
    // Another call placed for the same account is no fax of its.
    placed_call(a, u100, "click", false);
    EXPECT_EQ(get("/rest/user/self/fax?callid=click").body, "{\"callid\":\"click\"}");
    EXPECT_EQ(del("/rest/user/self/fax?callid=click").status, 404);
    // A positive row id shows that the refused request left the call running.
    EXPECT_GT(cobjs.find(cobj_col::call_id, str("click")), 0);
    EXPECT_EQ(del("/rest/user/self/fax?callid=foreign").status, 404);
    EXPECT_EQ(del("/rest/user/self/fax?callid=colleague").status, 404);
    EXPECT_GT(cobjs.find(cobj_col::call_id, str("colleague")), 0);
    EXPECT_EQ(del("/rest/user/self/fax?callid=f1").body, "true");
    // The first DELETE removed the call, so repeating it finds nothing.
    EXPECT_EQ(del("/rest/user/self/fax?callid=f1").status, 404);
    EXPECT_EQ(call("PUT", "/rest/user/self/fax").status, 404);
}

// The stored expiry is a time, a hint after a colon, or both. At clock 1000, "1600.500000" leaves
// 600.5, shown as "600", and "900.000000:eod" gives "-100" with hint "eod", still with state true.
// The default comes from the extension first, then the tenant, then "eot": "3600" wins over the
// tenant's "eod".
TEST_F(fax_dnd_resources_test, dnd_state_at_a_fixed_clock) {
    struct row {
        const char *dnd, *expiry, *ext_default, *tenant_default, *expected;
    } rows[] = {
        {"false", "1000.000000", "", "", R"({"state":false,"reason":"","default":"eot","expires":"","forward":"","hint":""})"},
        {"true", ":eot", "", "", R"({"state":true,"reason":"","default":"eot","expires":"","forward":"","hint":"eot"})"},
        {"true", "1600.500000", "", "eod", R"({"state":true,"reason":"","default":"eod","expires":"600","forward":"","hint":""})"},
        {"true", "900.000000:eod", "3600", "eod", R"({"state":true,"reason":"","default":"3600","expires":"-100","forward":"","hint":"eod"})"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        set_ext(u101, "dnd", r.dnd);
        set_ext(u101, "dnd_expiry", r.expiry);
        set_ext(u101, "dnd_duration", r.ext_default);
        // Written for every row, even when empty, so that no value carries over from the row
        // before.
        domains::rows.set(a, domains::dnd_duration, str(r.tenant_default), true, false);
        EXPECT_EQ(test_log::text(dnd_state_json(u101, 1000)), r.expected);
    }
}

TEST_F(fax_dnd_resources_test, dnd_post_for_oneself_and_colleagues) {
    sign_in(session_level_user, u101, a);
    // "expires" is sent as a number of seconds from now and read back as the time remaining.
    EXPECT_EQ(post("/rest/user/self/dnd", "{\"state\":true,\"expires\":\"3600\"}").body, "true");
    std::string state = get("/rest/user/self/dnd").body;
    // A second may pass between the two requests, so 3599 is accepted as well.
    EXPECT_TRUE(state.find("\"expires\":\"3600\"") != std::string::npos ||
                state.find("\"expires\":\"3599\"") != std::string::npos)
        << state;
    EXPECT_EQ(post("/rest/user/self/dnd", "{\"state\":true,\"user\":\"100\"}").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for user DND: POST /rest/user/self/dnd"));
    // The refusal must also leave the colleague's setting alone, not merely answer 404.
    EXPECT_NE(test_log::text(account_setting(u100, str("dnd"))), "true");
    EXPECT_EQ(call("DELETE", "/rest/user/self/dnd").status, 404);
    // A body without its state is refused, not read as "off".
    for (const char* body : {"garbage", "{}", "{\"state\":\"false\"}"})
        EXPECT_EQ(post("/rest/user/self/dnd", body).status, 400) << body;
    // The state from the first post has survived the three refused bodies, including the one with
    // "false" as a string; only a JSON boolean switches it off.
    EXPECT_NE(get("/rest/user/self/dnd").body.find("\"state\":true"), std::string::npos);
    EXPECT_EQ(post("/rest/user/self/dnd", "{\"state\":false}").body, "true");
    EXPECT_NE(get("/rest/user/self/dnd").body.find("\"state\":false"), std::string::npos);
}

}  // namespace fax_dnd_resources_test
