// The mailbox's message rows: flag words, the list with ordinals and counters
// (vanished files dropped after an hour), copies with their activity entry,
// the "30" and "room" retention policies, deletion that releases a shared file
// with its last row, the message-waiting text and the voicemail chat entry.
#include "features/voicemail/voicemail_messages.h"
#include "config/account_settings.h"
#include "config/columns/activity.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/hunts.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/file.h"
#include "config/event_log.h"
#include "core/clock.h"
#include "sip/caller_id_rules.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include "tests/calls/cdr_test_util.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace voicemail_messages_test {

namespace {

using cdr_test::text;

// Builds message rows for one extension, 201, and calls the mailbox functions on them directly.
// The helper list() keeps the counters of its latest call in counts, so a test reads them after
// the call and before the next one.
class voicemail_messages_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        cdr_test::zones_load();
        owner = add_extension({"201"});
        voicemail_messages_start();
        // The chat history takes the tenant's own global form: North American.
        tenant_set("country_code", "1");
    }
    // Undoes the time zones that SetUp loaded before the base fixture is taken down.
    void TearDown() override {
        timezones_reset();
        calls_test::TearDown();
    }
    // The age is in seconds and is taken off the present time in microseconds: 600 sets the start
    // 600,000,000 microseconds back. The rows share the call ID "cid@x" unless a test changes it,
    // which matters wherever messages are found by call ID.
    int message(const char* isnew, const char* flags = "", const char* type = "vmail", int64_t age = 0,
                const char* file = "") {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(long(owner)), false, true);
        messages::rows.set(m, messages::type, str(type), false, true);
        messages::rows.set(m, messages::new_, str(isnew), false, true);
        messages::rows.set(m, messages::urgent, str(flags), false, true);
        messages::rows.set(m, messages::filename, str(file), false, true);
        messages::rows.set(m, messages::from, str("\"Bob\" <sip:12125550100@example.com>"), false, true);
        messages::rows.set(m, messages::callid, str("cid@x"), false, true);
        messages::rows.set(m, messages::start, usec_time(usec_time::now().v - uint64_t(age) * 1000000u).to_text(), true, true);
        return m;
    }
    std::string list() {
        int n = 0, s = 0, nu = 0, su = 0, np = 0, sp = 0;
        str l = voicemail_message_list(owner, n, s, nu, su, np, sp);
        // The order is new, saved, new urgent, saved urgent, new private, saved private.
        counts = {n, s, nu, su, np, sp};
        return text(l);
    }
    int owner = 0;
    std::vector<int> counts;
};

TEST_F(voicemail_messages_test, flag_words_are_sorted_and_unique) {
    // The flags start in the wrong order on purpose: adding one word sorts the whole text, not
    // only the new word into its place.
    int m = message("true", "private deleted");
    message_flag_add(m, str("urgent"));
    EXPECT_EQ(text(messages::rows.get(m, messages::urgent)), "deleted private urgent");
    // Adding a word that is there and removing one that isn't both leave the text as it was.
    message_flag_add(m, str("urgent"));
    message_flag_remove(m, str("callback"));
    EXPECT_EQ(text(messages::rows.get(m, messages::urgent)), "deleted private urgent");
    EXPECT_TRUE(message_has_flag(m, str("private")));
    message_flag_remove(m, str("private"));
    EXPECT_FALSE(message_has_flag(m, str("private")));
    EXPECT_EQ(text(voicemail_comment_path(m)), "recordings/comment" + std::to_string(m) + ".wav");
}

// The ordinal follows the row id and the position follows the state. The saved message was made
// first and has ordinal 1, the new one has 2, but the new one is listed first. Messages flagged
// "deleted" and those of type "fax" or "msg" are neither listed nor counted.
TEST_F(voicemail_messages_test, list_puts_new_messages_first_with_ordinals_by_id) {
    int saved = message("false", "urgent");
    int fresh = message("true", "private");
    message("true", "deleted");
    message("true", "", "fax");
    message("true", "", "msg");
    std::string l = list();
    EXPECT_EQ(l, std::to_string(fresh) + ":2 " + std::to_string(saved) + ":1");
    // One new and one saved; the saved one is urgent and the new one private, which gives 1, 1, 0,
    // 1, 1, 0.
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 0, 1, 1, 0}));
}

// Both the age and the missing file are needed. At 600 seconds the row stays without its file, at
// 3700 it is past the 3600 of an hour and goes, and at 7200 it stays because kept.wav exists.
TEST_F(voicemail_messages_test, a_vanished_file_is_dropped_after_an_hour) {
    int young = message("true", "", "vmail", 600, "recordings/gone1.wav");
    int old = message("true", "", "vmail", 3700, "recordings/gone2.wav");
    std::ofstream("kept.wav") << "RIFF";
    int kept = message("true", "", "vmail", 7200, "kept.wav");
    // Listing is what drops the rows, so reading a mailbox can change the messages table.
    list();
    EXPECT_TRUE(messages::rows.exists(young));
    EXPECT_FALSE(messages::rows.exists(old));
    EXPECT_TRUE(messages::rows.exists(kept));
    // The prefix stops after "370", so an age of 3700 to 3709 matches and a slow run of a few
    // seconds doesn't fail.
    EXPECT_TRUE(test_log::logged_prefix("Message file recordings/gone2.wav was removed (age=370"));
}

TEST_F(voicemail_messages_test, copies_and_their_activity_entry) {
    int other = add_extension({"202"});
    int m = message("true", "urgent");
    // With false as the third argument the copy's call ID gets "#" and the new owner's id, so it
    // no longer equals the source's; with true, as further down, it stays the same. The last
    // argument ends up in delcopy.
    int copy = voicemail_message_copy(other, m, false, str("true"));
    EXPECT_EQ(messages::rows.get(copy, messages::user).to_int(), other);
    EXPECT_EQ(text(messages::rows.get(copy, messages::callid)), "cid@x#" + std::to_string(other));
    EXPECT_EQ(text(messages::rows.get(copy, messages::delcopy)), "true");
    EXPECT_EQ(text(messages::rows.get(copy, messages::urgent)), "urgent");
    int kept = voicemail_message_copy(other, m, true, str());
    EXPECT_EQ(text(messages::rows.get(kept, messages::callid)), "cid@x");
    // Counted only now, after the copies of the new message, so that the comparison below concerns
    // the heard one alone: its copy adds no activity entry.
    int feed = activity::rows.row_count();
    int heard = message("false");
    voicemail_message_copy(other, heard, false, str());
    EXPECT_EQ(activity::rows.row_count(), feed);
}

// "30" goes by age whatever the type: the fax of 31 days is removed and the voicemail of one day
// stays. "room" goes by number, oldest first. An account with an empty policy follows its
// tenant's.
TEST_F(voicemail_messages_test, retention_policies) {
    int old = message("true", "", "fax", 31 * 86400);
    int recent = message("true", "", "vmail", 86400);
    type_set(owner, "mb_policy", "30");
    mailbox_apply_policy(owner, 0);
    EXPECT_FALSE(messages::rows.exists(old));
    EXPECT_TRUE(messages::rows.exists(recent));
    int a = message("true", "", "vmail", 5000), b = message("true", "", "vmail", 4000);
    type_set(owner, "mb_policy", "room");
    // Three messages are left, aged 86400, 5000 and 4000 seconds. Asked for 2, the policy removes
    // the two oldest and keeps the last.
    mailbox_apply_policy(owner, 2);
    EXPECT_FALSE(messages::rows.exists(recent));
    EXPECT_FALSE(messages::rows.exists(a));
    EXPECT_TRUE(messages::rows.exists(b));
    type_set(owner, "mb_policy", "");
    tenant_set("mb_policy", "room");
    // Asking for more than the mailbox holds is allowed: one message is left, 5 are asked for, and
    // that one goes.
    mailbox_apply_policy(owner, 5);
    EXPECT_FALSE(messages::rows.exists(b));
}

// The text reads new/saved, then the urgent ones of each in brackets. Two new, one saved and one
// urgent among the new give "2/1 (1/0)"; the message flagged "deleted" isn't counted.
TEST_F(voicemail_messages_test, message_waiting_text) {
    message("true", "urgent");
    message("true");
    message("false");
    message("true", "deleted");
    EXPECT_TRUE(mwi_update_state_run(owner));
    EXPECT_TRUE(test_log::logged_prefix("MWI state 2/1 (1/0) on user 201@example.com changed"));
    // The second run finds the same text as the first one left and returns false, so the result
    // tells a caller whether anything changed.
    EXPECT_FALSE(mwi_update_state_run(owner));
    EXPECT_TRUE(test_log::logged_prefix("Nothing changed in the MWI state 2/1 (1/0)"));
    // Removes the rows that carry the "deleted" flag, here one of four.
    voicemail_delete_marked(owner);
    EXPECT_EQ(messages::rows.row_count(), 3);
}

// The entry is attached to the row whose number equals the caller's in global form, so that row
// has to exist before the call.
TEST_F(voicemail_messages_test, chat_entry_of_a_voicemail) {
    int h = chist::rows.new_row(false);
    chist::rows.set(h, chist::n, str("+12125550100"), false);
    chist::rows.set(h, chist::u, str(long(owner)), true);
    int m = message("true", "urgent");
    // Collects, per account id, the numbers for which an entry was made; the last check finds the
    // caller's number under the owner.
    chat_notified_set announced;
    voicemail_chat_entry(m, announced, 0);
    int entry = chat::rows.first_where(chat::r, str(long(h)));
    ASSERT_GT(entry, 0);
    std::string json = text(chat::rows.get(entry, chat::m));
    // Compares the start of the text only and stops at the date, whose value changes from run to
    // run.
    EXPECT_EQ(json.rfind("{\"type\":\"voicemail\",\"id\":" + std::to_string(m) + ",\"date\":", 0), 0u) << json;
    EXPECT_NE(json.find("\"from-number\":\"+12125550100\",\"from-name\":\"Bob\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"private\":false,\"urgent\":true,\"callback\":false}"), std::string::npos) << json;
    EXPECT_EQ(chist::rows.get(h, chist::l).to_int(), owner);
    EXPECT_EQ(announced[owner].count(str("+12125550100")), 1u);
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives the tests below a suite name of their own with the same
// set-up.
class message_store_test : public voicemail_messages_test {};

TEST_F(message_store_test, delete_with_copies_flags_its_own_and_drops_the_others) {
    int other = add_extension({"202"});
    int own = message("true");
    // Keeping the call ID is what ties the copy to its source here; message_delete_with_copies is
    // then expected to reach both rows.
    int copy = voicemail_message_copy(other, own, true, str());
    EXPECT_EQ(text(messages::rows.get(copy, messages::callid)), "cid@x");
    message_delete_with_copies(own);
    // The two rows end differently: the message passed in stays and is flagged, while the copy in
    // the other mailbox is removed outright.
    EXPECT_TRUE(message_has_flag(own, str("deleted")));
    EXPECT_FALSE(messages::rows.exists(copy));
    // The other mailbox's waiting text is brought up to date within the same call; it counts
    // nothing once the copy is gone.
    EXPECT_EQ(text(account_setting(other, str("vm_indicator"))), "0/0 (0/0)");
    int before = messages::rows.row_count();
    // Id 0 stands for no message and must leave the table alone.
    message_delete_with_copies(0);
    EXPECT_EQ(messages::rows.row_count(), before);
}

TEST_F(message_store_test, mark_heard_by_call_id) {
    int a = message("true");
    int b = message("true");
    // Takes b out of the shared call ID, so that marking "cid@x" heard reaches a and not b. The
    // indicator then shows one new and one saved.
    messages::rows.set(b, messages::callid, str("other@x"), true, true);
    messages_mark_heard(str("cid@x"));
    EXPECT_EQ(text(messages::rows.get(a, messages::new_)), "false");
    EXPECT_EQ(text(messages::rows.get(b, messages::new_)), "true");
    EXPECT_EQ(text(account_setting(owner, str("vm_indicator"))), "1/1 (0/0)");
}

// Unlike voicemail_message_copy, this makes an independent message: the call ID is empty, and the
// copy is new although the source was already heard. The text passed in becomes its note.
TEST_F(message_store_test, copy_to_mailbox_gets_its_own_file) {
    int other = add_extension({"202"});
    int plain = message("false");
    int copy = message_copy_to_mailbox(tenant, plain, other, str("see this"));
    EXPECT_EQ(text(messages::rows.get(copy, messages::filename)), "");
    EXPECT_EQ(text(messages::rows.get(copy, messages::mp3)), "");
    EXPECT_EQ(text(messages::rows.get(copy, messages::callid)), "");
    EXPECT_EQ(text(messages::rows.get(copy, messages::note)), "see this");
    EXPECT_EQ(text(messages::rows.get(copy, messages::new_)), "true");
    EXPECT_EQ(text(account_setting(other, str("vm_indicator"))), "1/0 (0/0)");
    std::filesystem::create_directories("recordings");
    { std::ofstream("recordings/src_test.wav") << "RIFFdata"; }
    // The block above closes the stream, so the bytes are on disk before the copy reads them.
    int withfile = message("true", "urgent", "vmail", 0, "recordings/src_test.wav");
    int copy2 = message_copy_to_mailbox(tenant, withfile, other, str());
    // The copy's file is named after the copy's own row id, so deleting one of the two messages
    // can't take the other's sound with it.
    std::string name = "recordings/msg" + std::to_string(copy2) + ".wav";
    EXPECT_EQ(text(messages::rows.get(copy2, messages::filename)), name);
    EXPECT_EQ(text(messages::rows.get(copy2, messages::urgent)), "urgent");
    EXPECT_EQ(text(load_file(str(name.c_str()))), "RIFFdata");
    std::filesystem::remove(name);
    std::filesystem::remove("recordings/src_test.wav");
}

// Extension 202 stands in both stages of the hunt group but gets one copy; 203 gets its own. The
// rule holds within one call only: sending to 202 directly afterwards adds a second message there.
TEST_F(message_store_test, send_to_an_account_copies_once_per_extension) {
    int a = add_extension({"202"});
    int b = add_extension({"203"});
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    // The stages are kept in a row of the hunts table, whose id is held by the account's users
    // row; the account id itself isn't the row to write to.
    int stages = users::rows.get(hunt, users::id).to_int();
    hunts::rows.set(stages, hunts::st1_ext, str("202 203"), false, false);
    hunts::rows.set(stages, hunts::st2_ext, str("202"), false, false);
    int source = message("true");
    // This check and the next make sure that the alias and the stage text can be read back, so
    // that a missing copy below can't be due to the set-up.
    EXPECT_EQ(account_find_by_alias(tenant, str("202")), a);
    EXPECT_EQ(text(account_setting(hunt, str("st1_ext"))), "202 203");
    EXPECT_TRUE(message_send_to_account(hunt, owner, source, str("300")));
    EXPECT_EQ(messages::rows.find_all(messages::user, str(a)).size(), 1u);
    EXPECT_EQ(messages::rows.find_all(messages::user, str(b)).size(), 1u);
    EXPECT_TRUE(message_send_to_account(a, owner, source, str("202")));
    EXPECT_EQ(messages::rows.find_all(messages::user, str(a)).size(), 2u);
    int empty_hunt = add_account(hunts::rows, "hunts", {"301"});
    // With no extension in its stages nothing can be delivered, and the result is false.
    EXPECT_FALSE(message_send_to_account(empty_hunt, owner, source, str("301")));
}

}  // namespace

}  // namespace voicemail_messages_test
