// An account's emergency location from the REST location fields: an equal
// row is kept or shared, a released row goes only when nobody names it, and
// only rows of the account's own tenant are linked.
#include "account_fixture.h"
#include "config/account_location.h"
#include "config/columns/domains.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "core/str.h"
#include <map>
#include <string>

namespace account_location_test {

using account_test::s;

namespace {

const account_test::row_file installation[] = {
    {"domains/7.xml", "<name>seven.net</name>"},
    {"domains/8.xml", "<name>eight.net</name>"},
    {"users/1.xml", "<alias>100</alias><domain>7</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>101</alias><domain>7</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>102</alias><domain>7</domain><id>3</id><type>extensions</type>"},
};

location_record fields(const char* street, const char* city) {
    location_record f;
    f.street = str(street);
    f.city = str(city);
    return f;
}

class account_location_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
    }
    int location_of(int account) { return users::rows.get(account, users::location).to_int(); }
    int add_location(int tenant, const char* street, const char* city) {
        int row = locations::rows.new_row(false);
        locations::rows.set(row, locations::domain, str(tenant), false, false);
        locations::rows.set(row, locations::street, str(street), false, false);
        locations::rows.set(row, locations::city, str(city), true, false);
        return row;
    }
};

}  // namespace

TEST_F(account_location_test, equal_changed_shared_default_and_empty) {
    struct step {
        const char* what;
        int account;
        const char* street;   // nullptr: every field empty
        // After the step: the account has a location (and which one, by its
        // street); how many rows the tenant has.
        const char* street_after;
        int rows_after;
    } steps[] = {
        {"a first location makes a row", 1, "Main 1", "Main 1", 1},
        {"an equal one keeps the row", 1, "Main 1", "Main 1", 1},
        {"another account shares the equal row", 2, "Main 1", "Main 1", 1},
        {"a change of a shared row leaves it to the other", 1, "Side 2", "Side 2", 2},
        {"a change of a row nobody else names deletes it", 1, "Hill 3", "Hill 3", 2},
        {"empty fields: no location, the released row goes", 1, nullptr, nullptr, 1},
    };
    for (const step& st : steps) {
        location_record f = st.street ? fields(st.street, "Town") : location_record();
        account_location_set(7, st.account, f);
        int row = location_of(st.account);
        if (st.street_after) {
            ASSERT_GT(row, 0) << st.what;
            EXPECT_EQ(s(locations::rows.get(row, locations::street)), st.street_after) << st.what;
            EXPECT_EQ(s(locations::rows.get(row, locations::domain)), "7") << st.what;
            EXPECT_FALSE(locations::rows.get(row, locations::timestamp).empty()) << st.what;
        } else {
            EXPECT_EQ(row, 0) << st.what;
        }
        EXPECT_EQ(int(locations::rows.find_all(locations::domain, str(7)).size()), st.rows_after) << st.what;
    }
    // Account 2 still has the shared row, read back whole.
    location_record shared(location_of(2));
    EXPECT_EQ(s(shared.street), "Main 1");
    EXPECT_EQ(s(shared.city), "Town");
    EXPECT_TRUE(location_record(99999) == location_record());
}

TEST_F(account_location_test, a_tenant_default_stays_and_other_tenants_rows_are_not_linked) {
    int dflt = add_location(7, "Office", "Town");
    domains::rows.set(7, domains::default_location, str(dflt), true, false);
    users::rows.set(3, users::location, str(dflt), true, false);
    account_location_set(7, 3, fields("Home", "Town"));
    EXPECT_TRUE(locations::rows.exists(dflt));   // still the tenant's default for emergency calls
    EXPECT_NE(location_of(3), dflt);

    int foreign = add_location(8, "Far", "Away");
    account_location_set(7, 2, fields("Far", "Away"));
    EXPECT_NE(location_of(2), foreign);
    EXPECT_EQ(s(locations::rows.get(location_of(2), locations::domain)), "7");
    // An account pointed at another tenant's row: the equal fields are not "kept" there.
    users::rows.set(1, users::location, str(foreign), true, false);
    account_location_set(7, 1, fields("Far", "Away"));
    EXPECT_EQ(location_of(1), location_of(2));
    EXPECT_TRUE(locations::rows.exists(foreign));
}

}  // namespace account_location_test
