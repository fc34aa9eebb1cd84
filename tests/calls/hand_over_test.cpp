// The end of the routing of an incoming call: Replaces from a Teams trunk and
// from phones (pickup), Teams users and trunks, cell-phone options, door
// openers and plain dialling, each seen in the call objects, their legs and
// the answers the ports were given.
#include "calls/hand_over.h"
#include "calls/route_incoming_call.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/hoots.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "sip/incoming_call.h"
#include "tests/calls/transfer_fixture.h"
#include <gtest/gtest.h>

namespace hand_over_test {

namespace {

std::vector<std::string> scheduled;
// The due time as whole seconds from now, as the callers ask for it.
void record_schedule(usec_time due, int account, const str& type, const str& number, const str&) {
    int seconds = int(usec_time::diff_seconds(due, usec_time::now()));
    scheduled.push_back(std::to_string(account) + " " + test_log::text(type) + " " + std::to_string(seconds) + " " +
                        test_log::text(number));
}

class hand_over_test : public transfer_test {
protected:
    int picker = 0, owner = 0, trunk = 0;
    int call = 0, leg = 0;   // the new call and its first leg
    incoming_call in;
    routing_state r;
    void SetUp() override {
        transfer_test::SetUp();
        scheduled.clear();
        scheduled_call_add.provide(record_schedule);
        picker = add_extension({"100"});
        owner = add_extension({"200"});
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
        call = add_call("attendant");
        leg = add_leg(call, 40, picker, true);
        set_leg(leg, "cid", "new-call@phone");
        set_leg(leg, "state", "idle");
        set_cell(call, "leg", std::to_string(leg).c_str());
        in.call_id = str("40");
        group_cache_rebuild(tenant);   // no permission left from an earlier test's tenant
        r.tenant = tenant;
        r.account = picker;
        r.destination = str("200");
    }
    void TearDown() override {
        scheduled_call_add.provide(nullptr);
        transfer_test::TearDown();
    }
    void run() { route_hand_over(in, r, call); }
    // The number the call was dialled to; empty when it was not dialled.
    static std::string dialled() {
        std::string out;
        for (const std::string& line : test_log::texts()) {
            size_t at = line.find("Dial number ");
            if (at == std::string::npos) continue;
            std::string rest = line.substr(at + 12);
            out = rest.substr(0, rest.find(' '));
        }
        return out;
    }
    std::string code(int c, const char* text) { return std::to_string(c) + " " + text; }
    // A call of the tenant: the caller's leg (primary) and a leg to the owner.
    struct target {
        int call, caller, callee;
    };
    target ringing_call(const char* state = "alerting", const char* type = "extcall") {
        target t;
        t.call = add_call(type);
        set_cell(t.call, "iu", std::to_string(owner).c_str());
        t.caller = add_leg(t.call, 50, 0, true);
        set_leg(t.caller, "cid", "caller@far");
        set_cell(t.call, "leg", std::to_string(t.caller).c_str());
        set_cell(t.call, "id", "call-object-id");
        t.callee = add_leg(t.call, 51, owner);
        set_leg(t.callee, "cid", "callee@pbx");
        set_leg(t.callee, "state", state);
        return t;
    }
    void use_trunk(const char* teams, const char* country_code = "49") {
        trunks::rows.set(trunk, trunks::teams, str(teams), false, false);
        trunks::rows.set(trunk, trunks::country_code, str(country_code), false, false);
        r.trunk = trunk;
        set_leg(leg, "trunk", std::to_string(trunk).c_str());
    }
};

TEST_F(hand_over_test, find_leg_by_call_id_searches_legs_anywhere_and_call_objects_in_the_tenant) {
    target t = ringing_call();
    int other_tenant = domains::rows.new_row(false);
    int foreign = add_call("extcall");
    set_cell(foreign, "domain", std::to_string(other_tenant).c_str());
    set_cell(foreign, "id", "foreign-id");
    int foreign_leg = add_leg(foreign, 60);
    set_leg(foreign_leg, "cid", "foreign@leg");
    set_leg(foreign_leg, "domain", std::to_string(other_tenant).c_str());
    int inbound_only = add_call("extcall");
    set_cell(inbound_only, "id", "inbound-only");
    add_leg(inbound_only, 61, 0, true);
    const struct {
        const char* call_id;
        int leg;
    } rows[] = {
        {"caller@far", t.caller},         // a leg's own Call-ID, also its inbound leg
        {"call-object-id", t.callee},     // the call object's first outgoing leg
        {"foreign@leg", foreign_leg},     // legs are found in any tenant
        {"foreign-id", 0},                // call objects only in the tenant
        {"inbound-only", 0},
        {"", 0},
        {"unknown", 0},
    };
    for (const auto& row : rows) EXPECT_EQ(find_leg_by_call_id(tenant, str(row.call_id)), row.leg) << row.call_id;
}

TEST_F(hand_over_test, pickup_of_a_ringing_call_joins_the_caller_and_ends_the_ringing_legs) {
    target t = ringing_call();
    int second = add_leg(t.call, 52, owner);
    set_leg(second, "state", "alerting");
    grant("100", "pickup", "200");
    in.replaces = str("callee@pbx;to-tag=a;from-tag=b");
    run();
    EXPECT_EQ(leg_cell(leg, "ref"), std::to_string(t.call));
    EXPECT_EQ(leg_cell(t.caller, "state"), "connected");   // the caller now talks to the picker
    EXPECT_TRUE(happened("respond 51 486 Busy Here"));
    EXPECT_TRUE(happened("respond 52 486 Busy Here"));
    EXPECT_FALSE(happened("respond 50 486 Busy Here"));
    EXPECT_TRUE(hung(code(call, "486 Busy Here")));   // the picker's own call object goes
    EXPECT_EQ(dialled(), "");
}

TEST_F(hand_over_test, pickup_of_a_held_leg_keeps_it_and_connects_with_it) {
    target t = ringing_call("onhold");
    int third = add_leg(t.call, 52, owner);
    set_leg(third, "state", "alerting");
    grant("100", "pickup", "200");
    in.replaces = str("callee@pbx");
    run();
    EXPECT_EQ(leg_cell(leg, "ref"), std::to_string(t.call));
    EXPECT_FALSE(happened("respond 51 486 Busy Here"));
    EXPECT_TRUE(happened("respond 52 486 Busy Here"));
    EXPECT_EQ(leg_cell(t.callee, "state"), "connected");
}

TEST_F(hand_over_test, pickups_that_are_refused_change_nothing) {
    target t = ringing_call();
    int other_tenant = domains::rows.new_row(false);
    int foreign = add_call("extcall");
    set_cell(foreign, "domain", std::to_string(other_tenant).c_str());
    int foreign_leg = add_leg(foreign, 60);
    set_leg(foreign_leg, "domain", std::to_string(other_tenant).c_str());
    set_leg(foreign_leg, "state", "alerting");
    set_leg(foreign_leg, "cid", "foreign@leg");
    const struct {
        const char* replaces;
        const char* state;   // of the named callee leg
    } rows[] = {
        {"unknown@nowhere", "alerting"},
        {"foreign@leg", "alerting"},      // another tenant's leg: as if unknown
        {"new-call@phone", "alerting"},   // the caller's own leg
        {"callee@pbx", "holding"},
        {"callee@pbx", "connected"},      // refused after its log line
    };
    grant("100", "pickup", "200");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.replaces) + " " + row.state);
        calls_fixture::hangups().clear();
        events().clear();
        set_leg(t.callee, "state", row.state);
        in.replaces = str(row.replaces);
        run();
        EXPECT_EQ(hangups(), std::vector<std::string>{code(call, "404 Not Available")});
        EXPECT_EQ(leg_cell(leg, "ref"), std::to_string(call));
        EXPECT_EQ(leg_cell(t.callee, "state"), row.state);
        EXPECT_TRUE(events().empty());
    }
    EXPECT_TRUE(said("Picking up active call which is not on hold, because it could be connected to MOH server."));
}

TEST_F(hand_over_test, pickup_without_permission_is_refused_before_any_grant) {
    ringing_call();
    in.replaces = str("callee@pbx");
    run();
    EXPECT_EQ(hangups(), std::vector<std::string>{code(call, "404 Not Available")});
}

TEST_F(hand_over_test, replaces_while_dialling_the_pickup_code_is_dialled_normally) {
    ringing_call();
    grant("100", "pickup", "200");
    tenant_set("code_pickup", "*87");
    in.replaces = str("callee@pbx");
    r.destination = str("*87200");
    run();
    EXPECT_EQ(dialled(), "*87200");
}

TEST_F(hand_over_test, pickup_of_a_mailbox_call_goes_through_the_directed_pickup) {
    target t = ringing_call("connected", "mailbox");
    grant("100", "pickup", "200");
    in.replaces = str("callee@pbx");
    run();   // the group features are not there: nothing to pick up
    EXPECT_EQ(hangups(), std::vector<std::string>{code(call, "404 Not Available")});
    static int found = 0;
    found = t.caller;
    pickup_directed.provide([](int, int, const str& name, int) { return test_log::text(name) == "200" ? found : 0; });
    calls_fixture::hangups().clear();
    run();
    pickup_directed.provide(nullptr);
    EXPECT_EQ(leg_cell(leg, "ref"), std::to_string(t.call));
    EXPECT_TRUE(happened("respond 51 486 Busy Here"));   // every leg but the primary and the picked one
}

TEST_F(hand_over_test, teams_user_numbers_try_the_global_form_then_the_local_number) {
    use_trunk("true");
    add_extension({"4930111"});
    add_extension({"4930222", "30222"});   // both forms: the global one wins
    add_extension({"30333"});
    const struct {
        const char* user;
        const char* number;
        const char* line;
    } rows[] = {
        {"+4930111", "4930111", "Received call for TEAMS extension 100@example.com, call account 4930111"},
        {"+4930222", "4930222", "Received call for TEAMS extension 100@example.com, call account 4930222"},
        {"+4930333", "30333", "Received call for TEAMS extension 100@example.com, call account 30333"},
        {"+4930444", "+4930444", "Received call for TEAMS extension 100@example.com, call destination +4930444"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        log_clear();
        in.uri = sip_uri::from_text(str((std::string("sip:") + row.user + "@example.com").c_str()));
        set_cell(call, "loop", "");
        run();
        EXPECT_EQ(dialled(), row.number);
        EXPECT_TRUE(said(row.line));
    }
}

TEST_F(hand_over_test, teams_trunk_numbers_try_the_local_number_first) {
    use_trunk("true");
    r.account = 0;
    set_leg(leg, "ext", "");
    add_extension({"30111"});
    add_extension({"4930222", "30222"});   // both forms: the local one wins
    add_extension({"4930333"});
    const struct {
        const char* user;
        const char* number;
        const char* line;
    } rows[] = {
        {"+4930111", "30111", "Call from TEAMS trunk with +CC to account 30111"},
        {"+4930222", "30222", "Call from TEAMS trunk with +CC to account 30222"},
        {"+4930333", "4930333", "Call from TEAMS trunk with + to account 4930333"},
        {"+4930444", "+4930444", "Call from TEAMS trunk with no +CC to number +4930444"},
        {"30111", "30111", "Call from TEAMS trunk with no +CC to number 30111"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        log_clear();
        in.uri = sip_uri::from_text(str((std::string("sip:") + row.user + "@example.com").c_str()));
        set_cell(call, "loop", "");
        run();
        EXPECT_EQ(dialled(), row.number);
        EXPECT_TRUE(said(row.line));
    }
}

TEST_F(hand_over_test, cell_phone_options_and_callback) {
    use_trunk("false");
    r.destination = str("100");
    r.rewritten_caller = name_addr::from_text(str("<sip:0170555@example.com>"));
    tenant_set("code_cm", "*99");
    // The caller's own number with the callback: ringing with the looping
    // prompt and the callback scheduled, no final answer.
    type_set(picker, "cell_callback", "true");
    run();
    EXPECT_EQ(scheduled, std::vector<std::string>{std::to_string(picker) + " cell_callback 10 0170555"});
    EXPECT_TRUE(happened("respond 40 180 Ringing"));
    EXPECT_EQ(cell(call, "state"), "alerting");
    EXPECT_TRUE(hangups().empty());
    // Without the callback the options are the tenant's code for the call.
    type_set(picker, "cell_callback", "");
    run();
    EXPECT_TRUE(said("Received call from cell phone of extension 100@example.com, play cell phone options"));
    EXPECT_TRUE(said("Process star code *99"));
    EXPECT_EQ(cell(call, "type"), "starcode");
    // With no_vpa, or to another extension, the number is dialled.
    for (const char* no_vpa : {"true", ""}) {
        log_clear();
        type_set(picker, "no_vpa", no_vpa);
        r.destination = str(std::string(no_vpa).empty() ? "200" : "100");
        set_cell(call, "loop", "");
        run();
        EXPECT_EQ(dialled(), test_log::text(r.destination));
    }
}

TEST_F(hand_over_test, door_openers_call_their_destination_or_nothing) {
    int door = add_account(doors::rows, "doors", {"300"});
    r.account = door;
    r.destination = str("200");
    run();   // no destination of its own, whatever the routing found
    EXPECT_EQ(hangups(), std::vector<std::string>{code(call, "404 Not Found")});
    doors::rows.set(users::rows.get(door, users::id).to_int(), doors::destination, str("201"), false, false);
    run();
    EXPECT_EQ(dialled(), "201");
}

TEST_F(hand_over_test, teams_replaces_joins_only_calls_the_trunk_is_in) {
    use_trunk("true");
    r.account = 0;
    set_leg(leg, "ext", "");
    r.destination = str("555");
    in.uri = sip_uri::from_text(str("sip:555@example.com"));
    target t = ringing_call("connected");
    in.replaces = str("callee@pbx");
    // The trunk carries no leg of that call: as if the Call-ID were unknown.
    run();
    EXPECT_EQ(dialled(), "555");
    EXPECT_TRUE(hangups().empty() || hangups().back() != code(t.call, "486 Busy Here"));
    // A paging group that takes no transfers.
    set_leg(t.caller, "trunk", std::to_string(trunk).c_str());
    int hoot = add_account(hoots::rows, "hoots", {"700"});
    set_cell(t.call, "iu", std::to_string(hoot).c_str());
    calls_fixture::hangups().clear();
    run();
    EXPECT_EQ(hangups(), std::vector<std::string>{code(call, "403 Forbidden")});
    EXPECT_TRUE(said("Replaces: Tranfer into callee@pbx not permitted"));
    // The new call takes over the remote party; the replaced call ends.
    set_cell(t.call, "iu", std::to_string(owner).c_str());
    calls_fixture::hangups().clear();
    run();
    EXPECT_EQ(hangups(), std::vector<std::string>{code(t.call, "486 Busy Here")});
    EXPECT_EQ(leg_cell(t.caller, "ref"), std::to_string(call));
}

TEST_F(hand_over_test, replaces_naming_the_new_call_itself_is_refused) {
    use_trunk("true");
    in.replaces = str("new-call@phone");
    run();
    EXPECT_EQ(hangups(), std::vector<std::string>{code(call, "404 Not Found")});
    EXPECT_EQ(dialled(), "");
}

}  // namespace

}  // namespace hand_over_test
