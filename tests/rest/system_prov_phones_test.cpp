// The phones seen on the network over REST: the list of devices the network
// layer learnt with their assignment, and turning one into a provisioned phone
// of a tenant with its pairing window opened.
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

namespace {

using test_log::logged;

class system_prov_phones_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        mac_leases_clear();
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
    static int notes(const char* text) {
        int n = 0;
        for (int row = extlog.first(); row > 0; row = extlog.next(row))
            if (s(extlog.get(row, str("m"))) == text) n++;
        return n;
    }
    static int phone(int tenant_id, const char* adr, const char* name = "") {
        int row = macs.new_row(false);
        macs.set(row, str("adr"), str(adr), false, false);
        macs.set(row, str("domain"), str(tenant_id), false, false);
        macs.set(row, str("name"), str(name), false, false);
        macs.save_row(row, false);
        return row;
    }
};

TEST_F(system_prov_phones_test, list_escapes_and_assigns) {
    int a = tenant("a.test");
    int ext = account(a, "100");
    seen("0004F2AABBCC", "Ac\"me", "<script>", "1\\2");
    seen("0004F2000001", "");
    seen("000000000002", "V");
    int row = phone(a, "0004F2AABBCC");
    macs.set(row, str("user"), str(ext) + " ", true, false);
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/system/prov_phones").status, 403);
    sign_in(session_level_root);
    rest_reply r = get("/rest/system/prov_phones");
    EXPECT_EQ(r.body,
              "[{\"vendor\":\"V\",\"model\":\"M1\",\"version\":\"1.0\",\"mac\":\"000000000002\",\"ip\":\"10.0.0.5\","
              "\"hostname\":\"\",\"vci\":\"\",\"assigned\":[],\"provisional\":false},"
              "{\"vendor\":\"Ac\\\"me\",\"model\":\"<script>\",\"version\":\"1\\\\2\",\"mac\":\"0004F2AABBCC\","
              "\"ip\":\"10.0.0.5\",\"hostname\":\"\",\"vci\":\"\",\"assigned\":[\"100@a.test\"],"
              "\"provisional\":false}]");
    settings_store_value(setting_list_new_macs, str("false"));
    EXPECT_EQ(get("/rest/system/prov_phones").body, "[]");
    EXPECT_EQ(mac_lease_count(), 0);
    EXPECT_EQ(call("DELETE", "/rest/system/prov_phones").status, 404);
}

TEST_F(system_prov_phones_test, assign_creates_updates_and_refuses) {
    int a = tenant("a.test"), b = tenant("b.test");
    account(a, "100");
    int other = phone(b, "0004f2000001", "theirs");
    settings_store_value(setting_pnp_duration, str("10"));
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2aabbcc\",\"domain\":\"a.test\"}").status, 403);
    sign_in(session_level_root);
    // Only twelve hexadecimal digits pass, as sent.
    for (const char* bad : {"0004f2aabbc", "0004f2aabbccd", "0004f2aabbc/", "../../etc/pw", ""}) {
        std::string body = std::string("{\"mac\":\"") + bad + "\",\"domain\":\"a.test\"}";
        EXPECT_EQ(post("/rest/system/prov_phones", body).body, "false") << bad;
    }
    EXPECT_EQ(macs.find(str("domain"), str(a)), 0);
    EXPECT_EQ(post("/rest/system/prov_phones",
                   "{\"mac\":\"0004f2AABBcc\",\"domain\":\"a.test\",\"extension\":\"100\",\"name\":\"Desk\"}")
                  .body,
              "true");
    int row = macs.find(str("adr"), str("0004f2AABBcc"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(macs.get(row, str("domain")).to_int(), a);
    EXPECT_EQ(s(macs.get(row, str("pass"))).size(), 16u);
    EXPECT_EQ(s(macs.get(row, str("name"))), "Desk");
    EXPECT_EQ(account_name(macs.get(row, str("user")).to_int()), str("100"));
    EXPECT_FALSE(macs.get(row, str("pairing")).empty());
    EXPECT_EQ(notes("Create MAC 0004f2AABBcc"), 1);
    // Omitted members stay; pnp_duration 0 closes the window.
    settings_store_value(setting_pnp_duration, str("0"));
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2AABBcc\",\"domain\":\"a.test\",\"pin\":\"12\"}").body,
              "true");
    EXPECT_EQ(macs.find(str("adr"), str("0004f2AABBcc")), row);
    EXPECT_EQ(s(macs.get(row, str("name"))), "Desk");
    EXPECT_EQ(s(macs.get(row, str("macpin"))), "12");
    EXPECT_EQ(s(macs.get(row, str("pairing"))), "");
    EXPECT_EQ(notes("Update MAC 0004f2AABBcc"), 1);
    // Another tenant's MAC: refused with the line for the caller's level.
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2000001\",\"domain\":\"a.test\",\"name\":\"x\"}").body,
              "false");
    EXPECT_TRUE(logged("MAC 0004f2000001 is already used in tenant b.test"));
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2000001\",\"domain\":\"a.test\",\"name\":\"x\"}").body,
              "false");
    EXPECT_TRUE(logged("MAC 0004f2000001 is already used in another tenant"));
    EXPECT_EQ(s(macs.get(other, str("name"))), "theirs");
}

TEST_F(system_prov_phones_test, duplicates_become_one_new_row) {
    int a = tenant("a.test");
    int first = phone(a, "0004f2aabbcc", "one");
    int second = phone(a, "0004f2aabbcc", "two");
    macs.set(first, str("pass"), str("old"), true, false);
    sign_in(session_level_root);
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"0004f2aabbcc\",\"domain\":\"a.test\"}").body, "true");
    EXPECT_FALSE(macs.exists(first));
    EXPECT_FALSE(macs.exists(second));
    int_set rows = macs.find_all(str("adr"), str("0004f2aabbcc"));
    ASSERT_EQ(rows.size(), 1u);
    int row = *rows.begin();
    EXPECT_EQ(s(macs.get(row, str("name"))), "");
    EXPECT_NE(s(macs.get(row, str("pass"))), "old");
    // Identical notes in a row are folded into one.
    EXPECT_GE(notes("Delete MAC 0004f2aabbcc"), 1);
    EXPECT_EQ(notes("Create MAC 0004f2aabbcc"), 1);
}

}  // namespace
