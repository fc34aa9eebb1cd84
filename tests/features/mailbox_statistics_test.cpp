// The mailbox unit's memory statistics, the account of an address within a
// tenant, and whether a password reset by e-mail can reach anybody.
#include "clients/admin_notifications.h"
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/email_index.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "features/voicemail/mailbox_statistics.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>

namespace mailbox_statistics_test {

// Two tenants with one user each, so a result leaking from one tenant into the other shows up as a
// wrong account or a wrong availability.
class mailbox_statistics_test : public loaded_dir_test {
protected:
    int tenant = 0, other = 0, a = 0, b = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        admin_notification_counters_clear();
        tenant = domains::rows.new_row(false);
        other = domains::rows.new_row(false);
        a = users::rows.new_row(false);
        b = users::rows.new_row(false);
        users::rows.set(a, users::domain, str(tenant), false, false);
        users::rows.set(b, users::domain, str(other), false, false);
    }
    void TearDown() override {
        // Both entries are removed after each test, including tests that added neither, so
        // removing an absent entry has to be harmless here.
        email_index_remove(tenant, a, str("ann@x.com"));
        email_index_remove(other, b, str("ann@x.com"));
        loaded_dir_test::TearDown();
    }
};

TEST_F(mailbox_statistics_test, members_appear_with_their_counts) {
    int before = email_index_tenant_count();
    // A member whose count is zero is left out, so an empty index gives "{}" and not a member with
    // the value 0.
    EXPECT_EQ(test_log::text(mailbox_memory_statistics()),
              before ? "{\"email_extension\":" + std::to_string(before) + "}" : std::string("{}"));
    email_index_add(tenant, a, str("\"Ann\" <ANN@x.com>"));
    // The first address in an empty index raises the count by 2, a later one by 1: 0 becomes 2,
    // but 3 becomes 4.
    EXPECT_EQ(email_index_tenant_count(), before + (before ? 1 : 2));
    EXPECT_NE(test_log::text(mailbox_memory_statistics()).find("\"email_extension\":"), std::string::npos);
    // The entry went in with a display name and capitals and comes out by its bare lower-case
    // address. The count returns to its start only if both forms lead to the same key.
    email_index_remove(tenant, a, str("ann@x.com"));
    EXPECT_EQ(email_index_tenant_count(), before);
}

TEST_F(mailbox_statistics_test, an_address_within_a_tenant) {
    email_index_add(tenant, a, str("ann@x.com"));
    email_index_add(other, b, str("ann@x.com"));
    EXPECT_EQ(account_find_by_email_in_domain(tenant, str("Ann@X.com")), a);
    EXPECT_EQ(account_find_by_email_in_domain(other, str("ann@x.com")), b);
    EXPECT_EQ(account_find_by_email_in_domain(tenant, str("bob@x.com")), 0);
}

TEST_F(mailbox_statistics_test, a_reset_needs_somebody_with_an_address) {
    // Neither an administrator nor an indexed user address exists yet. Tenant 0 stands for the
    // system level.
    EXPECT_FALSE(email_reset_available(tenant));
    EXPECT_FALSE(email_reset_available(0));
    int admin = admins::rows.new_row(false);
    admins::rows.set(admin, admins::domain, str(tenant), false, false);
    admins::rows.set(admin, admins::email, str("boss@x.com"), false, false);
    EXPECT_TRUE(email_reset_available(tenant));
    EXPECT_FALSE(email_reset_available(0));
    EXPECT_FALSE(email_reset_available(other));
    // This tenant has no administrator, so the user's indexed address alone makes the reset
    // available.
    email_index_add(other, b, str("ann@x.com"));
    EXPECT_TRUE(email_reset_available(other));
    int system_admin = admins::rows.new_row(false);
    // The domain is left unset, which makes this row count for tenant 0. The earlier
    // administrator, bound to a tenant, did not.
    admins::rows.set(system_admin, admins::email, str("root@x.com"), false, false);
    EXPECT_TRUE(email_reset_available(0));
}

}  // namespace mailbox_statistics_test
