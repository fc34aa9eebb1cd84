/*
 * Checks how trunk rows become runtime trunks at the start, on a save and on a deletion, and how
 * default dial plans, header rules and UUIDs are filled in. The fixture puts two recording
 * functions behind the load and remove hooks, and the activation test compares the recorded lines
 * in order. Changes to the trunk table reach those hooks through a change callback, which TearDown
 * takes off again. The other tests call the functions directly and read the resulting cells.
 */
#include "account_fixture.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/trunk_activation.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>
#include <string>
#include <vector>

namespace trunk_activation_test {

using account_test::s;
using account_test::t;

namespace {

// Tenants 1 (country code 1) and 2 (country code 44). Trunk 1 registers for
// tenant 1; trunk 2 is a gateway of tenant 2 with a leftover reg_account;
// trunk 3 has no tenant.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<country_code>1</country_code><name>alpha.net</name>"},
    {"domains/2.xml", "<country_code>44</country_code><name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"trunks/1.xml", "<concurrent_registration>true</concurrent_registration><domain>1</domain><name>Reg</name>"
                     "<reg_account>acc1</reg_account><sip_port>5080</sip_port><staadr>1.2.3.4</staadr>"
                     "<status>200</status><type>register</type>"},
    {"trunks/2.xml", "<domain>2</domain><name>Gw</name><reg_account>left</reg_account><sip_port>x</sip_port>"
                     "<type>gateway</type>"},
    {"trunks/3.xml", "<domain></domain><name>Lost</name><type>register</type>"},
};

// Filled by both hooks, so loads and removals appear in the order they happened.
std::vector<std::string> loaded;
// Trunk 1 gives "1 1 Reg register [acc1] concurrent 5080": tenant, trunk, name, type, account,
// flag and port. The brackets keep an empty account visible.
void on_load(int tenant, const str& trunk, const trunk_row_values& v) {
    loaded.push_back(std::to_string(tenant) + " " + s(trunk) + " " + s(v.name) + " " + s(v.type) + " [" +
                     s(v.reg_account) + "] " + (v.concurrent_registration ? "concurrent " : "") +
                     std::to_string(v.sip_port));
}
void on_remove(const str& trunk) { loaded.push_back("remove " + s(trunk)); }

class trunk_activation_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        // Opened for the messages that lines_of() counts; TearDown sets the level back to 0.
        log_set_level(log_trunk, str("9"));
        loaded.clear();
        trunk_load.provide(on_load);
        trunk_remove.provide(on_remove);
    }
    void TearDown() override {
        // Comes first, so that row changes after this point no longer reach the trunk code.
        trunks::rows.set_change_callback(nullptr);
        trunk_load.provide(nullptr);
        trunk_remove.provide(nullptr);
        log_set_level(log_trunk, str("0"));
        account_test::account_dir_test::TearDown();
    }
    // Counts whole lines only: a comparison adds 1 when equal, and a longer line that merely
    // contains the text adds nothing.
    static int lines_of(const std::string& needle) {
        int n = 0;
        for (const std::string& line : log_texts()) n += line == needle;
        return n;
    }
};

TEST_F(trunk_activation_test, start_save_and_delete) {
    trunks_activate_all();
    // Trunk 2 shows two rules: a gateway is loaded without its leftover reg_account, and the
    // sip_port "x", which is no number, becomes 0. Trunk 3 is not loaded, as it has no tenant.
    EXPECT_EQ(loaded, (std::vector<std::string>{"1 1 Reg register [acc1] concurrent 5080", "2 2 Gw gateway [] 0"}));
    EXPECT_EQ(lines_of("Trunk Lost has no association with any tenant"), 1);
    // The registration state starts empty; the row file keeps what was saved.
    EXPECT_EQ(s(trunks::rows.get(1, trunks::status)), "");
    EXPECT_EQ(s(trunks::rows.get(1, trunks::staadr)), "");
    EXPECT_NE(row_text("trunks/1.xml").find("<status>200</status>"), std::string::npos);
    // Every start logs the trunk without a tenant again (another line between,
    // so that the log does not fold the two).
    log_message(log_general, 1, 0, str("restart"));
    trunks_activate_all();
    EXPECT_EQ(lines_of("Trunk Lost has no association with any tenant"), 2);

    // A save that gives it a tenant activates it at once.
    loaded.clear();
    trunks::rows.set(3, trunks::domain, str("2"), true, true);
    // The row has neither reg_account nor sip_port, hence the empty brackets and the 0.
    EXPECT_EQ(loaded, (std::vector<std::string>{"2 3 Lost register [] 0"}));
    // A save naming a tenant that does not exist changes nothing.
    loaded.clear();
    // Tenant 9 has no row, so neither a load nor a removal may be recorded.
    trunks::rows.set(3, trunks::domain, str("9"), true, true);
    EXPECT_TRUE(loaded.empty());
    // Deleting a row removes its runtime trunk.
    trunks::rows.delete_row(2);
    EXPECT_EQ(loaded, (std::vector<std::string>{"remove 2"}));
}

// The plan depends on the tenant's country code: code 1 gets the "nanpa" plan with four patterns,
// code 44 a single entry that matches everything. An entry is written as preference, trunk,
// pattern and replacement, so "100 7 * " ends in a blank because its replacement is empty.
TEST_F(trunk_activation_test, default_dial_plan) {
    struct {
        int tenant;
        const char* glob;
        std::vector<std::string> entries;
    } cases[] = {
        {1, "nanpa", {"100 7 [2-9]11 *", "110 7 xxxxxxxxxx *", "130 7 555xxxx 555*", "140 7 011* 011*"}},
        {2, "", {"100 7 * "}},
    };
    for (const auto& c : cases) {
        // The second round repeats the call for a tenant that already has its plan; one plan with
        // the same entries must remain, not a second set.
        for (int round = 0; round < 2; round++) {
            dial_plan_create_default(c.tenant, 7);
            int_set plans = dial_plan::rows.find_all(dial_plan::domain, str(c.tenant));
            // An assertion that stops the test, since front() below needs an element.
            ASSERT_EQ(plans.size(), 1) << c.tenant;
            int plan = plans.front();
            EXPECT_EQ(s(dial_plan::rows.get(plan, dial_plan::name)), "Default");
            EXPECT_EQ(s(dial_plan::rows.get(plan, dial_plan::glob)), c.glob);
            // The new plan is also entered as the tenant's default.
            EXPECT_EQ(s(domains::rows.get(c.tenant, domains::default_dialplan)), std::to_string(plan));
            std::vector<std::string> entries;
            // The id column of an entry holds the number of the plan it belongs to, not its own
            // row number. The lists are compared in order, so the order of find_all() counts too.
            for (int e : dial_plan_entry::rows.find_all(dial_plan_entry::id, str(plan)))
                entries.push_back(s(dial_plan_entry::rows.get(e, dial_plan_entry::preference)) + " " +
                                  s(dial_plan_entry::rows.get(e, dial_plan_entry::trunk)) + " " +
                                  s(dial_plan_entry::rows.get(e, dial_plan_entry::pattern)) + " " +
                                  s(dial_plan_entry::rows.get(e, dial_plan_entry::replacement)));
            EXPECT_EQ(entries, c.entries) << c.tenant << " round " << round;
        }
    }
    int plan = dial_plan::rows.find(dial_plan::domain, str("1"));
    // Deleting a plan takes its entries with it but leaves the tenant's default_dialplan cell as
    // it was.
    dial_plan_delete(plan);
    EXPECT_FALSE(dial_plan::rows.exists(plan));
    EXPECT_EQ(dial_plan_entry::rows.count(dial_plan_entry::id, str(plan)), 0);
    EXPECT_EQ(s(domains::rows.get(1, domains::default_dialplan)), std::to_string(plan));
}

// The From template decides. If hf is empty, it is filled and so are hru and ht where they are
// empty; if hf is set, the other two stay as they are, even empty. So "hru=own" keeps its URI and
// gains "{from}" and "{to}", while "hf=x" gains nothing. A row that is made also gets a UUID if it
// has none, and the result tells whether anything was written.
TEST_F(trunk_activation_test, a_row_is_completed_once_and_keeps_its_own_templates) {
    struct {
        const char* what;
        const char* cells;      // the row before: column=value, blank-separated
        bool changed;
        const char* hru;
        const char* hf;
        const char* ht;
    } cases[] = {
        {"a new row", "", true, "{request-uri}", "{from}", "{to}"},
        {"its own From, no request URI or To", "hf=x uuid=u", false, "", "x", ""},
        {"its own request URI, no From", "hru=own uuid=u", true, "own", "{from}", "{to}"},
        {"all its own", "hru=r hf=f ht=t uuid=u", false, "r", "f", "t"},
    };
    for (const auto& c : cases) {
        int row = trunks::rows.new_row(false);
        for (const str& pair : str_split(str(c.cells), ' ', -1)) {
            // The first case has no cells, and an empty piece names no column.
            if (pair.empty()) continue;
            // Splitting at '=' and at blanks means that a value in the table can contain neither.
            trunks::rows.set(row, column_named(trunks::rows, pair.field(0, '=')), pair.field(1, '='), false, false);
        }
        // Read before the completion, to tell a UUID that was given from one that was made.
        str uuid = trunks::rows.get(row, trunks::uuid);
        EXPECT_EQ(trunk_row_complete(row, trunk_row_use::made), c.changed) << c.what;
        EXPECT_EQ(s(trunks::rows.get(row, trunks::hru)), c.hru) << c.what;
        EXPECT_EQ(s(trunks::rows.get(row, trunks::hf)), c.hf) << c.what;
        EXPECT_EQ(s(trunks::rows.get(row, trunks::ht)), c.ht) << c.what;
        // 36 is the length of a UUID in text form, 32 digits and four hyphens.
        if (uuid.empty()) EXPECT_EQ(trunks::rows.get(row, trunks::uuid).length(), 36) << c.what;
        else EXPECT_EQ(s(trunks::rows.get(row, trunks::uuid)), s(uuid)) << c.what;
        // A whole row stays as it is.
        EXPECT_FALSE(trunk_row_complete(row, trunk_row_use::made)) << c.what;
    }
    // No row is made for an id that names none.
    EXPECT_FALSE(trunk_row_complete(99, trunk_row_use::made));
    EXPECT_FALSE(trunks::rows.exists(99));
}

// A stored row without a UUID (a file of an older version) keeps its identity
// as its carrier knows it: only its header rules are filled.
TEST_F(trunk_activation_test, a_stored_row_gets_its_header_rules_and_no_new_identity) {
    int row = trunks::rows.new_row(false);
    trunks::rows.set(row, trunks::name, str("old"), false, false);
    EXPECT_TRUE(trunk_row_complete(row, trunk_row_use::stored));
    EXPECT_TRUE(trunks::rows.get(row, trunks::uuid).empty());
    EXPECT_EQ(s(trunks::rows.get(row, trunks::hf)), "{from}");
    // The UUID is still empty, yet nothing is left to do: for a stored row a missing UUID does not
    // count as a gap.
    EXPECT_FALSE(trunk_row_complete(row, trunk_row_use::stored));
}

// A key that is present sets the cell, even to an empty text; a missing key leaves it alone. The
// cases build on each other: "n" empties "out", "d" stores "in", and "missing" must still find
// that "in".
TEST_F(trunk_activation_test, cells_from_submitted_values) {
    std::map<str, str> values{{str("n"), str("")}, {str("d"), str("in")}};
    trunks::rows.set(2, trunks::dir, str("out"), false, false);
    struct {
        const char* key;
        const char* stored;
    } cases[] = {{"n", ""}, {"d", "in"}, {"missing", "in"}};
    for (const auto& c : cases) {
        trunk_set_from_map(2, trunks::dir, values, str(c.key));
        EXPECT_EQ(s(trunks::rows.get(2, trunks::dir)), c.stored) << c.key;
    }
    std::string uuid = s(uuid_v4_random());
    // Stops the test on a wrong length, because the next checks index into the text.
    ASSERT_EQ(uuid.size(), 36u);
    // Position 14 opens the third group and holds the version, 4 for a random UUID. Position 19
    // opens the fourth group and holds the variant, one of 8, 9, a or b.
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
    EXPECT_NE(uuid, s(uuid_v4_random()));
}

}  // namespace

}  // namespace trunk_activation_test
