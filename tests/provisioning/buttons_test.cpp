/*
 * Stores one phone row with broken password bytes and one with good ones, runs the button loaders
 * and reads the passwords back. The full load comes first and the loads for a single domain
 * second, so the later steps build on the row the first load repaired.
 */
#include "provisioning/buttons.h"
#include "config/columns/macs.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "util/text.h"
#include <gtest/gtest.h>

namespace buttons_test {

namespace {

class buttons_test : public loaded_dir_test {};

}  // namespace

// A phone whose password is not valid UTF-8 gets a new one of 16 characters
// (saved); a valid one stays.
TEST_F(buttons_test, passwords_that_are_not_utf8_are_replaced) {
    int broken = macs::rows.new_row(false);
    // The length is given because the text is counted in bytes: two letters, then 0xff and 0xfe,
    // which never occur in UTF-8.
    macs::rows.set(broken, macs::pass, str("ab\xff\xfe", 4), false, false);
    macs::rows.set(broken, macs::domain, str("3"), false, false);
    int fine = macs::rows.new_row(false);
    macs::rows.set(fine, macs::pass, str("s\xc3\xa9same"), false, false);
    load_buttons();
    str replaced = macs::rows.get(broken, macs::pass);
    EXPECT_EQ(replaced.length(), 16);
    EXPECT_TRUE(is_valid_utf8(replaced));
    EXPECT_FALSE(macs::rows.is_dirty(broken));
    EXPECT_EQ(macs::rows.get(fine, macs::pass), str("s\xc3\xa9same"));
    // The row belongs to domain 3, so the load for domain 4 must leave the byte 0xff alone and the
    // load for domain 3 must replace it.
    macs::rows.set(broken, macs::pass, str("\xff", 1), false, false);
    load_buttons_for_domain(4);
    EXPECT_EQ(macs::rows.get(broken, macs::pass), str("\xff", 1));
    load_buttons_for_domain(3);
    EXPECT_EQ(macs::rows.get(broken, macs::pass).length(), 16);
}

}  // namespace buttons_test
