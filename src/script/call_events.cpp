/*
 * Keeps a record per call of how its agents and groups stand and reports each change to the
 * tenant's integrations through their script hooks. agent_event_ringing and group_event_start
 * create the records; the other event functions move existing ones on and ignore calls, agents or
 * groups they do not know. A change sets the state, stamps its time and then calls run_hook, which
 * has the event object built anew inside each integration's context. call_event_states_end closes
 * whatever is still open and erases the call's record.
 */
#include "script/call_events.h"
#include "config/accounts.h"
#include "config/columns/outbounds.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "script/integrations.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/random.h"
#include "calls/call_records.h"
#include <duktape.h>
#include <map>
#include <set>
#include <vector>

namespace {

namespace cc = cobj_col;

struct party {
    str name, number;
};

// One agent's part in a call. An empty state means that nothing was reported for it yet.
struct agent_event_state {
    str state;
    // When each state was entered, in microseconds, keyed by the state's name. Entering a state
    // again overwrites its time.
    std::map<str, uint64_t> timestamps;
    bool inbound = false;
    party caller, callee;
    int reason_code = 0;
    str reason_text;
    // Account of the group the agent was rung for; 0 means none, and the event then has no "group"
    // property.
    int group = 0;
    bool c2d = false;
};

struct group_event_state {
    str state;
    std::map<str, uint64_t> timestamps;
    bool inbound = false;
    // The event carries only one of these: ringing while the group is in that state, missed in any
    // other.
    std::set<int> ringing, missed;
    // The account that took the call, 0 until the group is connected.
    int agent = 0;
    party caller, callee;
    int code = 0;
    str text;
};

struct call_event_state {
    int_text_pair id;   // tenant and call identifier
    std::map<int, agent_event_state> agents;
    std::map<int, group_event_state> groups;
};

// Keyed by the call object's number, while the id inside the record is what scripts receive as
// callid.
std::map<int, call_event_state> call_event_states;

uint64_t now_us() { return usec_time::now().value(); }

// Splits a SIP name and address into display name and number, with the number brought into the
// tenant's global form so that scripts see one notation.
party party_of(int tenant, const str& text) {
    name_addr a = name_addr::from_text(text);
    party p;
    p.name = a.display_name;
    p.number = phone_number_forms::domain_global_number(tenant, a.uri.user);
    return p;
}

void enter(std::map<str, uint64_t>& timestamps, const str& state) { timestamps[state] = now_us(); }

void push_domain(duk_context* ctx, int tenant) {
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "id", tenant);
    js_set_prop_str(ctx, -1, "address", domain_name(tenant));
    js_set_prop_str(ctx, -1, "name", domain_display_name(tenant));
    duk_put_prop_string(ctx, -2, "domain");
}

void push_timestamps(duk_context* ctx, const std::map<str, uint64_t>& timestamps) {
    duk_push_object(ctx);
    for (const auto& [state, us] : timestamps) {
        // Scripts get milliseconds, as JavaScript dates use them, rounded to the nearest: 1499
        // microseconds become 1 and 1500 become 2.
        duk_push_number(ctx, double((us + 500) / 1000));
        duk_put_prop_lstring(ctx, -2, state.data(), duk_size_t(state.length()));
    }
    duk_put_prop_string(ctx, -2, "timestamps");
}

// Like the other push helpers that end in a put, this expects the event object on top of the stack
// and leaves it there, with the new property attached.
void push_party(duk_context* ctx, const char* name, const party& p) {
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "number", p.number);
    js_set_prop_str(ctx, -1, "name", p.name);
    duk_put_prop_string(ctx, -2, name);
}

void push_reason(duk_context* ctx, int code, const str& text) {
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "code", code);
    js_set_prop_str(ctx, -1, "text", text);
    duk_put_prop_string(ctx, -2, "reason");
}

void push_accounts(duk_context* ctx, const char* name, const std::set<int>& accounts) {
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    for (int a : accounts) {
        js_push_account(ctx, a);
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_prop_string(ctx, -2, name);
}

// What the push functions need to find their record. It only points at the call's state, so it
// must not outlive the run_hook call that made it.
struct snapshot {
    const call_event_state* call;
    int account;
};

// Builds the event on the stack of the integration's context and leaves it there as the hook's
// argument. The lookup with at() relies on the entry existing, which the event functions ensure
// before they call run_hook.
void push_agent_event(duk_context* ctx, const void* udata) {
    const snapshot& s = *static_cast<const snapshot*>(udata);
    const agent_event_state& a = s.call->agents.at(s.account);
    duk_push_object(ctx);
    push_domain(ctx, s.call->id.number);
    js_set_prop_str(ctx, -1, "state", a.state);
    push_timestamps(ctx, a.timestamps);
    js_set_prop_bool(ctx, -1, "inbound", a.inbound);
    js_set_prop_bool(ctx, -1, "c2d", a.c2d);
    js_push_account(ctx, s.account);
    duk_put_prop_string(ctx, -2, "agent");
    push_party(ctx, "caller", a.caller);
    push_party(ctx, "callee", a.callee);
    // The reason tells why an agent did not get the call, so it is left out once a connected time
    // exists. An agent that talked and then hung up ends without one; one that is still ringing
    // shows code 0 and an empty text.
    if (!a.timestamps.count(str("connected"))) push_reason(ctx, a.reason_code, a.reason_text);
    if (a.group != 0) js_set_prop_str(ctx, -1, "group", account_name(a.group));
    js_set_prop_str(ctx, -1, "callid", s.call->id.text);
}

void push_group_event(duk_context* ctx, const void* udata) {
    const snapshot& s = *static_cast<const snapshot*>(udata);
    const group_event_state& g = s.call->groups.at(s.account);
    duk_push_object(ctx);
    push_domain(ctx, s.call->id.number);
    js_set_prop_str(ctx, -1, "state", g.state);
    push_timestamps(ctx, g.timestamps);
    js_set_prop_bool(ctx, -1, "inbound", g.inbound);
    if (g.state == "ringing") push_accounts(ctx, "ringing", g.ringing);
    else push_accounts(ctx, "missed", g.missed);
    if (g.agent != 0) {
        js_push_account(ctx, g.agent);
        duk_put_prop_string(ctx, -2, "agent");
    }
    push_party(ctx, "caller", g.caller);
    push_party(ctx, "callee", g.callee);
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "type", users::rows.get(s.account, users::type));
    js_set_prop_str(ctx, -1, "number", account_name(s.account));
    js_set_prop_str(ctx, -1, "name", account_display_name(s.account));
    duk_put_prop_string(ctx, -2, "group");
    // Given only when no agent took the call and there is a code to report. The closing event from
    // call_event_states_end passes code 0 and so adds no reason.
    if (g.agent == 0 && g.code != 0) push_reason(ctx, g.code, g.text);
    js_set_prop_str(ctx, -1, "callid", s.call->id.text);
}

// Runs onagent or ongroup in each matching integration. For an agent the account is handed to the
// selection of integrations; for a group the set stays empty. An integration without a context is
// skipped, and an error in one is logged without keeping the others from their turn.
void run_hook(const call_event_state& call, int account, bool agent) {
    std::set<int> accounts;
    if (agent) accounts.insert(account);
    snapshot s{&call, account};
    for (const str& id : integrations_for_domain(call.id.number, accounts)) {
        duk_context* ctx = integration_context(call.id.number, id);
        if (!ctx) continue;
        str label = format_text(agent ? "Action onagent for %s" : "Action ongroup for %s", {format_arg_str(id)});
        resource_scope scope("hook", label);
        js_hook_call h;
        h.ctx = ctx;
        h.form = js_hook_form::global;
        h.function = agent ? "onagent" : "ongroup";
        js_hook_arg event;
        event.push = agent ? push_agent_event : push_group_event;
        event.udata = &s;
        h.args = {event};
        h.error_label = &label;
        if (!js_hook_run(h))
            LOG_AT(log_script, 1, 0, str(agent ? "JavaScript threw error emit onagent" : "JavaScript threw error emit ongroup"));
    }
}

// Only a call, agent or group that an earlier event made has a state to move on.
call_event_state* known_call(int call) {
    // Uses find rather than the index operator, which would create an empty record for a call that
    // was never reported.
    auto it = call_event_states.find(call);
    return it == call_event_states.end() ? nullptr : &it->second;
}

}  // namespace

// Stays true after the agent has terminated, until the call's record is erased or a group start
// clears its agents.
bool call_event_has_agent(int call, int account) {
    const call_event_state* c = known_call(call);
    return c && c->agents.count(account);
}

void agent_event_ringing(int call, int account, bool inbound, const str& caller, const str& callee, int group,
                         bool c2d) {
    call_event_state& c = call_event_states[call];
    // The identifier is set by the first event and kept, so all events of a call carry the same
    // callid, whether an agent or a group came first.
    if (c.id.text.empty()) {
        c.id.text = cobjs.get(call, cc::call_id);
        c.id.number = cobjs.get(call, cc::domain);
    }
    agent_event_state& a = c.agents[account];
    a.state = str("ringing");
    // Ringing the same agent again starts a new round. A connected time left from an earlier round
    // would otherwise suppress the reason in push_agent_event.
    a.timestamps.clear();
    enter(a.timestamps, a.state);
    a.inbound = inbound;
    a.caller = party_of(c.id.number, caller);
    a.callee = party_of(c.id.number, callee);
    a.reason_code = 0;
    a.reason_text = str();
    a.c2d = c2d;
    a.group = group;
    // Without a group from the caller, the call's outbound entry may name one: its user counts as
    // the group if that account exists and has the type "acds". Otherwise the group stays 0.
    if (a.group == 0) {
        int outbound = cobjs.get(call, cc::outbound_entry);
        if (outbound != 0 && outbounds::rows.exists(outbound)) {
            int user = outbounds::rows.get(outbound, outbounds::user).to_int();
            if (user > 0 && users::rows.exists(user) && users::rows.get(user, users::type) == "acds") a.group = user;
        }
    }
    run_hook(c, account, true);
}

void agent_event_connected(int call, int account) {
    call_event_state* c = known_call(call);
    if (!c || !c->agents.count(account)) return;
    agent_event_state& a = c->agents[account];
    // Only a ringing agent can connect, so a repeated report or one that comes after the end
    // raises no second event.
    if (a.state != "ringing") return;
    a.state = str("connected");
    enter(a.timestamps, a.state);
    run_hook(*c, account, true);
}

void agent_event_terminated(int call, int account, int code, const str& reason) {
    call_event_state* c = known_call(call);
    if (!c || !c->agents.count(account)) return;
    agent_event_state& a = c->agents[account];
    // Ends are reported once. This also lets call_event_states_end go over all agents without
    // repeating those that have already ended.
    if (a.state == "terminated") return;
    a.state = str("terminated");
    a.reason_code = code;
    a.reason_text = reason;
    enter(a.timestamps, a.state);
    run_hook(*c, account, true);
}

void group_event_start(int call, int group, bool inbound, const str& from, const str& to, const str& state) {
    call_event_state& c = call_event_states[call];
    // Agents from an earlier group are dropped without an event. Connected or terminated reports
    // for them are then ignored until they ring again.
    c.agents.clear();
    if (c.id.text.empty()) {
        // A call that starts in a group takes the SIP Call-ID of its primary leg. If there is no
        // such leg, a random UUID stands in, so that scripts can still tie the events together.
        int leg = cobjs.get(call, cc::primary_leg);
        if (leg > 0 && legs.exists(leg)) c.id.text = legs.get(leg, leg_col::sip_call_id);
        else c.id.text = format_uuid_v4(random_bytes_string(16));
        c.id.number = cobjs.get(call, cc::domain);
    }
    group_event_state& g = c.groups[group];
    g.state = state;
    // The group may be entered more than once in a call; times, lists and agent of the earlier
    // pass must not show up in the new one.
    g.timestamps.clear();
    enter(g.timestamps, state);
    g.inbound = inbound;
    g.ringing.clear();
    g.missed.clear();
    g.agent = 0;
    g.caller = party_of(c.id.number, from);
    g.callee = party_of(c.id.number, to);
    run_hook(c, group, false);
}

// Can be called repeatedly as the set of rung agents changes. Each call replaces the list and
// raises an event, even if the group was already ringing. With 11, 12 and 13 rung and 12 excluded,
// scripts see 11 and 13.
void group_event_ringing(int call, int group, const int_set& rung, const int_set& excluded) {
    call_event_state* c = known_call(call);
    if (!c || !c->groups.count(group)) return;
    group_event_state& g = c->groups[group];
    g.state = str("ringing");
    enter(g.timestamps, g.state);
    g.ringing.clear();
    for (int a : rung)
        if (!excluded.contains(a)) g.ringing.insert(a);
    run_hook(*c, group, false);
}

void group_event_connected(int call, int group) {
    call_event_state* c = known_call(call);
    if (!c || !c->groups.count(group)) return;
    group_event_state& g = c->groups[group];
    if (g.state == "connected") return;
    g.state = str("connected");
    enter(g.timestamps, g.state);
    g.agent = cobjs.get(call, cc::handling_account);
    str missed = cobjs.get(call, cc::missed);
    int start = 0, len = missed.length();
    // Splits the space-separated account numbers. The loop runs one step past the last character
    // so that the final number is stored too, and empty pieces from doubled spaces are skipped:
    // "12  15" gives 12 at the first space, nothing at the second and 15 at the end.
    for (int i = 0; i <= len; i++) {
        if (i < len && missed.data()[i] != ' ') continue;
        if (i > start) g.missed.insert(str(missed.data() + start, i - start).to_int());
        start = i + 1;
    }
    // The agent who took the call may have missed an earlier round and must not be listed as both.
    g.missed.erase(g.agent);
    run_hook(*c, group, false);
}

void group_event_terminated(int call, int group, int code, const str& text) {
    call_event_state* c = known_call(call);
    if (!c || !c->groups.count(group)) return;
    group_event_state& g = c->groups[group];
    if (g.state == "terminated") return;
    g.state = str("terminated");
    enter(g.timestamps, g.state);
    g.code = code;
    g.text = text;
    run_hook(*c, group, false);
}

void call_event_states_end(int call) {
    call_event_state* c = known_call(call);
    if (!c) return;
    // The keys are copied first because each terminated event runs script hooks, and the loops
    // should not depend on the maps staying unchanged meanwhile.
    std::vector<int> agents, groups;
    // Entries without a state were never reported: they have nothing to end.
    for (const auto& [a, s] : c->agents)
        if (!s.state.empty()) agents.push_back(a);
    for (const auto& [g, s] : c->groups)
        if (!s.state.empty()) groups.push_back(g);
    // Agents end before groups, and the record is erased last because the hooks still read from
    // it.
    for (int a : agents) agent_event_terminated(call, a, 200, str("Ok"));
    for (int g : groups) group_event_terminated(call, g, 0, str());
    call_event_states.erase(call);
}

void call_events_end_all() {
    // The call numbers are collected first, since call_event_states_end erases from the map and
    // would invalidate an iterator standing on that entry.
    std::vector<int> calls;
    for (const auto& c : call_event_states) calls.push_back(c.first);
    for (int call : calls) call_event_states_end(call);
    call_event_states.clear();
}

int call_event_count() { return int(call_event_states.size()); }
