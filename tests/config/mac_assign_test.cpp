/*
 * Checks how an account's set of phones is changed through account_set_macs, which takes the
 * complete list of wanted MAC addresses and adjusts the phone rows to it. Each phone row keeps the
 * accounts it serves as a text of numbers, so the tests read that text back, together with the
 * return value that tells whether anything changed. Notifications about added and removed phones
 * go to a recording function that the fixture installs before each test and takes out afterwards.
 */
#include "account_fixture.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "core/str.h"
#include "storage/table.h"
#include <set>
#include <string>
#include <vector>

namespace mac_assign_test {

using account_test::s;

namespace {

// Tenant 1: extensions 1, 5 and 12, queue 6. Tenant 2: extension 7.
// Phones: 1 serves 1 only; 2 serves 1, 5 and the queue 6; 3 serves 7 of
// tenant 2; 4 serves nobody but belongs to tenant 2.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domains/2.xml", "<name>beta.org</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"domain_alias/2.xml", "<domain>2</domain><name>beta.org</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/5.xml", "<alias>5</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/6.xml", "<alias>6</alias><domain>1</domain><id>1</id><type>acds</type>"},
    {"users/7.xml", "<alias>7</alias><domain>2</domain><id>3</id><type>extensions</type>"},
    {"users/12.xml", "<alias>12</alias><domain>1</domain><id>4</id><type>extensions</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>a</name><type>acc</type><user>1</user>"},
    {"user_alias/5.xml", "<domain>1</domain><name>e</name><type>acc</type><user>5</user>"},
    {"user_alias/6.xml", "<domain>1</domain><name>q</name><type>acc</type><user>6</user>"},
    {"user_alias/7.xml", "<domain>2</domain><name>g</name><type>acc</type><user>7</user>"},
    {"user_alias/12.xml", "<domain>1</domain><name>l</name><type>acc</type><user>12</user>"},
    {"macs/1.xml", "<adr>000000000001</adr><domain>1</domain><user>1</user>"},
    {"macs/2.xml", "<adr>000000000002</adr><domain>1</domain><user>1 5 6</user>"},
    {"macs/3.xml", "<adr>000000000003</adr><domain>2</domain><user>7</user>"},
    {"macs/4.xml", "<adr>000000000004</adr><domain>2</domain><user></user>"},
};

// Notifications in the order they arrived, as texts such as "1 sub 000000000001": tenant,
// direction, address. It lives at namespace scope because the hook is a plain function, so SetUp
// has to clear it.
std::vector<std::string> rps;
void on_rps(int tenant, const str& adr, bool add) { rps.push_back(std::to_string(tenant) + (add ? " add " : " sub ") + s(adr)); }

// Keeps the addresses as spelled, so two spellings of one MAC remain two entries and it is up to
// the tested code to merge them.
std::set<str> set_of(std::initializer_list<const char*> a) {
    std::set<str> out;
    for (const char* x : a) out.insert(str(x));
    return out;
}

class mac_assign_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        rps.clear();
        rps_notify_macs.provide(on_rps);
    }
    void TearDown() override {
        // Takes the recorder out first, so that nothing done by the base class or by later tests
        // reaches it.
        rps_notify_macs.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
    static std::string users_of(int phone) { return s(macs::rows.get(phone, macs::user)); }
};

// Phone 1 served only account 1, so its row and its file disappear. Phone 2 goes from "1 5 6" to
// "5" and stays. Only the deleted phone is reported; losing one of several accounts causes no
// notification.
TEST_F(mac_assign_test, empty_set_detaches) {
    EXPECT_TRUE(account_set_macs(1, 1, {}));
    EXPECT_FALSE(macs::rows.exists(1));
    EXPECT_EQ(row_text("macs/1.xml"), "");
    EXPECT_EQ(users_of(2), "5");   // the queue went along
    EXPECT_EQ(rps, (std::vector<std::string>{"1 sub 000000000001"}));
    EXPECT_TRUE(account_phone_ids(1).empty());
}

// Account 1 already has phones 1 and 2. The spelling with colons counts as the same address, so
// there is nothing to change or report.
TEST_F(mac_assign_test, same_set_changes_nothing) {
    EXPECT_FALSE(account_set_macs(1, 1, set_of({"00:00:00:00:00:01", "000000000002"})));
    EXPECT_TRUE(rps.empty());
    EXPECT_EQ(s(macs::rows.get(1, macs::check_sync)), "false");   // resync asked all the same
}

// The cases run in order on the same rows. From the third on, account 12 is on phone 2, and the
// later calls for it must carry that phone along. The third case also shows the queue 6 leaving
// the list when the row is rewritten.
TEST_F(mac_assign_test, attach) {
    struct {
        int account;
        int tenant;
        const char* address;
        bool changed;
        const char* users_after;   // of the address's row
    } cases[] = {
        {12, 1, "000000000003", false, "7"},   // first account belongs to tenant 2
        {12, 1, "000000000004", false, ""},    // the row belongs to tenant 2
        {12, 1, "00:00:00:00:00:02", true, "1 12 5"},   // text order: 12 before 5
        {12, 1, "00-00-00-00-00-09", true, "12"},        // dashes: dropped like colons
        {12, 1, "00-00-00-00-00-0x", false, ""},         // no MAC
        {7, 2, "000000000004", true, "7"},
    };
    for (const auto& c : cases) {
        std::set<str> wanted;
        // Starts from the phones the account already has, because an address missing from the set
        // means detaching that phone. The new address is then the only difference.
        for (int phone : account_phone_ids(c.account)) wanted.insert(macs::rows.get(phone, macs::adr));
        wanted.insert(str(c.address));
        EXPECT_EQ(account_set_macs(c.account, c.tenant, wanted), c.changed) << c.address;
        int row = macs::rows.find(macs::adr, mac_lookup_key(str(c.address)));
        // An address with no row gives 0, and there is no user list to compare; the return value
        // above was checked all the same.
        if (row) {
            EXPECT_EQ(users_of(row), c.users_after) << c.address;
        }
    }
    // A new phone gets its own row with a provisioning password.
    EXPECT_TRUE(account_set_macs(5, 1, set_of({"0000000000aa", "00:00:00:00:00:AA", "000000000002"})));
    // The two spellings in the set, lower case and with colons, end in a single row stored in
    // upper case without separators.
    int row = macs::rows.find(macs::adr, str("0000000000AA"));
    // Stops the test if there is no row, since the checks below read its cells.
    ASSERT_GT(row, 0);
    EXPECT_EQ(users_of(row), "5");
    EXPECT_EQ(s(macs::rows.get(row, macs::domain)), "1");
    EXPECT_EQ(macs::rows.get(row, macs::pass).length(), 16);
    EXPECT_EQ(rps.back(), "1 add 0000000000AA");
}

// A DECT handset brings its base along among the account's phones, but the
// base is no entry of the account's own list: setting the account's phones
// leaves it where it is.
TEST_F(mac_assign_test, handset_bases_serve_but_stay) {
    // The handset belongs to account 12 and names the MAC of phone 1, whose own user list holds
    // only account 1.
    int handset = ipeis::rows.new_row(false);
    ipeis::rows.set(handset, ipeis::user, str("12"), false, false);
    ipeis::rows.set(handset, ipeis::mac, str("000000000001"), false, false);
    int lost = ipeis::rows.new_row(false);
    ipeis::rows.set(lost, ipeis::user, str("12"), false, false);
    ipeis::rows.set(lost, ipeis::mac, str("0000000000FF"), false, false);   // no such base
    // Phone 1 is found through the handset; the second handset's base has no phone row and adds
    // nothing.
    EXPECT_EQ(account_phone_ids(12), int_set(1));
    EXPECT_TRUE(account_listed_phone_ids(12).empty());
    // Account 5 has no handset, so both functions give the same phones.
    EXPECT_EQ(account_phone_ids(5), account_listed_phone_ids(5));
    // The listed phones of account 12 are already none, so an empty set asks for no change. Had
    // the base counted as listed, this call would have tried to detach it.
    EXPECT_FALSE(account_set_macs(12, 1, {}));
    EXPECT_TRUE(macs::rows.exists(1));
    EXPECT_EQ(users_of(1), "1");
}

}  // namespace

}  // namespace mac_assign_test
