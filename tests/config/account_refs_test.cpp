#include "account_fixture.h"
#include "config/account_create.h"
#include "config/account_refs.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/groups.h"
#include "config/columns/hunts.h"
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

struct cell_case {
    table* t;
    int row;
    const char* column;
    const char* value;
};

void expect_cells(const cell_case* cases, size_t n, const char* what) {
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(s(cases[i].t->get(cases[i].row, column_named(*cases[i].t, str(cases[i].column)))), cases[i].value)
            << what << ": " << cases[i].column << " of row " << cases[i].row;
}

TEST_F(account_refs_test, renaming_rewrites_every_reference) {
    // Renamed from 40 and alice to 41 and alice, through account creation.
    ASSERT_EQ(s(account_create(1, 1, v({"41", "alice"}), str("extensions"), true, false)), "1");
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
    EXPECT_NE(row_text("hunts/1.xml").find("#n41"), std::string::npos);
    EXPECT_NE(row_text("groups/1.xml").find("<flag>41</flag>"), std::string::npos);
}

TEST_F(account_refs_test, deletion_drops_list_references_only) {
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
        str f, n;
        flag_night_lists_rename(1, 1, v({"41"}), str(c.flags), str(c.nights), f, n);
        EXPECT_EQ(s(f), c.new_flags) << c.flags << "|" << c.nights;
        EXPECT_EQ(s(n), c.new_nights) << c.flags << "|" << c.nights;
    }
}

TEST_F(account_refs_test, untouched_lists_are_not_written) {
    domains::rows.set(1, domains::pickups, str("bob  sales"), true, false);
    std::string before = row_text("domains/1.xml");
    domain_list_setting_prune(1, 1, v({"40"}), str("pickups"));
    EXPECT_EQ(s(domains::rows.get(1, domains::pickups)), "bob  sales");
    EXPECT_EQ(row_text("domains/1.xml"), before);
}

}  // namespace

}  // namespace account_refs_test
