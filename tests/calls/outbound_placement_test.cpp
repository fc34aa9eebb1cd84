// The placement of a call over the dial plan: a mailbox-only extension, both
// do-not-call lists, a Teams number, refusals, the trunk-call limit and an
// emergency call past it, the rate check, busy CO lines with and without
// failover, the prefix of a withheld caller, the trunk leg's attributes and
// port (headers, Identity, History-Info), the loopback and local extensions.
#include "calls/call_legs.h"
#include "calls/outbound_placement.h"
#include "calls/trunk_headers.h"
#include "calls/call_object.h"
#include "calls_fixture.h"
#include "call_log_lines.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/certificates.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "crypto/certificate_builder.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/call_ports.h"
#include "sip/trunks.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace outbound_placement_test {

namespace {

std::vector<std::string> history_targets;
void history_info(int call, int, const str& target, const str&, std::vector<str>& entries) {
    history_targets.push_back(test_log::text(target));
    entries = {str("<sip:first@example.com>;index=1"), str("<") + target + ">;index=1.1"};
    (void)call;
}

struct rule {
    int preference;
    const char* trunk;
    const char* pattern;
    const char* replacement = "";
};

class outbound_placement_test : public calls_test {
protected:
    call_log_lines::scope call_logs;
    std::map<std::string, int> trunk_ids;
    int caller = 0, call = 0, leg = 0, plan = 0;

    void SetUp() override {
        calls_test::SetUp();
        trunks_clear();
        history_targets.clear();
        cobj_history_info.provide(history_info);
        caller = add_extension({"100"});
        user_set(caller, "ani", "+4930100");
        add_trunk("T1", "gw1.example");
        add_trunk("T2", "gw2.example");
        call = add_call("extcall");
        leg = add_leg(call, 11, caller);
        cobjs.set(call, cobj_col::primary_leg, leg);
        cobjs.set(call, cobj_col::from, str("\"Alice\" <sip:100@example.com>"));
        cobjs.set(call, cobj_col::to, str("<sip:0301234@example.com>"));
        cobjs.set(call, cobj_col::app_account, caller);
    }
    void TearDown() override {
        cobj_history_info.provide(nullptr);
        erase_leg_ports(11);
        trunks_clear();
        calls_test::TearDown();
    }
    int add_trunk(const char* name, const char* host) {
        int t = add_gateway_trunk(name, host);
        trunks::rows.set(t, trunks::hru, str("{replacement}"), false, false);
        trunk_ids[name] = t;
        return t;
    }
    void trunk_set(const char* name, const char* column, const char* value) {
        trunks::rows.set(trunk_ids[name], column_named(trunks::rows, str(column)), str(value), false, false);
    }
    void use_plan(const std::vector<rule>& rules) {
        plan = dial_plan::rows.new_row(false);
        dial_plan::rows.set(plan, dial_plan::name, str("Main"), false, false);
        dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
        for (const rule& r : rules) {
            int row = dial_plan_entry::rows.new_row(false);
            dial_plan_entry::rows.set(row, dial_plan_entry::id, str(plan), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::preference, str(r.preference), false, false);
            auto it = trunk_ids.find(r.trunk);
            dial_plan_entry::rows.set(row, dial_plan_entry::trunk, it == trunk_ids.end() ? str(r.trunk) : str(it->second), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::pattern, str(r.pattern), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::replacement, str(r.replacement), false, false);
        }
        cobjs.set(call, cobj_col::dial_plan, plan);
    }
    dial_plan_result place(const char* number, int& new_leg, bool cell = false, int start = dial_plan_all_preferences) {
        return place_outbound_call_run(new_leg, call, leg, caller, str(number), start, cell);
    }
    int placed(const char* number, bool cell = false) {
        int new_leg = 0;
        dial_plan_result r = place(number, new_leg, cell);
        EXPECT_EQ(r.code, 0) << number;
        return new_leg;
    }
    std::string cell(int l, const char* column) { return test_log::text(legs.get_named(l, str(column))); }
    call_port* port_of(int l) { return call_port_find(legs.get(l, leg_col::port_key).to_int()); }
    std::string target_of(int l) {
        call_port* p = port_of(l);
        if (!p || p->route_sets[str()].routes.empty()) return std::string();
        return test_log::text(p->route_sets[str()].routes.front().uri.to_text());
    }
    void adrbook_entry(int owner, const char* number) {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
        adrbook::rows.set(row, adrbook::user, owner ? str(owner) : str(), false, false);
        adrbook::rows.set(row, adrbook::number, str(number), false, false);
        adrbook::rows.set(row, adrbook::dnc, str("true"), false, false);
    }
};

TEST_F(outbound_placement_test, refusals_before_the_route) {
    use_plan({{10, "T1", "0*"}});
    int new_leg = 77;
    type_set(caller, "euse", "mailbox");
    EXPECT_EQ(place("0301234", new_leg).code, 6);
    EXPECT_TRUE(call_log_lines::logged("Extension 100 has no permission for outbound calls"));
    type_set(caller, "euse", "");
    adrbook_entry(caller, "0309999");
    adrbook_entry(0, "0309999");
    adrbook_entry(0, "0308888");
    EXPECT_EQ(place("0309999", new_leg).code, 7);
    EXPECT_TRUE(call_log_lines::logged("Dialplan \"Main\": 0309999 is on to do-not-call list of the user"));
    EXPECT_EQ(place("0308888", new_leg).code, 8);
    EXPECT_TRUE(call_log_lines::logged("Dialplan \"Main\": 0308888 is on to do-not-call list of the domain"));
    dial_plan::rows.set(plan, dial_plan::dnc, str("false"), false, false);
    EXPECT_EQ(new_leg, 77);
    EXPECT_EQ(place("0309999", new_leg).code, 0);
    EXPECT_NE(new_leg, 77);
}

TEST_F(outbound_placement_test, dial_plan_outcomes) {
    use_plan({{10, "-", "011*", "Calls abroad are not allowed"}, {20, "-", "0900*"}, {30, ".", "0800*"},
              {40, "T1", "0*"}});
    int new_leg = 5;
    dial_plan_result r = place("011441234", new_leg);
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.text, "Calls abroad are not allowed");
    EXPECT_TRUE(call_log_lines::logged("Destination 011441234 is forbidden"));
    r = place("0900123", new_leg);
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(place("0800123", new_leg).code, 1);
    EXPECT_EQ(place("123", new_leg).code, 1);
    EXPECT_EQ(new_leg, 5);
    EXPECT_EQ(cell(0, "id"), "");
}

TEST_F(outbound_placement_test, the_trunk_leg_and_its_attributes) {
    use_plan({{10, "T1", "0*", "49*"}});
    trunk_set("T1", "hf", "\"{ani-cnam}\" <sip:{ani-raw}@gw1.example>");
    trunk_set("T1", "hpai", "<sip:{ani-raw}@gw1.example>");
    trunk_set("T1", "reg_user", "acct");
    trunk_set("T1", "reg_pass", "pw");
    trunk_set("T1", "redirect", "refer");
    int l = placed("0301234", true);
    EXPECT_EQ(cell(l, "trunk"), std::to_string(trunk_ids["T1"]));
    EXPECT_EQ(cell(l, "cell_leg"), "alerting");
    EXPECT_EQ(cell(l, "cu"), std::to_string(caller));
    EXPECT_EQ(cell(l, "cl"), "100");
    EXPECT_EQ(cell(l, "cr"), "0301234");
    EXPECT_EQ(cell(l, "inbound"), "false");
    EXPECT_EQ(cell(l, "prio"), "10");
    EXPECT_EQ(cell(l, "number"), "0301234");
    EXPECT_EQ(cell(l, "state"), "idle");
    EXPECT_EQ(cell(l, "from"), "\"100\" <sip:+4930100@gw1.example>");
    EXPECT_EQ(cell(l, "cp"), "");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::final_to)), "sip:49301234@gw1.example;user=phone");
    EXPECT_EQ(test_log::text(cobjs.text(call, cobj_col::trunks)), std::to_string(trunk_ids["T1"]));
    EXPECT_TRUE(call_log_lines::logged("Charge user 100 for redirecting calls"));
    call_port* p = port_of(l);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(target_of(l), "sip:49301234@gw1.example;user=phone");
    EXPECT_EQ(test_log::text(p->trunk_id), std::to_string(trunk_ids["T1"]));
    EXPECT_EQ(test_log::text(p->sent_headers.get().asserted_identity), "<sip:+4930100@gw1.example>");
    EXPECT_TRUE(p->follow_redirect);
    ASSERT_EQ(p->credentials.size(), 1u);
    EXPECT_EQ(p->credentials[0].user, "acct");
    EXPECT_EQ(history_targets, (std::vector<std::string>{"sip:49301234@gw1.example;user=phone"}));
    EXPECT_EQ(p->sent_headers.get().history_info.size(), 2u);
    EXPECT_EQ(p->sent_headers.get().identity, "");
}

TEST_F(outbound_placement_test, a_stir_shaken_trunk_signs) {
    str chain, key;
    ASSERT_TRUE(make_default_ec_certificate(chain, key));
    int row = certificates::rows.new_row(false);
    certificates::rows.set(row, certificates::type, str("ss-default"), false, false);
    certificates::rows.set(row, certificates::public_, chain, false, false);
    certificates::rows.set(row, certificates::private_, key, false, false);
    ctrl_write_setting(setting_provision_domain_name, str("true"));
    use_plan({{10, "T1", "0*", "49*"}});
    trunk_set("T1", "identity", "STIR/SHAKEN");
    int l = placed("0301234");
    call_port* p = port_of(l);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(test_log::text(p->sent_headers.get().identity).find(";alg=ES256;ppt=shaken"), std::string::npos);
    EXPECT_GT(p->sent_headers.get().identity_date, 0);
}

TEST_F(outbound_placement_test, the_trunk_call_limit_spares_emergency_calls) {
    use_plan({{10, "T1", "0*"}});
    tenant_set("max_trunk_calls", "0");
    int new_leg = 0;
    dial_plan_result r = place("0301234", new_leg);
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.text, "");
    cobjs.set(call, cobj_col::priority, str("911"));
    EXPECT_EQ(place("0301234", new_leg).code, 0);
}

TEST_F(outbound_placement_test, rates_and_credit) {
    use_plan({{10, "T1", "0*"}});
    tenant_set("bill_plan", "1");
    int new_leg = 0;
    EXPECT_EQ(place("0301234", new_leg).code, 2);
    EXPECT_TRUE(call_log_lines::logged("No rate found for 0301234"));
    cobjs.set(call, cobj_col::priority, str("911"));
    int l = placed("0301234");
    EXPECT_EQ(cell(l, "rate"), "");
    EXPECT_EQ(cell(l, "cp"), "");
}

TEST_F(outbound_placement_test, busy_co_lines_fall_over_when_the_trunk_allows) {
    use_plan({{10, "T1", "0*"}, {20, "T2", "0*"}});
    int line = colines::rows.new_row(false);
    colines::rows.set(line, colines::trunk, str(trunk_ids["T1"]), false, false);
    colines::rows.set(line, colines::leg, str("999"), false, false);
    int new_leg = 0;
    EXPECT_EQ(place("0301234", new_leg).code, 4);
    EXPECT_TRUE(call_log_lines::logged("Could not allocate free CO line"));
    EXPECT_EQ(new_leg, 0);
    trunk_set("T1", "failover", "always");
    int l = placed("0301234");
    EXPECT_EQ(cell(l, "trunk"), std::to_string(trunk_ids["T2"]));
    EXPECT_EQ(cell(l, "prio"), "20");
    // A free line is bound to the leg that uses it.
    colines::rows.set(line, colines::leg, str(), false, false);
    int bound = placed("0301234");
    EXPECT_EQ(test_log::text(colines::rows.get(line, colines::leg)), std::to_string(bound));
}

TEST_F(outbound_placement_test, a_withheld_caller_gets_the_trunk_prefix_unless_emergency) {
    use_plan({{10, "T1", "0*", "49*"}});
    trunk_set("T1", "bcp", "*67");
    type_set(caller, "block_cid", "true");
    int l = placed("0301234");
    EXPECT_EQ(target_of(l), "sip:*6749301234@gw1.example;user=phone");
    cobjs.set(call, cobj_col::priority, str("911"));
    cobjs.set(call, cobj_col::anonymous, str("true"));
    l = placed("0301234");
    EXPECT_EQ(target_of(l), "sip:49301234@gw1.example;user=phone");
}

TEST_F(outbound_placement_test, a_teams_number_takes_the_teams_trunk) {
    use_plan({{10, "T2", "*"}});
    int teams = add_trunk("Teams", "teams.example");
    trunk_set("Teams", "teams", "true");
    tenant_set("max_trunk_calls", "0");
    const char* number = "sip:bob@tenant.example;x;x-m=bob";
    int l = placed(number);
    EXPECT_EQ(cell(l, "trunk"), std::to_string(teams));
    EXPECT_EQ(cell(l, "to"), number);
    EXPECT_TRUE(call_log_lines::logged("Call Teams number"));
    // The Teams route is tried once: a second one in the same placement is 4.
    int new_leg = 0;
    EXPECT_EQ(place(number, new_leg, false, 0).code, 4);
    trunk_set("Teams", "dis", "true");
    EXPECT_EQ(place(number, new_leg).code, 6);   // the dial plan and the limit decide
}

TEST_F(outbound_placement_test, loopback_and_local_extensions) {
    int other = account_rows::add_tenant("other.com");
    account_rows::add_account(other, "extensions", extensions::rows.new_row(false), {"+4930999"});
    int local = add_extension({"200"});
    int queue = add_account(acds::rows, "acds", {"300"});
    (void)queue;
    use_plan({{10, "*", "+4930*", "+4930*"}, {20, "+", "2xx"}, {30, "+", "3xx"}});
    int l = placed("+4930999");
    EXPECT_EQ(cell(l, "trunk"), "lo");
    EXPECT_EQ(cell(l, "cr"), "+4930999");
    EXPECT_EQ(cell(l, "prio"), "");
    EXPECT_EQ(target_of(l), "sip:+4930999@other.com;user=phone");
    EXPECT_EQ(test_log::text(port_of(l)->outbound_proxy), "sip:loopback");
    EXPECT_EQ(test_log::text(port_of(l)->local_party.uri.get_user()), "+4930100");
    int new_leg = 0;
    EXPECT_EQ(place("200", new_leg).code, 4);
    EXPECT_TRUE(call_log_lines::logged("Could not start call to extension 200 because there is no registration"));
    EXPECT_EQ(new_leg, 0);
    (void)local;
    EXPECT_EQ(place("300", new_leg).code, 5);
}

}  // namespace

}  // namespace outbound_placement_test
