/*
 * Checks which notices about devices go out when a list of addresses, one account, one tenant or
 * the whole table is synchronised. A recording hook takes the place of the real one and turns each
 * call into a line of text, so the tests compare both the content and the order of the notices.
 */
#include "config/columns/domains.h"
#include "config/columns/macs.h"
#include "script/device_notifications.h"
#include "tests/app/app_test_util.h"
#include "storage/table.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace device_notifications_test {

namespace {

// Shared by the hook and the tests, because a plain function pointer can carry no state of its
// own; SetUp empties it for each test.
std::vector<std::string> sent;

void record_hook(const str& op, const str& mac, const str& tenant, int http, int https, const str& vendor) {
    sent.push_back(app_test::s(op) + "," + app_test::s(mac) + "," + app_test::s(tenant) + "," + std::to_string(http) +
                   "," + std::to_string(https) + "," + app_test::s(vendor));
}

class device_notifications_test : public app_test::app_dir_test {
protected:
    int tenant = 0;
    void SetUp() override {
        app_dir_test::SetUp();
        sent.clear();
        // Set before a test makes any device, and taken out again in TearDown so that later tests
        // do not write into this list.
        rps_hook_replace(record_hook);
        ctrl_write_setting(setting_ip_http_port, str("8080"));
        ctrl_write_setting(setting_ip_https_port, str("8443"));
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("dev.example"), false, false);
    }
    void TearDown() override {
        rps_hook_replace(nullptr);
        app_dir_test::TearDown();
    }
    // Adds one device row; users is a space-separated list of account numbers and may name one
    // twice.
    int device(const char* adr, const char* vendor, const char* users, int in_tenant) {
        int id = macs::rows.new_row(false);
        macs::rows.set(id, macs::adr, str(adr), false, false);
        macs::rows.set(id, macs::vendor, str(vendor), false, false);
        macs::rows.set(id, macs::user, str(users), false, false);
        macs::rows.set(id, macs::domain, str(in_tenant), false, false);
        return id;
    }
};

}  // namespace

// Addresses in a list may have extra spaces and lower-case letters; the notices carry them in
// upper case. An unknown address still gives a "sub" notice, with an empty vendor, and "sub"
// carries neither tenant nor ports.
TEST_F(device_notifications_test, notify_and_sync) {
    device("00156500AA01", "Acme", "7 9 7", tenant);
    device("00156500AA02", "Other", "8", tenant);
    device("00156500AA03", "Far", "7", tenant + 1);
    rps_notify_mac_list(tenant, str("   00156500aa01   "), true);
    rps_notify_mac_list(tenant, str("00156500aa01 00156500ffff"), false);
    EXPECT_EQ(sent, (std::vector<std::string>{"add,00156500AA01,dev.example,8080,8443,Acme",
                                              "sub,00156500AA01,,0,0,Acme", "sub,00156500FFFF,,0,0,"}));
    sent.clear();
    // Account 7 stands twice in the first device's list "7 9 7", so that device is added twice.
    // The third device also lists 7 but belongs to another tenant and is left out.
    rps_sync_account(tenant, 7);
    EXPECT_EQ(sent, (std::vector<std::string>{"reset,,,0,0,", "add,00156500AA01,dev.example,8080,8443,Acme",
                                              "add,00156500AA01,dev.example,8080,8443,Acme"}));
    sent.clear();
    rps_sync_account(tenant, 42);
    EXPECT_EQ(sent, (std::vector<std::string>{"reset,,,0,0,"}));
    sent.clear();
    rps_sync_domain(tenant);
    // The reset and one notice for each of the tenant's two devices; here the doubled account does
    // not count twice.
    EXPECT_EQ(sent.size(), 3u);
    sent.clear();
    rps_sync_all();
    EXPECT_EQ(sent.size(), 4u);
    // No tenant row was made for tenant + 1, so the name is empty, yet the device is still
    // announced.
    EXPECT_EQ(sent[3], "add,00156500AA03,,8080,8443,Far");
}

TEST_F(device_notifications_test, empty_table_sends_only_the_reset) {
    rps_sync_all();
    EXPECT_EQ(sent, (std::vector<std::string>{"reset,,,0,0,"}));
}

}  // namespace device_notifications_test
