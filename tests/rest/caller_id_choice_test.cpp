// A user's caller-ID choice: what each policy offers and accepts, and how an
// accepted number is stored.
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "rest/caller_id_choice.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace caller_id_choice_test {

namespace {

// Extension 41 is signed in and makes the choices; 42 is a colleague in the same tenant whose
// number may be offered but whose cell must never change.
class caller_id_choice_test : public rest_test {
protected:
    int t = 0, me = 0, other = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        me = account(t, "41");
        other = account(t, "42");
        sign_in(session_level_user, me, t);
    }
    // Overwrites all four cells, so a number stored by an earlier case cannot leak into the next
    // one. A cell holds entries separated by spaces, and an entry may carry a tag, as in
    // w:+4930999.
    void set(const char* policy, const char* tenant_list, const char* mine, const char* theirs) {
        domains::rows.set(t, domains::anipolicy, str(policy), false, false);
        domains::rows.set(t, domains::ani, str(tenant_list), false, false);
        users::rows.set(me, users::ani, str(mine), false, false);
        users::rows.set(other, users::ani, str(theirs), false, false);
    }
    // The body is sent as raw JSON, so a number has to bring its own quotes.
    std::string choose(const std::string& body) { return post("/rest/user/self/ani", body).body; }
    std::string ani(int account) { return s(users::rows.get(account, users::ani)); }
};

TEST_F(caller_id_choice_test, each_policy_accepts_its_numbers) {
    // The last field is the whole cell after the request. Under nanpa and ani an accepted number
    // replaces the cell; under own and domain it moves to the front and the remaining entries
    // stay. A refused number leaves the cell as it was, and with no policy even the user's own
    // number is refused.
    struct {
        const char* policy;
        const char* body;
        const char* answer;
        const char* mine_after;
    } cases[] = {
        {"nanpa", "\"+12125550100\"", "true", "+12125550100"},
        {"nanpa", "\"+4930123456\"", "false", "+49301 w:+4930999"},
        {"nanpa", "\"+1212555010\"", "false", "+49301 w:+4930999"},
        {"ani", "\"+4930777\"", "true", "+4930777"},
        {"own", "\"+4930999\"", "true", "+4930999 +49301"},   // the tagged entry goes, untagged first
        {"own", "\"+4930555\"", "false", "+49301 w:+4930999"},
        {"domain", "\"+4930555\"", "true", "+4930555 +49301 w:+4930999"},   // another extension's number
        {"domain", "\"+4930100\"", "true", "+4930100 +49301 w:+4930999"},   // the tenant's list
        {"", "\"+4930999\"", "false", "+49301 w:+4930999"},
        {"ani", "\"\"", "false", "+49301 w:+4930999"},
        {"ani", "{\"n\":1}", "false", "+49301 w:+4930999"},
    };
    for (const auto& c : cases) {
        set(c.policy, "+4930100", "+49301 w:+4930999", "+4930555");
        EXPECT_EQ(choose(c.body), c.answer) << c.policy << " " << c.body;
        EXPECT_EQ(ani(me), c.mine_after) << c.policy << " " << c.body;
        // Checked in each case, since the domain policy lets the user take a number out of this
        // very cell.
        EXPECT_EQ(ani(other), "+4930555") << c.policy << " " << c.body;
    }
}

TEST_F(caller_id_choice_test, the_offer_and_the_current_number) {
    set("domain", "+4930100 x:y:z", "w:+4930999", "+4930100 +4930555");
    // The tenant entry x:y:z, with its two colons, is not offered.
    rest_response r = get("/rest/user/self/ani");
    EXPECT_EQ(r.status, 200);
    // Only tagged entries: the last one is in use; a number in two lists is offered once.
    EXPECT_EQ(r.body,
              "{\"policy\":\"domain\",\"ani\":\"+4930999\",\"list\":["
              "{\"display\":\"+4930100\",\"number\":\"+4930100\",\"selected\":false},"
              "{\"display\":\"+4930555\",\"number\":\"+4930555\",\"selected\":false},"
              "{\"display\":\"+4930999\",\"number\":\"+4930999\",\"selected\":true}]}");
    set("own", "", "a:+4930111 +4930222", "");
    // An untagged entry wins as the current number although a tagged one stands before it. Both
    // are offered, with the tag stripped.
    EXPECT_EQ(get("/rest/user/self/ani").body,
              "{\"policy\":\"own\",\"ani\":\"+4930222\",\"list\":["
              "{\"display\":\"+4930111\",\"number\":\"+4930111\",\"selected\":false},"
              "{\"display\":\"+4930222\",\"number\":\"+4930222\",\"selected\":true}]}");
    set("", "", "", "");
    // Without a policy the list key is missing altogether, not empty.
    EXPECT_EQ(get("/rest/user/self/ani").body, "{\"policy\":\"\",\"ani\":\"\"}");
    EXPECT_EQ(call("DELETE", "/rest/user/self/ani").status, 404);
    EXPECT_EQ(get("/rest/user/42@a.test/ani").status, 403);
}

}  // namespace

}  // namespace caller_id_choice_test
