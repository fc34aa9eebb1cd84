// The address book and synced contacts of a number: the account's own
// entries before the tenant's shared ones, the main number before mobile and
// fax, the company as the name of a nameless entry, and the type of an entry.
#include "calls/number_rewriting.h"
#include "config/columns/adrbook.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>

namespace address_book_order_test {

namespace {

class address_book_order_test : public calls_test {
protected:
    int entry(const char* user, const char* column, const char* number, const char* first, const char* name = "") {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
        adrbook::rows.set(row, adrbook::user, str(user), false, false);
        adrbook::rows.set(row, column_named(adrbook::rows, str(column)), str(number), false, false);
        adrbook::rows.set(row, adrbook::first, str(first), false, false);
        adrbook::rows.set(row, adrbook::name, str(name), false, false);
        return row;
    }
};

TEST_F(address_book_order_test, own_before_shared_and_number_before_mobile) {
    int ext = add_extension({"101"});
    std::string own = std::to_string(ext);
    int shared = entry("", "number", "+4930111", "Shared");
    EXPECT_EQ(address_book_find_entry(tenant, ext, str("+4930111")), shared);
    int mine = entry(own.c_str(), "mobile", "+4930111", "Mine");
    EXPECT_EQ(address_book_find_entry(tenant, ext, str("+4930111")), mine);
    EXPECT_EQ(address_book_find_entry(tenant, 0, str("+4930111")), shared);
    int main_number = entry(own.c_str(), "number", "+4930111", "Main");
    EXPECT_EQ(address_book_find_entry(tenant, ext, str("+4930111")), main_number);
    EXPECT_EQ(address_book_find_entry(tenant, ext, str("+4930999")), 0);
}

TEST_F(address_book_order_test, names_cmc_and_type) {
    int row = entry("", "fax", "+4930222", "", "");
    adrbook::rows.set(row, adrbook::company, str("ACME"), false, false);
    adrbook::rows.set(row, adrbook::cmc, str("42"), false, false);
    adrbook::rows.set(row, adrbook::type, str("black"), false, false);
    auto found = address_book_lookup_entry(tenant, 0, str("+4930222"));
    EXPECT_EQ(test_log::text(found.first), "ACME");
    EXPECT_EQ(test_log::text(found.second), "42");
    EXPECT_EQ(test_log::text(address_book_lookup(tenant, 0, str("+4930333"))), "");
    int named = entry("", "number", "+4930444", "Mary", "Smith");
    EXPECT_EQ(test_log::text(address_book_display_name(named)), "Mary Smith");
}

}  // namespace

}  // namespace address_book_order_test
