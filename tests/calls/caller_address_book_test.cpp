// The address-book entries and client codes of queue callers: the purge in
// batches of ten, the lookup of a caller in the account's and then the
// tenant's book by number, mobile and fax, new entries with their names and
// expiry, the bound on entries added this way, and the client-code rules.
#include "calls/caller_address_book.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "tests/calls/calls_fixture.h"
#include "util/random.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace caller_address_book_test {

namespace {

using test_log::text;

std::vector<std::string>& dropped() {
    static std::vector<std::string> v;
    return v;
}
void on_account_drop(int account) { dropped().push_back("account " + std::to_string(account)); }
void on_tenant_drop(int tenant) { dropped().push_back("tenant " + std::to_string(tenant)); }

std::string date_in_days(int days) {
    int64_t at = int64_t(usec_time::now().seconds()) + int64_t(days) * 86400;
    local_time_fields t = time_to_local_fields(at, setting_value(setting_timezone));
    return text(format_text("%04d%02d%02d", {format_arg_int(t.year), format_arg_int(t.month), format_arg_int(t.day)}));
}

class caller_book_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        dropped().clear();
        adrbook_cache_invalidate.provide(on_account_drop);
        adrbook_cache_invalidate_domain.provide(on_tenant_drop);
        adrbook_callers_added_set(tenant, 0);
        // Dates are the system zone's: its table as the start-up loads it.
        timezones_reset();
        timezones_read(load_file(str((std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/timezones.xml").c_str())));
        ASSERT_NE(date_in_days(0), "00000000");
    }
    void TearDown() override {
        adrbook_cache_invalidate.provide(nullptr);
        adrbook_cache_invalidate_domain.provide(nullptr);
        random_set_test_source(nullptr);
        timezones_reset();
        calls_test::TearDown();
    }
    // An entry: the tenant's (user 0) or an account's.
    int entry(int user, const char* column, const char* value, const char* expires = "") {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
        if (user) adrbook::rows.set(row, adrbook::user, str(user), false, false);
        adrbook::rows.set(row, column_named(adrbook::rows, str(column)), str(value), false, false);
        adrbook::rows.set(row, adrbook::expires, str(expires), true, false);
        return row;
    }
    int call_from(const char* from) {
        int c = add_call("acd");
        cobjs.set(c, cobj_col::from, str(from));
        return c;
    }
    std::string cell(int row, const char* column) { return text(adrbook::rows.get(row, column_named(adrbook::rows, str(column)))); }
};

TEST_F(caller_book_test, purge_in_batches_keeps_today_and_stops_at_a_later_entry) {
    std::string today = text(adrbook_purge_expired(0, tenant));
    EXPECT_EQ(today, date_in_days(0));
    EXPECT_TRUE(dropped().empty());   // nothing deleted, nothing dropped

    // Twelve expired entries, one of today and one without expiry among them.
    std::vector<int> expired;
    for (int i = 0; i < 6; i++) expired.push_back(entry(0, "number", "1", "20000101"));
    int kept_today = entry(0, "number", "2", today.c_str());
    int no_expiry = entry(0, "number", "3");
    for (int i = 0; i < 6; i++) expired.push_back(entry(0, "number", "1", "20000102"));
    EXPECT_EQ(text(adrbook_purge_expired(0, tenant)), today);
    int left = 0;
    for (int row : expired) left += adrbook::rows.exists(row);
    EXPECT_EQ(left, 2);
    EXPECT_TRUE(adrbook::rows.exists(expired[10]) && adrbook::rows.exists(expired[11]));
    EXPECT_EQ(dropped(), (std::vector<std::string>{"tenant " + std::to_string(tenant)}));
    adrbook_purge_expired(0, tenant);
    for (int row : expired) EXPECT_FALSE(adrbook::rows.exists(row));
    EXPECT_TRUE(adrbook::rows.exists(kept_today));
    EXPECT_TRUE(adrbook::rows.exists(no_expiry));

    // The walk ends at the first entry that expires later.
    int later = entry(0, "number", "4", "29991231");
    int behind = entry(0, "number", "5", "20000103");
    adrbook_purge_expired(0, tenant);
    EXPECT_TRUE(adrbook::rows.exists(later));
    EXPECT_TRUE(adrbook::rows.exists(behind));

    // An account's purge touches its own book only, and drops its cache.
    int account = add_extension({"100"});
    int own = entry(account, "number", "6", "20000101");
    dropped().clear();
    adrbook_purge_expired(account, tenant);
    EXPECT_FALSE(adrbook::rows.exists(own));
    EXPECT_TRUE(adrbook::rows.exists(behind));
    EXPECT_EQ(dropped(), (std::vector<std::string>{"account " + std::to_string(account)}));
}

TEST_F(caller_book_test, add_caller_finds_the_personal_then_the_tenant_entry_or_adds_one) {
    int account = add_extension({"100"});
    const char* from = "\"Anna Maria Smith\" <sip:+4930123@example.com>;tag=1";
    struct row {
        const char* name;
        int account;
        const char* book;   // "personal", "tenant" or "" (no entry beforehand)
        const char* column;
        int days;
    } rows[] = {
        {"personal by number", account, "personal", "number", 0},
        {"personal by mobile", account, "personal", "mobile", 0},
        {"personal by fax", account, "personal", "fax", 0},
        {"tenant by number, no personal entry", account, "tenant", "number", 0},
        {"tenant by mobile", 0, "tenant", "mobile", 0},
        {"tenant by fax", account, "tenant", "fax", 0},
        {"new personal entry expiring", account, "", "", 3},
        {"new tenant entry without expiry", 0, "", "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        adrbook::rows.delete_all_rows();
        // Another tenant's and another account's entries of the same number.
        int other_tenant = adrbook::rows.new_row(false);
        adrbook::rows.set(other_tenant, adrbook::domain, str(tenant + 1), false, false);
        adrbook::rows.set(other_tenant, adrbook::number, str("+4930123"), true, false);
        entry(account + 1, "number", "+4930123");
        int existing = 0;
        if (std::string(r.book) == "personal") existing = entry(account, r.column, "+4930123");
        if (std::string(r.book) == "tenant") existing = entry(0, r.column, "+4930123");
        int rows_before = adrbook::rows.row_count();
        int found = adrbook_add_caller(call_from(from), r.account, tenant, r.days);
        if (existing) {
            EXPECT_EQ(found, existing);
            EXPECT_EQ(adrbook::rows.row_count(), rows_before);
            continue;
        }
        ASSERT_NE(found, 0);
        EXPECT_EQ(adrbook::rows.row_count(), rows_before + 1);
        EXPECT_EQ(cell(found, "domain"), std::to_string(tenant));
        EXPECT_EQ(cell(found, "user"), r.account ? std::to_string(r.account) : "");
        EXPECT_EQ(cell(found, "number"), "+4930123");   // as received: no number forms yet
        EXPECT_EQ(cell(found, "display_number"), "+4930123");
        EXPECT_EQ(cell(found, "first"), "Anna Maria");
        EXPECT_EQ(cell(found, "name"), "Smith");
        EXPECT_EQ(cell(found, "expires"), r.days ? date_in_days(r.days) : "");
        // Saved: the entry is found again by the next call.
        EXPECT_EQ(adrbook_add_caller(call_from(from), r.account, tenant, r.days), found);
    }
}

TEST_F(caller_book_test, names_of_new_entries_and_callers_without_number) {
    struct row {
        const char* from;
        const char* first;
        const char* name;
    } rows[] = {
        {"\"Anna  Maria   Smith\" <sip:201@example.com>", "Anna Maria", "Smith"},
        {"\"Anna Smith\" <sip:202@example.com>", "Anna", "Smith"},
        {"\"Anna\" <sip:203@example.com>", "", "Anna"},
        {"<sip:204@example.com>", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from);
        int found = adrbook_add_caller(call_from(r.from), 0, tenant, 0);
        ASSERT_NE(found, 0);
        EXPECT_EQ(cell(found, "first"), r.first);
        EXPECT_EQ(cell(found, "name"), r.name);
    }
    int rows_before = adrbook::rows.row_count();
    EXPECT_EQ(adrbook_add_caller(call_from("<sip:example.com>"), 0, tenant, 0), 0);
    EXPECT_EQ(adrbook_add_caller(call_from(""), 0, tenant, 0), 0);
    EXPECT_EQ(adrbook::rows.row_count(), rows_before);
}

// Spoofed From numbers: past 10,000 added entries no more are added (logged
// once), while callers already in the book are still found.
TEST_F(caller_book_test, entries_added_by_calls_are_bounded_per_tenant) {
    int known = adrbook_add_caller(call_from("<sip:555@example.com>"), 0, tenant, 0);
    ASSERT_NE(known, 0);
    adrbook_callers_added_set(tenant, 9999);
    EXPECT_NE(adrbook_add_caller(call_from("<sip:556@example.com>"), 0, tenant, 0), 0);
    EXPECT_EQ(adrbook_callers_added(tenant), 10000);
    int rows_before = adrbook::rows.row_count();
    log_clear();
    EXPECT_EQ(adrbook_add_caller(call_from("<sip:557@example.com>"), 0, tenant, 0), 0);
    EXPECT_EQ(adrbook_add_caller(call_from("<sip:558@example.com>"), 0, tenant, 0), 0);
    EXPECT_EQ(adrbook::rows.row_count(), rows_before);
    int lines = 0;
    for (const std::string& t : test_log::texts())
        lines += t == "Address book: 10000 callers added, not adding caller 557 or any other today";
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(adrbook_add_caller(call_from("<sip:555@example.com>"), 0, tenant, 0), known);
    // Another tenant's count is its own.
    int other = account_rows::add_tenant("other.example");
    adrbook_callers_added_set(other, 0);
    EXPECT_NE(adrbook_add_caller(call_from("<sip:557@example.com>"), 0, other, 0), 0);
}

int sequence_at = 0;
int counting_source() { return ++sequence_at; }

TEST_F(caller_book_test, client_code_rules) {
    int call = add_call("acd");
    cobjs.set(call, cobj_col::client_matter_code, str("before"));
    EXPECT_EQ(text(cmc_generate(call, tenant, str())), "");
    EXPECT_EQ(text(cobjs.get(call, cobj_col::client_matter_code)), "before");  // an empty rule changes nothing

    // "R4": the first draw (1234) is taken in the tenant's book, the next is not.
    int taken = entry(0, "cmc", "1234");
    (void)taken;
    sequence_at = 0;
    random_set_test_source(counting_source);
    EXPECT_EQ(text(cmc_generate(call, tenant, str("R4"))), "5678");
    EXPECT_EQ(text(cobjs.get(call, cobj_col::client_matter_code)), "5678");
    random_set_test_source(nullptr);
    std::string drawn = text(cmc_generate(call, tenant, str("R3")));
    ASSERT_EQ(drawn.size(), 3u);
    for (char c : drawn) EXPECT_TRUE(c >= '0' && c <= '9') << drawn;

    // "A6" after 41 counts up with leading zeros and stores the code.
    tenant_set("last_cmc", "41");
    EXPECT_EQ(text(cmc_generate(call, tenant, str("A6"))), "000042");
    EXPECT_EQ(text(domains::rows.get(tenant, domains::last_cmc)), "000042");
    EXPECT_EQ(text(cmc_generate(call, tenant, str("A4"))), "0043");
    EXPECT_EQ(text(cobjs.get(call, cobj_col::client_matter_code)), "0043");

    // Any other rule sets the empty code.
    EXPECT_EQ(text(cmc_generate(call, tenant, str("X"))), "");
    EXPECT_EQ(text(cobjs.get(call, cobj_col::client_matter_code)), "");
}

}  // namespace

}  // namespace caller_address_book_test
