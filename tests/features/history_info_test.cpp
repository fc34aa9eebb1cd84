// History-Info of new outbound legs: numbered under the primary leg's last
// entry by the call's own counter.
#include "features/history_info.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace history_info_test {

namespace {

std::string T(const str& s) { return test_log::text(s); }

class history_info_test : public calls_test {};

}  // namespace

// Both legs are numbered from one counter kept on the call, not on the leg: the first gets 1.1,
// the second 1.2, and the stored value is then 2. Each result holds two entries, with the new one
// at position 1.
TEST_F(history_info_test, outbound_legs_count_below_the_inbound_entry) {
    int call = add_call();
    int leg = add_leg(call, 5, 0, true);
    cobjs.set(call, cobj_col::primary_leg, leg);
    legs.set(leg, leg_col::history_info, str("<sip:300@example.com>;index=1"));
    std::vector<str> first, second;
    history_info_for_outbound(call, str("sip:101@example.com"), first);
    history_info_for_outbound(call, str("sip:102@example.com"), second);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(T(first[1]).find("index=1.1"), std::string::npos) << T(first[1]);
    EXPECT_NE(T(second[1]).find("index=1.2"), std::string::npos) << T(second[1]);
    EXPECT_EQ(T(cobjs.text(call, cobj_col::history_entries)), "2");
    // A primary leg without entries: the number alone.
    int bare = add_call();
    // This leg has no history_info, so there is no parent index to extend and the result is a
    // single entry.
    int bare_leg = add_leg(bare, 6, 0, true);
    cobjs.set(bare, cobj_col::primary_leg, bare_leg);
    std::vector<str> only;
    history_info_for_outbound(bare, str("sip:101@example.com"), only);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_NE(T(only[0]).find("index=1"), std::string::npos);
    // The search for "index=1" would also succeed on "index=1.1", so this second check rules out a
    // sub-number.
    EXPECT_EQ(T(only[0]).find("index=1."), std::string::npos);
}

}  // namespace history_info_test
