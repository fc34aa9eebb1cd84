// The statistics member "blf": one count per registry that is not empty, in
// the fixed order of the registries, not the order in which they filled.
#include "provisioning/dialog/blf_statistics.h"
#include "core/dialog_state.h"
#include "core/str.h"
#include "provisioning/buttons/button_layouts.h"
#include "provisioning/dialog/call_state_feed.h"
#include "provisioning/dialog/lamp_sockets.h"
#include "provisioning/dialog/pickup_groups.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>

namespace blf_statistics_test {

namespace {

class blf_statistics_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        clear();
    }
    void TearDown() override {
        clear();
        loaded_dir_test::TearDown();
    }
    // The registries outlive a test, so they are emptied before and after it. One leftover entry
    // would add a member to the JSON, which is compared as a whole text.
    static void clear() {
        lamp_sockets() = lamp_registries();
        system_call_subscriptions().clear();
        domain_call_subscriptions().clear();
        dialog_states().clear();
        button_template_map().clear();
        model_defaults().clear();
        pickup_groups().clear();
        pickup_states().clear();
        buttons_legacy_reset();
    }
};

}  // namespace

TEST_F(blf_statistics_test, members_in_the_fixed_order) {
    EXPECT_EQ(test_log::text(blf_statistics_json()), "{}");
    // Two keys, 5 and 6, hold the same pair, and the count expected for blf_sockets is 2.
    lamp_sockets().blf[5].insert({1, 2});
    lamp_sockets().blf[6].insert({1, 2});
    system_call_subscriptions().insert(9);
    EXPECT_EQ(test_log::text(blf_statistics_json()), "{\"systemCallSubscription\":1,\"blf_sockets\":2}");
    // Indexing alone creates the entry; it still counts as 1 although nothing is stored under it.
    model_defaults()[3];
    button_template_map()[4];
    // Filled last but expected as the first member. The value under key 7 is empty, so the 1
    // counts the key and not its contents.
    lamp_sockets().user_calls[7];
    EXPECT_EQ(test_log::text(blf_statistics_json()),
              "{\"userCallSubscription\":1,\"systemCallSubscription\":1,\"blf_sockets\":2,\"button_template_map\":1,"
              "\"model_defaults\":1}");
}

}  // namespace blf_statistics_test
