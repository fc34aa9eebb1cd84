// Whether an extension may store a forward: its use, the tenant's emergency
// numbers, every forwarding policy, and the dial-plan floor that keeps a
// forward from reaching numbers the extension could not dial itself.
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/forward_permission.h"
#include "sip/trunks.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <string>

namespace forward_permission_test {

namespace {

// An extension 100 with a dial plan at hand, an account 200 as the internal destination and one
// trunk for outside numbers. The plan is created but not assigned, so that a test can also ask
// without one.
class forward_permission_test : public calls_test {
protected:
    int ext = 0, plan = 0;
    void SetUp() override {
        calls_test::SetUp();
        // Trunks are kept outside the tables, so they are cleared before the test's own trunk is
        // added and again in TearDown.
        trunks_clear();
        ext = add_extension({"100"});
        add_extension({"200"});
        int t = add_gateway_trunk("T1", "gw1.example");
        plan = dial_plan::rows.new_row(false);
        dial_plan::rows.set(plan, dial_plan::name, str("Main"), false, false);
        dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
        // International calls refused, other outside numbers on the trunk,
        // three-digit numbers to accounts of the system.
        struct rule { int preference; std::string trunk; const char* pattern; };
        // Rules are tried by rising preference, and the first match decides. 0044 fits both "00*"
        // and "0*", and is refused because 10 comes before 20. 0301 reaches the trunk by 20, 911
        // and 9112 by 25, and 200 goes to an account by 30. 555 fits none of them.
        const rule rules[] = {{10, "-", "00*"}, {20, std::to_string(t), "0*"}, {25, std::to_string(t), "9*"},
                              {30, "+", "2xx"}};
        for (const rule& r : rules) {
            int row = dial_plan_entry::rows.new_row(false);
            dial_plan_entry::rows.set(row, dial_plan_entry::id, str(plan), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::preference, str(r.preference), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::trunk, str(r.trunk.c_str()), false, false);
            dial_plan_entry::rows.set(row, dial_plan_entry::pattern, str(r.pattern), false, false);
        }
        tenant_set("e911", "911 112");
    }
    void TearDown() override {
        // The system-wide setting outlives the fixture and would otherwise permit emergency
        // forwards in later tests.
        settings_store_value(setting_redirect_emergency, str());
        trunks_clear();
        calls_test::TearDown();
    }
};

// One question to forward_permitted() with the settings it depends on. Empty settings mean that
// nothing is set at that level, and with_plan says whether the extension has the fixture's dial
// plan.
struct forward_case {
    const char* what;
    const char* euse;
    const char* policy;       // the extension's redirect_destination
    const char* emergency;    // the tenant's redirect_emergency
    bool with_plan;
    const char* number;
    bool allowed;
    const char* line;         // the refusal's log line ("" none)
};

TEST_F(forward_permission_test, rules_in_order) {
    // The checks run in this order: the extension's use, emergency numbers, the policy, the dial
    // plan. A number has to pass them all: with "list:0044 0301" the number 0044 is on the list
    // and still refused by the "00*" rule. An account such as 200 can pass without a plan under
    // the empty, "internal" and "dial" policies, but not under "external".
    const forward_case cases[] = {
        {"hot desk forwards nowhere", "hotdesk", "", "", true, "200", false,
         "Extension 100 can not change call forwarding because of extension type limitations"},
        {"emergency number refused by default", "", "", "", true, "911", false,
         "Extension 100 can not set call forwarding to an emergency number"},
        {"emergency number allowed goes on to the plan", "", "", "true", true, "911", true, ""},
        {"emergency word matched exactly", "", "", "", true, "9112", true, ""},
        // (Not next to the other use: the log folds repeated lines.)
        {"mailbox extension", "mailbox", "", "", true, "0301", false,
         "Extension 100 can not change call forwarding because of extension type limitations"},
        {"internal allows an account", "", "internal", "", true, "200", true, ""},
        {"internal refuses an outside number", "", "internal", "", true, "0301", false,
         "Extension 100 call forwarding restricted to internal numbers"},
        {"none", "", "none", "", true, "200", false, "Extension 100 call forwarding is disabled"},
        {"list allows a listed text", "", "list:0301 0302", "", true, "0302", true, ""},
        {"list compares exactly", "", "list:0301 0302", "", true, "+0301", false,
         "Extension 100 call forwarding number +0301 is not on the list"},
        {"list entry the plan refuses", "", "list:0044 0301", "", true, "0044", false,
         "Extension 100 call forwarding to number 0044 is not reachable b the dial plan"},
        {"dial allows an account without a plan", "", "dial", "", false, "200", true, ""},
        {"dial routes an outside number", "", "dial", "", true, "0301", true, ""},
        {"dial refuses what the plan refuses", "", "dial", "", true, "0044", false,
         "Extension 100 call forwarding to number 0044 is not reachable b the dial plan"},
        {"external evaluates an account", "", "external", "", true, "200", true, ""},
        {"external without a plan refuses an account", "", "external", "", false, "200", false,
         "Extension 100 call forwarding to number 200 is not reachable b the dial plan"},
        // The floor: an empty or unknown policy still asks the dial plan.
        {"empty policy, plan routes", "", "", "", true, "0301", true, ""},
        {"empty policy, plan refuses", "", "", "", true, "0044123", false,
         "Extension 100 call forwarding to number 0044123 is not reachable b the dial plan"},
        {"empty policy, no plan", "", "", "", false, "0301", false,
         "Extension 100 call forwarding to number 0301 is not reachable b the dial plan"},
        {"empty policy, no matching rule", "", "", "", true, "555", false,
         "Extension 100 call forwarding to number 555 is not reachable b the dial plan"},
        {"unknown policy, plan refuses", "", "anything", "", true, "00491", false,
         "Extension 100 call forwarding to number 00491 is not reachable b the dial plan"},
        {"empty policy allows an account without a plan", "", "", "", false, "200", true, ""},
    };
    for (const forward_case& c : cases) {
        // Without this, a case could pass on the refusal line that an earlier case had logged, as
        // several of them expect similar texts.
        log_buffer_global().records.clear();
        // The same extension serves all cases, so the four settings are written every time, empty
        // ones included, to replace what the case before left behind.
        type_set(ext, "euse", c.euse);
        type_set(ext, "redirect_destination", c.policy);
        user_set(ext, "dial_plan", c.with_plan ? std::to_string(plan).c_str() : "");
        tenant_set("redirect_emergency", c.emergency);
        EXPECT_EQ(forward_permitted(tenant, ext, str(c.number)), c.allowed) << c.what;
        // Permitted cases have no line to look for, so just their result is checked.
        if (*c.line) {
            EXPECT_TRUE(test_log::logged(c.line)) << c.what;
        }
    }
}

TEST_F(forward_permission_test, emergency_permission_falls_back_to_the_system_setting) {
    settings_store_value(setting_redirect_emergency, str("true"));
    // The plan is needed because permission for an emergency number does not end the check: 911
    // still has to be routed, here by the rule "9*".
    user_set(ext, "dial_plan", std::to_string(plan).c_str());
    EXPECT_TRUE(forward_permitted(tenant, ext, str("911")));
    // The extension's own value comes before the system's: "false" here refuses the number
    // although the system setting still says "true".
    type_set(ext, "redirect_emergency", "false");
    EXPECT_FALSE(forward_permitted(tenant, ext, str("911")));
}

}  // namespace

}  // namespace forward_permission_test
