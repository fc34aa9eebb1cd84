// Joining a leg to another call: the join moves the leg, lets the target
// call's application decide, links and answers both legs and drops the old
// call; and the connect code's permission toward the target leg's account.
#include "calls/call_dispatch.h"
#include "calls/call_hangup.h"
#include "calls/call_joins.h"
#include "calls/call_prompts.h"
#include "calls/caller_id_updates.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "sip/call_ports.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <algorithm>
#include <gtest/gtest.h>

namespace call_joins_test {

namespace {

using test_log::text;

std::vector<std::string> events;
void record_respond(const call_port_answer& a) {
    events.push_back("respond " + text(a.port_key) + " " + std::to_string(a.code) + " " + text(a.reason));
}
void record_music(const str& key, const str& source, const str&, int gain_step, int target_gain) {
    events.push_back("music " + text(key) + " '" + text(source) + "' " + std::to_string(gain_step) + " " +
                     std::to_string(target_gain));
}
void record_identity(const str& key, const str&) { events.push_back("identity " + text(key)); }
// The call handler (features) empties its own progress; here the take-over
// only has to ask for it, with the call already the handler's.
void record_clear_progress(call_object& record) {
    events.push_back("clear progress " + std::to_string(record.row) + " " + text(record.app_name));
}
bool declining_queue(call_object&, int leg, const leg_response& r) {
    events.push_back("queue takes " + std::to_string(leg) + " " + text(r.id) + (r.joined ? " joined" : ""));
    return false;
}

class call_joins_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int a = 0, b = 0, queue = 0;
    int own_call = 0, own_leg = 0, target_call = 0, caller_leg = 0, target_leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        events.clear();
        call_port_respond.provide(record_respond);
        call_port_set_music.provide(record_music);
        call_port_send_identity.provide(record_identity);
        call_handler_clear_progress.provide(record_clear_progress);
        a = add_extension({"201"});
        b = add_extension({"202"});
        queue = add_account(acds::rows, "acds", {"800"});
        own_call = add_call("starcode");
        own_leg = add_leg(own_call, 5, a);
        target_call = add_call("extcall");
        cobjs.set(target_call, cobj_col::app_account, b);
        caller_leg = add_leg(target_call, 6);
        target_leg = add_leg(target_call, 7, b);
    }
    void TearDown() override {
        // The permission cache outlives the tables: later tests of a tenant
        // with the same id must not inherit these grants.
        for (int row : granted_groups) groups::rows.delete_row(row);
        for (int row : granted_permissions) group_permissions::rows.delete_row(row);
        group_cache_rebuild(tenant);
        call_app_unregister(str("acd"));
        call_port_respond.provide(nullptr);
        call_port_set_music.provide(nullptr);
        call_port_send_identity.provide(nullptr);
        call_handler_clear_progress.provide(nullptr);
        calls_test::TearDown();
    }
    void grant(const char* permission, const char* scope) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str("{\"specific\":[\"201\"]}"), false, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str(scope), true, false);
        granted_groups.push_back(g);
        granted_permissions.push_back(p);
        group_cache_rebuild(tenant);
    }
    std::vector<int> granted_groups, granted_permissions;
    bool has(const std::string& e) { return std::find(events.begin(), events.end(), e) != events.end(); }
};

TEST_F(call_joins_test, join_moves_the_leg_links_and_answers_both_and_drops_the_old_call) {
    legs.set(caller_leg, leg_col::state, str("ringback"));
    cobjs.set(target_call, cobj_col::missed, str("true"));
    for (const char* cell : {"is", "i1", "i7"}) cobjs.set_named(target_call, str(cell), str("x"));
    cobj_after_connect(target_call, own_leg, caller_leg);

    EXPECT_EQ(legs.get(own_leg, leg_col::call), target_call);
    EXPECT_EQ(text(cobjs.get(target_call, cobj_col::missed)), "");
    // The extension call handling took the call over with the caller as its primary leg.
    EXPECT_EQ(text(cobjs.get(target_call, cobj_col::app_name)), "attendant");
    EXPECT_EQ(text(cobjs.text(target_call, cobj_col::app_account)), "");
    EXPECT_EQ(cobjs.get(target_call, cobj_col::primary_leg), caller_leg);
    EXPECT_TRUE(has("clear progress " + std::to_string(target_call) + " attendant"));
    // Nothing else of the take-over empties the handler's cells.
    EXPECT_EQ(text(cobjs.get(target_call, cobj_col::app_cell1)), "x");
    EXPECT_TRUE(has("identity 5"));
    EXPECT_TRUE(has("identity 6"));
    // Background sound fades out, then the joining leg and the caller are answered in that order.
    EXPECT_TRUE(has("music 6 '' -512 0"));
    auto joining = std::find(events.begin(), events.end(), "respond 5 200 Ok");
    auto caller = std::find(events.begin(), events.end(), "respond 6 200 Ok");
    ASSERT_NE(joining, events.end());
    ASSERT_NE(caller, events.end());
    EXPECT_LT(joining - events.begin(), caller - events.begin());
    EXPECT_EQ(text(legs.get(caller_leg, leg_col::state)), "connected");
    EXPECT_EQ(text(cobjs.get(target_call, cobj_col::state)), "connected");
    EXPECT_TRUE(call_log_lines::logged("Drop call after successful connect"));
    EXPECT_EQ(calls_fixture::hangups(), (std::vector<std::string>{std::to_string(own_call) + " 486 Busy Here"}));
}

TEST_F(call_joins_test, queue_that_declines_leaves_the_legs_apart_but_the_old_call_still_goes) {
    call_app_handlers h;
    h.on_answer = declining_queue;
    ASSERT_TRUE(call_app_register(str("acd"), h));
    cobjs.set(target_call, cobj_col::app_name, str("acd"));
    cobjs.set(target_call, cobj_col::app_account, queue);
    legs.set(caller_leg, leg_col::state, str("ringback"));
    cobj_after_connect(target_call, own_leg, caller_leg);
    EXPECT_TRUE(has("queue takes " + std::to_string(own_leg) + " 5 joined"));
    EXPECT_FALSE(has("respond 6 200 Ok"));
    EXPECT_EQ(text(legs.get(caller_leg, leg_col::state)), "ringback");
    EXPECT_EQ(text(cobjs.get(target_call, cobj_col::app_name)), "acd");
    EXPECT_EQ(legs.get(own_leg, leg_col::call), target_call);
    EXPECT_EQ(calls_fixture::hangups(), (std::vector<std::string>{std::to_string(own_call) + " 486 Busy Here"}));
}

TEST_F(call_joins_test, connect_code_needs_pickup_toward_the_target_legs_own_account) {
    // The call is for 202, but the leg taken over is 203's: "pickup" toward
    // 202 does not reach it.
    int c = add_extension({"203"});
    legs.set(target_leg, leg_col::account, c);
    grant("pickup", "{\"specific\":[\"202\"]}");
    EXPECT_FALSE(connect_code_allowed(own_leg, target_leg));
    // A leg without its own account stands for the account the call is for.
    EXPECT_TRUE(connect_code_allowed(own_leg, caller_leg));
    grant("pickup", "{\"specific\":[\"203\"]}");
    EXPECT_TRUE(connect_code_allowed(own_leg, target_leg));
    // Never a leg of the own call, and never another tenant's, without a log line.
    EXPECT_FALSE(connect_code_allowed(own_leg, own_leg));
    int other = domains::rows.new_row(false);
    cobjs.set(target_call, cobj_col::domain, other);
    log_clear();
    EXPECT_FALSE(connect_code_allowed(own_leg, target_leg));
    EXPECT_FALSE(test_log::logged_prefix("ACD "));
}

}  // namespace

}  // namespace call_joins_test
