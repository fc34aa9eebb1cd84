/*
 * Checks the index that leads from an email address to the accounts using it, through adding,
 * lookup and removal. The index is shared by the whole program, so the test removes all that it
 * added.
 */
#include "config/email_index.h"
#include "core/int_set.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <string>

namespace email_index_test {

namespace {

// Gives the found set as text, with the numbers separated by spaces, or "" when there are none.
std::string accounts(int tenant, const char* address) {
    str text = email_index_accounts(tenant, str(address)).to_text();
    return std::string(text.data(), size_t(text.length()));
}

}  // namespace

// Each entry of a list is its own key, lower-cased, under the tenant and
// tenant 0; removal drops emptied addresses and tenants.
TEST(email_index_test, lists_case_and_removal) {
    // The last entries are there to be skipped: an empty one, one without an @, and two with
    // nothing before or after it.
    email_index_add(7, 70, str("\"Ann\" <Ann@X.com>; b@y.com ;\tC@Z.com\r\n;nobody;@x.com;u@;"));
    email_index_add(8, 80, str("b@y.com"));
    const struct {
        int tenant;
        const char* address;
        const char* want;
    } cases[] = {
        {7, "ann@x.com", "70"},  {7, "ANN@X.COM", "70"}, {0, "ann@x.com", "70"}, {7, "b@y.com", "70"},
        {8, "b@y.com", "80"},    {0, "b@y.com", "70 80"}, {7, "c@z.com", "70"},  {7, "nobody", ""},
        {7, "@x.com", ""},       {7, "u@", ""},          {8, "ann@x.com", ""},  {7, "\"Ann\" <Ann@X.com>", ""},
    };
    for (const auto& k : cases) EXPECT_EQ(accounts(k.tenant, k.address), k.want) << k.tenant << " " << k.address;

    // Account 80 still has this address, so tenant 0 keeps it while tenant 7 loses it.
    email_index_remove(7, 70, str("B@Y.com"));
    EXPECT_EQ(accounts(0, "b@y.com"), "80");
    EXPECT_EQ(accounts(7, "b@y.com"), "");
    EXPECT_EQ(accounts(7, "ann@x.com"), "70");
    email_index_remove(7, 70, str("ann@x.com;c@z.com"));
    EXPECT_FALSE(email_index_has_tenant(7));
    EXPECT_TRUE(email_index_has_tenant(8));
    email_index_remove(8, 80, str("b@y.com"));
    EXPECT_FALSE(email_index_has_tenant(8));
    EXPECT_EQ(accounts(0, "b@y.com"), "");
}

}  // namespace email_index_test
