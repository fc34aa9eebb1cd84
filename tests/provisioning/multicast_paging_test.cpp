// Multicast paging groups as phones see them: members through nested paging
// groups, hunt groups and queues; the two walks over the tenant's groups
// (every group, multicast groups only).
#include "provisioning/multicast_paging.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>

namespace multicast_paging_test {

namespace {

class multicast_paging_test : public loaded_dir_test {
protected:
    int tenant = 0, ext101 = 0, ext102 = 0, ext103 = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("pbx.test");
        ext101 = account_rows::add_extension(tenant, "101", "a");
        ext102 = account_rows::add_extension(tenant, "102", "b");
        ext103 = account_rows::add_extension(tenant, "103", "c");
    }
    int paging(const char* name, const char* mode, const char* members, const char* ip, const char* record = "") {
        int row = hoots::rows.new_row(false);
        hoots::rows.set(row, hoots::mode, str(mode), false, false);
        hoots::rows.set(row, hoots::ext, str(members), false, false);
        hoots::rows.set(row, hoots::ip, str(ip), false, false);
        hoots::rows.set(row, hoots::record, str(record), false, false);
        hoots::rows.set(row, hoots::display, str(name), false, false);
        return account_rows::add_account(tenant, "hoots", row, {name});
    }
};

TEST_F(multicast_paging_test, members_and_the_two_walks) {
    int hunt_row = hunts::rows.new_row(false);
    hunts::rows.set(hunt_row, hunts::st1_ext, str("101"), false, false);
    hunts::rows.set(hunt_row, hunts::st3_ext, str("103"), false, false);
    account_rows::add_account(tenant, "hunts", hunt_row, {"500"});
    paging("600", "unicast", "102", "");
    paging("601", "multicast", "500 602", "239.1.1.1:5000");
    paging("602", "unicast", "102", "", "trigger");

    int_set members = collect_extensions_of_accounts(tenant, str("500 602 999"), 3);
    EXPECT_TRUE(members.contains(ext101));
    EXPECT_TRUE(members.contains(ext103));
    // A trigger group is not expanded into its members.
    EXPECT_FALSE(members.contains(ext102));
    EXPECT_TRUE(domain_has_multicast_paging(ext101));

    // n counts every group for membership, multicast groups only for facts.
    EXPECT_FALSE(extension_in_multicast_paging(ext101, 0));
    EXPECT_TRUE(extension_in_multicast_paging(ext101, 1));
    EXPECT_FALSE(extension_in_multicast_paging(ext102, 1));
    EXPECT_EQ(multicast_paging_attribute(ext101, 0, 0, str("none")), "239.1.1.1");
    EXPECT_EQ(multicast_paging_attribute(ext101, 0, 1, str("none")), "5000");
    EXPECT_EQ(multicast_paging_attribute(ext101, 0, 5, str("none")), "601");
    EXPECT_EQ(multicast_paging_attribute(ext101, 0, 7, str("none")), "true");
    EXPECT_EQ(multicast_paging_attribute(ext101, 1, 0, str("none")), "none");
    EXPECT_EQ(multicast_paging_attribute(ext102, 0, 0, str("none")), "none");
}

}  // namespace

}  // namespace multicast_paging_test
