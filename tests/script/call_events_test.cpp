/*
 * Feeds agent and group events of one call to an integration script and compares what the script
 * recorded. SetUp makes a tenant that has the integration "crm" and stores its code, whose onagent
 * and ongroup push one text per event onto the script array got. The fixture's got() returns those
 * texts joined and empties the array, so a check sees just the events since the previous one. The
 * event states are kept per call and agent or group, outside the fixture, which is why TearDown
 * ends them.
 */
#include "config/columns/domains.h"
#include "config/columns/integrations.h"
#include "script/call_events.h"
#include "script/integrations.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"
#include "calls/call_records.h"

namespace call_events_test {

using script_test::eval;

namespace {

class call_events_test : public script_engine_test {
protected:
    void SetUp() override {
        script_engine_test::SetUp();
        start_global();
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("a.test"), false, false);
        domains::rows.set(tenant, domains::intpub, str("{\"crm\":{\"group\":\"all\"}}"), false, false);
        int r = integrations::rows.new_row(false);
        integrations::rows.set(r, integrations::identifier, str("crm"), false, false);
        integrations::rows.set(r, integrations::version, str("1"), false, false);
        // An optional part appears just when the event carries it, such as the reason or ":agent
        // 12". ongroup needs a list in either e.ringing or e.missed, since it calls map on
        // whichever is there.
        integrations::rows.set(r, integrations::code,
                               str("var got = [];"
                                   "function onagent(e) { got.push('a:' + e.agent.id + ':' + e.state + (e.reason ? ':' + e.reason.code + ' ' + e.reason.text : '')"
                                   " + ':' + Object.keys(e.timestamps).join('/') + ':' + e.caller.name + ':' + e.callid); }"
                                   "function ongroup(e) { got.push('g:' + e.state + ':' + (e.ringing || e.missed).map(function (a) { return a.id; }).join('/')"
                                   " + (e.agent ? ':agent ' + e.agent.id : '') + (e.reason ? ':' + e.reason.code : '')); }"),
                               false, false);
        call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        cobjs.set(call, cobj_col::call_id, str("call-1"));
    }
    void TearDown() override {
        // The states end while the script context still exists, and the engine goes down last.
        call_events_end_all();
        integration_contexts_drop_domain(tenant);
        script_engine_test::TearDown();
    }
    std::string got() {
        duk_context* ctx = integration_context(tenant, str("crm"));
        std::string out = eval(ctx, "got.join(' | ')");
        eval(ctx, "got = []");
        return out;
    }
    int tenant = 0, call = 0;
};

// The repeated connected and terminated calls add no entry. The 400 shows for agent 12, who was
// still ringing, but not for agent 11, who had answered. Ringing itself carries a reason of code 0
// with empty text, hence "0 " in the entries.
TEST_F(call_events_test, agent_sequences) {
    agent_event_ringing(call, 11, true, str("\"Ann\" <sip:100@a.test>"), str("<sip:101@a.test>"), 0, false);
    agent_event_connected(call, 11);
    agent_event_connected(call, 11);
    agent_event_terminated(call, 11, 400, str("Unknown Reason"));
    agent_event_terminated(call, 11, 400, str("Unknown Reason"));
    EXPECT_EQ(got(), "a:11:ringing:0 :ringing:Ann:call-1 | a:11:connected:connected/ringing:Ann:call-1 | "
                     "a:11:terminated:connected/ringing/terminated:Ann:call-1");
    agent_event_ringing(call, 12, true, str("<sip:100@a.test>"), str("<sip:102@a.test>"), 0, false);
    agent_event_terminated(call, 12, 400, str("Unknown Reason"));
    EXPECT_EQ(got(), "a:12:ringing:0 :ringing::call-1 | a:12:terminated:400 Unknown Reason:ringing/terminated::call-1");
    agent_event_ringing(call, 13, true, str("<sip:100@a.test>"), str("<sip:103@a.test>"), 0, false);
    got();
    // Ending the call's states terminates an agent who still rings, with 200 Ok as the reason. The
    // count of 0 shows that agents 11 and 12 left no state behind either.
    call_event_states_end(call);
    EXPECT_EQ(got(), "a:13:terminated:200 Ok:ringing/terminated::call-1");
    EXPECT_EQ(call_event_count(), 0);
}

// Events without an earlier ringing or start neither make a state nor reach the script. A ringing
// agent 11 does not help agent 12: the later connected for 12 stays without effect.
TEST_F(call_events_test, phantom_events_make_nothing) {
    int before = call_event_count();
    agent_event_connected(call, 11);
    agent_event_terminated(call, 11, 400, str("x"));
    group_event_ringing(call, 50, int_set(), int_set());
    group_event_connected(call, 50);
    group_event_terminated(call, 50, 487, str("x"));
    call_event_states_end(call);
    EXPECT_EQ(call_event_count(), before);
    EXPECT_FALSE(call_event_has_agent(call, 11));
    agent_event_ringing(call, 11, true, str(), str(), 0, false);
    agent_event_connected(call, 12);
    EXPECT_FALSE(call_event_has_agent(call, 12));
    EXPECT_EQ(got(), "a:11:ringing:0 :ringing::call-1");
}

TEST_F(call_events_test, group_sequences) {
    group_event_start(call, 50, true, str("<sip:100@a.test>"), str("<sip:800@a.test>"), str("ivr"));
    int_set rung;
    rung.insert(11);
    rung.insert(12);
    rung.insert(13);
    int_set excluded;
    excluded.insert(13);
    // The script gets the rung agents less the excluded ones: 11, 12 and 13 without 13 gives
    // "11/12".
    group_event_ringing(call, 50, rung, excluded);
    cobjs.set(call, cobj_col::handling_account, 12);
    // The two blanks must not yield an empty id. The handling agent 12 is taken out of the missed
    // ones, which leaves "11:agent 12".
    cobjs.set(call, cobj_col::missed, str("11  12"));
    group_event_connected(call, 50);
    group_event_connected(call, 50);
    EXPECT_EQ(got(), "g:ivr: | g:ringing:11/12 | g:connected:11:agent 12");
    group_event_start(call, 51, true, str(), str(), str("ivr"));
    // Group 51 ends before it connected: it shows the 487 and no missed agents, although the call
    // record still lists 11 and 12.
    group_event_terminated(call, 51, 487, str("Request Terminated"));
    EXPECT_EQ(got(), "g:ivr: | g:terminated::487");
    // Group 50 is still open and ends with the missed agent and the handler it had when it
    // connected, and without a reason.
    call_event_states_end(call);
    EXPECT_EQ(got(), "g:terminated:11:agent 12");
}

}  // namespace

}  // namespace call_events_test
