// The recording decisions of answered calls, asked by account alone: an
// extension's settings with the tenant's columns of the same names, a group's
// "rec" with the tenant's column for its type, and what hotel and hot-desk
// extensions may record.
#include "calls/call_recording.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/users.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>

namespace answer_recording_test {

namespace {

class answer_recording_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        tenant_set("rec_enabled", "true");
    }
};

TEST_F(answer_recording_test, a_groups_own_setting_wins_over_the_tenants_default) {
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    int queue = add_account(acds::rows, "acds", {"800"});
    auto hunt_set = [&](const char* value) {
        hunts::rows.set(users::rows.get(hunt, users::id).to_int(), hunts::rec, str(value), false, false);
    };
    const struct {
        const char* own;
        const char* tenant_hunt;
        bool recorded;
    } rows[] = {
        {"", "true", true},        // the tenant's default for hunt groups
        {"", "", false},
        {"true", "", true},
        {"false", "true", false},  // never overruled by the tenant's default
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.own) + "/" + r.tenant_hunt);
        hunt_set(r.own);
        tenant_set("rec_hunt", r.tenant_hunt);
        EXPECT_EQ(answer_account_recording_enabled(hunt, hunts::rec, domains::rec_hunt), r.recorded);
    }
    tenant_set("rec_acd", "true");
    EXPECT_TRUE(answer_account_recording_enabled(queue, acds::rec, domains::rec_acd));
    type_set(queue, "rec", "false");
    EXPECT_FALSE(answer_account_recording_enabled(queue, acds::rec, domains::rec_acd));
    EXPECT_FALSE(answer_account_recording_enabled(0, extensions::rec_internal, domains::rec_internal));
}

TEST_F(answer_recording_test, extensions_use_their_columns_and_may_be_barred) {
    int ext = add_extension({"100"});
    tenant_set("rec_extension", "true");
    EXPECT_TRUE(answer_account_recording_enabled(ext, extensions::rec_extension, domains::rec_extension));
    type_set(ext, "rec_extension", "false");
    EXPECT_FALSE(answer_account_recording_enabled(ext, extensions::rec_extension, domains::rec_extension));
    tenant_set("rec_enabled", "false");
    type_set(ext, "rec_internal", "true");
    EXPECT_FALSE(answer_account_recording_enabled(ext, extensions::rec_internal, domains::rec_internal));   // the tenant records nothing

    EXPECT_TRUE(answer_account_recording_allowed(ext));
    type_set(ext, "euse", "hotdesk");
    EXPECT_FALSE(answer_account_recording_allowed(ext));
    EXPECT_TRUE(answer_account_recording_allowed(0));   // a trunk caller has no account to bar
}

}  // namespace

}  // namespace answer_recording_test
