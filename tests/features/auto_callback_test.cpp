// Automatic callbacks: when a request expires under the tenant's camp-on
// time, and which request is started when one side becomes free.
#include "calls/ring_devices.h"
#include "config/columns/autocallback.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "features/auto_callback.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace auto_callback_test {

namespace {

std::vector<std::string>& placed() {
    static std::vector<std::string> v;
    return v;
}
int place_stub(int call, int, int account, const str& number, int, bool, int& new_leg) {
    placed().push_back(std::to_string(account) + " " + test_log::text(number));
    new_leg = legs.new_row();
    legs.set(new_leg, leg_col::call, call);
    legs.set(new_leg, leg_col::port_key, str(900 + new_leg));
    return 0;
}

class auto_callback_test : public calls_test {
protected:
    int ext = 0, requester = 0;
    void SetUp() override {
        calls_test::SetUp();
        ext = add_extension({"101"});
        requester = add_extension({"100"});
        autocallback::rows.delete_all_rows();
        placed().clear();
        place_outbound_call.provide(place_stub);
    }
    void TearDown() override {
        place_outbound_call.provide(nullptr);
        settings_store_value(setting_camp_enabled, str());
        autocallback::rows.delete_all_rows();
        calls_test::TearDown();
    }
    int request(int from, const char* number, int64_t age_seconds, const char* active) {
        int row = autocallback::rows.new_row(false);
        if (from) autocallback::rows.set(row, autocallback::fuser, str(from), false, false);
        autocallback::rows.set(row, autocallback::tuser, str(ext), false, false);
        autocallback::rows.set(row, autocallback::number, str(number), false, false);
        usec_time at(usec_time::now().v - uint64_t(age_seconds) * 1000000u);
        autocallback::rows.set(row, autocallback::ts, at.to_text(), false, false);
        autocallback::rows.set(row, autocallback::active, str(active), false, false);
        return row;
    }
    void busy(int account) {
        int call = add_call();
        add_leg(call, 77, account);
    }
};

TEST_F(auto_callback_test, requests_expire_after_the_camp_on_time) {
    struct c { const char* tenant_value; const char* system_value; int64_t age; bool kept; } cases[] = {
        {"false", "", 1, false},
        {"600", "", 599, true},
        {"600", "", 601, false},
        {" 600 ", "", 601, false},
        {"", "600", 601, false},
        {"", "", 1000000, true},
        {"true", "", 1000000, true},
    };
    for (const c& x : cases) {
        autocallback::rows.delete_all_rows();
        tenant_set("camp_enabled", x.tenant_value);
        settings_store_value(setting_camp_enabled, str(x.system_value));
        int row = request(requester, "100", x.age, "false");
        EXPECT_EQ(autocallback_find(ext, false), x.kept ? row : 0) << x.tenant_value << "/" << x.age;
        EXPECT_EQ(autocallback::rows.exists(row), x.kept) << x.tenant_value << "/" << x.age;
    }
    // Found as requester as well.
    autocallback::rows.delete_all_rows();
    tenant_set("camp_enabled", "");
    int row = request(requester, "100", 5, "false");
    EXPECT_EQ(autocallback_find(requester, true), row);
    EXPECT_EQ(autocallback_find(requester, false), 0);
}

TEST_F(auto_callback_test, an_outside_request_starts_when_the_extension_is_free) {
    int row = request(0, "+4930123", 5, "true");
    autocallback_check(ext);
    EXPECT_FALSE(autocallback::rows.exists(row));
    // Rung first, as a number dialled by the extension itself.
    ASSERT_EQ(placed().size(), 1u);
    EXPECT_EQ(placed()[0], std::to_string(ext) + " +4930123");
    int call = cobjs.all_ids().back();
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::app_phase)), "camp");
    EXPECT_EQ(test_log::text(cobjs.get_named(call, str("i2"))), "30");
    EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::from)), "<sip:+4930123@example.com>");
    // A stored text that is no phone number is never called.
    placed().clear();
    row = request(0, "evil@attacker.example", 5, "true");
    autocallback_check(ext);
    EXPECT_FALSE(autocallback::rows.exists(row));
    EXPECT_TRUE(placed().empty());
}

TEST_F(auto_callback_test, internal_requests_wait_for_both_sides) {
    // The extension was busy ("active" false): started when the requester is
    // free again, but not while the extension is still busy.
    int row = request(requester, "100", 5, "false");
    busy(ext);
    autocallback_check(requester);
    EXPECT_TRUE(autocallback::rows.exists(row));
    legs.clear();
    // A requester without a device to ring keeps the request.
    autocallback_check(requester);
    EXPECT_TRUE(autocallback::rows.exists(row));
    autocallback_check(ext);
    EXPECT_TRUE(autocallback::rows.exists(row));
    // Asked while the extension was free: the requester's free moment does
    // not start it.
    autocallback::rows.delete_all_rows();
    row = request(requester, "100", 5, "true");
    busy(ext);
    autocallback_check(requester);
    EXPECT_TRUE(autocallback::rows.exists(row));
    EXPECT_TRUE(placed().empty());
}

}  // namespace

}  // namespace auto_callback_test
