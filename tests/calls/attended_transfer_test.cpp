// Attended transfer: merging two connected calls (whichever is given first),
// a consultation call still ringing, a call with only the user's leg, the
// refusals, and the join of an INVITE with Replaces with its permission test.
#include "tests/calls/transfer_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace {

class attended_transfer_test : public transfer_test {
protected:
    int user = 0;
    // Call a: the customer (port 11) and the user (port 12); call b: the
    // user (port 21) and the colleague (port 22).
    int call_a = 0, customer = 0, user_a = 0, call_b = 0, user_b = 0, colleague = 0;
    void SetUp() override {
        transfer_test::SetUp();
        user = add_extension({"100"});
        call_a = add_call("attendant");
        customer = add_leg(call_a, 11, 0, true);
        user_a = add_leg(call_a, 12, user, false);
        set_cell(call_a, "leg", std::to_string(customer).c_str());
        set_cell(call_a, "from", "<sip:customer@example.com>");
        set_leg(customer, "from", "<sip:customer@example.com>");
        call_b = add_call("extcall");
        user_b = add_leg(call_b, 21, user, true);
        colleague = add_leg(call_b, 22, 0, false);
        set_cell(call_b, "leg", std::to_string(user_b).c_str());
        set_cell(call_b, "from", "<sip:100@example.com>");
        set_cell(call_b, "to", "<sip:204@example.com>");
        set_leg(colleague, "to", "<sip:204@example.com>");
    }
    std::string id(int n) { return std::to_string(n); }
    void check_merge(bool swapped) {
        if (swapped) attended_transfer(tenant, call_b, user_b, call_a, user_a, str("21"), 7);
        else attended_transfer(tenant, call_a, user_a, call_b, user_b, str("12"), 7);
        std::string key = swapped ? "21" : "12";
        EXPECT_TRUE(happened("answer " + key + " 7 202 Accepted"));
        // The referrer's legs go: its subscription ends first.
        EXPECT_TRUE(happened("notify " + key + " SIP/2.0 200 Ok\r\n"));
        EXPECT_EQ(leg_cell(colleague, "ref"), id(call_a));
        EXPECT_TRUE(happened("respond 12 486 Busy Here"));
        EXPECT_TRUE(hung(id(call_b) + " 486 Busy Here"));
        EXPECT_EQ(leg_cell(customer, "state"), "connected");
        EXPECT_EQ(leg_cell(colleague, "state"), "connected");
        EXPECT_EQ(cell(call_a, "tr"), "at");
        EXPECT_EQ(cell(call_b, "cdrid"), id(call_a));
        EXPECT_TRUE(happened("identity 11 <sip:204@example.com>"));
        EXPECT_TRUE(happened("identity 22 <sip:customer@example.com>"));
    }
};

TEST_F(attended_transfer_test, merge_keeps_the_lower_call) { check_merge(false); }

TEST_F(attended_transfer_test, merge_keeps_the_lower_call_when_given_second) { check_merge(true); }

TEST_F(attended_transfer_test, consultation_still_ringing) {
    set_cell(call_b, "is", "ringing1");
    set_leg(colleague, "state", "alerting");
    attended_transfer(tenant, call_a, user_a, call_b, user_b, str("12"), 3);
    EXPECT_TRUE(happened("answer 12 3 202 Accepted"));
    EXPECT_TRUE(happened("notify 12 SIP/2.0 200 Ok\r\n"));
    EXPECT_EQ(cell(call_b, "leg"), id(customer));
    EXPECT_EQ(leg_cell(customer, "ref"), id(call_b));
    EXPECT_TRUE(happened("copy 11 from 21"));
    EXPECT_TRUE(happened("respond 21 487 Request Terminated"));
    EXPECT_TRUE(hung(id(call_a) + " 486 Busy Here"));
    EXPECT_EQ(cell(call_b, "from"), "<sip:customer@example.com>");
    EXPECT_TRUE(happened("identity 11 <sip:204@example.com>"));
    EXPECT_TRUE(happened("identity 22 <sip:customer@example.com>"));
}

TEST_F(attended_transfer_test, call_with_only_the_user_takes_the_other_party) {
    legs.delete_row(colleague);
    set_cell(call_b, "type", "mailbox");
    attended_transfer(tenant, call_a, user_a, call_b, user_b, str(), 0);
    EXPECT_EQ(leg_cell(customer, "ref"), id(call_b));
    EXPECT_EQ(cell(call_b, "leg"), id(customer));
    EXPECT_TRUE(happened("copy 11 from 21"));
    EXPECT_TRUE(happened("respond 12 486 Busy Here"));
    EXPECT_TRUE(happened("respond 21 486 Busy Here"));
    EXPECT_EQ(cell(call_b, "from"), "<sip:customer@example.com>");
    // Not from a REFER: nothing is answered.
    for (const std::string& e : events()) EXPECT_NE(e.rfind("answer", 0), 0u) << e;
}

TEST_F(attended_transfer_test, refusals_change_nothing) {
    legs.delete_row(colleague);
    legs.delete_row(customer);
    attended_transfer(tenant, call_a, user_a, call_b, user_b, str("12"), 4);
    EXPECT_TRUE(said("Attended transfer requires at least one party"));
    attended_transfer(tenant, call_a, 0, call_b, user_b, str("12"), 5);
    EXPECT_TRUE(said("Attended transfer requires two legs"));
    EXPECT_EQ(events(), (std::vector<std::string>{"answer 12 4 404 Not Found", "answer 12 5 404 Not Found"}));
    EXPECT_TRUE(hangups().empty());
}

TEST_F(attended_transfer_test, ringing_states_by_type) {
    struct row {
        const char* type;
        const char* is;
        bool ringing;
    } rows[] = {{"hunt", "stage1", true}, {"hunt", "connected", false}, {"acd", "waiting", true},
                {"acd", "connected", false}, {"attendant", "findapp", true}, {"attendant", "connected", false},
                {"extcall", "ringing2", true}, {"extcall", "connected", false}, {"hoot", "", true},
                {"mailbox", "ringing", false}};
    for (const row& r : rows) {
        set_cell(call_a, "type", r.type);
        set_cell(call_a, "is", r.is);
        EXPECT_EQ(cobj_is_ringing(call_a), r.ringing) << r.type << " " << r.is;
    }
}

// An INVITE from the user (new call n, its leg on port 31) with Replaces
// naming the user's leg in call a.
TEST_F(attended_transfer_test, replaces_join_only_for_the_same_party_in_the_tenant) {
    int fresh = add_call("extcall");
    int fresh_leg = add_leg(fresh, 31, user, true);
    set_cell(fresh, "leg", std::to_string(fresh_leg).c_str());
    set_cell(fresh, "to", "<sip:300@example.com>");
    int stranger = add_extension({"101"});
    int other_call = add_call("extcall");
    int other_leg = add_leg(other_call, 41, stranger, true);
    set_cell(other_call, "leg", std::to_string(other_leg).c_str());

    // Its own leg or its own call.
    EXPECT_FALSE(replace_call_leg(tenant, fresh, fresh_leg, fresh, fresh_leg));
    // A stranger naming the user's call: neither in it nor with pickup toward its account.
    EXPECT_FALSE(replace_call_leg(tenant, other_call, other_leg, call_a, user_a));
    // Another tenant's call.
    EXPECT_FALSE(replace_call_leg(tenant + 1, fresh, fresh_leg, call_a, user_a));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(hangups().empty());

    // A stranger with "pickup" toward the call's account.
    set_cell(call_a, "iu", std::to_string(user).c_str());
    grant("101", "pickup", "100");
    EXPECT_TRUE(replace_call_leg_allowed(tenant, other_call, other_leg, user_a));

    // The user itself: the customer moves into the new call.
    ASSERT_TRUE(replace_call_leg(tenant, fresh, fresh_leg, call_a, user_a));
    EXPECT_EQ(leg_cell(customer, "ref"), id(fresh));
    EXPECT_EQ(cell(fresh, "leg"), id(customer));
    EXPECT_EQ(cell(fresh, "from"), "<sip:customer@example.com>");
    EXPECT_EQ(cell(call_a, "nolog"), "true");
    EXPECT_TRUE(hung(id(call_a) + " 486 Busy Here"));
    EXPECT_TRUE(happened("copy 11 from 31"));
    EXPECT_TRUE(happened("identity 11 <sip:300@example.com>"));
}

TEST_F(attended_transfer_test, replaces_of_a_call_without_party_changes_nothing) {
    legs.delete_row(customer);
    int fresh = add_call("extcall");
    int fresh_leg = add_leg(fresh, 31, user, true);
    EXPECT_FALSE(replace_call_leg(tenant, fresh, fresh_leg, call_a, user_a));
    EXPECT_TRUE(said("Attended transfer requires at least one party"));
    EXPECT_TRUE(cell(call_a, "nolog").empty());
}

}  // namespace
