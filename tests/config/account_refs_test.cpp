/*
 * Checks what happens to the words in other accounts' and tenants' cells that name an account,
 * once that account is renamed or deleted. Two kinds of cells behave differently: plain lists lose
 * the old names, while flag and night lists and group flags get the first new name in their place.
 * The tests go from a full rename through account_create, over direct calls of the update with and
 * without new names, to single lists. Name resolution is per tenant, so tenant 2 carries its own
 * 40 that has to come through untouched.
 */
#include "account_fixture.h"
#include "config/account_create.h"
#include "config/account_refs.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/orbits.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "core/str.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace account_refs_test {

using account_test::s;

namespace {

// Tenant 1: extension 1 named 40 and alice, extension 2 bob, hunt group 3 (hunts
// row 1), service flag 4 nightflag. Tenant 2 has its own 40 (account 5).
const account_test::row_file installation[] = {
    {"domains/1.xml",
     "<flag>nightflag #n40 #holiday</flag><name>alpha.net</name><night>40 bob 40</night><pickups>40 bob</pickups>"},
    {"domains/2.xml", "<name>beta.org</name><pickups>40</pickups>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>3</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>4</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"users/4.xml", "<alias>5</alias><domain>1</domain><id>1</id><type>srvflags</type>"},
    {"users/5.xml", "<alias>6</alias><domain>2</domain><id>3</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>40</name><type>acc</type><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>alice</name><type>acc</type><user>1</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>bob</name><type>acc</type><user>2</user>"},
    {"user_alias/4.xml", "<domain>1</domain><name>sales</name><type>acc</type><user>3</user>"},
    {"user_alias/5.xml", "<domain>1</domain><name>nightflag</name><type>acc</type><user>4</user>"},
    {"user_alias/6.xml", "<domain>2</domain><name>40</name><type>acc</type><user>5</user>"},
    {"extensions/1.xml", "<first_name>Alice</first_name>"},
    {"extensions/2.xml", "<cfa>40</cfa><cfb>alice  bob</cfb><cfn>Alice</cfn><first_name>Bob</first_name>"},
    {"extensions/3.xml", "<cfa>40</cfa>"},
    {"hunts/1.xml",
     "<flag>nightflag #n40 40 #x</flag><night>40 alice bob</night><st1_ext>40 bob alice</st1_ext>"},
    {"srvflags/1.xml", "<mode>manual</mode>"},
    {"groups/1.xml", "<domain>1</domain><flag>40</flag><name>g1</name>"},
    {"groups/2.xml", "<domain>1</domain><flag>nightflag</flag><name>g2</name>"},
    {"groups/3.xml", "<domain>2</domain><flag>40</flag><name>g3</name>"},
};

// Lets the tests write name lists as plain literals; an empty list stands for an account that
// keeps no name.
std::vector<str> v(std::initializer_list<const char*> names) {
    std::vector<str> out;
    for (const char* n : names) out.push_back(str(n));
    return out;
}

class account_refs_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
    }
};

// One expected cell. The column is given by name and resolved in the row's own table, so a single
// array can mix tables of different types.
struct cell_case {
    table* t;
    int row;
    const char* column;
    const char* value;
};

// Compares the cells in memory and goes on after a mismatch, so one run shows all the wrong cells.
// The length is passed in because the array arrives as a pointer.
void expect_cells(const cell_case* cases, size_t n, const char* what) {
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(s(cases[i].t->get(cases[i].row, column_named(*cases[i].t, str(cases[i].column)))), cases[i].value)
            << what << ": " << cases[i].column << " of row " << cases[i].row;
}

TEST_F(account_refs_test, renaming_rewrites_every_reference) {
    // Renamed from 40 and alice to 41 and alice, through account creation.
    ASSERT_EQ(s(account_create(1, 1, v({"41", "alice"}), str("extensions"), true, false)), "1");
    // The hunt group shows both rules side by side. In st1_ext the words 40 bob alice lose only
    // 40, since alice is still a name of the account. In the night list 40 alice bob both names
    // turn into 41, giving 41 41 bob.
    const cell_case cases[] = {
        {&extensions::rows, 2, "cfa", ""},                          // only 40, dropped
        {&extensions::rows, 2, "cfb", "alice  bob"},                // kept name: nothing dropped, nothing written
        {&extensions::rows, 2, "cfn", ""},                          // Alice is not the kept name alice
        {&hunts::rows, 1, "st1_ext", "bob alice"},
        {&hunts::rows, 1, "night", "41 41 bob"},                    // flag and night lists: the first name
        {&hunts::rows, 1, "flag", "nightflag #n41 41"},           // cut to the night list's length
        {&domains::rows, 1, "pickups", "bob"},
        {&domains::rows, 1, "night", "41 bob 41"},
        {&domains::rows, 1, "flag", "nightflag #n41 #holiday"},
        {&groups::rows, 1, "flag", "41"},
        {&groups::rows, 2, "flag", "nightflag"},
        {&domains::rows, 2, "pickups", "40"},                       // another tenant's 40 is another account
        {&extensions::rows, 3, "cfa", "40"},
        {&groups::rows, 3, "flag", "40"},
    };
    expect_cells(cases, sizeof cases / sizeof cases[0], "rename");
    // The cells above were read from memory; these two lines make sure that the changed rows were
    // written to their files as well.
    EXPECT_NE(row_text("hunts/1.xml").find("#n41"), std::string::npos);
    EXPECT_NE(row_text("groups/1.xml").find("<flag>41</flag>"), std::string::npos);
}

// With an empty name list there is nothing to put in place of the old names, so plain lists and
// group flags drop them, while flag and night lists stay as they are, including their length.
TEST_F(account_refs_test, deletion_drops_list_references_only) {
    // Called directly while account 1 and its number rows are still there. The update has to
    // recognise 40 and alice as names of this account, so the numbers must not be removed
    // beforehand.
    account_references_update(1, 1, {});
    const cell_case cases[] = {
        {&extensions::rows, 2, "cfa", ""},
        {&extensions::rows, 2, "cfb", "bob"},                       // rewritten without the empty word
        {&hunts::rows, 1, "st1_ext", "bob"},
        {&hunts::rows, 1, "night", "40 alice bob"},                 // pairs unchanged without names
        {&hunts::rows, 1, "flag", "nightflag #n40 40 #x"},
        {&domains::rows, 1, "pickups", "bob"},
        {&groups::rows, 1, "flag", ""},
    };
    expect_cells(cases, sizeof cases / sizeof cases[0], "delete");
}

// The two lists are read in pairs, word by word. Both are cut to the length of the shorter one,
// except when one of them is empty: then both come back unchanged, and even a 40 in the other
// keeps its old name.
TEST_F(account_refs_test, flag_night_lists) {
    struct {
        const char* flags;
        const char* nights;
        const char* new_flags;
        const char* new_nights;
    } cases[] = {
        {"", "40", "", "40"},
        {"40", "", "40", ""},
        {"a b c 40", "40 x", "a b", "41 x"},                  // cut to the shorter list
        {"#n40 #40", "y z 40", "#n41 #40", "y z"},
        {"nightflag", "alice", "nightflag", "41"},
    };
    for (const auto& c : cases) {
        // Both results are output arguments. They are fresh in each round, so a result left unset
        // shows up as empty and not as the value of the case before.
        str f, n;
        flag_night_lists_rename(1, 1, v({"41"}), str(c.flags), str(c.nights), f, n);
        EXPECT_EQ(s(f), c.new_flags) << c.flags << "|" << c.nights;
        EXPECT_EQ(s(n), c.new_nights) << c.flags << "|" << c.nights;
    }
}

TEST_F(account_refs_test, untouched_lists_are_not_written) {
    // The double blank is the detector. Rewriting a list drops empty words, as the deletion test
    // shows, so a needless rewrite would turn this cell into one with a single blank.
    domains::rows.set(1, domains::pickups, str("bob  sales"), true, false);
    std::string before = row_text("domains/1.xml");
    domain_list_setting_prune(1, 1, v({"40"}), domains::pickups);
    EXPECT_EQ(s(domains::rows.get(1, domains::pickups)), "bob  sales");
    // Comparing the file text as well catches a write that leaves the cell alone but saves the row
    // again.
    EXPECT_EQ(row_text("domains/1.xml"), before);
}

// Every list the walk covers, of every account type, and the tenant's: each
// drops the deleted account's name and keeps the others.
TEST_F(account_refs_test, every_walked_list_loses_a_renamed_name) {
    // A new list column that the update should follow needs an entry here; the type text has to
    // fit the table, because the users row made below is tied to the list's row through it.
    const struct {
        table* rows;
        const char* type;
        column list;
    } lists[] = {
        {&acds::rows, "acds", acds::all_agents},
        {&acds::rows, "acds", acds::pool1},
        {&acds::rows, "acds", acds::pool2},
        {&acds::rows, "acds", acds::pool3},
        {&acds::rows, "acds", acds::pool4},
        {&acds::rows, "acds", acds::pool5},
        {&acds::rows, "acds", acds::jump},
        {&acds::rows, "acds", acds::crm_account},
        {&acds::rows, "acds", acds::redirect},
        {&acds::rows, "acds", acds::rate_redirect},
        {&acds::rows, "acds", acds::wait_dest},
        {&acds::rows, "acds", acds::acd_anonymous_dest},
        {&acds::rows, "acds", acds::im},
        {&acds::rows, "acds", acds::announce},
        {&acds::rows, "acds", acds::key0},
        {&acds::rows, "acds", acds::key1},
        {&acds::rows, "acds", acds::key2},
        {&acds::rows, "acds", acds::key3},
        {&acds::rows, "acds", acds::key4},
        {&acds::rows, "acds", acds::key5},
        {&acds::rows, "acds", acds::key6},
        {&acds::rows, "acds", acds::key7},
        {&acds::rows, "acds", acds::key8},
        {&acds::rows, "acds", acds::key9},
        {&acds::rows, "acds", acds::keyf},
        {&acds::rows, "acds", acds::callback_flag},
        {&orbits::rows, "orbits", orbits::destination},
        {&orbits::rows, "orbits", orbits::groups},
        {&hoots::rows, "hoots", hoots::ext},
        {&hunts::rows, "hunts", hunts::st1_ext},
        {&hunts::rows, "hunts", hunts::st2_ext},
        {&hunts::rows, "hunts", hunts::st3_ext},
        {&hunts::rows, "hunts", hunts::st4_ext},
        {&hunts::rows, "hunts", hunts::announce},
        {&hunts::rows, "hunts", hunts::crm_account},
        {&hunts::rows, "hunts", hunts::hunt_anonymous_dest},
        {&attendants::rows, "attendants", attendants::announce},
        {&attendants::rows, "attendants", attendants::anonymous_dest},
        {&attendants::rows, "attendants", attendants::operator_},
        {&attendants::rows, "attendants", attendants::code_0},
        {&attendants::rows, "attendants", attendants::code_1},
        {&attendants::rows, "attendants", attendants::code_2},
        {&attendants::rows, "attendants", attendants::code_3},
        {&attendants::rows, "attendants", attendants::code_4},
        {&attendants::rows, "attendants", attendants::code_5},
        {&attendants::rows, "attendants", attendants::code_6},
        {&attendants::rows, "attendants", attendants::code_7},
        {&attendants::rows, "attendants", attendants::code_8},
        {&attendants::rows, "attendants", attendants::code_9},
        {&extensions::rows, "extensions", extensions::cfa},
        {&extensions::rows, "extensions", extensions::cfb},
        {&extensions::rows, "extensions", extensions::cfr},
        {&extensions::rows, "extensions", extensions::cfd},
        {&extensions::rows, "extensions", extensions::cfn},
        {&extensions::rows, "extensions", extensions::super_number},
        {&extensions::rows, "extensions", extensions::super_number2},
        {&extensions::rows, "extensions", extensions::super_number3},
        {&extensions::rows, "extensions", extensions::super_number4},
        {&extensions::rows, "extensions", extensions::super_number5},
        {&extensions::rows, "extensions", extensions::hunt},
        {&extensions::rows, "extensions", extensions::pickups},
        {&extensions::rows, "extensions", extensions::orbits},
        {&extensions::rows, "extensions", extensions::mailbox_escape},
        {&extensions::rows, "extensions", extensions::mailbox_group},
        {&extensions::rows, "extensions", extensions::mailbox_access},
        {&extensions::rows, "extensions", extensions::dndflag},
        {&extensions::rows, "extensions", extensions::mb_groups},
        {&doors::rows, "doors", doors::destination},
        {&doors::rows, "doors", doors::flag},
    };
    // The holders' alias cells count up from 100, above the installed number rows 1 to 6, so none
    // of them points at a number that belongs to another account.
    int next_alias = 100;
    for (const auto& l : lists) {
        SCOPED_TRACE(std::string(l.type) + " " + l.list.text);
        // Each case gets a new row, so the column under test is the only list filled in it.
        int row = l.rows->new_row(false);
        // The list's row alone says nothing about its tenant. This users row ties it to tenant 1
        // through domain, id and type, which is what makes it a row of an account there.
        int holder = users::rows.new_row(false);
        users::rows.set(holder, users::domain, str("1"), false, false);
        users::rows.set(holder, users::id, str(row), false, false);
        users::rows.set(holder, users::type, str(l.type), false, false);
        users::rows.set(holder, users::alias, str(next_alias++), false, false);
        l.rows->set(row, l.list, str("40 bob"), false, false);
        // Account 1 still has its installed number 40, and 41 is only the name passed as new. So
        // 40 counts as a name that is going away in each round, and the installation need not be
        // reset.
        account_references_update(1, 1, v({"41"}));
        // The word is dropped and not replaced: 40 bob becomes bob, not 41 bob.
        EXPECT_EQ(s(l.rows->get(row, l.list)), "bob");
    }
    // The tenant's own lists sit in its domains row and need no users row. Here the name stands
    // last, so the removal is seen at the end of a list as well as at its start.
    for (column c : {domains::mailbox_escape, domains::defaa, domains::pickups, domains::orbits, domains::dndflag}) {
        SCOPED_TRACE(c.text);
        domains::rows.set(1, c, str("bob 40"), false, false);
        account_references_update(1, 1, v({"41"}));
        EXPECT_EQ(s(domains::rows.get(1, c)), "bob");
    }
}

// The flag and night lists of the three group types follow a rename.
TEST_F(account_refs_test, group_flag_night_lists_follow_a_rename) {
    // Flag and night columns are kept together in one entry because they are rewritten as a pair;
    // a column taken from another table would break the pairing.
    const struct {
        table* rows;
        const char* type;
        column flag, night;
    } groups_with_nights[] = {
        {&acds::rows, "acds", acds::flag, acds::night},
        {&hunts::rows, "hunts", hunts::flag, hunts::night},
        {&attendants::rows, "attendants", attendants::flag, attendants::night},
    };
    for (const auto& g : groups_with_nights) {
        SCOPED_TRACE(g.type);
        int row = g.rows->new_row(false);
        int holder = users::rows.new_row(false);
        users::rows.set(holder, users::domain, str("1"), false, false);
        users::rows.set(holder, users::id, str(row), false, false);
        users::rows.set(holder, users::type, str(g.type), false, false);
        // Two flags against two night words, so nothing is cut and only the renaming shows: #n40
        // becomes #n41 and the night word 40 becomes 41.
        g.rows->set(row, g.flag, str("#n40 nightflag"), false, false);
        g.rows->set(row, g.night, str("40 bob"), false, false);
        account_references_update(1, 1, v({"41"}));
        EXPECT_EQ(s(g.rows->get(row, g.flag)), "#n41 nightflag");
        EXPECT_EQ(s(g.rows->get(row, g.night)), "41 bob");
    }
}

}  // namespace

}  // namespace account_refs_test
