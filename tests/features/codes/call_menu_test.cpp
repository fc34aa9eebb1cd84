// The call-management menu: its keys without parked calls (remote access,
// calling-card callback, mailbox, auto attendant, callback list, credit) and
// with one, two or three, the number entries, the callback list and the
// start of a queue's outbound list.
#include "calls/call_prompts.h"
#include "calls/hand_over.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/outbounds.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/feature_codes.h"
#include "features/codes/starcode_call.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_login.h"
#include "storage/disk_table.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace call_menu_test {

namespace {

std::vector<std::string> scheduled;
void record_scheduled(usec_time, int account, const str& kind, const str& value, const str& extra) {
    scheduled.push_back(std::to_string(account) + " " + test_log::text(kind) + " " + test_log::text(value) + " " +
                        test_log::text(extra));
}
void ignore_answer(const call_port_answer&) {}
std::string T(const str& s) { return test_log::text(s); }

class call_menu_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int user = 0, call = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        scheduled.clear();
        scheduled_call_add.provide(record_scheduled);
        call_port_respond.provide(ignore_answer);
        domain_set_default_codes(tenant);
        user = add_extension({"100"});
        call = add_call("starcode");
        leg = add_leg(call, 7, user, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        cobjs.set(call, cobj_col::app_account, user);
        cobjs.set(call, cobj_col::from, str("<sip:100@example.com>"));
        cobjs.set(call, cobj_col::app_phase, str("cm"));
    }
    void TearDown() override {
        call_port_respond.provide(nullptr);
        scheduled_call_add.provide(nullptr);
        calls_test::TearDown();
    }
    void key(const char* k, const char* in_state = nullptr) {
        if (in_state) cobjs.set(call, cobj_col::app_phase, str(in_state));
        starcode_call v(*cobjs.record(call));
        v.on_dtmf(str(k));
    }
    std::string cell(const char* name) { return T(cobjs.get_named(call, str(name))); }
    void park(int n) {
        for (int i = 0; i < n; i++) {
            int p = add_call("orbit");
            cobjs.set(p, cobj_col::handling_account, user);
            int l = add_leg(p, 40 + i);
            cobjs.set(p, cobj_col::primary_leg, l);
        }
    }
};

TEST_F(call_menu_test, keys_without_parked_calls) {
    struct row {
        const char* key;
        const char* state;
    } rows[] = {{"0", "cm"}, {"5", "cm"}, {"6", "cm"}, {"9", "cm"}, {"#", "cm"}};
    for (const row& r : rows) {
        key(r.key, "cm");
        EXPECT_EQ(cell("is"), r.state) << r.key;
        EXPECT_EQ(cell("type"), "starcode") << r.key;
    }
    account_set_setting(user, str("callback"), str("5551 5552"));
    key("5", "cm");
    EXPECT_EQ(cell("is"), "cblist");
    users::rows.set(user, users::credit, str("3.5"), false, false);
    key("6", "cm");
    EXPECT_EQ(cell("is"), "rb");

    // No calling card: nothing; with two, two callbacks and the call ends.
    key("2", "cm");
    EXPECT_TRUE(scheduled.empty());
    int card1 = add_account(extensions::rows, "callingcards", {"800"});
    int card2 = add_account(extensions::rows, "callingcards", {"801"});
    key("2", "cm");
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0], std::to_string(user) + " callback 100 " + std::to_string(card1));
    EXPECT_EQ(scheduled[1], std::to_string(user) + " callback 100 " + std::to_string(card2));
    EXPECT_EQ(calls_fixture::hangups().size(), 1u);

    key("4", "cm");
    EXPECT_TRUE(call_log_lines::logged("Could not find an auto attendant"));
    EXPECT_EQ(cell("type"), "starcode");
}

TEST_F(call_menu_test, remote_access_and_mailbox_hand_the_call_over) {
    key("1", "cm");
    EXPECT_EQ(cell("type"), "extcall");
    EXPECT_EQ(cell("flag"), "disa");
    EXPECT_EQ(T(legs.text(leg, leg_col::account)), std::to_string(user));
    cobjs.set(call, cobj_col::app_name, str("starcode"));
    tenant_set("disa_cid", "false");
    cobjs.set(call, cobj_col::special_kind, str());
    key("1", "cm");
    EXPECT_EQ(cell("flag"), "");
    EXPECT_EQ(T(legs.text(leg, leg_col::account)), "");
}

TEST_F(call_menu_test, keys_with_parked_calls) {
    park(1);
    struct row {
        const char* key;
        const char* state;
    } one[] = {{"3", "cm"}, {"4", "cm"}, {"2", "cmt"}, {"1", "cmd"}};
    for (const row& r : one) {
        key(r.key, "cm");
        EXPECT_EQ(cell("is"), r.state) << r.key;
    }
    park(1);
    key("2", "cm");
    EXPECT_EQ(cell("is"), "cm") << "transfer needs exactly one parked call";
    park(1);
    key("4", "cm");
    EXPECT_EQ(cell("is"), "cmbf");
}

TEST_F(call_menu_test, number_entry) {
    key("*", "cmd");
    EXPECT_EQ(cell("i1"), "*") << "a first star is part of the number";
    key("5");
    key("*");
    EXPECT_EQ(cell("is"), "cm");
    EXPECT_EQ(cell("i1"), "");
    key("#", "cmd");
    EXPECT_EQ(cell("is"), "cmd") << "nothing to dial";
}

TEST_F(call_menu_test, callback_list) {
    struct row {
        const char* list;
        const char* key;
        const char* after;
    } rows[] = {
        {"1 2 3", "2", "2 3 1"}, {"1", "2", "1"}, {"1 2", "3", "2"}, {"1", "3", ""}, {"", "3", ""}, {"1 2", "#", "1 2"},
    };
    for (const row& r : rows) {
        account_set_setting(user, str("callback"), str(r.list));
        key(r.key, "cblist");
        EXPECT_EQ(T(account_setting(user, str("callback"))), r.after) << r.list << " " << r.key;
        EXPECT_EQ(cell("is"), "cblist");
    }
    key("1", "cblist");
    EXPECT_EQ(cell("is"), "cmd");
}

// "ob": key 1 takes the agent out of the outbound attempt map and gives the
// call to the queue, which works through the agent's list from its first
// open entry; another key, or a queue that is none, changes nothing.
TEST_F(call_menu_test, outbound_list_starts_at_its_first_open_entry) {
    int queue = add_account(acds::rows, "acds", {"300"});
    acds::rows.set(users::rows.get(queue, users::id).to_int(), acds::all_agents, str("100"), true, false);
    auto entry = [&](const char* number, const char* status) {
        int row = outbounds::rows.new_row(false);
        outbounds::rows.set(row, outbounds::user, str(queue), false);
        outbounds::rows.set(row, outbounds::number, str(number), false);
        outbounds::rows.set(row, outbounds::status, str(status), true);
        return row;
    };
    entry("5550", "Ok");
    int open = entry("5551", "");
    // The login map of an earlier test may hold the same account ids.
    acd_login_map_clear();
    entry("5552", "");
    acd_outbound_tried_add(user, usec_time::now());
    struct row {
        const char* key;
        int queue;
    } unmoved[] = {{"2", queue}, {"#", queue}, {"1", user}, {"1", 0}};
    for (const row& r : unmoved) {
        cobjs.set_named(call, str("i1"), r.queue ? str(r.queue) : str());
        key(r.key, "ob");
        EXPECT_EQ(cell("type"), "starcode") << r.key << " " << r.queue;
        EXPECT_TRUE(acd_outbound_tried(user)) << r.key << " " << r.queue;
    }
    cobjs.set_named(call, str("i1"), str(queue));
    key("1", "ob");
    EXPECT_FALSE(acd_outbound_tried(user));
    EXPECT_EQ(cell("type"), "acd");
    EXPECT_EQ(cobjs.get(call, cobj_col::app_account), queue);
    EXPECT_EQ(cobjs.get(call, cobj_col::outbound_entry), open);
}

TEST_F(call_menu_test, conference_of_a_parked_call_without_leg) {
    int parked = add_call("orbit");
    {
        starcode_call v(*cobjs.record(call));
        v.conference_parked_call(parked, 0);
        v.conference_parked_call(parked, user);
    }
    EXPECT_TRUE(call_log_lines::logged("Conference: No suitable conference room found"));
    EXPECT_TRUE(call_log_lines::logged("Conference: cobj " + std::to_string(parked) +
                                       " does not have any primary leg"));
    EXPECT_EQ(T(cobjs.get(parked, cobj_col::app_name)), "orbit");
}

TEST_F(call_menu_test, resume_takes_the_first_parked_call) {
    park(2);
    std::vector<int> parked;
    for (int c : cobjs.find_all(cobj_col::app_name, str("orbit"))) parked.push_back(c);
    cobjs.set(parked[0], cobj_col::app_cell8, str("attendant"));
    key("0", "cm");
    EXPECT_EQ(cell("leg"), T(cobjs.text(parked[0], cobj_col::primary_leg)));
    EXPECT_EQ(cell("type"), "attendant");
    // The parked call dials the connect code with this call's own leg.
    std::string dialled = "Dial number " + T(domains::rows.get(tenant, domains::code_connect)) + std::to_string(leg);
    bool found = false;
    for (const std::string& t : test_log::texts())
        if (t.find(dialled) != std::string::npos) found = true;
    EXPECT_TRUE(found) << dialled;
}

}  // namespace

}  // namespace call_menu_test
