// The phones seen on the network over REST: the list of devices the network
// layer learnt with their assignment, and turning one into a provisioned phone
// of a tenant with its pairing window opened.
#include "config/columns/extlog.h"
#include "config/columns/macs.h"
#include "config/event_log.h"
#include "storage/disk_table.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "net/dhcp_monitor.h"
#include "rest/system_prov_phones.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace system_prov_phones_test {

namespace {

using test_log::logged;

// Tests the device list and the assignment of a device, using leases fed in directly instead of
// network traffic. The seen helper plays the part of a phone announcing itself, phone creates a
// stored row as if it had been provisioned before, and notes counts event log lines. The requests
// then combine leases, rows and settings, and the results are read back from the macs table and
// the log. Leases and settings are shared between tests, so both are reset in TearDown.
class system_prov_phones_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        mac_leases_clear();
        // An empty handler takes the change notification, so changed rows have no further effect
        // in these tests.
        provisioning_watchers_changed.provide([] {});
    }
    void TearDown() override {
        mac_leases_clear();
        provisioning_watchers_changed.provide(nullptr);
        settings_store_value(setting_list_new_macs, str("true"));
        settings_store_value(setting_pnp_duration, str(setting_catalogue_default(setting_pnp_duration)));
        rest_test::TearDown();
    }
    static void seen(const char* mac, const char* vendor, const char* model = "M1", const char* version = "1.0") {
        mac_lease_learn_sip(str("\x0a\x00\x00\x05", 4), str(mac), str(vendor), str(model), str(version));
    }
    // Counts exact matches over the whole log, which lets a test tell one note from several. The
    // walk ends when the next row number is no longer positive.
    static int notes(const char* text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text) n++;
        return n;
    }
    static int phone(int tenant_id, const char* adr, const char* name = "") {
        int row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, str(adr), false, false);
        macs::rows.set(row, macs::domain, str(tenant_id), false, false);
        macs::rows.set(row, macs::name, str(name), false, false);
        // The columns are filled first and the row is saved once at the end, when it is complete.
        macs::rows.save_row(row, false);
        return row;
    }
};

TEST_F(system_prov_phones_test, list_escapes_and_assigns) {
    int a = tenant("a.test");
    int ext = account(a, "100");
    // The quote and the backslash check the JSON escaping. The next device has no vendor and must
    // be missing from the list. The third is learnt last but has the lowest MAC, so it shows that
    // the list is sorted by MAC and not by arrival.
    seen("0004F2AABBCC", "Ac\"me", "<script>", "1\\2");
    seen("0004F2000001", "");
    seen("000000000002", "V");
    int row = phone(a, "0004F2AABBCC");
    macs::rows.set(row, macs::user, str(ext) + " ", true, false);
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/system/prov_phones").status, 403);
    sign_in(session_level_root);
    rest_response r = get("/rest/system/prov_phones");
    EXPECT_EQ(r.body,
              "[{\"vendor\":\"V\",\"model\":\"M1\",\"version\":\"1.0\",\"mac\":\"000000000002\",\"ip\":\"10.0.0.5\","
              "\"hostname\":\"\",\"vci\":\"\",\"assigned\":[],\"provisional\":false},"
              "{\"vendor\":\"Ac\\\"me\",\"model\":\"<script>\",\"version\":\"1\\\\2\",\"mac\":\"0004F2AABBCC\","
              "\"ip\":\"10.0.0.5\",\"hostname\":\"\",\"vci\":\"\",\"assigned\":[\"100@a.test\"],"
              "\"provisional\":false}]");
    // With the setting off the list is empty, and after the request the learnt leases are gone
    // too, not merely hidden.
    settings_store_value(setting_list_new_macs, str("false"));
    EXPECT_EQ(get("/rest/system/prov_phones").body, "[]");
    EXPECT_EQ(mac_lease_count(), 0);
    EXPECT_EQ(call("DELETE", "/rest/system/prov_phones").status, 404);
}

TEST_F(system_prov_phones_test, assign_creates_updates_and_refuses) {
    int a = tenant("a.test"), b = tenant("b.test");
    account(a, "100");
    int other = phone(b, "0004F2000001", "theirs");
    settings_store_value(setting_pnp_duration, str("10"));
    sign_in(session_level_tenant, 0, b);
    // The MAC is well formed, so the refusal comes from the domain: the caller administers b.test
    // and names a.test.
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2aabbcc\",\"domain\":\"a.test\"}").status, 403);
    sign_in(session_level_root);
    // Only twelve hexadecimal digits pass, stored in upper case.
    for (const char* bad : {"0004f2aabbc", "0004f2aabbccd", "0004f2aabbc/", "../../etc/pw", ""}) {
        // The samples are one digit short, one digit too long, twelve characters ending in a
        // slash, a path and an empty text. The slash is the character just before "0" in ASCII, so
        // it catches a range check that is off by one.
        std::string body = std::string("{\"mac\":\"") + bad + "\",\"domain\":\"a.test\"}";
        EXPECT_EQ(post("/rest/system/prov_phones", body).body, "false") << bad;
    }
    // Row 0 means not found, so none of the bad addresses has left a row behind.
    EXPECT_EQ(macs::rows.find(macs::domain, str(a)), 0);
    EXPECT_EQ(post("/rest/system/prov_phones",
                   "{\"mac\":\"0004f2AABBcc\",\"domain\":\"a.test\",\"extension\":\"100\",\"name\":\"Desk\"}")
                  .body,
              "true");
    // The address was sent in mixed case and is found only under its upper-case form.
    int row = macs::rows.find(macs::adr, str("0004F2AABBCC"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(macs::rows.get(row, macs::domain).to_int(), a);
    // No password was sent: a new row gets a generated one of 16 characters.
    EXPECT_EQ(s(macs::rows.get(row, macs::pass)).size(), 16u);
    EXPECT_EQ(s(macs::rows.get(row, macs::name)), "Desk");
    // The request names the extension "100", while the row stores the account's id, so it is
    // turned back into a name for the comparison.
    EXPECT_EQ(account_name(macs::rows.get(row, macs::user).to_int()), str("100"));
    // With a duration of 10 the pairing window is opened, which shows as a value in this column.
    EXPECT_FALSE(macs::rows.get(row, macs::pairing).empty());
    EXPECT_EQ(notes("Create MAC 0004F2AABBCC"), 1);
    // Omitted members stay; pnp_duration 0 closes the window.
    settings_store_value(setting_pnp_duration, str("0"));
    // Colons between the digits are dropped before the length is checked, so this is the same
    // address as before. The request therefore updates the existing row instead of creating a
    // second one.
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"00:04:f2:aa:bb:cc\",\"domain\":\"a.test\",\"pin\":\"12\"}").body,
              "true");
    EXPECT_EQ(macs::rows.find(macs::adr, str("0004F2AABBCC")), row);
    EXPECT_EQ(s(macs::rows.get(row, macs::name)), "Desk");
    EXPECT_EQ(s(macs::rows.get(row, macs::macpin)), "12");
    EXPECT_EQ(s(macs::rows.get(row, macs::pairing)), "");
    EXPECT_EQ(notes("Update MAC 0004F2AABBCC"), 1);
    // Another tenant's MAC: refused with the line for the caller's level.
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2000001\",\"domain\":\"a.test\",\"name\":\"x\"}").body,
              "false");
    // The root level is told which tenant holds the address.
    EXPECT_TRUE(logged("MAC 0004F2000001 is already used in tenant b.test"));
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2000001\",\"domain\":\"a.test\",\"name\":\"x\"}").body,
              "false");
    // A tenant administrator gets a line without the name, so nothing is revealed about other
    // tenants.
    EXPECT_TRUE(logged("MAC 0004F2000001 is already used in another tenant"));
    // Neither refused request changed the name in the other tenant's row.
    EXPECT_EQ(s(macs::rows.get(other, macs::name)), "theirs");
}

TEST_F(system_prov_phones_test, duplicates_become_one_new_row) {
    int a = tenant("a.test");
    // Two rows of one tenant share an address, which leaves no clear row to update.
    int first = phone(a, "0004F2AABBCC", "one");
    int second = phone(a, "0004F2AABBCC", "two");
    macs::rows.set(first, macs::pass, str("old"), true, false);
    sign_in(session_level_root);
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2aabbcc\",\"domain\":\"a.test\"}").body, "true");
    // Both old rows are removed, not just one of them.
    EXPECT_FALSE(macs::rows.exists(first));
    EXPECT_FALSE(macs::rows.exists(second));
    int_set rows = macs::rows.find_all(macs::adr, str("0004F2AABBCC"));
    ASSERT_EQ(rows.size(), 1u);
    int row = *rows.begin();
    // The new row starts afresh: it takes neither the names "one" and "two" nor the old password.
    EXPECT_EQ(s(macs::rows.get(row, macs::name)), "");
    EXPECT_NE(s(macs::rows.get(row, macs::pass)), "old");
    // Identical notes in a row are folded into one.
    EXPECT_GE(notes("Delete MAC 0004F2AABBCC"), 1);
    EXPECT_EQ(notes("Create MAC 0004F2AABBCC"), 1);
}

}  // namespace

}  // namespace system_prov_phones_test
