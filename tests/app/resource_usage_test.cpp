/*
 * Exercises the usage counters from their ring of time slots up to the places that feed and show
 * them. The first tests pass explicit times, so ticks, slot changes and restores need no waiting.
 * Later ones change legs, registrations and script memory and read the resulting figures back by
 * name, domain or account. Lookups return references to shared counters, which is why tests
 * compare addresses to tell a hit from a miss. Some figures move only at a tick, so do_tick() has
 * to come before they are read.
 */
#include "app/resource_usage.h"
#include "config/columns/availbegin.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/timelines.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "tests/common/call_cells.h"
#include "app/data_migrations.h"
#include "app_test_util.h"
#include "core/clock.h"
#include "config/endpoints.h"
#include "core/format.h"
#include "net/ip_port.h"
#include "sip/registrar.h"
#include "sip/registration_statistics.h"
#include "sip/registrations.h"
#include "storage/table.h"
#include "util/json.h"
#include "script/js_engine.h"
#include <duktape.h>
#include "tests/common/register_requests.h"
#include "calls/call_records.h"
#include <cstring>
#include <string>

namespace resource_usage_test {

using app_test::s;

namespace {

class resource_usage_test : public app_test::app_dir_test {
protected:
    // An arbitrary scheduler time; the first use fixes the slot origin there.
    usec_time t0 = usec_time(uint64_t(5000) * 1000000);
    // Seconds are counted from t0, so at(10) is still in the first slot and at(360) opens the
    // second.
    usec_time at(int64_t seconds) const { return usec_time(t0.v + uint64_t(seconds * 1000000)); }
    // Returns the whole window as it looks at time t, oldest slot first, so back() is the slot
    // that contains t.
    std::vector<int> items(resource_usage& u, usec_time t) {
        int out[resource_usage_slots];
        u.series(t, out);
        return std::vector<int>(out, out + resource_usage_slots);
    }
};

TEST_F(resource_usage_test, event_rate_is_scaled_to_the_tick_length) {
    struct rate_case {
        int tick_ms;
        int want;
    };
    // The ten events are multiplied by the tick length over 5000 ms: 10 * 7500 / 5000 = 15, and 10
    // * 2500 / 5000 = 5.
    const rate_case cases[] = {{5000, 10}, {7500, 15}, {2500, 5}};
    for (const rate_case& c : cases) {
        // Each case needs a clean start, since counts and the previous tick's time would otherwise
        // carry over into the next tick length.
        resource_usage_clear();
        resource_usage& u = resource_usage_by_name(str("sip_udp"));
        for (int i = 0; i < 10; i++) u.add(1, t0);
        usec_time tick = t0;
        tick.add_milliseconds(c.tick_ms);
        u.tick(tick);
        EXPECT_EQ(items(u, tick).back(), c.want) << c.tick_ms;
        EXPECT_EQ(u.last(), c.want);
    }
}

TEST_F(resource_usage_test, gauge_keeps_the_highest_level_of_a_slot) {
    resource_usage& u = resource_usage_by_name(str("calls_global")).mark_gauge();
    EXPECT_EQ(s(u.to_metrics(str("calls"), 1000000, t0, str("Calls"))), "");   // no tick time yet
    u.set_max(5, t0);
    // Ten seconds later is the same slot, so the lower level 3 must not replace the 5.
    u.set_max(3, at(10));
    EXPECT_EQ(items(u, at(10)).back(), 5);
    resource_usage_count_at("sip_all", at(10));   // the first event starts the tick clock
    EXPECT_EQ(s(u.to_metrics(str("calls"), 1000000, at(10), str("Calls"))),
              "# HELP calls Calls\n# TYPE calls gauge\ncalls 5 1000000\n");
}

TEST_F(resource_usage_test, ring_holds_24_hours_of_six_minute_slots) {
    resource_usage& gauge = resource_usage_by_name(str("memory_all")).mark_gauge();
    resource_usage& events = resource_usage_by_name(str("tcp_syn"));
    // Slot i receives the value i + 1, which makes a value tell its slot. The 240 slots of 360 s
    // cover 86400 s, so the loop fills the ring exactly once.
    for (int i = 0; i < resource_usage_slots; i++) {
        gauge.set_max(i + 1, at(int64_t(i) * resource_usage_slot_seconds));
        events.add_max(i + 1, at(int64_t(i) * resource_usage_slot_seconds));
    }
    usec_time last = at(int64_t(resource_usage_slots - 1) * resource_usage_slot_seconds);
    std::vector<int> g = items(gauge, last), e = items(events, last);
    for (int i = 0; i < resource_usage_slots; i++) {
        EXPECT_EQ(g[i], i + 1);
        EXPECT_EQ(e[i], i + 1);
    }
    // Ten slots later: a gauge repeats its last level, an event counter shows
    // nothing, and the oldest ten slots have left the window.
    usec_time later = at(int64_t(resource_usage_slots - 1 + 10) * resource_usage_slot_seconds);
    g = items(gauge, later);
    e = items(events, later);
    // The window now starts ten slots later, at the slot that was given 11. Indexes 0 to 229 hold
    // 11 to 240, and 230 to 239 are the slots nobody wrote to.
    EXPECT_EQ(g[0], 11);
    EXPECT_EQ(e[0], 11);
    for (int i = resource_usage_slots - 10; i < resource_usage_slots; i++) {
        EXPECT_EQ(g[i], 240);
        EXPECT_EQ(e[i], 0);
    }
    // After more than a day without use every slot is empty; a gauge keeps the
    // level that left the window last.
    usec_time next_day = at(int64_t(3 * resource_usage_slots) * resource_usage_slot_seconds);
    for (int v : items(gauge, next_day)) EXPECT_EQ(v, 240);
    for (int v : items(events, next_day)) EXPECT_EQ(v, 0);
}

TEST_F(resource_usage_test, lookups_are_exact_and_create_nothing) {
    resource_usage& empty = resource_usage_by_name(str("no_such_counter"));
    // Names that are not found share one counter, so an equal address means a miss. Case matters,
    // which makes "SIP_ALL" a miss.
    EXPECT_EQ(&resource_usage_by_name(str("SIP_ALL")), &empty);
    EXPECT_NE(&resource_usage_by_name(str("sip_all")), &empty);
    EXPECT_EQ(&resource_usage_by_domain(7, str("calls")), &empty);
    // Writing the figures is what creates the counters of domain 7. Domain 8 gets no write and
    // still yields the empty counter afterwards.
    resource_usage_set_domain_calls(7, 2, 3);
    EXPECT_NE(&resource_usage_by_domain(7, str("calls")), &empty);
    EXPECT_EQ(&resource_usage_by_domain(7, str("bogus")), &empty);
    EXPECT_EQ(&resource_usage_by_domain(8, str("calls")), &empty);
    EXPECT_EQ(resource_usage_by_domain(7, str("legs")).last(), 3);
}

TEST_F(resource_usage_test, events_count_under_the_name_the_buffer_holds_now) {
    // One buffer written with one name after another, as a caller that builds
    // the name in place would: each event counts under the name it holds then.
    struct case_row {
        const char* name;
        // Running totals from the buffer's events alone; the extra events counted through the
        // literal are added in the check.
        int64_t http_all, http_tcp, sip_all;
    };
    const case_row cases[] = {
        {"http_all", 1, 0, 0}, {"http_all", 2, 0, 0}, {"http_tcp", 2, 1, 0},
        {"no_such", 2, 1, 0},  {"HTTP_ALL", 2, 1, 0}, {"sip_all", 2, 1, 1},
        {"http_all", 3, 1, 1}, {"", 3, 1, 1},         {"http_tcp", 3, 2, 1},
    };
    char buffer[16];
    for (const case_row& c : cases) {
        // The address stays the same while the text changes, so a lookup remembered by pointer
        // alone would count under the previous name. The longest name here has 8 characters and
        // fits the 16 bytes with its terminator.
        strcpy(buffer, c.name);
        resource_usage_count(buffer);
        resource_usage_count("http_all");   // a literal of the same name counts as well
        SCOPED_TRACE(c.name);
        // The literal has been counted once per round, this one included. In the third row that
        // makes 2 from the buffer plus 3 from the literal, 5 in total.
        int64_t literal = int64_t(&c - cases) + 1;
        EXPECT_EQ(resource_usage_total("http_all"), c.http_all + literal);
        EXPECT_EQ(resource_usage_total("http_tcp"), c.http_tcp);
        EXPECT_EQ(resource_usage_total("sip_all"), c.sip_all);
    }
}

TEST_F(resource_usage_test, json_forms_and_restore) {
    resource_usage& u = resource_usage_by_name(str("radd"));   // file key, not a lookup name
    EXPECT_EQ(&u, &resource_usage_by_name(str("nothing")));
    resource_usage& r = resource_usage_by_name(str("reg_add_global"));
    // The last item of the array belongs to the slot of the given time. Three items therefore end
    // up at the newest end, with zeros in the 237 slots before them.
    r.restore(t0, json_value::from_text(str("[1,2,3]")));
    std::string plain = s(r.to_json(t0, str()));
    EXPECT_EQ(plain.substr(plain.size() - 7), ",1,2,3]");
    EXPECT_EQ(plain.rfind("[0,0,", 0), 0u);
    // The time series: 240 items six minutes apart, the newest last.
    json_value series = json_value::from_text(r.to_json(t0, str("timeseries")));
    ASSERT_EQ(series.array_items().size(), size_t(resource_usage_slots));
    const json_value& first = series.array_items()[0];
    const json_value& last = series.array_items()[resource_usage_slots - 1];
    EXPECT_EQ(last.get_int(str("value")), 3);
    // 240 items have 239 gaps between them, so the two ends are 239 * 360 = 86040 s apart.
    EXPECT_EQ(last.get_int64(str("timestamp")) - first.get_int64(str("timestamp")), 239 * 360);
}

// A saving time before the scheduler clock's zero (the machine restarted)
// keeps its place instead of wrapping around.
TEST_F(resource_usage_test, restore_before_the_clock_start) {
    resource_usage& u = resource_usage_by_name(str("sip_all"));
    u.restore_us(-int64_t(3600) * 1000000, json_value::from_text(str("[4,5]")));
    // 3600 s are 10 slots of 360 s. The newest index is 239, so the saved 5 sits at 229 (240 -
    // 11), the 4 one before it, and the slots from 230 on are empty.
    std::vector<int> v = items(u, usec_time(0));   // 10 slots after the saving
    EXPECT_EQ(v[resource_usage_slots - 12], 4);
    EXPECT_EQ(v[resource_usage_slots - 11], 5);
    EXPECT_EQ(v[resource_usage_slots - 10], 0);
    // The slot time is unsigned, so a time before zero is reported as 0.
    EXPECT_EQ(resource_usage_slot_us(-int64_t(3600) * 1000000), 0u);
}

TEST_F(resource_usage_test, extension_call_count_stops_at_the_connected_leg) {
    struct leg_case {
        const char* state;
        const char* connect;
    };
    struct count_case {
        std::vector<leg_case> legs;
        int want;
    };
    // Legs count in order up to and including the first connected one: two ringing and one
    // connected give 3, and the ringing leg after them is left out. A terminated leg does not
    // count.
    const count_case cases[] = {
        {{{"ringing", ""}, {"ringing", ""}, {"connected", "1"}, {"ringing", ""}}, 3},
        {{{"connected", "1"}, {"ringing", ""}, {"ringing", ""}}, 1},
        {{{"terminated", ""}, {"ringing", ""}}, 1},
    };
    for (const count_case& c : cases) {
        // A new account for every case keeps the legs of the earlier cases out of the count.
        int u = users::rows.new_row(false);
        users::rows.set(u, users::type, str("extensions"), true, false);
        for (const leg_case& l : c.legs) {
            int leg = legs.new_row();
            legs.set(leg, leg_col::account, u);
            legs.set(leg, leg_col::state, str(l.state));
            set_cell_text(legs, leg, leg_col::connect_time, str(l.connect));
        }
        account_update_call_count(u);
        EXPECT_EQ(resource_usage_by_account(u, str("calls")).last(), c.want) << u;
    }
}

TEST_F(resource_usage_test, a_connected_leg_opens_talk_and_a_restart_closes_it) {
    // A period is open when its row exists and has a begin, so a missing row and an empty begin
    // both read as not talking.
    auto talking = [](int account) {
        int row = availbegin::rows.find(availbegin::user, str(account), availbegin::activity, str("talk"));
        return row > 0 && !availbegin::rows.get(row, availbegin::begin).empty();
    };
    int u = users::rows.new_row(false);
    users::rows.set(u, users::type, str("extensions"), true, false);
    int leg = legs.new_row();
    legs.set(leg, leg_col::account, u);
    legs.set(leg, leg_col::state, str("ringing"));
    account_update_call_count(u);
    EXPECT_FALSE(talking(u));
    legs.set(leg, leg_col::state, str("connected"));
    set_cell_text(legs, leg, leg_col::connect_time, str("1"));
    account_update_call_count(u);
    EXPECT_TRUE(talking(u));
    // The state stays "connected" here. Losing the connect time is enough to end the talk period.
    legs.set_empty(leg, leg_col::connect_time);
    account_update_call_count(u);
    EXPECT_FALSE(talking(u));
    // A period the previous run left open ends at the start.
    set_cell_text(legs, leg, leg_col::connect_time, str("1"));
    account_update_call_count(u);
    ASSERT_TRUE(talking(u));
    // The leg still has its connect time, so it is this call and not a change of the leg that
    // closes the period.
    end_talk_activities_at_start();
    EXPECT_FALSE(talking(u));
}

// A binding made through the registrar and its removal reach the registered
// state through the figures recorded for the account.
TEST_F(resource_usage_test, registration_figures_feed_the_offline_snapshots) {
    // These figures and bindings outlive a single test, so they are cleared here and again at the
    // end.
    registration_statistics_reset();
    registrations_clear();
    // The rows are built in the order of their references: the tenant before its alias, the
    // account before its name, and the account's alias last because it needs the number of the
    // name's row. The request for 100 finds the account through them.
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("pbx.test"), false, false);
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(tenant), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str("pbx.test"), false, false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(extensions::rows.new_row(false)), false, false);
    users::rows.set(account, users::reggrp, str("desk"), false, false);
    int name = user_alias::rows.new_row(false);
    user_alias::rows.set(name, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(name, user_alias::name, str("100"), false, false);
    user_alias::rows.set(name, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(name, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(name), false, false);

    auto snapshot = [&](int minutes) {
        usec_time t = usec_time::from_seconds(1800000000);
        t.add_seconds(minutes * 60);
        registration_snapshot(tenant, t, 86400);
        int last = 0;
        // The loop keeps the last match, which is taken to be the row the snapshot has just added.
        for (int row : timelines::rows.find_all(timelines::domain, str(tenant), timelines::purpose, str("regs"))) last = row;
        return s(timelines::rows.get(last, timelines::content));
    };
    EXPECT_EQ(snapshot(0), "{\"desk\":1}");   // never registered
    registrar_request q = udp_register_100("figures-1");
    registration_request(q);
    EXPECT_EQ(resource_usage_by_account(account, str("registrations")).last(), 1);
    // The account is registered by now but was not for the whole time since minute 0, so it still
    // counts as 1. The snapshot at minute 12 is the first with a registration throughout and shows
    // 0.
    EXPECT_EQ(snapshot(6), "{\"desk\":1}");    // registered since the last one
    EXPECT_EQ(snapshot(12), "{\"desk\":0}");
    registration_delete(registrations::rows.find(registrations::callid, str("figures-1")));
    EXPECT_EQ(snapshot(18), "{\"desk\":1}");
    registration_statistics_reset();
    registrations_clear();
}

// Evaluates the code and returns its result as text, or the error's text after "error: ", so that
// a failing script shows up in the comparison.
std::string script_value(duk_context* ctx, const char* code) {
    duk_idx_t top = duk_get_top(ctx);
    std::string out;
    if (duk_peval_string(ctx, code) != 0) out = std::string("error: ") + duk_safe_to_string(ctx, -1);
    else out = duk_safe_to_string(ctx, -1);
    // Drops the result only after it was copied into out, because Duktape's string pointer is
    // valid only while the value is on the stack.
    duk_set_top(ctx, top);
    return out;
}

// The script native shows a counter by its lookup name in the three forms
// of the statistics pages; an unknown name is the empty counter, and a
// tenant's script never sees the system's figures.
TEST_F(resource_usage_test, script_native_forms) {
    duk_context* system_ctx = js_new_context();
    duk_context* tenant_ctx = js_new_context();
    // Taking owner 1 turns this context into a tenant's; the other one keeps the system's rights.
    ASSERT_TRUE(js_context_take_owner(tenant_ctx, 1));
    // The metrics form is empty until there has been a tick, so one has to run before the scripts
    // ask for it.
    resource_usage::do_tick();
    resource_usage_set_calls(7, 9);
    resource_usage& calls = resource_usage_by_name(str("calls_global"));
    ASSERT_EQ(calls.last(), 7);
    usec_time now = scheduler_now();
    EXPECT_EQ(script_value(system_ctx, "system.resource('calls_global')"), s(calls.to_json(now, str())));
    EXPECT_EQ(script_value(system_ctx, "system.resource('calls_global', 'json')"), s(calls.to_json(now, str())));
    EXPECT_EQ(script_value(system_ctx, "system.resource('nothing')"), s(resource_usage_by_name(str("nothing")).to_json(now, str())));
    EXPECT_EQ(script_value(system_ctx, "system.resource('CALLS_GLOBAL')"), script_value(system_ctx, "system.resource('nothing')"));
    // The time series: the same values, one slot of 360 s apart.
    json_value series = json_value::from_text(str(script_value(system_ctx, "system.resource('calls_global', 'timeseries')").c_str()));
    json_value plain = json_value::from_text(calls.to_json(now, str()));
    ASSERT_EQ(series.array_items().size(), size_t(resource_usage_slots));
    for (size_t i = 0; i < series.array_items().size(); i++) {
        const json_value& item = series.array_items()[i];
        EXPECT_EQ(item.get_number(str("value")), plain.array_items()[i].number_value()) << i;
        if (i) {
            EXPECT_EQ(item.get_number(str("timestamp")) - series.array_items()[i - 1].get_number(str("timestamp")), 360);
        }
    }
    // One gauge sample of the last value, named as the counter, with the help text.
    std::string metrics = script_value(system_ctx, "system.resource('calls_global', 'metrics', 'Calls')");
    // The text ends just before the sample's timestamp, which depends on when the script ran, so
    // only this beginning is compared.
    std::string head = "# HELP calls_global Calls\n# TYPE calls_global gauge\ncalls_global " + std::to_string(calls.last()) + " ";
    EXPECT_EQ(metrics.substr(0, head.size()), head) << metrics;
    // The script catches the exception itself, so "refused" means the call threw and no figure
    // came back.
    EXPECT_EQ(script_value(tenant_ctx, "try { system.resource('calls_global'); 'shown' } catch (e) { 'refused' }"), "refused");
    js_context_unref(system_ctx, "Context");
    js_context_unref(tenant_ctx, "Context");
}

// The gauge memory_javascript is the script heaps' bytes in KiB at each
// tick: it grows with what a script keeps.
TEST_F(resource_usage_test, script_memory_reaches_its_gauge) {
    duk_context* ctx = js_new_context();
    // The gauge is written at a tick, not when memory is allocated, so each reading below needs
    // its own tick first.
    resource_usage::do_tick();
    resource_usage& gauge = resource_usage_by_name(str("memory_javascript"));
    int before = gauge.last();
    EXPECT_GT(before, 0);
    EXPECT_EQ(int64_t(before), js_memory_bytes >> 10);
    // The global variable keeps the array reachable, so it cannot be collected before the next
    // tick. Its 4194304 bytes are 4096 KiB, the least growth expected below.
    EXPECT_EQ(script_value(ctx, "var keep = new Uint8Array(4 * 1024 * 1024); keep.length"), "4194304");
    resource_usage::do_tick();
    EXPECT_GE(gauge.last(), before + 4096);
    EXPECT_EQ(int64_t(gauge.last()), js_memory_bytes >> 10);
    // pop() takes the newest slot. A slot keeps its highest level, and that is the last one here
    // because the memory grew between the ticks.
    std::string shown = script_value(ctx, "JSON.parse(system.resource('memory_javascript')).pop()");
    EXPECT_EQ(shown, std::to_string(gauge.last()));
    js_context_unref(ctx, "Context");
}

}  // namespace

}  // namespace resource_usage_test
