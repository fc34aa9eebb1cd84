// Dial plan evaluation as a table of plans written as rows: the order of
// rules and continuation, service flags, refusals, local accounts, the
// loopback to other tenants, the trunk tests (disabled, inbound only, not
// registered, another tenant's), the CO-line restriction and empty
// replacements; the cmc of the first matching rule and an agent's plan.
#include "calls/co_lines.h"
#include "calls/dial_plans.h"
#include "calls_fixture.h"
#include "config/account_hooks.h"
#include "config/columns/acds.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/extensions.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "sip/trunks.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace dial_plans_test {

namespace {

// Account whose service flag counts as on. It lives outside the fixture and so outlasts a test,
// which is why SetUp puts it back to 0 and a test that needs the flag assigns it again.
int active_flag = 0;
// Supplies the flag state while a test runs: "true" for the account in active_flag and "false" for
// others, so switching a flag takes one assignment and no stored state.
str flag_state(int account) { return str(account == active_flag ? "true" : "false"); }

// One row of a plan, in the order the braces in the tables fill it. Trailing fields may be left
// out, so {10, "T1", "1*"} is an enabled rule without replacement, service flag or cmc.
struct rule {
    int preference;
    const char* trunk;   // a trunk's name from the fixture, or the column as written
    const char* pattern;
    // With the empty default a wildcard pattern passes on what its star matched: "1*" against 123
    // gives 23.
    const char* replacement = "";
    // Name of an account. The rule is passed over while that account is an active service flag;
    // "day" belongs to an ACD here, so a rule naming it still applies.
    const char* sf = "";
    bool dis = false;
    const char* cmc = "";
};

class dial_plans_test : public calls_test {
protected:
    // Trunk name to row id, filled by add_trunk. Reading it with [] yields 0 for a name that was
    // not added and inserts that entry, so a mistyped name shows up as trunk 0.
    std::map<std::string, int> trunk_ids;
    // Row and account ids set in SetUp: the second tenant, extension 100, the "night" flag, and
    // the CO line twice. line is the row in colines, line_account the account 301 that refers to
    // it; the functions under test differ in which of the two they take.
    int other = 0, caller = 0, flag = 0, line = 0, line_account = 0;

    // Builds the tenants, accounts and trunks that the tables refer to by name. The base SetUp has
    // to run first because the rows below need its tenant. Each special trunk differs from a
    // usable gateway in one property, so a skipped rule has one possible reason.
    void SetUp() override {
        calls_test::SetUp();
        trunks_clear();
        other = account_rows::add_tenant("other.com");
        caller = add_extension({"100"});
        // This is what \x expands to in a replacement: for 912 the pattern ^9([0-9]*)@ captures
        // 12, and \x\1 becomes P112.
        user_set(caller, "param1", "P1");
        add_extension({"200"});
        flag = add_account(srvflags::rows, "srvflags", {"night"});
        add_account(acds::rows, "acds", {"day"});   // names no service flag
        int far = account_rows::add_account(other, "extensions", extensions::rows.new_row(false), {"+4930999"});
        (void)far;
        // The same kind of alias, but its user is disabled on the next line, so a loopback to
        // +4930998 must find nobody.
        int off = account_rows::add_account(other, "extensions", extensions::rows.new_row(false), {"+4930998"});
        users::rows.set(off, users::disabled, str("true"), false, false);
        add_trunk("T1", tenant, "gateway", "gw1.example");
        add_trunk("T2", tenant, "gateway", "gw2.example");
        add_trunk("Dis", tenant, "gateway", "dis.example");
        trunks::rows.set(trunk_ids["Dis"], trunks::dis, str("true"), false, false);
        add_trunk("In", tenant, "gateway", "in.example");
        trunks::rows.set(trunk_ids["In"], trunks::dir, str("i"), false, false);
        // No binding exists for Reg or Opt at this point, so both count as not registered until a
        // test calls register_trunk.
        add_trunk("Reg", tenant, "register", "reg.example");
        add_trunk("Opt", tenant, "options", "opt.example");
        add_trunk("Foreign", other, "gateway", "foreign.example");
        // Owned by the other tenant like Foreign, but the global flag set next opens it to this
        // one. The pair shows that the flag decides, not the owner alone.
        add_trunk("Shared", other, "gateway", "shared.example");
        trunks::rows.set(trunk_ids["Shared"], trunks::global, str("true"), false, false);
        // The registrar is left empty so that the host of the destination has to come from the
        // outbound proxy.
        add_trunk("Proxy", tenant, "gateway", "");
        trunks::rows.set(trunk_ids["Proxy"], trunks::outbound_proxy, str("proxy.example"), false, false);
        // The line row is tied to T1, and account 301 is then pointed at that row through its id
        // column. A call restricted to this line may therefore use rules on T1 but not those on
        // T2.
        line = colines::rows.new_row(false);
        colines::rows.set(line, colines::trunk, str(trunk_ids["T1"]), false, false);
        line_account = add_account(colines::rows, "colines", {"301"});
        users::rows.set(line_account, users::id, str(line), false, false);
        active_flag = 0;
        service_flag_state_text.provide(flag_state);
    }
    // Takes the flag provider out again, so that later tests in the same program do not get their
    // flag states from this file.
    void TearDown() override {
        service_flag_state_text.provide(nullptr);
        trunks_clear();
        calls_test::TearDown();
    }
    void add_trunk(const char* name, int owner, const char* type, const char* registrar) {
        int t = trunks::rows.new_row(false);
        trunks::rows.set(t, trunks::name, str(name), false, false);
        trunks::rows.set(t, trunks::domain, str(owner), false, false);
        trunks::rows.set(t, trunks::type, str(type), false, false);
        trunks::rows.set(t, trunks::reg_registrar, str(registrar), false, false);
        trunk_ids[name] = t;
    }
    // Turns a fixture name into the row id that the column holds. Text that is no trunk name
    // passes through unchanged, which is how the special entries "-", ".", "+" and "*" and the
    // invalid "abc" reach the evaluation.
    str trunk_column(const char* text) {
        auto it = trunk_ids.find(text);
        return it == trunk_ids.end() ? str(text) : str(it->second);
    }
    // Stores the plan and its rules and returns the plan's row id. Rules are created in the order
    // listed, which the case with equal preferences relies on. The name is fixed to "Main" because
    // the expected log lines quote it.
    int add_plan(int owner, const std::vector<rule>& rules) {
        int plan = dial_plan::rows.new_row(false);
        dial_plan::rows.set(plan, dial_plan::name, str("Main"), false, false);
        dial_plan::rows.set(plan, dial_plan::domain, str(owner), false, false);
        for (const rule& r : rules) {
            int row = dial_plan_entry::rows.new_row(false);
            // The id column of an entry holds the plan it belongs to, not an id of the entry
            // itself.
            dial_plan_entry::rows.set(row, dial_plan_entry::id, str(plan), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::preference, str(r.preference), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::trunk, trunk_column(r.trunk), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::pattern, str(r.pattern), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::replacement, str(r.replacement), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::sf, str(r.sf), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::cmc, str(r.cmc), false, false);
            if (r.dis) dial_plan_entry::rows.set(row, dial_plan_entry::dis, str("true"), false, false);
        }
        return plan;
    }
    // Gives a trunk one binding in the given state. The key has to be the row id as text, since
    // that links the binding to the configured trunk. A second call for the same name is expected
    // to replace the state of the first.
    void register_trunk(const char* name, bool registered) {
        trunk t;
        t.key = str(trunk_ids[name]);
        t.name = str(name);
        trunk_registration b;
        b.registered = registered;
        t.bindings.push_back(b);
        trunk_add(t);
    }
};

// One evaluation and all that is expected of it. The order of the fields is the order of the
// braces in route_table, so a new field has to be added to each row or go last with a default.
struct route_case {
    const char* what;
    std::vector<rule> rules;
    const char* number;
    // Preference to continue after, or dial_plan_all_preferences for a fresh walk. Only rules with
    // a greater preference are tried: with rules 10 and 20, a start of 10 leads to rule 20, and
    // two rules at 100 with a start of 100 give no match.
    int start;
    bool restricted;   // to the CO line of T1
    // In these tables 0 is a route over a trunk or loopback, 1 nothing found, 5 a local account
    // and 6 a refusal.
    int code;
    // For "-" and "." rules this is the replacement column, which serves as the reason and not as
    // a number.
    const char* text;
    const char* destination;   // "": none
    // Without a match this is still the last trunk tested, so a result with code 1 can carry a
    // trunk id. The code has to be looked at before the trunk is used.
    const char* trunk;         // a name, or "" for 0
    bool loopback;
    // Preference of the rule that gave the route, which can be passed back as the next start.
    // Without a route, and also for a refusal or a local account, the start value comes back
    // unchanged.
    int preference;            // expected route preference
    const char* log;           // a line the evaluation logs ("" none asked)
};

TEST_F(dial_plans_test, route_table) {
    const int all = dial_plan_all_preferences;
    // The "night" flag is on for the whole table, which affects just the rows that name it.
    active_flag = flag;
    // Most rows pair a rule that must be passed over with a later one that must win, so the trunk
    // in the result proves that the walk went on. Take 912 with {10, "+", "9xx", "5*"} and {20,
    // "T1", "9*"}: rule 10 rewrites it to 5912, which is no extension, and rule 20 then starts
    // from the original 912 and sends 12 to T1.
    const route_case cases[] = {
        {"equal preferences: lower row id first", {{100, "T1", "1*"}, {100, "T2", "1*"}}, "123", all, false, 0, "",
         "sip:23@gw1.example;user=phone", "T1", false, 100, "Dialplan \"Main\": Match 123@example.com to sip:23@gw1.example;user=phone on trunk T1"},
        {"continuation skips equal preferences", {{100, "T1", "1*"}, {100, "T2", "1*"}}, "123", 100, false, 1, "", "",
         "", false, 100, ""},
        {"continuation to the next rule", {{10, "T1", "1*"}, {20, "T2", "1*"}}, "123", 10, false, 0, "",
         "sip:23@gw2.example;user=phone", "T2", false, 20, ""},
        {"no match keeps the last trunk tested", {{10, "T1", "2*"}, {20, "T2", "3*"}}, "123", all, false, 1, "", "",
         "T2", false, all, ""},
        {"active service flag", {{10, "T1", "1*", "", "night"}, {20, "T2", "1*"}}, "123", all, false, 0, "",
         "sip:23@gw2.example;user=phone", "T2", false, 20, "Skip rule 10 because of service flag night"},
        {"no service flag account", {{10, "T1", "1*", "", "day"}}, "123", all, false, 0, "",
         "sip:23@gw1.example;user=phone", "T1", false, 10, ""},
        {"disabled rule", {{10, "T1", "1*", "", "", true}, {20, "T2", "1*"}}, "123", all, false, 0, "",
         "sip:23@gw2.example;user=phone", "T2", false, 20, ""},
        {"refused before a trunk", {{10, "-", "1*", "Blocked"}, {20, "T1", "1*"}}, "123", all, false, 6, "Blocked", "",
         "", false, all, "Dialplan Main: 123@example.com is not allowed"},
        {"not found", {{10, ".", "1*", "Missing"}, {20, "T1", "1*"}}, "123", all, false, 1, "Missing", "", "", false,
         all, "Dialplan Main: 123@example.com is not found"},
        {"refusal by regular expression", {{10, "-", "^9.*@", ""}}, "999", all, false, 6, "", "", "", false, all, ""},
        {"local account", {{10, "+", "2xx", ""}}, "200", all, false, 5, "", "200", "", false, all,
         "Dialplan \"Main\": 200 goes to account"},
        {"local rewrite to no account", {{10, "+", "9xx", "5*"}, {20, "T1", "9*"}}, "912", all, false, 0, "",
         "sip:12@gw1.example;user=phone", "T1", false, 20,
         "Dialplan \"Main\": 5912 is not an extension in domain example.com"},
        {"loopback to another tenant's alias", {{10, "*", "+4930*", "+4930*"}}, "+4930999", all, false, 0, "",
         "sip:+4930999@other.com;user=phone", "", true, 10,
         "Dialplan \"Main\": Match +4930999@example.com to sip:+4930999@other.com;user=phone on Try Loopback trunk"},
        {"loopback to a disabled account", {{10, "*", "+4930*", "+4930*"}}, "+4930998", all, false, 1, "", "", "",
         false, all, "Dialplan \"Main\": +4930998@example.com not found in the local system for the Try Loopback"},
        {"loopback finds the alias in any tenant", {{10, "*", "^(2[0-9]*)@", "sip:\\1@other.com"}}, "200", all, false, 0, "",
         "sip:200@example.com;user=phone", "", true, 10, ""},
        {"loopback without target", {{10, "*", "^(3[0-9]*)@", "sip:\\1@other.com"}}, "300", all, false, 1, "", "", "",
         false, all, ""},
        {"disabled trunk", {{10, "Dis", "1*"}, {20, "T1", "1*"}}, "123", all, false, 0, "",
         "sip:23@gw1.example;user=phone", "T1", false, 20, "The trunk Dis is disabled. Skipping it..."},
        {"inbound-only trunk", {{10, "In", "1*"}}, "123", all, false, 1, "", "", "In", false, all,
         "The trunk In is inbound only. Skipping it..."},
        {"unregistered trunk", {{10, "Reg", "1*"}, {20, "T2", "1*"}}, "123", all, false, 0, "",
         "sip:23@gw2.example;user=phone", "T2", false, 20,
         "The registration type trunk Reg is not registered. Skipping it..."},
        {"options trunk without binding", {{10, "Opt", "1*"}}, "123", all, false, 1, "", "", "Opt", false, all,
         "The options type trunk Opt is not registered. Skipping it..."},
        {"another tenant's trunk", {{10, "Foreign", "1*"}, {20, "T1", "1*"}}, "123", all, false, 0, "",
         "sip:23@gw1.example;user=phone", "T1", false, 20,
         "The trunk Foreign is not a trunk of this tenant. Skipping it..."},
        {"a trunk shared with every tenant", {{10, "Shared", "1*"}}, "123", all, false, 0, "",
         "sip:23@shared.example;user=phone", "Shared", false, 10, ""},
        {"restricted to a CO line of another trunk", {{10, "T2", "1*"}, {20, "T1", "1*"}}, "123", all, true, 0, "",
         "sip:23@gw1.example;user=phone", "T1", false, 20,
         "Skipping pattern match because call is restricted to CO-line 301"},
        {"empty replacement keeps the number", {{10, "T1", "9*", ""}}, "912", all, false, 0, "",
         "sip:12@gw1.example;user=phone", "T1", false, 10, ""},
        {"the outbound proxy as host", {{10, "Proxy", "9*", "+49*"}}, "912", all, false, 0, "",
         "sip:+4912@proxy.example;user=phone", "Proxy", false, 10, ""},
        {"regular expression with placeholders", {{10, "T1", "^9([0-9]*)@", "sip:\\x\\1@\\r;user=phone"}}, "912", all, false,
         0, "", "sip:P112@gw1.example;user=phone", "T1", false, 10, ""},
        {"trunk column that names nothing", {{10, "", "1*"}, {20, "abc", "1*"}}, "123", all, false, 1, "", "", "",
         false, all, ""},
        {"a refusal that does not match lets the walk go on", {{10, "-", "9*", "No"}, {20, "T1", "1*"}}, "123", all,
         false, 0, "", "sip:23@gw1.example;user=phone", "T1", false, 20, ""},
        {"an account rule that does not match", {{10, "+", "9xx"}, {20, "T2", "1*"}}, "123", all, false, 0, "",
         "sip:23@gw2.example;user=phone", "T2", false, 20, ""},
        {"a trunk rule after a loopback that finds nobody", {{10, "*", "1*", "+4930*"}, {20, "T1", "1*"}}, "123", all,
         false, 0, "", "sip:23@gw1.example;user=phone", "T1", false, 20, ""},
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a line logged by an earlier row could satisfy the check of a later one.
        log_clear();
        int plan = add_plan(tenant, c.rules);
        // The zero after the plan is the call, which is why the log lines begin with "Call 0: ".
        // The restriction is passed as the colines row, with 0 for none.
        dial_plan_route_result r =
            dial_plan_route({plan, 0, tenant, caller, str(c.number), c.restricted ? line : 0, c.start});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(test_log::text(r.text), c.text);
        EXPECT_EQ(test_log::text(r.destination), c.destination);
        // The empty name is tested first so that it means trunk 0 without a lookup that would add
        // an entry to the map.
        EXPECT_EQ(r.trunk, *c.trunk ? trunk_ids[c.trunk] : 0);
        EXPECT_EQ(r.loopback, c.loopback);
        EXPECT_EQ(r.preference, c.preference);
        if (*c.log) { EXPECT_TRUE(test_log::logged(std::string("Call 0: ") + c.log)) << c.log; }
    }
}

// A plan of another tenant is treated like one that does not exist: code 1, no destination, and a
// log line instead of an error.
TEST_F(dial_plans_test, plans_and_trunks_of_the_tenant_only) {
    int foreign = add_plan(other, {{10, "T1", "1*"}});
    dial_plan_route_result r = dial_plan_route({foreign, 0, tenant, caller, str("123")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.destination.empty());
    EXPECT_EQ(r.preference, dial_plan_all_preferences);
    EXPECT_TRUE(test_log::logged("Call 0: No dial plan for user 100 available"));
    // With caller 0 there is no user to name, so the log line is the shorter one.
    r = dial_plan_route({9999, 0, tenant, 0, str("123")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(test_log::logged("Call 0: No dial plan available"));
    // A plan without rules ends without a line.
    int empty = add_plan(tenant, {});
    // The two evaluations above have logged, and the check below wants no line at all.
    log_clear();
    r = dial_plan_route({empty, 0, tenant, caller, str("123")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(test_log::texts().empty());
}

TEST_F(dial_plans_test, registered_trunks_and_co_lines) {
    // A binding that exists but is not registered counts the same as none, so rule 10 is passed
    // over and T1 is used.
    register_trunk("Reg", false);
    int plan = add_plan(tenant, {{10, "Reg", "1*"}, {20, "T1", "1*", "\\c"}});
    dial_plan_route_result r = dial_plan_route({plan, 0, tenant, caller, str("123")});
    EXPECT_EQ(r.trunk, trunk_ids["T1"]);
    // The line the call would take on T1 names the "c" placeholder.
    EXPECT_EQ(test_log::text(r.destination), "301");
    EXPECT_EQ(test_log::text(r.coline_name), "301");
    // Now rule 10 applies, and its lower preference puts it before T1 in the same plan.
    register_trunk("Reg", true);
    r = dial_plan_route({plan, 0, tenant, caller, str("123")});
    EXPECT_EQ(r.trunk, trunk_ids["Reg"]);
    // The restricted line busy: its own trunk is skipped as well.
    colines::rows.set(line, colines::leg, str("7"), false, false);
    // Confirms that storing a leg makes the line busy; otherwise the result below could have
    // another cause.
    EXPECT_FALSE(coline_free_on_trunk(trunk_ids["T1"], line));
    int only_t1 = add_plan(tenant, {{10, "T1", "1*"}});
    r = dial_plan_route({only_t1, 0, tenant, caller, str("123"), line});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(trunk_not_registered(trunk_ids["Reg"]));
    // True for a plain gateway as well, since it has no binding. The function looks at bindings
    // and not at the type, so it does not by itself say that a trunk is unusable: route_table
    // sends calls over T2.
    EXPECT_TRUE(trunk_not_registered(trunk_ids["T2"]));
}

// The cmc comes from the first rule that applies to the number, with the plan taken from the call
// object and not from an argument. Service flags, foreign trunks and CO lines are respected, but
// the state of the trunk is not: the disabled trunk still yields "pin".
TEST_F(dial_plans_test, cmc_of_the_first_matching_rule) {
    int call = add_call();
    // Three rules share the pattern "4*". For 456, rule 40 drops out because of its foreign trunk
    // and rule 50 because the night flag is on, which leaves "last" from rule 60.
    int plan = add_plan(tenant, {{10, "Dis", "1*", "", "", false, "pin"},
                                 {20, "T2", "2*", "", "", false, "code"},
                                 {30, "-", "3[0-9]*", "", "", false, "refuse"},
                                 {40, "Foreign", "4*", "", "", false, "foreign"},
                                 {50, "T1", "4*", "", "night", false, "flagged"},
                                 {60, "T1", "4*", "", "", false, "last"}});
    cobjs.set(call, cobj_col::dial_plan, plan);
    struct row {
        const char* number;
        // 0 is no restriction, and -1 is replaced by line_account in the loop.
        int coline_account;
        const char* cmc;
    } rows[] = {
        {"123", 0, "pin"},   // the disabled trunk does not matter here
        {"234", 0, "code"},
        {"234", -1, ""},     // the CO line's trunk is T1: T2's rule is passed over
        {"345", 0, "refuse"},
        {"456", 0, "last"},
        {"999", 0, ""},
    };
    active_flag = flag;
    for (const row& r : rows) {
        SCOPED_TRACE(r.number);
        // This function takes the account of the CO line, unlike dial_plan_route, which takes the
        // colines row.
        int account = r.coline_account < 0 ? line_account : r.coline_account;
        EXPECT_EQ(test_log::text(dial_plan_rule_cmc(call, tenant, str(r.number), account)), r.cmc);
    }
    EXPECT_TRUE(test_log::logged("Skip rule 50 because of service flag night"));
    EXPECT_TRUE(test_log::logged("The trunk Foreign is not a trunk of this tenant. Skipping it..."));
    // Another tenant's plan in the call: no rule at all.
    cobjs.set(call, cobj_col::dial_plan, add_plan(other, {{10, "T1", "1*", "", "", false, "x"}}));
    EXPECT_TRUE(dial_plan_rule_cmc(call, tenant, str("123"), 0).empty());
}

// Order of choice for an agent: the queue's own plan if it belongs to the tenant, then the
// tenant's default. The plans have no rules because only their ids are compared.
TEST_F(dial_plans_test, agent_dial_plan) {
    int agent = caller;
    int queue = add_account(acds::rows, "acds", {"500"});
    int own = add_plan(tenant, {});
    int foreign = add_plan(other, {});
    int fallback = add_plan(tenant, {});
    tenant_set("default_dialplan", std::to_string(fallback).c_str());
    // Without a queue the answer is 0, even though the tenant has a default plan.
    EXPECT_EQ(acd_agent_dial_plan(agent, 0, tenant), 0);
    user_set(queue, "dial_plan", std::to_string(own).c_str());
    EXPECT_EQ(acd_agent_dial_plan(agent, queue, tenant), own);
    EXPECT_TRUE(test_log::logged("Agent 100 using ACD 500 dialplan"));
    // The queue now names a plan of the other tenant, which is not accepted, so the tenant's
    // default takes over.
    user_set(queue, "dial_plan", std::to_string(foreign).c_str());
    EXPECT_EQ(acd_agent_dial_plan(agent, queue, tenant), fallback);
    EXPECT_TRUE(test_log::logged("Agent 100 on ACD 500 trying to use domain default dialplan"));
    tenant_set("default_dialplan", "777");
    // No plan was created under 777. The id is handed back all the same and the log tells of it,
    // so a result other than 0 does not prove that the plan exists.
    EXPECT_EQ(acd_agent_dial_plan(agent, queue, tenant), 777);
    EXPECT_TRUE(test_log::logged("Domain example.com does not have dialplan set"));
}

}  // namespace

}  // namespace dial_plans_test
