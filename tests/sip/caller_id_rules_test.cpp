// The outbound caller-ID rules over a small installation: the default and
// given rule sets, the conditions and placeholders, ANI lists, the emergency
// fallback, the EPID kept for the next call and the three number policies.
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "tests/common/call_cells.h"
#include "calls/call_facts.h"
#include "calls/call_objects.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/caller_id_rules.h"
#include "storage/table.h"
#include "tests/config/account_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace caller_id_rules_test {

using account_test::s;

namespace {

// Tenant 1; extension 10 (first name "Ann", own ANI and fax ANI, a Teams
// number, an emergency ANI list); extension 11 without any number; trunk 5
// "Carrier" with a caller number, a prefix and two DIDs; trunk 6 a Teams trunk
// without numbers.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<ani>+15550001</ani><display>Alpha Inc</display><fani>+15550009</fani>"
                      "<faxname>Alpha Fax</faxname><name>alpha.net</name><country_code>1</country_code>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/10.xml", "<alias>1</alias><ani>+15551010</ani><domain>1</domain><fani>+15551011</fani><id>1</id>"
                     "<teams_number>+15551012</teams_number><type>extensions</type>"},
    {"extensions/1.xml", "<first_name>Ann</first_name><eani>+15551013</eani>"},
    {"users/11.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"extensions/2.xml", "<first_name>Bob</first_name>"},
    {"users/40.xml", "<alias>4</alias><ani>+15554040</ani><domain>1</domain><id>1</id><type>acds</type>"},
    {"user_alias/4.xml", "<domain>1</domain><name>40</name><user>40</user>"},
    {"user_alias/1.xml", "<domain>1</domain><name>10</name><user>10</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>11</name><user>11</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>+15551010</name><user>10</user>"},
    {"user_alias/20.xml", "<display>Main</display><domain>1</domain><name>+15551010</name><trunk>5</trunk>"
                          "<type>did</type>"},
    {"user_alias/21.xml", "<areas>+1617 +1508</areas><display>Boston</display><domain>1</domain>"
                          "<name>+15558000</name><trunk>5</trunk><type>did</type>"},
    {"trunks/5.xml", "<domain>1</domain><name>Carrier</name><prefix>+1555200</prefix>"
                     "<reg_display>Carrier Line</reg_display><remote_party>+15559999</remote_party>"},
    {"trunks/6.xml", "<domain>1</domain><name>Teams</name><teams>true</teams>"},
};

// Texts written to the cobj_log sink since the last SetUp. A test reads them through logged(), and
// they pile up over the whole test, so a match may come from any earlier row of a loop.
std::vector<std::string> lines;
// Keeps the message text alone, as a std::string of its own; the numbers and the last text are
// dropped, so no check here can depend on them.
void capture(int, int, int, int, const str& text, const str&) { lines.push_back(s(text)); }

class caller_id_test : public account_test::account_dir_test {
protected:
    // Rows of the call and of its calling leg, made anew by SetUp. Tests change cells of these two
    // rows to vary where the call comes from.
    int call = 0, leg = 0;
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        // The call handling answers what this area reads of calls and legs.
        call_facts_register();
        install(installation);
        settings_apply_defaults();
        // Raised for the whole test because logged() looks for texts that the selection writes;
        // TearDown sets it back to 0, so the tests after this one do not run with it.
        log_set_level(log_trunk, str("9"));
        lines.clear();
        cobj_log.provide(capture);
        cobjs.clear();
        legs.clear();
        // The call points to its leg through primary_leg, and the leg's account 10 makes extension
        // 10 the caller. The leg gets no trunk, so the call counts as coming from an extension
        // until a test writes one.
        call = cobjs.new_row();
        leg = legs.new_row();
        cobjs.set(call, cobj_col::primary_leg, leg);
        legs.set(leg, leg_col::account, 10);
        // The two headers differ in both name and number, so a result tells which one was read:
        // +15550555 "Caller" is the present From, +15550666 "First" the original one.
        cobjs.set(call, cobj_col::from, str("\"Caller\" <sip:+15550555@alpha.net>"));
        cobjs.set(call, cobj_col::original_from, str("\"First\" <sip:+15550666@alpha.net>"));
    }
    void TearDown() override {
        // The sink is taken away before the call and leg rows are cleared, so nothing of the
        // clean-up lands in the captured lines.
        cobj_log.provide(nullptr);
        cobjs.clear();
        legs.clear();
        log_set_level(log_trunk, str("0"));
        account_test::account_dir_test::TearDown();
    }
    // A request in tenant 1 for this fixture's call. The account is the one whose numbers are
    // wanted and may differ from the calling leg's; clip keeps its default, and a test that needs
    // it sets it on the returned request.
    outbound_ani_request request(int account, int trunk, bool emergency = false) {
        outbound_ani_request r;
        r.tenant = 1;
        r.account = account;
        r.trunk = trunk;
        r.call = call;
        r.emergency = emergency;
        return r;
    }
    // Compares whole lines, so an expected text must be complete: a part of a message does not
    // count as logged.
    bool logged(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
};

// The rows share one call and one trunk, and each row overwrites the cells it depends on. In
// "!from-ext:trunk-ani dom-ani" the caller is an extension, so the negated condition fails, the
// first rule is passed over and the second gives the domain's +15550001.
TEST_F(caller_id_test, rule_sets_conditions_and_placeholders) {
    struct row {
        const char* what;
        // Blanks part the rules, colons part a rule's conditions from its source. Empty text
        // selects the default set: account 11 has no number of its own, so it gets trunk 5's
        // prefix +1555200 followed by its name 11, which makes +155520011.
        const char* rules;       // trunk 5's ani_regular
        // The account the request is made for. The calling leg stays on account 10 throughout,
        // which is why orig-eani gives extension 10's +15551013 and "Ann" although the request
        // names 11.
        int account;
        const char* flag;        // the call's flag
        // Matters to dom-trunk-area: +16175551234 begins with +1617, an area of the DID +15558000,
        // so that DID is presented as "Boston"; +12125551234 fits neither +1617 nor +1508 and
        // nothing is selected.
        const char* destination;
        const char* ani;         // "" with result false: unchanged
        const char* display;
        bool result;
    };
    const row rows[] = {
        {"default: the extension's number", "", 10, "", "", "+15551010", "Ann", true},
        {"default, a fax call: the fax number", "", 10, "fax", "", "+15551011", "Ann", true},
        {"default without the account's number: trunk prefix", "", 11, "", "", "+155520011", "Bob", true},
        {"negated from-ext on a call from an extension", "!from-ext:trunk-ani dom-ani", 10, "", "", "+15550001",
         "Alpha Inc", true},
        {"from-ext holds", "from-ext:trunk-ani", 10, "", "", "+15559999", "Carrier Line", true},
        {"from", "from", 10, "", "", "+15550555", "Caller", true},
        {"orig-from", "orig-from", 10, "", "", "+15550666", "First", true},
        {"ext-alias", "ext-alias", 10, "", "", "10", "Ann", true},
        {"ext-number", "ext-number", 10, "", "", "+15551010", "Ann", true},
        {"dom-fani", "dom-fani", 10, "", "", "+15550009", "Alpha Fax", true},
        {"orig-eani", "orig-eani", 11, "", "", "+15551013", "Ann", true},
        {"literal", "4930123", 10, "", "", "4930123", "", true},
        {"text comparison, not numeric", "var=ext-ani:ge=+12:ext-ani", 10, "", "", "+15551010", "Ann", true},
        {"text comparison fails", "var=ext-ani:lt=+12:ext-ani", 10, "", "", "", "", false},
        {"length holds", "var=ext-ani:length=9:ext-ani", 10, "", "", "+15551010", "Ann", true},
        {"negated length", "var=ext-ani:!length=9:ext-ani", 10, "", "", "", "", false},
        {"two blanks make an empty rule", "fax:ext-fani  dom-ani", 10, "", "", "+15550001", "Alpha Inc", true},
        {"pattern on the account name", "1$:ext-alias", 10, "", "", "10", "Ann", true},
        {"pattern that does not match", "2$:ext-alias", 10, "", "", "", "", false},
        {"dom-trunk-area", "dom-trunk-area", 10, "", "+16175551234", "+15558000", "Boston", true},
        {"no area fits", "dom-trunk-area", 10, "", "+12125551234", "", "", false},
    };
    for (const row& r : rows) {
        trunks::rows.set(5, trunks::ani_regular, str(r.rules), false, false);
        // Written for each row, even when empty; otherwise the "fax" of the second row would stay
        // on the call and turn the later rows into fax calls.
        cobjs.set(call, cobj_col::special_kind, str(r.flag));
        // Fresh for each row, so a selection that finds nothing shows as two empty texts and not
        // as the previous row's number.
        str ani, display;
        bool result = select_outbound_ani(request(r.account, 5), str(r.destination), ani, display);
        EXPECT_EQ(result, r.result) << r.what;
        EXPECT_EQ(s(ani), r.ani) << r.what;
        EXPECT_EQ(s(display), r.display) << r.what;
    }
    EXPECT_TRUE(logged("Match condition from-ext"));
    // The result is left unchecked, as this case is about the message: it names the unknown
    // variable and quotes the whole rule it stands in.
    trunks::rows.set(5, trunks::ani_regular, str("var=nothing:ext-alias"), false, false);
    str ani, display;
    select_outbound_ani(request(10, 5), str(), ani, display);
    EXPECT_TRUE(logged("Unknown variable nothing in var=nothing:ext-alias"));
}

// Each condition guards the literal 4930 as the trunk's single rule. With no second rule to fall
// back on, the selection succeeds exactly when the condition lets the rule through.
TEST_F(caller_id_test, every_named_condition) {
    struct row {
        const char* condition;
        // Together with leg_ext this describes the calling leg. A trunk alone is from-trunk, an
        // account alone is from-ext, and both at once is from-cell, or from-teams when the trunk
        // is the Teams trunk 6.
        const char* leg_trunk;
        const char* leg_ext;
        const char* flag;
        const char* type;
        // The teams condition is decided by this trunk and not by the leg's: its two rows leave
        // the leg without trunk and account and differ in 6 against 5.
        int trunk;       // the outbound trunk
        bool clip;
        bool holds;
    };
    const row rows[] = {
        {"from-trunk", "5", "", "", "", 5, false, true},   {"from-trunk", "", "10", "", "", 5, false, false},
        {"from-cell", "5", "10", "", "", 5, false, true},  {"from-cell", "5", "", "", "", 5, false, false},
        {"from-teams", "6", "10", "", "", 5, false, true}, {"from-teams", "5", "10", "", "", 5, false, false},
        {"from-ext", "", "10", "", "", 5, false, true},    {"from-ext", "5", "", "", "", 5, false, false},
        {"teams", "", "", "", "", 6, false, true},          {"teams", "", "", "", "", 5, false, false},
        {"clip", "", "", "", "", 5, true, true},            {"clip", "", "", "", "", 5, false, false},
        {"fax", "", "", "fax", "", 5, false, true},         {"disa", "", "", "disa", "", 5, false, true},
        {"disa", "", "", "fax", "", 5, false, false},       {"hunt", "", "", "", "hunt", 5, false, true},
        {"acd", "", "", "", "acd", 5, false, true},         {"acd", "", "", "", "hunt", 5, false, false},
        {"FROM-EXT", "", "10", "", "", 5, false, true},
    };
    for (const row& r : rows) {
        legs.set(leg, leg_col::trunk, str(r.leg_trunk));
        // Written from text, since a row with "" needs a leg without any account; SetUp's account
        // 10 would otherwise remain and count as an extension.
        set_cell_text(legs, leg, leg_col::account, str(r.leg_ext));
        cobjs.set(call, cobj_col::special_kind, str(r.flag));
        cobjs.set(call, cobj_col::app_name, str(r.type));
        // Every row runs plain and negated, so a row that holds must give a number for "fax:4930"
        // and none for "!fax:4930"; hence the expected value is holds != negated.
        for (bool negated : {false, true}) {
            std::string rule = (negated ? "!" : "") + std::string(r.condition) + ":4930";
            // The rules go on the trunk the request names, because the rows for trunk 6 would not
            // see a rule written to trunk 5.
            trunks::rows.set(r.trunk, trunks::ani_regular, str(rule.c_str()), false, false);
            outbound_ani_request q = request(10, r.trunk);
            q.clip = r.clip;
            str ani, display;
            EXPECT_EQ(select_outbound_ani(q, str(), ani, display), r.holds != negated) << rule << " " << r.leg_trunk
                                                                                       << "/" << r.leg_ext;
        }
    }
}

TEST_F(caller_id_test, group_calls_and_agents) {
    // An agent of queue 40 presents the queue's number when it asks to.
    users::rows.set(10, users::acdani, str("40"), false, false);
    // Row 1 of the extensions is that of user 10, linked by the user's id cell. This switch and
    // the queue in acdani are both set before acd-ani is asked for.
    extensions::rows.set(1, extensions::use_acd_dp, str("true"), false, false);
    trunks::rows.set(5, trunks::ani_regular, str("acd-ani"), false, false);
    str ani, display;
    EXPECT_TRUE(select_outbound_ani(request(10, 5), str(), ani, display));
    EXPECT_EQ(s(ani), "+15554040");
    // teams-from of a hunt-group call without the group features: the call's
    // first From; of a direct call: nothing.
    trunks::rows.set(5, trunks::ani_regular, str("teams-from"), false, false);
    cobjs.set(call, cobj_col::app_name, str("hunt"));
    EXPECT_TRUE(select_outbound_ani(request(10, 5), str(), ani, display));
    EXPECT_EQ(s(ani), "+15550666");
    EXPECT_EQ(s(display), "First");
    cobjs.set(call, cobj_col::app_name, str());
    // A value put in beforehand shows that a selection without a result leaves the caller's number
    // alone instead of emptying it.
    str before("kept");
    ani = before;
    EXPECT_FALSE(select_outbound_ani(request(10, 5), str(), ani, display));
    EXPECT_EQ(s(ani), "kept");
}

// Trunk 6 has no rules of its own here, so this is the default set on a Teams trunk: extension 10
// presents +15551012 and not its ordinary +15551010.
TEST_F(caller_id_test, teams_trunk_presents_the_teams_number) {
    str ani, display;
    EXPECT_TRUE(select_outbound_ani(request(10, 6), str(), ani, display));
    EXPECT_EQ(s(ani), "+15551012");
}

// Order decides, not the closest fit: with "+15550002 +1617:+15558888" the bare number comes first
// and wins, even for a destination in +1617. The word before the colon may also be the trunk's
// name in any case, as CARRIER for "Carrier"; an entry with two colons, such as a:b:c, is passed
// over.
TEST_F(caller_id_test, ani_lists_first_applicable_entry) {
    struct row {
        const char* list;
        const char* destination;
        int trunk;
        // Empty when no entry applies, as for an area entry with an empty destination or a trunk
        // name that is not the outbound trunk's.
        const char* number;
    };
    const row rows[] = {
        {"+1617:+15558888 +15550002", "+16175551234", 5, "+15558888"},
        {"+1617:+15558888 +15550002", "+12125551234", 5, "+15550002"},
        {"+15550002 +1617:+15558888", "+16175551234", 5, "+15550002"},
        {"+1617:+15558888", "", 5, ""},
        {"CARRIER:+15557777 +15550002", "", 5, "+15557777"},
        {"carrier:+15557777", "", 6, ""},
        {"a:b:c  +15550003", "", 5, "+15550003"},
    };
    for (const row& r : rows)
        EXPECT_EQ(s(ani_list_pick(1, r.trunk, str(r.list), str(r.destination))), r.number) << r.list;
}

TEST_F(caller_id_test, emergency_falls_back_and_epid_is_kept) {
    // No emergency numbers anywhere, no EPIDs: the regular selection speaks.
    extensions::rows.set(1, extensions::eani, str(), false, false);
    str ani, display;
    EXPECT_TRUE(validate_outbound_ani(request(10, 5, true), str(), ani, display));
    EXPECT_EQ(s(ani), "+15551010");
    EXPECT_TRUE(logged("No ANI found for emergency call, trying regular ANI"));

    // The trunk presents EPIDs: a new one is made once and kept.
    trunks::rows.set(5, trunks::use_epid, str("true"), false, false);
    // Account 11 is used because it has no number of its own. The first call makes the
    // ten-character EPID and stores it in the user's row; the second must find it there, so both
    // calls return the same text.
    str first, second;
    EXPECT_TRUE(select_outbound_ani(request(11, 5, true), str(), first, display));
    EXPECT_EQ(first.length(), 10);
    EXPECT_EQ(s(users::rows.get(11, users::epid)), s(first));
    EXPECT_TRUE(select_outbound_ani(request(11, 5, true), str(), second, display));
    EXPECT_EQ(s(second), s(first));
}

// The rules first select a number, then the domain's policy judges it. +15554444 belongs to nobody
// in the installation: "system" leaves nothing to present, "domain" puts the domain's +15550001 in
// its place, "trunk" takes the trunk's DID +15551010, or the domain's number on trunk 6, which has
// no DID, and an empty policy lets it pass.
TEST_F(caller_id_test, number_policies) {
    struct row {
        const char* policy;
        const char* rules;
        int trunk;
        const char* ani;
        const char* display;
    };
    const row rows[] = {
        {"system", "+15554444", 5, "", ""},
        {"system", "ext-ani", 5, "+15551010", "Ann"},
        {"domain", "+15554444", 5, "+15550001", "Alpha Inc"},
        {"trunk", "+15554444", 5, "+15551010", "Main"},
        {"trunk", "+15554444", 6, "+15550001", "Alpha Inc"},
        {"", "+15554444", 5, "+15554444", ""},
    };
    for (const row& r : rows) {
        domains::rows.set(1, domains::didr, str(r.policy), false, false);
        trunks::rows.set(r.trunk, trunks::ani_regular, str(r.rules), false, false);
        str ani, display;
        // The return value is not looked at; what counts here is the number and name that remain
        // after the policy.
        validate_outbound_ani(request(10, r.trunk), str(), ani, display);
        EXPECT_EQ(s(ani), r.ani) << r.policy << " " << r.rules;
        EXPECT_EQ(s(display), r.display) << r.policy << " " << r.rules;
    }
}

}  // namespace

}  // namespace caller_id_rules_test
