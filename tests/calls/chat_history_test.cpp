// Calls in the users' conversations: the party keys, a call found in either
// orientation of a conversation between two extensions, a queue's
// conversation assigned to the agent only for a connected call, a new
// conversation filled with the newest calls and the voicemails (a call and a
// voicemail in one second), the missed-call count; and the recording list.
#include "calls/chat_history.h"
#include "calls/recording_list.h"
#include "config/columns/acds.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/messages.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/caller_id_rules.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include "tests/calls/cdr_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>

namespace chat_history_test {

namespace {

using cdr_test::add_row;
using cdr_test::text;

// Fixture for the conversation tests. SetUp gives every test a tenant with two extensions and a
// queue; the tests write call and history rows straight into the tables, run the history functions
// on them and read the resulting chat rows back. Whether an account is a queue's agent is answered
// by a stub that reads a static member, so a test switches it with one assignment. TearDown takes
// the stubs out before the base fixture is torn down.
class chat_history_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        // A North American tenant: an 11-digit "1..." number's global form is "+" and the number.
        tenant_set("country_code", "1");
        a = add_extension({"201"});
        b = add_extension({"202"});
        queue = add_account(acds::rows, "acds", {"800"});
        // The member is static, so a value set by an earlier test would still be there; without
        // this reset its agent would carry over.
        agent_of_queue = 0;
        // The lambda captures nothing and can still read agent_of_queue because that member is
        // static. It accepts whichever queue is asked about, as long as its number is positive.
        acd_is_agent.provide([](int account, int q) { return agent_of_queue != 0 && account == agent_of_queue && q > 0; });
    }
    void TearDown() override {
        acd_is_agent.provide(nullptr);
        // Cleared here and not at the end of the test that sets it, because a failed ASSERT leaves
        // the test body early while TearDown still runs.
        voicemail_to_chat_history.provide(nullptr);
        calls_test::TearDown();
    }
    // Writes one call owned by the account. The end is fixed at 1710000100, so the connect time
    // alone decides the duration, and an empty connect stands for a call that was never answered.
    // The pointers from to_string stay valid until add_row returns, since temporaries live to the
    // end of the full expression.
    int call_row(int owner, const char* rp, const char* start, const char* connect = "") {
        return add_row(cdre::rows, {{"u", std::to_string(owner).c_str()}, {"rp", rp}, {"s", start}, {"c", connect},
                              {"e", "1710000100.000000"}, {"o", "O"}, {"f", "<sip:12125550100@x>"},
                              {"t", "<sip:201@x>"}, {"d", std::to_string(tenant).c_str()}, {"ct", "r"}});
    }
    int history(int owner, const char* n, const char* e) {
        return add_row(chist::rows, {{"n", n}, {"e", e}, {"u", std::to_string(owner).c_str()},
                               {"d", std::to_string(tenant).c_str()}});
    }
    int entries(int h) { return chat::rows.count(chat::r, str(long(h))); }
    int a = 0, b = 0, queue = 0;
    static inline int agent_of_queue = 0;
};

TEST_F(chat_history_test, party_keys) {
    EXPECT_EQ(text(chat_peer_key(tenant, str("12125550100"))), "+12125550100");
    // An extension's key carries its account number, not the dialled digits, so "202" becomes "@"
    // followed by b.
    EXPECT_EQ(text(chat_peer_key(tenant, str("202"))), "@" + std::to_string(b));
    EXPECT_TRUE(chat_peer_key(tenant, str("999")).empty());
}

TEST_F(chat_history_test, a_call_between_extensions_is_found_in_either_orientation) {
    std::string ka = "@" + std::to_string(a), kb = "@" + std::to_string(b);
    int h1 = history(a, kb.c_str(), ka.c_str());
    // Same owner with the two keys swapped, so a single call has to land in both rows.
    int h2 = history(a, ka.c_str(), kb.c_str());
    int row = call_row(a, kb.c_str(), "1710000000.000000", "1710000010.000000");
    chat_notified_set notified;
    chat_history_add_call(row, notified, 0);
    EXPECT_EQ(entries(h1), 1);
    EXPECT_EQ(entries(h2), 1);
    int entry = chat::rows.first_where(chat::r, str(long(h1)));
    // Comparing rfind from position 0 with 0 is a prefix test. The date is the start in
    // milliseconds; the duration runs from the connect, 1710000100 - 1710000010 = 90, where
    // counting from the start would give 100.
    EXPECT_EQ(text(chat::rows.get(entry, chat::m)).rfind("{\"type\":\"call\",\"date\":1710000000000,\"duration\":90,", 0), 0u);
    EXPECT_EQ(text(chat::rows.get(entry, chat::i)), "out");
    // Two histories gained an entry, yet the set holds a single element for the owner.
    EXPECT_EQ(notified[a].size(), 1u);
    // No key: in no history.
    int keyless = call_row(a, "", "1710000000.000000");
    chat_history_add_call(keyless, notified, 0);
    EXPECT_EQ(entries(h1), 1);
}

TEST_F(chat_history_test, a_queue_conversation_is_assigned_only_for_a_connected_call) {
    // Makes a an agent, which lets a call owned by a reach the history owned by the queue.
    agent_of_queue = a;
    int h = history(queue, "+12125550100", "@800");
    chat_notified_set notified;
    // Without a connect time the entry is still added, but the history's l column must stay empty.
    chat_history_add_call(call_row(a, "+12125550100", "1710000000.000000"), notified, 0);
    EXPECT_EQ(entries(h), 1);
    EXPECT_TRUE(chist::rows.get(h, chist::l).empty());
    chat_history_add_call(call_row(a, "+12125550100", "1710000200.000000", "1710000205.000000"), notified, 0);
    EXPECT_EQ(entries(h), 2);
    EXPECT_EQ(chist::rows.get(h, chist::l).to_int(), a);
    EXPECT_TRUE(test_log::logged("Assign chat with +12125550100 to 201"));
    // A history of another extension is skipped.
    int other = history(b, "+12125550100", "@x");
    chat_history_add_call(call_row(a, "+12125550100", "1710000300.000000"), notified, 0);
    EXPECT_EQ(entries(other), 0);
}

TEST_F(chat_history_test, a_new_history_holds_the_newest_calls_and_the_voicemails) {
    ctrl_write_setting(setting_chat_history_length, str("3"));
    // Starts run from 1710000000 to 1710000400 in steps of 100; with a length of 3 the calls at
    // 200, 300 and 400 are the ones to keep.
    for (int i = 0; i < 5; i++) call_row(a, "+12125550100", (std::to_string(1710000000 + i * 100) + ".0").c_str());
    int message = messages::rows.new_row(false);
    messages::rows.set(message, messages::user, str(long(a)), false, true);
    messages::rows.set(message, messages::from, str("<sip:12125550100@x>"), false, true);
    messages::rows.set(message, messages::start, str("1710000400.500000"), true, true);   // the same second as a call
    // Older than all five calls, yet it is expected in the voicemail hook, so the length limit on
    // calls does not cut voicemails off.
    int early = messages::rows.new_row(false);
    messages::rows.set(early, messages::user, str(long(a)), false, true);
    messages::rows.set(early, messages::from, str("<sip:12125550100@x>"), false, true);
    messages::rows.set(early, messages::start, str("1700000000.000000"), true, true);
    // Static so that the captureless lambda can use it; it therefore keeps its contents between
    // runs and is cleared first.
    static std::vector<int> voicemails;
    voicemails.clear();
    voicemail_to_chat_history.provide([](int m, chat_notified_set&, int) { voicemails.push_back(m); });
    int h = chat_history_create(tenant, a, a, str("note"), str("+12125550100"), str("@201"), false);
    ASSERT_GT(h, 0);
    // The stub only records the message and writes no chat row, so these three entries are all
    // calls.
    EXPECT_EQ(entries(h), 3);
    EXPECT_EQ(voicemails, std::vector<int>{early});
    EXPECT_EQ(chist::rows.get(h, chist::l).to_int(), a);
    EXPECT_TRUE(test_log::logged("Create new chat history for +12125550100 to @201 "));
    ctrl_write_setting(setting_chat_history_length, str("0"));
    // A length of 0 creates nothing, even though matching calls exist.
    EXPECT_EQ(chat_history_create(tenant, a, a, str(), str("+12125550100"), str("@201"), false), 0);
    ctrl_write_setting(setting_chat_history_length, str("100"));
    // No call matches this number, so no history is made and 0 comes back; the last call below
    // passes true for the same number and does get a row.
    EXPECT_EQ(chat_history_create(tenant, a, a, str(), str("+19995550000"), str("@201"), false), 0);
    EXPECT_EQ(chat_history_create(tenant, a, a, str(), str(), str("@201"), false), 0);
    EXPECT_GT(chat_history_create(tenant, a, a, str(), str("+19995550000"), str("@201"), true), 0);
}

TEST_F(chat_history_test, missed_calls_count_skips_marked_and_called_back_ones) {
    str now = usec_time::now().to_text();
    std::string n = text(now);
    // The only row that counts: recent and unmarked. Of the others, c2 carries the dl mark, c3
    // starts in 1970 and so falls outside the window, and c4 has a cdr row with cb set.
    add_row(cdre::rows, {{"u", std::to_string(a).c_str()}, {"ct", "m"}, {"s", n.c_str()}, {"cid", "c1"}});
    add_row(cdre::rows, {{"u", std::to_string(a).c_str()}, {"ct", "m"}, {"s", n.c_str()}, {"cid", "c2"}, {"dl", "true"}});
    add_row(cdre::rows, {{"u", std::to_string(a).c_str()}, {"ct", "m"}, {"s", "1000.0"}, {"cid", "c3"}});
    add_row(cdre::rows, {{"u", std::to_string(a).c_str()}, {"ct", "m"}, {"s", n.c_str()}, {"cid", "c4"}});
    add_row(cdr::rows, {{"i", "c4"}, {"cb", "true"}});
    EXPECT_EQ(missed_calls_count(a, tenant, missed_calls_window(a, tenant)), 1);
}

TEST(recording_list, round_trip_and_parsing_rules) {
    std::vector<recording_entry> list = {
        {str("r1"), str("recordings/a.wav"), str("pcmu"), true, 201, 800, str("1710000000.000000"), str("12")},
        {str("r2"), str("sips:rec@x"), str(), false, 0, 0, str(), str()},
    };
    str json = recording_list_to_json(list);
    EXPECT_NE(text(json).find("\"automatic\":false,\"extension\":0,"), std::string::npos) << text(json);
    std::vector<recording_entry> back;
    recording_list_parse(json, back);
    ASSERT_EQ(back.size(), 2u);
    // Comparing the two texts covers every field the writer puts out, without checking them one by
    // one.
    EXPECT_EQ(text(recording_list_to_json(back)), text(json));
    std::vector<recording_entry> numbers;
    recording_list_parse(str("[{\"id\":\"x\",\"start\":1710000000,\"extension\":7.9}]"), numbers);
    ASSERT_EQ(numbers.size(), 1u);
    // An unquoted number is not taken as a start, which stays empty, while a fractional extension
    // is cut to its whole part, 7.9 to 7.
    EXPECT_TRUE(numbers[0].start.empty());
    EXPECT_EQ(numbers[0].extension, 7);
    std::vector<recording_entry> none;
    // A top-level object instead of an array adds no entries.
    recording_list_parse(str("{\"id\":1}"), none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(text(recording_list_to_json(none)), "[]");
}

}  // namespace

}  // namespace chat_history_test
