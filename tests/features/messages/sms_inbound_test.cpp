// Inbound SMS and MMS filed as chat entries: the conversation reused with its
// unread mark, the owner found by number or by a user's SMS ANI, the queue
// agent online with the lowest id, the MMS link, joined surrogates, the app
// push beside the WebSocket event, and numbers of another tenant refused.
#include "features/messages/sms_inbound.h"
#include "clients/sms_hook.h"
#include "config/account_change.h"
#include "config/columns/acds.h"
#include "config/columns/activity.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domains.h"
#include "config/columns/fcmregs.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/smsnumber.h"
#include "config/groups.h"
#include "core/int_set.h"
#include "sip/address_texts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace sms_inbound_test {

namespace {

using test_log::text;

struct recorded {
    std::vector<std::string> events, pushes, sms;
    std::set<int> online;
    std::string removed_token;
};
// The hooks capture nothing, so they reach their state through this static object.
recorded& rec() {
    static recorded r;
    return r;
}

// Stands in for the WebSocket broadcast. It notes the account id and the event, then plays an app
// with an open socket by taking its token out of the set, which leaves the remaining tokens for a
// push. The result tells whether the account is online. Without a token set the event is still
// noted, but the result is false even for an online account.
bool broadcast(int account, const str& event, int_set* tokens) {
    rec().events.push_back(std::to_string(account) + " " + text(event));
    if (!tokens) return false;
    for (int row : *tokens) {
        if (text(fcmregs::rows.get(row, fcmregs::token)) == rec().removed_token) {
            // The loop ends right after the erase, so no iterator is used once the set has
            // changed.
            tokens->erase(row);
            break;
        }
    }
    return rec().online.count(account) > 0;
}

class sms_inbound_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        // A fresh object empties the lists and also resets online and removed_token, so each test
        // starts with nobody online.
        rec() = recorded();
        // Tests compare the total number of conversations, so rows from elsewhere must be gone
        // first.
        chist::rows.delete_all_rows();
        chat::rows.delete_all_rows();
        chat_websocket_broadcast.provide(broadcast);
        chat_websocket_open.provide([](int a) { return rec().online.count(a) > 0; });
        push_chat_notification.provide([](const str& token, const str& body, const str& dest, const str& title) {
            rec().pushes.push_back(text(token) + "|" + text(body) + "|" + text(dest) + "|" + text(title));
        });
        sms_send_hook.provide([](int, const str&, const str&, const str& to, const str& t) {
            rec().sms.push_back(text(to) + " " + text(t));
        });
        // Extension 201 and its number are the default target. Tests that need another route add
        // their own number or account.
        owner = add_extension({"201"});
        number("+15550001000", tenant, "201");
    }
    void TearDown() override {
        // The hooks are global and would otherwise go on writing to the recorder in later tests.
        chat_websocket_broadcast.provide(nullptr);
        chat_websocket_open.provide(nullptr);
        push_chat_notification.provide(nullptr);
        sms_send_hook.provide(nullptr);
        calls_test::TearDown();
    }
    // Adds an SMS number owned by tenant t. The destination is an account name such as "201", not
    // a row id. With global left empty the number serves its own tenant only; "true" opens it to
    // others.
    int number(const char* n, int t, const char* destination, const char* global = "") {
        int row = smsnumber::rows.new_row(false);
        smsnumber::rows.set(row, smsnumber::number, str(n), false, false);
        smsnumber::rows.set(row, smsnumber::domain, str(t), false, false);
        smsnumber::rows.set(row, smsnumber::destination, str(destination), false, false);
        smsnumber::rows.set(row, smsnumber::global, str(global), false, false);
        return row;
    }
    // One row stands for one app installation, so an account can have several tokens.
    int token(int account, const char* t) {
        int row = fcmregs::rows.new_row(false);
        fcmregs::rows.set(row, fcmregs::token, str(t), false, false);
        fcmregs::rows.set(row, fcmregs::user, str(account), false, false);
        return row;
    }
    // Returns the entries filed under a conversation. The tests take the last one as the newest.
    std::vector<int> chats_of(int conversation) {
        std::vector<int> out;
        for (int row : chat::rows.find_all(chat::r, str(conversation))) out.push_back(row);
        return out;
    }
    int owner = 0;
};

TEST_F(sms_inbound_test, a_second_sms_reuses_the_conversation) {
    sms_receive(tenant, 0, str("+12125550100"), str("+15550001000"), str("Bob"), str("hello"));
    int row = chist::rows.find(chist::n, str("+12125550100"), chist::e, str("+15550001000"));
    ASSERT_GT(row, 0);
    // Clears the unread mark and sets an old time, so that the checks below pass only if the
    // second SMS writes both again.
    chist::rows.set(row, chist::r, str(""), true);
    chist::rows.set(row, chist::s, str("5"), true);
    sms_receive(tenant, 0, str("+12125550100"), str("+15550001000"), str("Bob"), str("again"));
    // The same pair of sender and number must not open a second conversation.
    EXPECT_EQ(chist::rows.row_count(), 1);
    EXPECT_EQ(text(chist::rows.get(row, chist::r)), "true");
    EXPECT_EQ(text(chist::rows.get(row, chist::u)), std::to_string(owner));
    EXPECT_EQ(text(chist::rows.get(row, chist::l)), std::to_string(owner));
    // The 5 stored above is far below this bound, so only a newly written time passes.
    EXPECT_GT(chist::rows.get(row, chist::s).to_long(), 1000000000000);
    std::vector<int> entries = chats_of(row);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(text(chat::rows.get(entries[1], chat::i)), "in");
    std::string m = text(chat::rows.get(entries[1], chat::m));
    // rfind with position 0 matches at the start only, which makes this a prefix check. The date
    // that follows differs from run to run and is left out.
    EXPECT_EQ(m.rfind("{\"type\":\"text\",\"text\":\"again\",\"date\":", 0), 0u) << m;
    ASSERT_EQ(rec().events.size(), 2u);
    std::string event = rec().events[1];
    // The id in the event is the row of the chat entry, not that of the conversation.
    EXPECT_NE(event.find("\"action\":\"chat\",\"id\":" + std::to_string(entries[1]) + ",\"dest\":\"+12125550100\""),
              std::string::npos)
        << event;
    // A plain SMS has no attachment, so both members are present but empty.
    EXPECT_NE(event.find("\"content-type\":\"\",\"url\":\"\"}"), std::string::npos) << event;
    EXPECT_TRUE(test_log::logged("Receive SMS from +12125550100 to +15550001000 with text content again"));
    EXPECT_EQ(activity::rows.row_count() > 0, true);
}

TEST_F(sms_inbound_test, a_users_sms_ani_is_the_fallback) {
    int user = add_extension({"202"});
    // No number row exists for +15550002000, so this setting is the only way to find an owner.
    user_set(user, "sani", "+15550002000");
    sms_receive(tenant, 0, str("+12125550100"), str("+15550002000"), str("Bob"), str("hi"));
    EXPECT_TRUE(test_log::logged("No SMS number found for +15550002000, using user 202 with matching SMS ANI instead"));
    int row = chist::rows.find(chist::n, str("+12125550100"), chist::e, str("+15550002000"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(text(chist::rows.get(row, chist::u)), std::to_string(user));
    // Neither a number row nor an SMS ANI matches here. The message is only logged, and the count
    // below stays at the one conversation from before.
    sms_receive(tenant, 0, str("+12125550100"), str("+15550009999"), str("Bob"), str("lost"));
    EXPECT_TRUE(test_log::logged("No destination account found for SMS to +15550009999"));
    EXPECT_TRUE(test_log::logged("SMS from +12125550100 to +15550009999 could not be delivered to an account"));
    EXPECT_EQ(chist::rows.row_count(), 1);
}

TEST_F(sms_inbound_test, a_queue_conversation_goes_to_the_lowest_online_agent) {
    int a1 = add_extension({"211"}), a2 = add_extension({"212"}), a3 = add_extension({"213"});
    int queue = add_account(acds::rows, "acds", {"300"});
    // The agents are listed from highest to lowest, so taking the first of the list would give a3
    // and not the a2 expected below.
    type_set(queue, "all_agents", "213 212 211");
    number("+15550003000", tenant, "300");
    // The conversation exists beforehand, owned by the queue and last handled by a1, who is not
    // online when the first SMS arrives.
    int row = chist::rows.new_row(false);
    chist::rows.set(row, chist::n, str("+12125550100"), false);
    chist::rows.set(row, chist::e, str("+15550003000"), false);
    chist::rows.set(row, chist::d, str(tenant), false);
    chist::rows.set(row, chist::u, str(queue), false);
    chist::rows.set(row, chist::l, str(a1), true);
    rec().online = {a2, a3};
    sms_receive(tenant, 0, str("+12125550100"), str("+15550003000"), str("Bob"), str("queue"));
    // a1 is passed over for being offline, and a2 is the lower of the two who are online.
    EXPECT_EQ(text(chist::rows.get(row, chist::l)), std::to_string(a2));
    EXPECT_EQ(chats_of(row).size(), 1u);
    // The agent that got the last entry keeps the conversation while online.
    rec().online = {a1, a2, a3};
    // a1 is back and has the lowest id, but a2 keeps the conversation, so the lowest id decides
    // only when the last agent is gone.
    sms_receive(tenant, 0, str("+12125550100"), str("+15550003000"), str("Bob"), str("again"));
    EXPECT_EQ(text(chist::rows.get(row, chist::l)), std::to_string(a2));
    // Nobody online: nothing stored.
    rec().online.clear();
    sms_receive(tenant, 0, str("+12125550100"), str("+15550003000"), str("Bob"), str("late"));
    // The two entries are those from before; the late message added none.
    EXPECT_EQ(chats_of(row).size(), 2u);
}

TEST_F(sms_inbound_test, an_mms_carries_its_content_and_link) {
    mms_receive(tenant, str("+12125550100"), str("+15550001000"), str("Bob"), str("look"), str("image/png"),
                str("PNGDATA"));
    int row = chist::rows.find(chist::n, str("+12125550100"), chist::e, str("+15550001000"));
    ASSERT_GT(row, 0);
    std::vector<int> entries = chats_of(row);
    ASSERT_EQ(entries.size(), 1u);
    // The content type and the raw content are stored with the chat entry, in separate columns.
    EXPECT_EQ(text(chat::rows.get(entries[0], chat::c)), "image/png");
    EXPECT_EQ(text(chat::rows.get(entries[0], chat::t)), "PNGDATA");
    ASSERT_EQ(rec().events.size(), 1u);
    // The event carries a link instead of the content itself. The link is built from the owner's
    // name and domain and the row of the chat entry.
    EXPECT_NE(rec().events[0].find("\"content-type\":\"image/png\",\"url\":\"/rest/user/201@example.com/chat?id=" +
                                   std::to_string(entries[0]) + "\"}"),
              std::string::npos)
        << rec().events[0];
    EXPECT_TRUE(test_log::logged("Receive MMS from +12125550100 to +15550001000 with text content look"));
}

TEST_F(sms_inbound_test, surrogates_are_joined) {
    // Only a high surrogate directly followed by a low one is joined, turning six bytes into four.
    // A lone high one, ordinary text and a pair in reverse order come back unchanged. The literal
    // in the second case is split before "b" because b is a hex digit and would otherwise be read
    // as part of the escape.
    struct {
        std::string in, out;
    } cases[] = {
        {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
        {"a\xED\xA0\xBD" "b", "a\xED\xA0\xBD" "b"},
        {"plain \xC3\xBC", "plain \xC3\xBC"},
        {"\xED\xB8\x80\xED\xA0\xBD", "\xED\xB8\x80\xED\xA0\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(join_utf16_surrogates(str(c.in.c_str()))), c.out) << c.in;
}

TEST_F(sms_inbound_test, an_open_app_gets_no_push_the_other_does) {
    // The group and its permission make extension 201 a user of the app. Members and scope hold
    // JSON text, which is why the scope carries its own quotes.
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::name, str("apps"), false, false);
    groups::rows.set(g, groups::domain, str(tenant), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"201\"]}"), true, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("app"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
    // Rebuilt only after the rows are in place, so that the cache reflects the new group and
    // permission.
    group_cache_rebuild(tenant);
    token(owner, "tok-open");
    token(owner, "tok-away");
    rec().removed_token = "tok-open";
    sms_receive(tenant, 0, str("+12125550100"), str("+15550001000"), str("Bob"), str("ping"));
    ASSERT_EQ(rec().pushes.size(), 1u);
    // The fields are token, body, destination and title. The last two are both the sender's
    // number; the name "Bob" is not used.
    EXPECT_EQ(rec().pushes[0], "tok-away|ping|+12125550100|+12125550100");
}

TEST_F(sms_inbound_test, a_number_of_another_tenant_is_refused) {
    int other = domains::rows.new_row(false);
    domains::rows.set(other, domains::name, str("other.test"), false, false);
    // The number belongs to the other tenant, while the only extension 201 created here is in the
    // first one.
    number("+15550004000", other, "201");
    sms_receive(tenant, 0, str("+12125550100"), str("+15550004000"), str("Bob"), str("hi"));
    EXPECT_TRUE(test_log::logged("SMS to +15550004000 refused: number of another tenant"));
    EXPECT_EQ(chist::rows.row_count(), 0);
    // A global number of another tenant still counts (its destination found in any tenant).
    number("+15550005000", other, "201", "true");
    sms_receive(tenant, 0, str("+12125550100"), str("+15550005000"), str("Bob"), str("hi"));
    // The refused SMS stored nothing, so this one conversation comes from the global number.
    EXPECT_EQ(chist::rows.row_count(), 1);
    EXPECT_FALSE(test_log::logged("SMS to +15550005000 refused: number of another tenant"));
}

}  // namespace

}  // namespace sms_inbound_test
