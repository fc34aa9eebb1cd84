// What follows the end of an agent's registrations: each queue it is logged
// into whose reglogout policy says "expired:" and seconds logs it out after
// that delay, unless a phone registers again first; and the removal of every
// row that watches an account.
#include "config/columns/acds.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "registrar_fixture.h"
#include "sip/queue_logout.h"
#include <set>
#include <tuple>
#include <utility>

namespace registration_expiry_test {

namespace {

using namespace registrar_fixture;
using sip_test::s;

std::set<std::pair<int, int>> logged_in;   // (agent, queue)
std::vector<std::tuple<int, int, std::string>> logouts;

bool is_logged_in(int agent, int queue) { return logged_in.count({agent, queue}) != 0; }
void log_out(int agent, int queue, const str& reason) {
    logouts.emplace_back(agent, queue, s(reason));
    logged_in.erase({agent, queue});
}

class registration_expiry_test : public registrar_rows_test {
protected:
    int queue = 0;
    int other_queue = 0;

    void SetUp() override {
        registrar_rows_test::SetUp();
        logged_in.clear();
        logouts.clear();
        acd_agent_is_logged_in.provide(is_logged_in);
        acd_agent_queue_logout.provide(log_out);
        settings_store_value(setting_nat_tcp2, str(""));
        queue = add_queue("800");
        other_queue = add_queue("801");
    }
    void TearDown() override {
        registrar_rows_test::TearDown();
        acd_agent_is_logged_in.provide(nullptr);
        acd_agent_queue_logout.provide(nullptr);
    }

    int add_queue(const char* name) {
        int row = acds::rows.new_row(false);
        return add_account(tenant, name, "acds", row);
    }
    void set_policy(int q, const char* policy) {
        acds::rows.set(users::rows.get(q, users::id).to_int(), acds::reglogout, str(policy), false, false);
    }

    // A phone of alice that registers for 360 seconds (the default bound).
    void register_phone(const char* call_id, const char* port) {
        sip_request q;
        q.call_id = call_id;
        q.contact = std::string("<sip:100@127.0.0.1:") + port + ";transport=tcp>";
        ASSERT_EQ(status_line(ask_with_password(q, "s3cret")), "SIP/2.0 200 Ok");
    }
};

TEST_F(registration_expiry_test, agent_is_logged_out_after_the_delay_its_queue_asks) {
    struct row {
        const char* policy;
        const char* system_policy;
        bool logged_in;
        int delay;       // seconds from the expiry to the logout; -1 none
    } rows[] = {
        {"expired:300", "false", true, 300},
        {"ring;  expired:120 ", "false", true, 120},   // the first "expired:" item counts
        {"", "expired:60", true, 60},                   // the system's policy beneath the queue's
        {"false", "false", true, -1},
        {"expired:300", "false", false, -1},            // not logged in: nothing to do
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.policy);
        logged_in.clear();
        logouts.clear();
        set_policy(queue, r.policy);
        settings_store_value(setting_reglogout, str(r.system_policy));
        if (r.logged_in) logged_in.insert({alice, queue});
        std::string id = "exp-" + std::to_string(n++);
        register_phone(id.c_str(), "5070");
        advance(400);   // 360 seconds and the grace: the registration expired
        ASSERT_EQ(register_rows(alice), 0);
        EXPECT_EQ(reglogout_pending(alice), r.delay < 0 ? 0 : 1);
        if (r.delay >= 0) {
            advance(r.delay - 1);
            EXPECT_TRUE(logouts.empty());
            advance(2);
            ASSERT_EQ(logouts.size(), 1u);
            EXPECT_EQ(logouts[0], std::make_tuple(alice, queue, std::string("auto")));
        }
        advance(1000);
        EXPECT_EQ(logouts.size(), r.delay < 0 ? 0u : 1u);
        EXPECT_EQ(reglogout_pending(alice), 0);
    }
}

// Each logged-in queue gets its own timer; queues it is not logged into none.
TEST_F(registration_expiry_test, every_logged_in_queue_is_left) {
    set_policy(queue, "expired:300");
    set_policy(other_queue, "expired:300");
    int third = add_queue("802");
    set_policy(third, "expired:300");
    logged_in = {{alice, queue}, {alice, other_queue}};
    register_phone("reg-1", "5070");
    advance(400);
    EXPECT_EQ(reglogout_pending(alice), 2);
    advance(301);
    ASSERT_EQ(logouts.size(), 2u);
    EXPECT_EQ(std::get<1>(logouts[0]), queue);
    EXPECT_EQ(std::get<1>(logouts[1]), other_queue);
}

// The logout does not happen when a phone is registered, registers again in
// time, or the agent left the queue meanwhile.
TEST_F(registration_expiry_test, logout_checks_again_when_it_is_due) {
    set_policy(queue, "expired:300");
    logged_in = {{alice, queue}};
    // Another phone still registered: nothing is armed.
    register_phone("reg-1", "5070");
    advance(200);
    register_phone("reg-2", "5072");
    advance(200);
    EXPECT_EQ(register_rows(alice), 1);
    EXPECT_EQ(reglogout_pending(alice), 0);
    // The last phone goes; a phone registering again within the delay keeps
    // the agent in its queue.
    advance(200);
    EXPECT_EQ(register_rows(alice), 0);
    EXPECT_EQ(reglogout_pending(alice), 1);
    advance(100);
    register_phone("reg-3", "5074");
    EXPECT_EQ(reglogout_pending(alice), 0);
    advance(250);
    EXPECT_TRUE(logouts.empty());
    EXPECT_EQ(register_rows(alice), 1);
    // Gone again, and the agent leaves the queue by itself before the delay.
    advance(200);
    EXPECT_EQ(reglogout_pending(alice), 1);
    logged_in.clear();
    advance(301);
    EXPECT_TRUE(logouts.empty());
    EXPECT_EQ(reglogout_pending(alice), 0);
}

// A subscription that expires is no phone leaving.
TEST_F(registration_expiry_test, an_expired_subscription_arms_nothing) {
    set_policy(queue, "expired:300");
    logged_in = {{alice, queue}};
    int row = registrations::rows.new_row(false);
    registrations::rows.set(row, registrations::fuser, str(alice), false, false);
    registrations::rows.set(row, registrations::tuser, str(alice), false, false);
    registrations::rows.set(row, registrations::event, str("message-summary"), false, false);
    registrations::rows.set(row, registrations::callid, str("mwi-1"), false, false);
    registration_expired(str("mwi-1"));
    EXPECT_EQ(registrations::rows.size(), 0);
    EXPECT_EQ(reglogout_pending(alice), 0);
}

TEST_F(registration_expiry_test, clearing_an_account_removes_the_rows_that_watch_it) {
    struct binding {
        int fuser, tuser;
        const char* event;
        bool stays;
    } rows[] = {
        {alice, alice, "", false},
        {alice, alice, "message-summary", false},
        {bob, alice, "dialog", false},
        {alice, bob, "dialog", true},
        {bob, bob, "", true},
    };
    std::vector<int> ids;
    for (const binding& b : rows) {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::fuser, str(b.fuser), false, false);
        registrations::rows.set(row, registrations::tuser, str(b.tuser), false, false);
        registrations::rows.set(row, registrations::event, str(b.event), false, false);
        ids.push_back(row);
    }
    account_registrations_clear(alice);
    for (size_t i = 0; i < ids.size(); i++) EXPECT_EQ(registrations::rows.exists(ids[i]), rows[i].stays) << i;
}

}  // namespace

}  // namespace registration_expiry_test
