// REFER handling and the user's blind transfer: blind transfers with their
// primary-leg change, park and transfer codes, the permission refusals, the
// Replaces rules (tenant, party, own leg or call), trunk legs, transfer
// ping-pong ending in 482 and the final NOTIFY of every accepted REFER.
#include "calls/blind_transfer.h"
#include "calls/refer_handling.h"
#include "config/columns/domain_alias.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/orbits.h"
#include "config/columns/trunks.h"
#include "tests/calls/transfer_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace refer_handling_test {

namespace {

int park_result = 0;
std::vector<std::string> parks;
int record_park(int, int account, int, const str& orbit) {
    parks.push_back(std::to_string(account) + " " + test_log::text(orbit));
    return park_result;
}
int record_orbit_park(int, int account, int call, int leg, int, int orbit, int) {
    parks.push_back(std::to_string(account) + " " + std::to_string(call) + " " + std::to_string(leg) + " " +
                    std::to_string(orbit));
    return 1;
}

class refer_test : public transfer_test {
protected:
    // The call: an outside caller (port 11, inbound, primary) and the user 100 (port 12).
    int user = 0, target = 0, call = 0, caller = 0, user_leg = 0;
    void SetUp() override {
        transfer_test::SetUp();
        parks.clear();
        park_result = 0;
        orbit_park_user_call.provide(record_park);
        orbit_park_call.provide(record_orbit_park);
        user = add_extension({"100"});
        target = add_extension({"204"});
        call = add_call("attendant");
        caller = add_leg(call, 11, 0, true);
        user_leg = add_leg(call, 12, user, false);
        set_leg(user_leg, "cid", "user-leg@pbx");
        set_leg(caller, "cid", "caller-leg@pbx");
        set_cell(call, "leg", std::to_string(caller).c_str());
        set_cell(call, "from", "<sip:0301234@example.com>");
        set_cell(call, "to", "<sip:100@example.com>");
    }
    void TearDown() override {
        orbit_park_user_call.provide(nullptr);
        orbit_park_call.provide(nullptr);
        transfer_test::TearDown();
    }
    void refer(const char* key, const char* refer_to, const char* referred_by = "", uint32_t cseq = 5) {
        csta_transfer_request r;
        r.leg = str(key);
        r.target = str(refer_to);
        r.referred_by = str(referred_by);
        r.transaction = cseq;
        handle_transfer_request(r);
    }
    std::string id(int n) { return std::to_string(n); }
};

TEST_F(refer_test, blind_transfer_by_a_user) {
    for (const char* refer_to : {"<sip:204@example.com>", "sip:204@example.com"}) {
        events().clear();
        set_leg(user_leg, "state", "connected");
        set_cell(call, "leg", std::to_string(user_leg).c_str());
        set_cell(call, "from", "<sip:100@example.com>");
        set_cell(call, "to", "<sip:0301234@example.com>");
        set_cell(call, "loop", "");
        refer("12", refer_to, "<sip:100@example.com>");
        SCOPED_TRACE(refer_to);
        // The NOTIFY ends the subscription before the referrer's leg goes.
        std::vector<std::string> expected{"answer 12 5 202 Accepted", "notify 12 SIP/2.0 200 Ok\r\n",
                                          "respond 12 486 Busy Here"};
        ASSERT_GE(events().size(), 3u);
        EXPECT_EQ(std::vector<std::string>(events().begin(), events().begin() + 3), expected);
        EXPECT_EQ(cell(call, "referred_by"), "<sip:100@example.com>");
        // The caller became the primary leg; the directions differ, so from and to swap.
        EXPECT_EQ(cell(call, "leg"), id(caller));
        EXPECT_EQ(cell(call, "from"), "<sip:0301234@example.com>");
        EXPECT_EQ(cell(call, "to"), "<sip:100@example.com>");
        EXPECT_TRUE(said("Dial number 204 from user 100 and dial plan "));
    }
}

TEST_F(refer_test, refusals_answer_and_leave_the_call) {
    tenant_set("code_transfer", "*77");
    add_extension({"205"});
    grant("205", "blockint", "100");
    int busy = add_extension({"206"});
    type_set(busy, "lines", "0");
    add_account(hoots::rows, "hoots", {"400"});
    int desk = add_extension({"107"});
    type_set(desk, "euse", "hotdesk");
    int desk_leg = add_leg(call, 13, desk, false);
    struct row {
        const char* key;
        const char* refer_to;
        const char* answer;
        const char* log;
    } rows[] = {
        {"12", "<sip:205@example.com>", "403 Forbidden", "Call to extension 205 is not allowed"},
        {"12", "<sip:*77205@example.com>", "403 Forbidden", "Call to extension 205 is not allowed"},
        {"12", "<sip:206@example.com>", "486 Busy Here", "Extension 206 cannot have more calls"},
        {"12", "<sip:400@example.com>", "403 Forbidden", "Redirect into page 400 is forbidden"},
        {"13", "<sip:204@example.com>", "404 Not Found", "User 107 is not allowed to transfer a call"},
    };
    for (const row& r : rows) {
        events().clear();
        refer(r.key, r.refer_to);
        SCOPED_TRACE(r.refer_to);
        EXPECT_EQ(events(), std::vector<std::string>{std::string("answer ") + r.key + " 5 " + r.answer});
        EXPECT_TRUE(said(r.log));
    }
    EXPECT_EQ(cell(call, "leg"), id(caller));
    EXPECT_EQ(leg_cell(user_leg, "state"), "connected");
    EXPECT_EQ(leg_cell(desk_leg, "state"), "connected");
    EXPECT_TRUE(hangups().empty());
    // No port with that key: no answer at all.
    events().clear();
    refer("99", "<sip:204@example.com>");
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(said("Refer: Call 99 not found"));
}

TEST_F(refer_test, no_other_party) {
    legs.delete_row(caller);
    refer("12", "<sip:204@example.com>");
    EXPECT_EQ(events(), std::vector<std::string>{"answer 12 5 404 Not Found"});
    EXPECT_TRUE(said("REFER without existing call"));
}

// A park done ends the subscription with 200; a park that failed leaves the
// call as it was (nothing is hung up) and reports only the REFER's first
// progress, so that the transferor's phone keeps the call.
TEST_F(refer_test, park_reports_its_outcome_after_the_202) {
    tenant_set("code_park", "*85");
    add_account(orbits::rows, "orbits", {"701"});
    struct row {
        const char* refer_to;
        int result;
        const char* notify;
    } rows[] = {{"<sip:*85701@example.com>", 1, "SIP/2.0 200 Ok\r\n"},
                {"<sip:701@example.com>", 1, "SIP/2.0 200 Ok\r\n"},
                {"<sip:*85702@example.com>", 0, "SIP/2.0 100 Trying\r\n"}};
    for (const row& r : rows) {
        events().clear();
        parks.clear();
        park_result = r.result;
        refer("12", r.refer_to);
        SCOPED_TRACE(r.refer_to);
        EXPECT_EQ(events(), (std::vector<std::string>{"answer 12 5 202 Accepted", std::string("notify 12 ") + r.notify}));
        ASSERT_EQ(parks.size(), 1u);
        EXPECT_EQ(parks[0], id(user) + (r.result ? " 701" : " 702"));
    }
    EXPECT_TRUE(said("Failed to park the call on 702"));
}

TEST_F(refer_test, replaces_names_only_the_referrers_own_leg_in_its_tenant) {
    // The user's consultation call: its leg (Call-ID consult@pbx) and the colleague.
    int consult = add_call("extcall");
    int consult_leg = add_leg(consult, 21, user, true);
    set_leg(consult_leg, "cid", "consult@pbx");
    int colleague = add_leg(consult, 22, target, false);
    set_cell(consult, "leg", std::to_string(consult_leg).c_str());
    // A stranger's call in the tenant and the user's call in another tenant.
    int stranger = add_extension({"101"});
    int foreign_call = add_call("extcall");
    int foreign_leg = add_leg(foreign_call, 31, stranger, true);
    set_leg(foreign_leg, "cid", "stranger@pbx");
    add_leg(foreign_call, 32, 0, false);
    int other_tenant_call = add_call("extcall");
    set_cell(other_tenant_call, "domain", std::to_string(tenant + 1).c_str());
    int other_tenant_leg = add_leg(other_tenant_call, 41, user, true);
    set_leg(other_tenant_leg, "cid", "elsewhere@pbx");
    set_leg(other_tenant_leg, "domain", std::to_string(tenant + 1).c_str());
    add_leg(other_tenant_call, 42, 0, false);

    struct row {
        const char* refer_to;
        const char* call_id;
    } refused[] = {
        {"<sip:204@example.com?Replaces=nobody%40pbx%3Bto-tag%3D1%3Bfrom-tag%3D2>", "nobody@pbx"},
        {"<sip:204@example.com?Replaces=stranger%40pbx%3Bto-tag%3D1>", "stranger@pbx"},
        {"<sip:204@example.com?Replaces=elsewhere%40pbx>", "elsewhere@pbx"},
        {"<sip:204@example.com?Replaces=user-leg%40pbx>", "user-leg@pbx"},       // its own leg
        {"<sip:204@example.com?Replaces=caller-leg%40pbx>", "caller-leg@pbx"},   // its own call
    };
    for (const row& r : refused) {
        events().clear();
        refer("12", r.refer_to);
        SCOPED_TRACE(r.refer_to);
        EXPECT_EQ(events(), std::vector<std::string>{"answer 12 5 404 Not Found"});
        EXPECT_TRUE(said(std::string("Replaces: Call-ID ") + r.call_id + " not found"));
    }
    EXPECT_TRUE(hangups().empty());
    EXPECT_EQ(leg_cell(caller, "ref"), id(call));

    events().clear();
    refer("12", "<sip:204@example.com?Replaces=consult%40pbx%3Bto-tag%3Da%3Bfrom-tag%3Db>");
    EXPECT_TRUE(happened("answer 12 5 202 Accepted"));
    EXPECT_TRUE(happened("notify 12 SIP/2.0 200 Ok\r\n"));
    // The lower call survives with both parties.
    EXPECT_EQ(leg_cell(colleague, "ref"), id(call));
    EXPECT_TRUE(hung(id(consult) + " 486 Busy Here"));
}

TEST_F(refer_test, trunk_legs_need_the_trunks_redirect) {
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    trunks::rows.set(trunk, trunks::redirect, str("false"), false, false);
    // A cell phone known by its caller ID: the trunk leg carries the user.
    set_leg(user_leg, "trunk", std::to_string(trunk).c_str());
    set_leg(caller, "cu", "0");
    refer("12", "<sip:204@example.com>");
    EXPECT_EQ(events(), std::vector<std::string>{"answer 12 5 403 Forbidden"});
    EXPECT_TRUE(said("REFER without a valid extension is not accepted on trunk " + std::to_string(trunk) +
                                 " 0"));
    EXPECT_EQ(leg_cell(user_leg, "state"), "connected");

    // The trunk allows it and the other party is charged to 204: dialled as 204.
    trunks::rows.set(trunk, trunks::redirect, str("refer"), false, false);
    set_leg(caller, "cu", std::to_string(target).c_str());
    events().clear();
    refer("12", "<sip:0301111@example.com>");
    EXPECT_EQ(std::vector<std::string>(events().begin(), events().begin() + 3),
              (std::vector<std::string>{"answer 12 5 202 Accepted", "notify 12 SIP/2.0 200 Ok\r\n",
                                        "respond 12 486 Busy Here"}));
    EXPECT_TRUE(said("Dial number 0301111 from user 204 and dial plan "));

    // A Teams trunk transfers as its user.
    trunks::rows.set(trunk, trunks::teams, str("true"), false, false);
    trunks::rows.set(trunk, trunks::redirect, str("false"), false, false);
    int leg2 = add_leg(call, 13, user, false);
    set_leg(leg2, "trunk", std::to_string(trunk).c_str());
    events().clear();
    refer("13", "<sip:204@example.com>");
    EXPECT_TRUE(happened("answer 13 5 202 Accepted"));
    EXPECT_TRUE(said("Dial number 204 from user 100 and dial plan "));
}

TEST_F(refer_test, transfer_ping_pong_ends_in_loop_detected) {
    // Each round the party is referred on by a new leg of the user.
    for (int round = 0; round < 14; round++) {
        add_leg(call, 100 + round, user, false);
        refer(std::to_string(100 + round).c_str(), "<sip:204@example.com>");
    }
    EXPECT_TRUE(hung(id(call) + " 482 Loop Detected"));
}

TEST_F(refer_test, requests_without_a_sip_transaction_get_no_answer) {
    refer("12", "<sip:204@example.com>", "", 0);
    for (const std::string& e : events()) {
        EXPECT_NE(e.rfind("answer", 0), 0u) << e;
        EXPECT_NE(e.rfind("notify", 0), 0u) << e;
    }
    EXPECT_TRUE(said("Dial number 204 from user 100 and dial plan "));
}

TEST_F(refer_test, blind_transfer_acts_only_on_the_users_own_call) {
    blind_transfer(0, str("user-leg@pbx"), str("204"));
    EXPECT_TRUE(said("No user available for blind transfer"));
    blind_transfer(user, str("nothing@pbx"), str("204"));
    EXPECT_TRUE(said("Leg unavailable for blind transfer"));
    blind_transfer(user, str("user-leg@pbx"), str(""));
    EXPECT_TRUE(said("No destination for blind transfer"));
    // Another user naming this call.
    int stranger = add_extension({"101"});
    log_clear();
    blind_transfer(stranger, str("caller-leg@pbx"), str("204"));
    EXPECT_TRUE(said("Leg unavailable for blind transfer"));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(hangups().empty());

    // A further ringing leg goes with the user's leg; the caller is dialled to 204.
    int ringing = add_leg(call, 13, 0, false);
    set_leg(ringing, "state", "alerting");
    blind_transfer(user, str("user-leg@pbx"), str("204"));
    EXPECT_EQ(cell(call, "leg"), id(caller));
    EXPECT_TRUE(happened("respond 12 486 Busy Here"));
    EXPECT_TRUE(happened("respond 13 486 Busy Here"));
    EXPECT_EQ(cell(call, "oto"), "<sip:100@example.com>");
    EXPECT_NE(cell(call, "diversion").find(";reason=\"unconditional\""), std::string::npos);
    EXPECT_TRUE(said("Dial number 204 from user 100 and dial plan "));
}

// A Call-ID names a leg in any tenant; the account's tenant must be the
// call's even where the account itself has a leg in that call.
TEST_F(refer_test, blind_transfer_never_acts_on_another_tenants_call) {
    int elsewhere = account_rows::add_tenant("elsewhere.com");
    int foreigner = account_rows::add_account(elsewhere, "extensions", extensions::rows.new_row(false), {"100"});
    // A call of the other tenant with a leg of our user 100 and a party.
    int foreign_call = add_call("extcall");
    set_cell(foreign_call, "domain", std::to_string(elsewhere).c_str());
    int foreign_own = add_leg(foreign_call, 41, user, false);
    set_leg(foreign_own, "cid", "elsewhere@pbx");
    set_leg(foreign_own, "domain", std::to_string(elsewhere).c_str());
    int foreign_party = add_leg(foreign_call, 42, 0, true);
    set_cell(foreign_call, "leg", std::to_string(foreign_party).c_str());
    // The other tenant's account with a leg in our call.
    int visitor = add_leg(call, 13, foreigner, false);
    set_leg(visitor, "cid", "visitor@pbx");
    struct row {
        const char* what;
        int account;
        const char* call_id;
        int named_call, primary;
    } rows[] = {
        {"our user, the other tenant's call", user, "elsewhere@pbx", foreign_call, foreign_party},
        {"the other tenant's account, our call", foreigner, "visitor@pbx", call, caller},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log_clear();
        events().clear();
        blind_transfer(r.account, str(r.call_id), str("204"));
        EXPECT_TRUE(said("Leg unavailable for blind transfer"));
        EXPECT_FALSE(said("Dial number 204 from user 100 and dial plan "));
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(hangups().empty());
        EXPECT_EQ(cell(r.named_call, "leg"), id(r.primary));
        EXPECT_EQ(cell(r.named_call, "diversion"), "");
    }
}

TEST_F(refer_test, blind_transfer_to_an_orbit_parks_and_alone_finds_no_party) {
    int orbit = add_account(orbits::rows, "orbits", {"701"});
    blind_transfer(user, str("user-leg@pbx"), str("701"));
    EXPECT_EQ(parks, std::vector<std::string>{id(user) + " " + id(call) + " " + id(caller) + " " + id(orbit)});
    legs.delete_row(caller);
    set_leg(user_leg, "state", "connected");
    blind_transfer(user, str("user-leg@pbx"), str("204"));
    EXPECT_TRUE(said("Other leg for blind transfer not found"));
}

TEST_F(refer_test, leg_for_account) {
    int ringing = add_leg(call, 13, 0, false);
    set_leg(ringing, "state", "alerting");
    EXPECT_EQ(cobj_leg_for_account(user, caller, false), user_leg);
    // More than two legs: a leg not yet connected counts only as the primary leg.
    EXPECT_EQ(cobj_leg_for_account(user, caller, true), caller);
    legs.delete_row(ringing);
    EXPECT_EQ(cobj_leg_for_account(user, user_leg, true), caller);
    EXPECT_EQ(cobj_leg_for_account(target, user_leg, false), 0);
}

}  // namespace

namespace {

// The click-to-dial calls made: account, From, To, whether the Call-ID is a
// new one, and the code they ended with (the starters fail until calls are
// originated).
std::vector<std::string> click_calls() {
    std::vector<std::string> out;
    for (int c : cobjs.all_ids()) {
        str account = cobjs.get(c, cobj_col::app_cell1);
        if (account.empty()) continue;
        std::string ended;
        for (const std::string& h : calls_fixture::hangups())
            if (h.rfind(std::to_string(c) + " ", 0) == 0) ended = h.substr(h.find(' ') + 1);
        out.push_back(test_log::text(account) + " " + test_log::text(cobjs.get(c, cobj_col::from)) + " " +
                      test_log::text(cobjs.get(c, cobj_col::to)) +
                      (cobjs.get(c, cobj_col::call_id).ends_with("@pbx") ? " new " : " reused ") + ended);
    }
    return out;
}

TEST_F(refer_test, make_call_for_user_finds_the_account_by_its_tenant) {
    for (const char* name : {"example.com", "localhost"}) {
        int alias = domain_alias::rows.new_row(false);
        domain_alias::rows.set(alias, domain_alias::domain, str(tenant), false, false);
        domain_alias::rows.set(alias, domain_alias::name, str(name), false, false);
    }
    make_call_for_user(str("100"), str("204"));
    make_call_for_user(str("204@example.com"), str("0301234"));
    make_call_for_user(str("999@example.com"), str("204"));
    make_call_for_user(str("100@example.com"), str(""));
    EXPECT_EQ(click_calls(), (std::vector<std::string>{
                                 id(user) + " <sip:100@example.com> <sip:204@example.com> new 486 Busy Here",
                                 id(target) + " <sip:204@example.com> <sip:0301234@example.com> new 486 Busy Here"}));
}

}  // namespace

}  // namespace refer_handling_test
