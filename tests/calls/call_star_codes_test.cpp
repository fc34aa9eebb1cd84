// Star codes inside a call: the connect code only for calls the user may
// reach, hot-desking phones, unknown codes, failed pickups and retrieves; the
// feature-code test.
#include "calls/call_star_codes.h"
#include "calls/caller_id_updates.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "sip/registration_contacts.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_star_codes_test {

namespace {

using test_log::text;

// Dials star codes from one call and watches what becomes of it and of a second call. SetUp builds
// both calls and puts recording functions behind the hooks the handler reaches, and these append
// text to this shared list, which is emptied for each test. The tests then compare the list, the
// log lines, the return value of dial() and the call that the dialling leg belongs to. A
// successful connect shows as that leg moving to the other call.
std::vector<std::string> events;
void processor(int, int leg, int, const str& code) { events.push_back("process " + std::to_string(leg) + " " + text(code)); }
// Keeps the call, the leg that stays and the code, which is what tells a hangup of the right legs
// from a wrong one; the text argument is ignored.
void others(int call, int kept, int code, const str&) {
    events.push_back("others " + std::to_string(call) + " " + std::to_string(kept) + " " + std::to_string(code));
}
// Records nothing, so the exact comparisons of events see the processor and the hangup alone.
void identity(const str&, const str&) {}

// Extension 201 (a) sits in its own call and dials; extension 202 (b) is the account of the target
// call. Neither has any permission until a test calls grant().
class call_star_codes_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int a = 0, b = 0, queue = 0, own_call = 0, own_leg = 0, target_call = 0, target_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        events.clear();
        starcode_process_code.provide(processor);
        hangup_other_legs.provide(others);
        call_port_send_identity.provide(identity);
        tenant_set("code_retrieve", "*70");
        tenant_set("code_pickup", "*80");
        tenant_set("code_connect", "*601");
        tenant_set("code_c3", "*93");
        tenant_set("code_cfr", "*55");
        // "*441" in the table of codes is this code followed by one more digit.
        tenant_set("code_dnde", "*44");
        a = add_extension({"201"});
        b = add_extension({"202"});
        queue = add_account(acds::rows, "acds", {"800"});
        own_call = add_call("starcode");
        own_leg = add_leg(own_call, 5, a);
        target_call = add_call("extcall");
        // The connect permission is checked toward this account, so tests change it to turn the
        // target into a queue call.
        cobjs.set(target_call, cobj_col::app_account, b);
        // A second leg without an account gives the target call one leg to lose when target_leg is
        // kept and own_leg moves in.
        add_leg(target_call, 6);
        target_leg = add_leg(target_call, 7, b);
    }
    void TearDown() override {
        // The hooks are global, so they are emptied here; otherwise a later test would still reach
        // the recorders of this file.
        starcode_process_code.provide(nullptr);
        hangup_other_legs.provide(nullptr);
        call_port_send_identity.provide(nullptr);
        calls_test::TearDown();
    }
    // The member is always 201, so the permission goes to the dialling account, and scope says
    // toward whom it holds. The cache is rebuilt last, once the group and its permission row both
    // exist.
    void grant(const char* permission, const char* scope) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"201\"]}"), false, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str(scope), true, false);
        group_cache_rebuild(tenant);
    }
    // The result tells whether the code was handled, which is not the same as success: a refused
    // connect returns true as well.
    bool dial(const std::string& code) { return cobj_handle_star_code(own_call, own_leg, a, tenant, str(code.c_str())); }
    // The digits after the connect code name the leg to join: with target_leg 3 the text is
    // "*6013".
    std::string connect_code() { return "*601" + std::to_string(target_leg); }
};

TEST_F(call_star_codes_test, connect_needs_pickup_toward_the_calls_account) {
    EXPECT_TRUE(dial(connect_code()));
    EXPECT_TRUE(call_log_lines::logged("Connect failed " + connect_code()));
    // A refused connect is passed on to the processor with its full text, and own_leg stays where
    // it was.
    EXPECT_EQ(events, (std::vector<std::string>{"process " + std::to_string(own_leg) + " " + connect_code()}));
    EXPECT_EQ(legs.get(own_leg, leg_col::call), own_call);

    // Emptied so that the next comparison sees the second dial alone.
    events.clear();
    grant("pickup", "{\"specific\":[\"202\"]}");
    EXPECT_TRUE(dial(connect_code()));
    // Comparing the whole list also shows that the processor is not called when the connect
    // succeeds.
    EXPECT_EQ(events, (std::vector<std::string>{"others " + std::to_string(target_call) + " " +
                                                std::to_string(target_leg) + " 1487"}));
    EXPECT_EQ(legs.get(own_leg, leg_col::call), target_call);
    EXPECT_TRUE(call_log_lines::logged("Drop call after successful connect"));
}

TEST_F(call_star_codes_test, connect_refuses_other_tenants_and_foreign_queues) {
    // The scope excepts nobody, so the refusals below cannot come from a missing pickup
    // permission.
    grant("pickup", "{\"except\":[]}");
    int other_tenant = domains::rows.new_row(false);
    cobjs.set(target_call, cobj_col::domain, other_tenant);
    EXPECT_TRUE(dial(connect_code()));
    EXPECT_TRUE(call_log_lines::logged("Connect failed " + connect_code()));
    EXPECT_EQ(legs.get(own_leg, leg_col::call), own_call);

    // A queue call: "pickup" is not enough, only agents or "acd" holders.
    cobjs.set(target_call, cobj_col::domain, tenant);
    // The same call now belongs to the queue, and the same dial is refused for a different reason,
    // with its own log line.
    cobjs.set(target_call, cobj_col::app_account, queue);
    EXPECT_TRUE(dial(connect_code()));
    EXPECT_TRUE(call_log_lines::logged("ACD 800: Missing permission for 201 to connect to call"));
    EXPECT_EQ(legs.get(own_leg, leg_col::call), own_call);
    // The queue's own answer decides who its agents are.
    static int agent, of_queue;
    // The lambda below captures nothing and reads these two statics, so they must be filled before
    // the dial.
    agent = a;
    of_queue = queue;
    acd_is_agent.provide([](int account, int q) { return account == agent && q == of_queue; });
    EXPECT_TRUE(dial(connect_code()));
    // This class's TearDown does not name this hook, so the test empties it itself.
    acd_is_agent.provide(nullptr);
    EXPECT_EQ(legs.get(own_leg, leg_col::call), target_call);
}

TEST_F(call_star_codes_test, codes_that_go_back_or_to_the_processor) {
    const struct {
        const char* code;
        const char* euse;
        bool handled;
        // A null line means that the row makes no claim about the log.
        const char* line;
    } rows[] = {
        {"", "", false, nullptr},
        {"*12", "", false, "*12 does not match any star code"},
        {"*441", "", true, "Other star code *441"},
        {"*93", "", true, "Other star code *93"},   // no call on a trunk: no cell pickup
        {"*80", "hotdesk", false, nullptr},
        {"*80202", "", true, "Code pickup failed *80202"},
        {"*70*", "", true, "Code retrieve failed *70*"},
        {"*70", "", true, "Code retrieve failed *70"},
    };
    for (const auto& r : rows) {
        // Set for every row, even to empty, so that "hotdesk" does not carry over: the plain "*80"
        // goes back unhandled on such a phone, while "*80202" in the next row is handled.
        type_set(a, "euse", r.euse);
        EXPECT_EQ(dial(r.code), r.handled) << r.code;
        if (r.line) { EXPECT_TRUE(call_log_lines::logged(r.line)) << r.code; }
    }
    EXPECT_TRUE(call_log_lines::logged("No call found for mailbox 201"));
    EXPECT_FALSE(account_has_trunk_leg(a));
    // Done after the loop because the "*93" row depends on the account having no leg on a trunk.
    legs.set(own_leg, leg_col::trunk, str("3"));
    EXPECT_TRUE(account_has_trunk_leg(a));
}

TEST_F(call_star_codes_test, feature_codes_match_only_at_the_start_of_the_text) {
    // An empty code would be the start of any text, so the last two rows make sure that an unset
    // code matches nothing. A text shorter than the code, such as "*8" for "*85", does not match
    // either.
    const struct {
        const char* column;
        const char* value;
        const char* text;
        bool match;
    } rows[] = {
        {"code_park", "*85", "*851", true}, {"code_park", "*85", "*85", true}, {"code_park", "*85", "*8", false},
        {"code_park", "*85", "85", false},  {"code_dnc", "*33", "*331", true}, {"code_dnc", "*33", "*34", false},
        {"code_dnc", "", "*331", false},    {"code_dnc", "", "", false},
    };
    for (const auto& r : rows) {
        // Both codes are cleared first, or a "*33" left from an earlier row would match the "*331"
        // of the row with the empty code.
        tenant_set("code_park", "");
        tenant_set("code_dnc", "");
        tenant_set(r.column, r.value);
        EXPECT_EQ(feature_code_match(tenant, str(r.text)), r.match) << r.column << " " << r.value << " " << r.text;
    }
}

}  // namespace

}  // namespace call_star_codes_test
