// A call inside a mailbox: the view over its record and its state, greetings
// and names, the first state of owner and caller with the size limit and the
// almost-full notice, the prompt of every state, the announcement's options,
// the playback prompts, call-back requests and the message rows of new
// recordings.
#include "features/voicemail/callback_requests.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_greetings.h"
#include "features/voicemail/message_records.h"
#include "features/voicemail/voicemail_messages.h"
#include "calls/dial_number.h"
#include "clients/recording_locations.h"
#include "calls/call_dispatch.h"
#include "calls/attended_transfer.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/cdre.h"
#include "config/columns/cells.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hunts.h"
#include "config/columns/messages.h"
#include "config/groups.h"
#include "config/moh_prompts.h"
#include "calls/extension_calls.h"
#include "features/call_busy.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "sip/caller_id_rules.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/calls/transfer_fixture.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <filesystem>
#include <gtest/gtest.h>

namespace mailbox_call_test {

namespace {

using cdr_test::text;

// Builds the prompt for words that are to be spoken: "$s/", the language, "/" and the words in
// base64. The comparison is exact, so an extra blank or another language in the prompt under test
// gives a different text.
std::string spoken(const std::string& language, const std::string& words) {
    return "$s/" + language + "/" + text(base64_encode(str(words.c_str()), 32768));
}

// Stands in for the dictionary with four fixed texts and an empty string for other items. Two of
// the texts are templates whose {name} places the code under test must fill. The language is
// ignored, so the language inside an expected spoken prompt comes from the call and not from the
// text.
str fake_translate(const str& section, const str& item, const str& language) {
    if (item == "mailbox_inuse") return str("in use");
    if (item == "callback_message") return str("Call {display} back, {missing/none}");
    if (item == "callback_speech") return str("Please call {spell} now");
    if (item == "room") return str("Room");
    (void)section;
    (void)language;
    return str();
}

// Shared by the whole program because the provider is a plain function; SetUp puts it back to
// false for each test.
bool dnd_on = false;
bool fake_dnd(int, int) { return dnd_on; }

// The free share of the file system the mailbox sees: the machine's own
// disk must not decide what a test's caller hears.
uint64_t free_share = 50;
// With the total fixed at 100, free_share reads directly as a percentage: 24 is just below a
// threshold of "25", and 25 just meets it.
bool fixed_space(uint64_t& available, uint64_t& total) {
    available = free_share;
    total = 100;
    return true;
}

// Adds a mailbox owner, a caller and one mailbox call to the transfer fixture. The tests drive the
// call through its record's cells and then look at the view, the cells or the prompt that results.
class mailbox_call_test : public transfer_test {
protected:
    // Ids of the owner's and caller's accounts, of the call and of its leg; SetUp fills them anew
    // for each test.
    int owner = 0, caller = 0, call = 0, leg = 0;
    // The base fixture is set up first and torn down last, so the providers and accounts made here
    // live within its life. Tests that need another disk share, dictionary or do-not-disturb state
    // change it after this has run.
    void SetUp() override {
        transfer_test::SetUp();
        cdr_test::zones_load();
        voicemail_messages_start();
        mailbox_full_notices_clear();
        dict_translate.provide(fake_translate);
        dnd_on = false;
        account_in_dnd.provide(fake_dnd);
        // Above the 25 that TearDown writes back as the minimum, so a test that does not touch the
        // disk settings sees enough space.
        free_share = 50;
        recording_locations_clear();
        recording_space_query_replace(fixed_space);
        owner = add_extension({"101"});
        caller = add_extension({"100"});
        call = add_call("mailbox");
        // The leg sits on port 40, belongs to the caller's account and is inbound. Tests that need
        // the owner calling in change the leg's account instead of making a new call.
        leg = add_leg(call, 40, caller, true);
        set_cell(call, "leg", std::to_string(leg).c_str());
        // The mailbox's account is found through this cell: the view's owner is read from it, and
        // tests switch mailboxes by writing another account's id here.
        set_cell(call, "iu", std::to_string(owner).c_str());
        set_cell(call, "from", "<sip:100@example.com>");
        // The same id stands in the cid column of the call detail rows that the previous-party
        // test adds; that is how those rows belong to this call.
        set_cell(call, "id", "call-1@pbx");
    }
    // Takes back each provider set in SetUp, since they outlive the fixture object. mailbox_enter
    // is withdrawn as well, though SetUp does not provide it.
    void TearDown() override {
        recording_space_query_replace(nullptr);
        recording_locations_clear();
        // One test writes other minimums, including an empty one; writing 25 here keeps them from
        // reaching the next test.
        ctrl_write_setting(setting_min_file_sys, str("25"));
        dict_translate.provide(nullptr);
        account_in_dnd.provide(nullptr);
        mailbox_enter.provide(nullptr);
        transfer_test::TearDown();
    }
    void set_cell(int c, const char* column, const char* value) { cobjs.set_named(c, str(column), str(value)); }
    std::string cell(int c, const char* column) { return text(cobjs.get_named(c, str(column))); }
    // Replaces the owner's whole prompts object, so members from an earlier row of a table do not
    // linger.
    void prompts(const char* json) { type_set(owner, "prompts", json); }
    // Adds one message to the owner's mailbox and returns its row id. The defaults give a new
    // voicemail from an outside number that starts now; age moves the start back by that many
    // seconds, and one more column can be set by its name.
    int message(const char* isnew = "true", const char* type = "vmail", const char* extra_column = nullptr,
                const char* extra_value = nullptr, int64_t age = 0) {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(owner), false, true);
        messages::rows.set(m, messages::dest, str(owner), false, true);
        messages::rows.set(m, messages::type, str(type), false, true);
        messages::rows.set(m, messages::new_, str(isnew), false, true);
        messages::rows.set(m, messages::from, str("<sip:4930555123@example.com>"), false, true);
        messages::rows.set(m, messages::to, str("<sip:101@example.com>"), false, true);
        if (extra_column) messages::rows.set(m, column_named(messages::rows, str(extra_column)), str(extra_value), false, true);
        // Times are counted in microseconds, so an age of 100 takes 100,000,000 off the present
        // time.
        messages::rows.set(m, messages::start, usec_time(usec_time::now().v - uint64_t(age) * 1000000u).to_text(), true, true);
        return m;
    }
    // Puts the call into the given state, lets a fresh view compute the prompt and returns it. The
    // state is written on each call because computing a prompt may move the call on to another
    // state, which would otherwise carry over into the next check.
    std::string prompt_of(const char* state, int greeting = 0, const char* digits = "") {
        set_cell(call, "is", state);
        mailbox_call v(*cobjs.record(call));
        v.digits = str(digits);
        std::string p = text(v.prompt(greeting));
        // Read after the prompt and before the view is let go, so it shows the state the prompt
        // left behind: an announcement whose greeting takes no message ends as "anorec" instead of
        // "announcement".
        last_state = text(v.state_text());
        // A view with cobj 0 writes nothing back when it is destroyed, so the digits and counts
        // used here do not end up in the call's cells.
        v.cobj = 0;
        return p;
    }
    // The state text after the latest prompt_of, for tests that check the prompt and the state
    // change together.
    std::string last_state;
};

// ---- the view ----

TEST_F(mailbox_call_test, phases_keep_their_stored_texts) {
    // One row for each named phase. The texts are what is stored in the call's "is" cell, so
    // changing one here means changing a stored value as well as a name.
    struct row {
        const char* text;
        mailbox_phase phase;
        bool greets;     // a greeting plays to the caller
        bool takes_pin;  // the PIN's digits stay out of the logs
    } rows[] = {
        {"announcement", mailbox_phase::announcement, true, false},
        {"announcement2", mailbox_phase::announcement2, true, false},
        {"announcement3", mailbox_phase::announcement3, true, false},
        {"anorec", mailbox_phase::anorec, true, false},
        {"annfax", mailbox_phase::annfax, true, false},
        {"full", mailbox_phase::full, true, false},
        {"record", mailbox_phase::record, false, false},
        {"after_recording", mailbox_phase::after_recording, false, false},
        {"thanks", mailbox_phase::thanks, false, false},
        {"thanks2", mailbox_phase::thanks2, false, false},
        {"fax", mailbox_phase::fax, false, false},
        {"ask_pin", mailbox_phase::ask_pin, false, true},
        {"wait_pin", mailbox_phase::wait_pin, false, true},
        {"wrong_pin", mailbox_phase::wrong_pin, false, true},
        {"multiple", mailbox_phase::multiple, false, false},
        {"name_greet", mailbox_phase::name_greet, false, false},
        {"menu", mailbox_phase::menu, false, false},
        {"read_messages", mailbox_phase::read_messages, false, false},
        {"read_short", mailbox_phase::read_short, false, false},
        {"read_env", mailbox_phase::read_env, false, false},
        {"read_content", mailbox_phase::read_content, false, false},
        {"next_message", mailbox_phase::next_message, false, false},
        {"call_back", mailbox_phase::call_back, false, false},
        {"message_deleted", mailbox_phase::message_deleted, false, false},
        {"greet_list", mailbox_phase::greet_list, false, false},
        {"starcode", mailbox_phase::starcode, false, false},
        {"name_prerec", mailbox_phase::name_prerec, false, false},
        {"name_rec", mailbox_phase::name_rec, false, false},
        {"name_postrec", mailbox_phase::name_postrec, false, false},
        {"name_play", mailbox_phase::name_play, false, false},
        {"greet_prerec", mailbox_phase::greet_prerec, false, false},
        {"greet_rec", mailbox_phase::greet_rec, false, false},
        {"greet_postrec", mailbox_phase::greet_postrec, false, false},
        {"greet_play", mailbox_phase::greet_play, false, false},
        {"pin_greet", mailbox_phase::pin_greet, false, true},
        {"pin_enter", mailbox_phase::pin_enter, false, true},
        {"pin_verify", mailbox_phase::pin_verify, false, true},
        {"rec1", mailbox_phase::rec1, false, false},
        {"rec2", mailbox_phase::rec2, false, false},
        {"move_mailbox", mailbox_phase::move_mailbox, false, false},
        {"move_confirm", mailbox_phase::move_confirm, false, false},
        {"move_rec1", mailbox_phase::move_rec1, false, false},
        {"move_rec2", mailbox_phase::move_rec2, false, false},
        {"move_mb2", mailbox_phase::move_mb2, false, false},
        {"mm1", mailbox_phase::mm1, false, false},
        {"mm2", mailbox_phase::mm2, false, false},
        {"mm3", mailbox_phase::mm3, false, false},
        {"cc1", mailbox_phase::cc1, false, false},
        {"cc2", mailbox_phase::cc2, false, false},
    };
    // Checks both directions for each phase, text to phase and phase to text, then the two
    // yes-or-no properties, and last the same text through a real record. The record starts in a
    // different state, "record" for menu and "menu" for the rest, so an omitted write cannot pass
    // unnoticed.
    for (const row& r : rows) {
        EXPECT_EQ(mailbox_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(text(mailbox_phase_text(r.phase)), r.text) << r.text;
        EXPECT_EQ(mailbox_phase_greets(r.phase), r.greets) << r.text;
        EXPECT_EQ(mailbox_phase_takes_pin(r.phase), r.takes_pin) << r.text;
        // The view reads the record's text in place and writes the same text.
        set_cell(call, "is", r.phase == mailbox_phase::menu ? "record" : "menu");
        mailbox_call v(*cobjs.record(call));
        v.put_state(r.phase);
        EXPECT_EQ(v.state(), r.phase) << r.text;
        EXPECT_EQ(cell(call, "is"), r.text);
        // Detached before the view ends, so that only put_state has touched the record in this
        // loop.
        v.cobj = 0;
    }
    // The table has 49 rows, and that must equal the numeric value of cc2. A phase inserted before
    // cc2 moves that value and fails this check until the table gets a row for it.
    EXPECT_EQ(sizeof rows / sizeof rows[0], size_t(mailbox_phase::cc2));
    // Matching is exact: an empty text, a capital letter, a trailing blank or a mere beginning
    // such as "pin" all give the phase other.
    for (const char* other : {"", "Menu", "ringing", "announcement ", "pin"})
        EXPECT_EQ(mailbox_phase_of(str(other)), mailbox_phase::other) << other;
    EXPECT_FALSE(mailbox_phase_greets(mailbox_phase::other));
    EXPECT_FALSE(mailbox_phase_takes_pin(mailbox_phase::other));
    // A text of another application is read as it is; the phase other is
    // never written.
    set_cell(call, "is", "stage1");
    // state() can only answer other for "stage1", while state_text() still hands out the stored
    // text. Writing other must leave that text alone, because there is no stored text to put in
    // its place.
    mailbox_call v(*cobjs.record(call));
    EXPECT_EQ(v.state(), mailbox_phase::other);
    EXPECT_EQ(text(v.state_text()), "stage1");
    v.put_state(mailbox_phase::other);
    EXPECT_EQ(cell(call, "is"), "stage1");
    v.cobj = 0;
}

// Follows one view after another over the same record to show when each value is written: the
// state and the prompts at once, the remaining values when the view is destroyed, and nothing at
// all once cobj is 0.
TEST_F(mailbox_call_test, view_reads_the_record_and_writes_only_what_changed) {
    set_cell(call, "is", "menu");
    set_cell(call, "i6", "2");
    {
        // The inner blocks matter: the view writes its changed cells in its destructor, so the
        // checks after a block see what has been written back.
        mailbox_call v(*cobjs.record(call));
        EXPECT_EQ(v.leg, leg);
        // The port is not a cell of the call; the view takes it from the leg that the "leg" cell
        // names.
        EXPECT_EQ(text(v.port), "40");
        EXPECT_EQ(v.owner, owner);
        EXPECT_EQ(v.pin_failures, 2);
        // The "i4" cell is still empty here and reads as 0. On destruction the text "0" is
        // compared with the empty cell, found different and written.
        EXPECT_EQ(v.message, 0);
    }
    // i4 stays 0 but its empty cell differs from "0"; nothing else changed.
    EXPECT_EQ(cell(call, "i4"), "0");
    EXPECT_EQ(cell(call, "is"), "menu");
    // Values that stayed empty create no cell, so merely looking at a call does not fill its
    // record with empty entries.
    EXPECT_FALSE(cobjs.has_cell(call, cobj_col::app_prompts));
    EXPECT_FALSE(cobjs.has_cell(call, cobj_col::app_cell1));
    {
        mailbox_call v(*cobjs.record(call));
        v.put_state(mailbox_phase::read_messages);
        v.message = 7;
    }
    EXPECT_EQ(cell(call, "is"), "read_messages");
    EXPECT_EQ(cell(call, "i4"), "7");
    // The state key and the prompts are the record's own: they read at once;
    // the state's cells by name only once the event is over.
    {
        mailbox_call v(*cobjs.record(call));
        v.put_state(mailbox_phase::menu);
        v.set_prompt_text(str("$a/mb_menu.wav"));
        v.message = 9;
        EXPECT_EQ(cell(call, "is"), "menu");
        EXPECT_EQ(cell(call, "if"), "$a/mb_menu.wav");
        // The new message 9 is still only in the view; the cell keeps 7 from the block before
        // until this view ends. Code that reads the cell by name during an event therefore sees
        // the older value.
        EXPECT_EQ(cell(call, "i4"), "7");
        EXPECT_EQ(v.state(), mailbox_phase::menu);
        EXPECT_EQ(text(v.prompt_text), "$a/mb_menu.wav");
    }
    EXPECT_EQ(cell(call, "i4"), "9");
    // Handed away: neither the record's fields nor the cells change any more.
    {
        mailbox_call v(*cobjs.record(call));
        // Zeroing cobj hands the record to someone else. It must come before the changes below, as
        // put_state and set_prompt_text would otherwise write straight into the record.
        v.cobj = 0;
        v.put_state(mailbox_phase::read_messages);
        v.set_prompt_text(str());
        v.message = 3;
    }
    EXPECT_EQ(cell(call, "is"), "menu");
    EXPECT_EQ(cell(call, "if"), "$a/mb_menu.wav");
    EXPECT_EQ(cell(call, "i4"), "9");
    // A call object without leg gives leg 0 and an empty port.
    int bare = add_call("mailbox");
    {
        mailbox_call v(*cobjs.record(bare));
        EXPECT_EQ(v.leg, 0);
        EXPECT_EQ(text(v.port), "");
        // Without this the destructor would write "0" into the empty "i4", as in the first block
        // of this test; the check after the block shows that the cell stays empty.
        v.cobj = 0;
    }
    EXPECT_EQ(cell(bare, "i4"), "");
}

// The counts are taken at the first question and kept for the life of the view. A message that
// arrives in between changes nothing for it: new_count stays 1 although two new messages now
// exist. A later view counts afresh.
TEST_F(mailbox_call_test, counts_are_loaded_once_per_view) {
    message("true");
    message("false");
    mailbox_call v(*cobjs.record(call));
    EXPECT_EQ(v.new_count(), 1);
    message("true");
    EXPECT_EQ(v.new_count(), 1);
    EXPECT_EQ(v.saved_count(), 1);
    // The kept counts are one text with the new messages first and the saved ones second, here one
    // of each.
    EXPECT_EQ(text(v.counts), "1 1 0 0");
    v.cobj = 0;
}

// Who may call back depends on the leg and on the length of the number. From a trunk and without
// the setting, five digits are allowed and six are not; the setting opens longer numbers.
TEST_F(mailbox_call_test, callback_permission_from_a_trunk) {
    legs.set(leg, leg_col::trunk, str("3"));
    mailbox_call v(*cobjs.record(call));
    EXPECT_TRUE(v.callback_allowed(str("12345")));
    EXPECT_FALSE(v.callback_allowed(str("123456")));
    ctrl_write_registry(setting_mailbox_callback, str("true"), false);
    EXPECT_TRUE(v.callback_allowed(str("123456")));
    // Without a trunk on the leg the six-digit number is allowed even with the setting empty
    // again, so the limit applies to calls from a trunk only.
    legs.set(leg, leg_col::trunk, str(""));
    ctrl_write_registry(setting_mailbox_callback, str(""), false);
    EXPECT_TRUE(v.callback_allowed(str("123456")));
    v.cobj = 0;
}

// ---- greetings and names ----

TEST_F(mailbox_call_test, greetings_and_names_from_the_prompts_object) {
    user_set(owner, "first_name", "Anna");
    std::string n = std::to_string(owner);
    struct row {
        const char* prompts;
        const char* item;
        std::string expected;
    } rows[] = {
        {"{\"name\":true}", "name", "recordings/name" + n + ".wav"},
        {"{\"name\":false}", "name", ""},
        {"{\"personal2\":\"$a/custom.wav space5\"}", "personal2", "$a/custom.wav space5"},
        {"{\"personal7\":true}", "personal7", "recordings/personal" + n + "-7.wav"},
        {"{\"personal7\":false}", "personal7", ""},
        {"{\"personal1\":true}", "personalx", ""},
        {"{\"personal1\":true}", "greeting", ""},
        {"{\"ringback\":true}", "ringback", "recordings/ringback" + n + ".wav"},
        {"{\"name\":true,\"personal1\":true", "name", ""},   // not valid JSON: every item off
        {"{\"name\":true,\"personal1\":true", "personal1", ""},
    };
    // "personalx" has no number and "greeting" only selects a greeting, so neither is a playable
    // item. The last two rows lack the closing brace, and the whole object then counts as empty
    // instead of being read up to the error.
    for (const row& r : rows) {
        prompts(r.prompts);
        EXPECT_EQ(text(account_prompt_item(owner, str(r.item))), r.expected) << r.prompts << " " << r.item;
    }
    // A language in place of true means that the account's display name is spoken in that
    // language, so no recording is involved.
    prompts("{\"name\":\"de\"}");
    std::string name = text(account_prompt_item(owner, str("name")));
    EXPECT_EQ(name.rfind("$s/de/", 0), 0u) << name;
    // Skips the six characters of "$s/de/" and decodes the rest, which must be the display name
    // itself.
    EXPECT_EQ(text(base64_decode(str(name.substr(6).c_str()))), text(account_display_name(owner)));
    // Only extensions have them.
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    EXPECT_EQ(text(account_prompt_item(hunt, str("name"))), "");
}

// ---- entry and login ----

TEST_F(mailbox_call_test, first_state_of_the_owner) {
    struct row {
        const char* enter_pin;
        const char* pin;
        const char* prompts;
        bool hotel_room;
        bool placed;
        const char* expected;
    } rows[] = {
        {"always", "", "{\"name\":true}", false, false, "ask_pin"},
        {"false", "1234", "{\"name\":true}", false, false, "menu"},
        {"", "1234", "{\"name\":true}", false, false, "ask_pin"},
        {"", "", "{\"name\":true}", false, false, "menu"},
        {"always", "1234", "{}", true, false, "menu"},        // hotel room: no PIN, no name
        {"always", "1234", "{}", false, true, "menu"},        // placed by the system
        {"", "", "{}", false, false, "name_greet"},
        {"", "", "{\"name\":false}", false, false, "menu"},
    };
    for (const row& r : rows) {
        tenant_set("mb_enter_pin", r.enter_pin);
        type_set(owner, "mb_pin", r.pin);
        prompts(r.prompts);
        type_set(owner, "euse", r.hotel_room ? "hotel" : "");
        // In the hotel row the leg belongs to the mailbox's own account, as when the guest calls
        // from the room; in the other rows it stays with the caller's account.
        legs.set(leg, leg_col::account, r.hotel_room ? owner : caller);
        // A call placed by the system is told apart by its leg, which is not inbound. Such a call
        // goes to the menu although its row asks for a PIN and has no name.
        legs.set(leg, leg_col::inbound, str(r.placed ? "false" : "true"));
        // The rows share one call, so a login reached by one row would leave it marked as signed
        // in. Clearing the mark lets each row begin as a new call.
        cobjs.clear_cell(call, cobj_col::mailbox_signed_in);
        mailbox_call v(*cobjs.record(call));
        // Digits left over from earlier input must not count as the beginning of a PIN, so asking
        // for it has to empty them.
        v.digits = str("99");
        EXPECT_EQ(text(mailbox_phase_text(v.initial_state(true))), r.expected) << r.enter_pin << " " << r.prompts;
        if (std::string(r.expected) == "ask_pin") {
            EXPECT_EQ(text(v.digits), "");
        }
        v.cobj = 0;
    }
    // With messages the login reads them; a second logged-in call is "multiple".
    message("true");
    // The last row left the name settled and no PIN in the way, so login goes directly to the
    // messages. It also marks the call as logged in, which the second call below runs into.
    mailbox_call v(*cobjs.record(call));
    EXPECT_EQ(v.login(), mailbox_phase::read_messages);
    EXPECT_EQ(cell(call, "usermode"), "true");
    v.cobj = 0;
    // This call has the same "iu" but no leg. That the first call is logged in is enough to turn
    // it away, and the view of the first one need not exist any more.
    int second = add_call("mailbox");
    set_cell(second, "iu", std::to_string(owner).c_str());
    mailbox_call w(*cobjs.record(second));
    w.put_state(w.login());
    EXPECT_EQ(cell(second, "is"), "multiple");
    // The second call has no language, so the language part of the spoken text is empty and the
    // prompt starts with "$s//".
    EXPECT_EQ(text(w.prompt(0)), spoken("", "in use"));
    w.cobj = 0;
}

// The message count is held against mb_size and mb_warn. With size 10, "80%" warns from 8 messages
// on, and "2" does too, because it means two places left. "soon" is no usable amount, and 9
// messages bring no notice.
TEST_F(mailbox_call_test, first_state_of_a_caller_with_size_limit_and_warning) {
    type_set(owner, "email_address", "owner@example.com");
    struct row {
        const char* size;
        const char* warn;
        const char* policy;
        int messages;
        const char* expected;
        // Messages that must remain afterwards. With the policy "room" a limit of 3 and 3 messages
        // leaves 2, one place for the new message, and a limit of 0 leaves none; without the
        // policy nothing is deleted and the caller is refused.
        int left;
        bool notified;
    } rows[] = {
        {"nolimit", "", "", 5, "announcement", 5, false},
        {"3", "", "room", 3, "announcement", 2, false},   // the system's 100%
        {"3", "", "", 3, "full", 3, true},
        {"10", "80%", "", 8, "announcement", 8, true},
        {"10", "80%", "", 7, "announcement", 7, false},
        {"10", "2", "", 8, "announcement", 8, true},
        {"10", "2", "", 7, "announcement", 7, false},
        {"10", "soon", "", 9, "announcement", 9, false},
        {"0", "", "room", 2, "anorec", 0, false},
        {"0", "", "", 2, "anorec", 2, false},
    };
    for (const row& r : rows) {
        messages::rows.delete_all_rows();
        // A notice is sent once for a count, and two rows here both reach 8 messages and both
        // expect one. Forgetting the earlier notices keeps the rows independent of each other.
        mailbox_full_notices_clear();
        log_clear();
        type_set(owner, "mb_size", r.size);
        type_set(owner, "mb_warn", r.warn);
        type_set(owner, "mb_policy", r.policy);
        // The ages run down from 100 seconds, so each message has its own start time and the first
        // one added is the oldest.
        for (int i = 0; i < r.messages; i++) message("true", "vmail", nullptr, nullptr, 100 - i);
        mailbox_call v(*cobjs.record(call));
        EXPECT_EQ(text(mailbox_phase_text(v.initial_state(false))), r.expected)
            << r.size << " " << r.warn << " " << r.messages;
        // Counts the rows in the table itself and does not ask the view, whose counts might have
        // been loaded before a deletion.
        EXPECT_EQ(int(messages::rows.find_all(messages::user, str(owner)).size()), r.left) << r.size << " " << r.messages;
        EXPECT_EQ(test_log::logged("Sent mailbox full email for extension 101"), r.notified)
            << r.size << " " << r.warn << " " << r.messages;
        v.cobj = 0;
    }
}

// Below min_file_sys no caller is asked to speak after the tone: the full
// mailbox's state instead of the announcement; the states that take no
// message anyway stay, and a fax-only mailbox answers with its fax tones.
TEST_F(mailbox_call_test, caller_states_below_the_disk_threshold) {
    // The comparison is strict: 24 percent free under a minimum of 25 refuses, exactly 25 does
    // not. An empty minimum switches the check off, even with nothing free. A size of 0 still
    // gives "anorec" without the log line, as no message would have been taken anyway.
    struct row {
        const char* minimum;
        uint64_t share;
        const char* size;
        const char* enable;
        const char* expected;
        bool told;
    } rows[] = {
        {"25", 24, "nolimit", "", "full", true},
        {"25", 24, "10", "", "full", true},
        {"25", 25, "nolimit", "", "announcement", false},
        {"", 0, "nolimit", "", "announcement", false},
        {"25", 24, "0", "", "anorec", false},
        {"25", 24, "nolimit", "fax", "announcement", false},
    };
    // The refusal is looked for in the application's log, so its level is set before the first row
    // runs.
    log_set_level(log_app, str("4"));
    for (const row& r : rows) {
        log_clear();
        ctrl_write_setting(setting_min_file_sys, str(r.minimum));
        free_share = r.share;
        type_set(owner, "mb_size", r.size);
        type_set(owner, "mb_enable", r.enable);
        mailbox_call v(*cobjs.record(call));
        EXPECT_EQ(text(mailbox_phase_text(v.initial_state(false))), r.expected) << r.minimum << " " << r.share << " " << r.size;
        EXPECT_EQ(said("Mailbox 101 takes no message: the file system is short of space"), r.told)
            << r.minimum << " " << r.share << " " << r.size << " " << r.enable;
        v.cobj = 0;
    }
    // Choosing the state alone creates no message row, whichever way a row ended.
    EXPECT_TRUE(messages::rows.find_all(messages::user, str(owner)).empty());
}

TEST_F(mailbox_call_test, almost_full_notice_is_sent_once_per_count) {
    type_set(owner, "email_address", "owner@example.com");
    type_set(owner, "mb_size", "10");
    // One place left of ten is the point of warning, so the nine messages added below reach it
    // exactly.
    type_set(owner, "mb_warn", "1");
    for (int i = 0; i < 9; i++) message();
    // Counts the exact log line, because a mere check for its presence could not tell one notice
    // from three.
    auto notices = [] {
        int n = 0;
        for (const std::string& t : test_log::texts()) n += t == "Sent mailbox full email for extension 101";
        return n;
    };
    // Three callers reach the mailbox at the same count of nine, each with a view of its own. The
    // memory of the sent notice therefore has to live outside the view.
    for (int i = 0; i < 3; i++) {
        mailbox_call v(*cobjs.record(call));
        v.initial_state(false);
        v.cobj = 0;
    }
    EXPECT_EQ(notices(), 1);
    // The tenth message changes the count, and with it comes a second notice, now for a mailbox
    // that is full.
    message();
    mailbox_call v(*cobjs.record(call));
    v.initial_state(false);
    v.cobj = 0;
    EXPECT_EQ(notices(), 2);
}

// ---- the prompts of the states ----

TEST_F(mailbox_call_test, prompts_of_fixed_and_computed_states) {
    std::string n = std::to_string(owner);
    struct row {
        const char* state;
        // Only the states that repeat the input use them: "12" in pin_verify is read as bi_1.wav
        // and bi_2.wav between the two halves of the question, and "102" in move_confirm names the
        // target mailbox.
        const char* digits;
        std::string expected;
    } rows[] = {
        {"announcement2", "", "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"annfax", "", "space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav"},
        {"full", "", "$a/mb_full.wav"},
        {"record", "", ""},
        {"thanks", "", "$a/mb_thank_you_for_message.wav"},
        {"fax", "", "space5 $m/bi_ced.wav space5"},
        {"ask_pin", "", "$a/ex_enter_access_code.wav"},
        {"wrong_pin", "", "$a/mb_wrong_pin.wav space20"},
        {"name_greet", "", "$a/mb_no_name_ask1.wav $a/mb_no_name_ask2.wav $a/mb_no_name_ask3.wav space20"},
        {"name_play", "", "recordings/name" + n + ".wav"},
        {"greet_play", "", "recordings/personal" + n + "-1.wav"},
        {"greet_postrec", "", "$a/mb_record_name_verify.wav space20"},
        {"mm3", "", "space10"},
        {"starcode", "", "space20"},
        {"pin_verify", "12", "$a/mb_pin_verify1.wav $a/bi_1.wav $a/bi_2.wav $a/mb_pin_verify2.wav space20"},
        {"move_confirm", "102",
         "$a/mb_to_send.wav $a/bi_1.wav $a/bi_0.wav $a/bi_2.wav $a/bi_press_1.wav space10 $a/mb_to_comment.wav "
         "space10 $a/mb_to_copy.wav space20"},
        {"menu", "",
         "$a/mb_main_menu.wav $a/mb_main_menu1.wav $a/mb_main_menu2.wav $a/mb_main_menu3.wav $a/mb_main_menu4.wav "
         "$a/mb_main_menu9.wav space50"},
        {"greet_list", "",
         "$a/aa_for.wav $a/mb_this_is_the_mailbox_of.wav audio_en/bi_1.wav audio_en/bi_0.wav audio_en/bi_1.wav "
         "$a/bi_press_0.wav "
         "space10 $a/aa_for.wav $a/mb_you_have_reached.wav $a/bi_press_9.wav space50"},
        {"after_recording", "",
         "$a/mb_after_recording.wav space10 $a/mb_to_send.wav audio_en/bi_1.wav audio_en/bi_0.wav audio_en/bi_1.wav "
         "$a/bi_press_9.wav space20"},
    };
    // Greeting 0 is passed throughout, and greet_play then plays the owner's personal greeting 1.
    // The owner has no recorded name, so greet_list and after_recording spell the account 101
    // digit by digit.
    for (const row& r : rows) EXPECT_EQ(prompt_of(r.state, 0, r.digits), r.expected) << r.state;
    // With the call's language the PIN digits come from its folder.
    set_cell(call, "lang", "de");
    EXPECT_EQ(prompt_of("pin_verify", 0, "7"), "$a/mb_pin_verify1.wav audio_de/bi_7.wav $a/mb_pin_verify2.wav space20");
    // Taken back so that the last check runs without a language again.
    set_cell(call, "lang", "");
    // An unknown state plays nothing and says so in the call's log.
    EXPECT_EQ(prompt_of("dancing"), "");
    EXPECT_TRUE(said("Mailbox: Illegal state dancing"));
}

// "alice" has no digits to spell and no recorded name, so the list leaves out the choice for the
// name and offers only the plain greeting on 9.
TEST_F(mailbox_call_test, greeting_list_without_name_and_with_greetings) {
    int named = add_extension({"alice"});
    set_cell(call, "iu", std::to_string(named).c_str());
    EXPECT_EQ(prompt_of("greet_list"), "$a/aa_for.wav $a/mb_you_have_reached.wav $a/bi_press_9.wav space50");
    // With the two members set, personal greeting 2 is offered on key 2 and the name on key 0; the
    // plain greeting stays last. The order in the prompt is fixed and does not follow the order of
    // the members.
    type_set(named, "prompts", "{\"personal2\":true,\"name\":true}");
    std::string n = std::to_string(named);
    EXPECT_EQ(prompt_of("greet_list"), "$a/aa_for.wav recordings/personal" + n + "-2.wav $a/bi_press_2.wav space10 "
                                       "$a/aa_for.wav $a/mb_this_is_the_mailbox_of.wav recordings/name" + n +
                                       ".wav $a/bi_press_0.wav space10 $a/aa_for.wav $a/mb_you_have_reached.wav "
                                       "$a/bi_press_9.wav space50");
}

// In a hotel room the keys come from room_menu. Key 0 adds its wake_up prompt followed by the
// digit; key 3 has no "prompt" member and is passed over.
TEST_F(mailbox_call_test, hotel_menu_and_forward_choices) {
    type_set(owner, "euse", "hotel");
    type_set(owner, "room_menu", "{\"0\":{\"prompt\":\"wake_up\"},\"3\":{\"other\":1}}");
    EXPECT_EQ(prompt_of("menu"), "$a/mb_main_menu.wav $a/mb_main_menu1.wav $a/wake_up.wav $a/bi_0.wav space50");
    // Here key 1 has a prompt of its own, and it takes the place of mb_main_menu1.wav, which the
    // first menu still played.
    type_set(owner, "room_menu", "{\"1\":{\"prompt\":\"one\"},\"2\":{\"prompt\":\"two\"}}");
    EXPECT_EQ(prompt_of("menu"), "$a/mb_main_menu.wav $a/one.wav $a/bi_1.wav $a/two.wav $a/bi_2.wav space50");
    // The choices for passing on depend on the type of the message named by "i4": a "msg" can be
    // moved or copied, and a "vmail" can also be sent on with a comment, on key 3.
    int m = message("true", "msg");
    set_cell(call, "i4", std::to_string(m).c_str());
    EXPECT_EQ(prompt_of("move_mb2"), "$a/mb_move.wav $a/bi_press_1.wav $a/mb_copy.wav $a/bi_press_2.wav space20");
    int v = message("true", "vmail");
    set_cell(call, "i4", std::to_string(v).c_str());
    EXPECT_EQ(prompt_of("move_mb2"), "$a/mb_move.wav $a/bi_press_1.wav $a/mb_copy.wav $a/bi_press_2.wav "
                                     "$a/mb_to_comment.wav $a/bi_press_3.wav space20");
}

// Two additions to the ordinary menu, each under its own condition: a prompt file that exists for
// the language, and a caller whose number is stored as the owner's cell phone.
TEST_F(mailbox_call_test, main_menu_with_the_optional_choice_and_from_the_owners_cell_phone) {
    std::string plain = "$a/mb_main_menu.wav $a/mb_main_menu1.wav $a/mb_main_menu2.wav $a/mb_main_menu3.wav "
                        "$a/mb_main_menu4.wav";
    // The optional prompt exists in the call's language.
    std::filesystem::create_directories("audio_en");
    cdr_test::write("audio_en/mb_enter_choice2.wav", "RIFF....WAVE");
    // The files are looked up in a registry and not on the disk at each prompt, so the file just
    // written only counts after this scan.
    prompt_scan_language(str("en"));
    EXPECT_EQ(prompt_of("menu"), plain + " $a/mb_enter_choice2.wav $a/bi_press_5.wav $a/mb_main_menu9.wav space50");
    // Without clearing the registry the extra choice on key 5 would also appear in the menus
    // below.
    prompt_registry_clear();
    // A call from the owner's cell phone may call on through the mailbox.
    account_by_cell_number.provide(account_by_cell_number_run);
    int cell_row = cells::rows.new_row(false);
    cells::rows.set(cell_row, cells::user, str(owner), false, false);
    cells::rows.set(cell_row, cells::number, str("+4915112345"), false, false);
    set_cell(call, "from", "<sip:+4915112345@example.com>");
    EXPECT_EQ(prompt_of("menu"), plain + " $a/mb_main_menu9.wav space50");   // without code_cm
    // Both conditions are needed: the stored number and a code in code_cm. The check before this
    // line has only the number, and the last one, from a different number, has only the code.
    tenant_set("code_cm", "*55");
    EXPECT_EQ(prompt_of("menu"), plain + " $a/ex_call_vpa.wav $a/bi_press_8.wav $a/mb_main_menu9.wav space50");
    set_cell(call, "from", "<sip:+4915199999@example.com>");
    EXPECT_EQ(prompt_of("menu"), plain + " $a/mb_main_menu9.wav space50");
    // Withdrawn here because TearDown of this fixture does not do it.
    account_by_cell_number.provide(nullptr);
}

// ---- the announcement ----

TEST_F(mailbox_call_test, announcement_greetings_and_options) {
    std::string n = std::to_string(owner);
    // The account name spelled in the call's language.
    std::string own_number = "$a/mb_this_is_the_mailbox_of.wav audio_en/bi_1.wav audio_en/bi_0.wav audio_en/bi_1.wav";
    struct row {
        const char* prompts;
        // The account's value goes before the tenant's 200: "-" switches the operator off, "300"
        // replaces the tenant's number, and an empty text falls back to the tenant. The number
        // itself is not spoken.
        const char* escape;
        // The greeting asked for by the call, where 0 asks for none. Number 3 is not enabled in
        // its row, so the "greeting" member decides and number 2 plays.
        int greeting;
        // The value "false" leaves out the instruction. The beep stays, but the offer of the
        // operator is gone and novm1 no longer ends the call at the greeting, so the state remains
        // "announcement".
        const char* record;
        std::string expected;
        const char* state_after;
    } rows[] = {
        {"{}", "-", 0, "", own_number + " $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav", "announcement"},
        {"{\"mbname\":\"none\"}", "-", 0, "",
         "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav", "announcement"},
        {"{\"personal1\":true}", "-", 1, "",
         "recordings/personal" + n + "-1.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav", "announcement"},
        // Greeting 3 is not enabled: the greeting member decides.
        {"{\"personal2\":true,\"greeting\":\"2\"}", "-", 3, "",
         "recordings/personal" + n + "-2.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav", "announcement"},
        {"{\"personal7\":true,\"greeting\":\"7\"}", "-", 0, "",
         own_number + " $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav", "announcement"},
        {"{\"personal12\":\"$a/twelve.wav\",\"greeting\":\"12\"}", "-", 0, "",
         "$a/twelve.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav", "announcement"},
        {"{\"personal1\":true,\"novm1\":true}", "-", 1, "", "recordings/personal" + n + "-1.wav", "anorec"},
        // Without the instruction the options and novm go too.
        {"{\"personal1\":true,\"novm1\":true}", "", 1, "false", "recordings/personal" + n + "-1.wav $m/mb_beep.wav",
         "announcement"},
        {"{\"personal1\":true}", "", 1, "",
         "recordings/personal" + n +
             "-1.wav $a/mb_leave_msg_after_tone.wav $a/mb_connect_operator.wav $a/bi_press_0.wav space20 "
             "$m/mb_beep.wav",
         "announcement"},
        {"{}", "300", 0, "",
         own_number + " $a/mb_leave_msg_after_tone.wav $a/mb_connect_operator.wav $a/bi_press_0.wav space20 "
                      "$m/mb_beep.wav",
         "announcement"},
    };
    tenant_set("mailbox_escape", "200");
    for (const row& r : rows) {
        prompts(r.prompts);
        type_set(owner, "mailbox_escape", r.escape);
        type_set(owner, "record_annoucement", r.record);
        EXPECT_EQ(prompt_of("announcement", r.greeting), r.expected) << r.prompts << " " << r.escape;
        // Shows the effect of novm1: the prompt consists of the greeting alone and the state
        // becomes "anorec", so nothing is recorded after it.
        EXPECT_EQ(last_state, r.state_after) << r.prompts;
    }
    // The tenant's escape alone offers the operator.
    prompts("{}");
    type_set(owner, "mailbox_escape", "");
    EXPECT_EQ(prompt_of("announcement"), own_number + " $a/mb_leave_msg_after_tone.wav $a/mb_connect_operator.wav "
                                                      "$a/bi_press_0.wav space20 $m/mb_beep.wav");
    // Removes the operator from the remaining checks, whose prompts go directly from the
    // instruction to the beep.
    tenant_set("mailbox_escape", "");
    // In do-not-disturb the dnd member chooses.
    prompts("{\"personal4\":\"$a/away.wav\",\"dnd\":\"4\"}");
    // The "dnd" member names greeting 4, which is played although the call asks for none and the
    // object has no "greeting" member.
    dnd_on = true;
    EXPECT_EQ(prompt_of("announcement"), "$a/away.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    dnd_on = false;
    // A fax-only mailbox answers with the tones whatever the greetings.
    type_set(owner, "mb_enable", "fax");
    // Greeting 1 is asked for and ignored, and neither an instruction nor a beep follows. The
    // tones equal those of the annfax state except for the longer first pause.
    EXPECT_EQ(prompt_of("announcement", 1), "space50 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav");
}

TEST_F(mailbox_call_test, previous_party_hotel_room_and_call_anyway) {
    int other = add_extension({"105"});
    // Adds one call detail row for this call: the account that took part and its connect time in
    // seconds, where an empty time means it never answered.
    auto cdre_row = [&](int u, const char* connect) {
        cdr_test::add_row(cdre::rows, {{"cid", "call-1@pbx"}, {"u", std::to_string(u).c_str()}, {"c", connect}});
    };
    cdre_row(other, "1700000000");
    // The caller's row has no connect time and therefore does not count; account 105 remains the
    // previous party and is offered on key 1.
    cdre_row(caller, "");
    prompts("{\"mbname\":\"none\"}");
    EXPECT_EQ(prompt_of("announcement"), "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav "
                                         "$a/mb_connect_previous.wav $a/bi_press_1.wav $m/mb_beep.wav");
    tenant_set("mb_offer_return", "false");
    EXPECT_EQ(prompt_of("announcement"), "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    tenant_set("mb_offer_return", "");
    // The previous party is the owner, or the caller's own extension: no offer.
    cdre_row(owner, "1700000001");
    EXPECT_EQ(prompt_of("announcement"), "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    // Now the caller's own account is the latest. This row stays for the rest of the test, so the
    // hotel prompts below contain no offer to return.
    cdre_row(caller, "1700000002");
    EXPECT_EQ(prompt_of("announcement"), "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    // A hotel room: named by the room, or "none" for the plain greeting.
    type_set(owner, "euse", "hotel");
    user_set(owner, "room", "12");
    type_set(owner, "room_name", "room");
    // The name is put together from the dictionary's word for "room" and the room number and
    // spoken as one text, in place of the spelled account.
    EXPECT_EQ(prompt_of("announcement"), "$a/mb_this_is_the_mailbox_of.wav " + spoken("en", "Room 12") +
                                             " $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    type_set(owner, "room_name", "none");
    EXPECT_EQ(prompt_of("announcement"), "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    // The caller's extension may ring the room anyway with the mwi permission.
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::name, str("g"), false, false);
    groups::rows.set(g, groups::domain, str(tenant), false, false);
    // The group contains the caller's extension 100, and the permission row below refers to it by
    // the group's row id. Tenant, membership and permission must all fit before the offer is made.
    groups::rows.set(g, groups::members, str("{\"specific\":[\"100\"]}"), false, false);
    groups::rows.set(g, groups::owner, str(), true, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("mwi"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("\"all\""), true, false);
    // The rows were written directly into the tables, so the cached groups have to be rebuilt
    // before the permission is asked for.
    group_cache_rebuild(tenant);
    // Asks the permission by itself first; if this fails, the missing prompt below has its cause
    // here and not in the way the announcement is built.
    EXPECT_TRUE(mailbox_call_anyway_allowed(tenant, owner, call, leg));
    EXPECT_EQ(prompt_of("announcement"), "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav "
                                         "$a/aa_call_anyway.wav space20 $m/mb_beep.wav");
    // Never after a personal greeting.
    prompts("{\"personal1\":true}");
    EXPECT_EQ(prompt_of("announcement", 1),
              "recordings/personal" + std::to_string(owner) + "-1.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
}

// ---- playback ----

TEST_F(mailbox_call_test, message_counts) {
    struct row {
        int fresh, saved;
        std::string expected;
    } rows[] = {
        {1, 0, "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_new.wav $a/mb_message.wav"},
        {2, 3, "$a/mb_you_have.wav $a/bi_2.wav $a/mb_new.wav $a/mb_and.wav $a/bi_3.wav $a/mb_saved.wav "
               "$a/mb_messages.wav"},
        {0, 0, "$a/mb_you_have.wav $a/bi_0.wav $a/mb_messages.wav space20"},
        {0, 1, "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_saved.wav $a/mb_message.wav"},
    };
    for (const row& r : rows) {
        messages::rows.delete_all_rows();
        for (int i = 0; i < r.fresh; i++) message("true");
        for (int i = 0; i < r.saved; i++) message("false");
        EXPECT_EQ(prompt_of("read_messages"), r.expected) << r.fresh << " " << r.saved;
    }
}

TEST_F(mailbox_call_test, envelopes_marks_content_and_choices) {
    // The column holds both marks in one text, and each mark adds its own prompt.
    int m = message("true", "vmail", "urgent", "callback urgent");
    messages::rows.set(m, messages::note, str("hi"), true, true);
    messages::rows.set(m, messages::filename, str("recordings/msg9.wav"), true, true);
    // The list holds the message's row id, a colon and 1. The prompts below speak this message as
    // number 1.
    set_cell(call, "i1", (std::to_string(m) + ":1").c_str());
    type_set(owner, "mb_play_env", "false");
    // The tenant wants the envelope and the account does not. The account's "false" wins, so the
    // short form goes from the number directly to the marks and the note.
    tenant_set("play_envelope", "true");
    EXPECT_EQ(prompt_of("read_short"), "$a/mb_number.wav $a/bi_1.wav space5 $a/mb_marked_urgent.wav "
                                       "$a/mb_marked_callback.wav $a/mb_note.wav " + spoken("en", "hi"));
    // The full envelope always speaks time, sender and a numeric receiver.
    messages::rows.set(m, messages::to, str("<sip:101@example.com>"), true, true);
    // The spoken time changes from run to run, so only the beginning and the parts for sender and
    // receiver are compared. A message that starts now is announced as received today.
    std::string env = prompt_of("read_env");
    EXPECT_EQ(env.rfind("$a/bi_received.wav $a/bi_today.wav ", 0), 0u) << env;
    EXPECT_NE(env.find("$a/bi_from.wav space5 "), std::string::npos) << env;
    EXPECT_NE(env.find(" space5 $a/bi_to.wav space5 $a/bi_1.wav"), std::string::npos) << env;
    // The owner's own message: the short envelope does not name the receiver.
    type_set(owner, "mb_play_env", "");
    legs.set(leg, leg_col::account, owner);
    std::string mine = prompt_of("read_short");
    EXPECT_NE(mine.find("$a/bi_received.wav"), std::string::npos) << mine;
    EXPECT_EQ(mine.find("$a/bi_to.wav"), std::string::npos) << mine;
    legs.set(leg, leg_col::account, caller);
    // The same message and settings, but the leg belongs to someone else, and the receiver is
    // named again. Who is listening decides this, not the message.
    std::string others = prompt_of("read_short");
    EXPECT_NE(others.find("$a/bi_to.wav"), std::string::npos) << others;
    EXPECT_EQ(prompt_of("read_content"), "recordings/msg9.wav");
    EXPECT_EQ(prompt_of("next_message"),
              "$a/mb_end_of_message.wav $a/mb_to_repeat.wav $a/bi_press_4.wav space5 $a/mb_to_delete.wav "
              "$a/bi_press_7.wav space5 $a/mb_to_callback.wav $a/bi_press_8.wav space5 $a/mb_to_envelope.wav "
              "$a/bi_press_5.wav space5 $a/mb_to_help.wav $a/bi_press_0.wav space20");
    // The digits are the number to call, read out one by one before the caller confirms with 1 or
    // cancels with the star key.
    EXPECT_EQ(prompt_of("call_back", 0, "12"), "$a/mb_marked_callback.wav $a/mb_callback_number.wav $a/bi_1.wav "
                                               "$a/bi_2.wav $a/mb_confirm.wav $a/bi_press_1.wav $a/mb_cancel.wav "
                                               "$a/bi_press_star.wav space20");
    // A sender given by name is neither spoken nor called back.
    messages::rows.set(m, messages::from, str("<sip:bob@example.com>"), true, true);
    // The choice on key 8 needs a number to dial, and "bob" is none; the other parts of the prompt
    // are not looked at here.
    EXPECT_EQ(prompt_of("next_message").find("mb_to_callback"), std::string::npos);
    EXPECT_EQ(prompt_of("read_env").find("$a/bi_from.wav"), std::string::npos);
    // A message without audio plays its speech; an empty list plays nothing.
    int spoken_only = message("true", "vmail", "meta", "{\"speech\":\"$s/en/aGk=\"}");
    set_cell(call, "i1", (std::to_string(spoken_only) + ":1").c_str());
    EXPECT_EQ(prompt_of("read_content"), "$s/en/aGk=");
    set_cell(call, "i1", "");
    for (const char* s : {"read_short", "read_env", "read_content"}) EXPECT_EQ(prompt_of(s), "") << s;
}

// ---- call-back requests ----

TEST_F(mailbox_call_test, speech_from_templates) {
    std::map<str, str> vars{{str("spell"), str("$a/bi_1.wav space5 $a/bi_2.wav")}, {str("number"), str("12")}};
    struct row {
        const char* text;
        std::string expected;
    } rows[] = {
        {"Call me {spell} now", spoken("de", "Call me") + " $a/bi_1.wav space5 $a/bi_2.wav " + spoken("de", "now")},
        {"Call {missing} now", spoken("de", "Call") + " " + spoken("de", "now")},
        {"Call {number/none}", spoken("de", "Call") + " 12"},
        {"Call { me", spoken("de", "Call { me")},
        {"} and {spell}", spoken("de", "} and {spell}")},
        {"", ""},
    };
    // "{number/none}" has a value and so ignores the part after the slash, which is only the
    // replacement for a missing one. An opening brace without its end, or a closing brace ahead of
    // the first opening one, makes the whole text plain speech.
    for (const row& r : rows) EXPECT_EQ(text(speech_prompts_from_template(str(r.text), str("de"), vars)), r.expected)
        << r.text;
}

// Stores a request to be called back as an ordinary new voicemail without a file. Its speech and
// the number to call are in the meta column, so the normal playback can handle it.
TEST_F(mailbox_call_test, callback_request_row_and_its_meta) {
    int m = voicemail_add_callback_request(tenant, owner, str("4930555"), str("<sip:4930555@example.com>"),
                                           str("<sip:101@example.com>"), str("cb@x"));
    ASSERT_GT(m, 0);
    EXPECT_EQ(text(messages::rows.get(m, messages::type)), "vmail");
    EXPECT_EQ(text(messages::rows.get(m, messages::new_)), "true");
    // Taken from the user part of the receiver's address.
    EXPECT_EQ(text(messages::rows.get(m, messages::did)), "101");
    EXPECT_EQ(text(messages::rows.get(m, messages::callid)), "cb@x");
    EXPECT_EQ(text(messages::rows.get(m, messages::filename)), "");
    // Filled from the template "Call {display} back, {missing/none}": display becomes the number,
    // and the unknown name falls back to the word after the slash.
    EXPECT_EQ(text(messages::rows.get(m, messages::text)), "Call 4930555 back, none");
    json_value meta = json_value::from_text(messages::rows.get(m, messages::meta));
    EXPECT_EQ(text(meta.get_string(str("callback"))), "4930555");
    EXPECT_TRUE(meta.get_bool(str("delete"), false));
    std::string speech = text(meta.get_string(str("speech")));
    // Only the beginning is compared: the words ahead of {spell} and the first digit of 4930555.
    // The language is "en" although the call sets none.
    EXPECT_EQ(speech.rfind(spoken("en", "Please call") + " $a/bi_4.wav", 0), 0u) << speech;
    // The owner reaches it as a message played from its speech.
    set_cell(call, "i1", (std::to_string(m) + ":1").c_str());
    EXPECT_EQ(prompt_of("read_content"), speech);
    // The indicator already counts the request as one new and no saved message, so adding it has
    // also updated the owner's message display.
    EXPECT_EQ(text(account_setting(owner, str("vm_indicator"))), "1/0 (0/0)");
}

// ---- message rows of new recordings ----

TEST_F(mailbox_call_test, message_records_and_their_file_names) {
    set_cell(call, "to", "<sip:101@example.com>");
    set_cell(call, "oto", "<tel:+4930555>");
    int r = message_record_for_call(call, owner, str("rec"), str("wav"));
    ASSERT_GT(r, 0);
    EXPECT_EQ(text(messages::rows.get(r, messages::filename)), "recordings/msg" + std::to_string(r) + ".wav");
    // The number comes from "oto" and not from "to", which would have given 101.
    EXPECT_EQ(text(messages::rows.get(r, messages::did)), "+4930555");
    EXPECT_EQ(text(messages::rows.get(r, messages::from)), "<sip:100@example.com>");
    EXPECT_EQ(text(messages::rows.get(r, messages::type)), "rec");
    EXPECT_EQ(text(messages::rows.get(r, messages::new_)), "true");
    EXPECT_EQ(text(messages::rows.get(r, messages::dest)), std::to_string(owner));
    int kept = message_record_for_call(call, owner, str("vmail"), str("recordings/other.wav"));
    EXPECT_EQ(text(messages::rows.get(kept, messages::filename)), "recordings/other.wav");
    int up = message_record_create(owner, str("vmail"), str(".mp3"), str("<sip:100@example.com>"),
                                   str("<sip:101@example.com>"), str("up@x"));
    EXPECT_EQ(text(messages::rows.get(up, messages::filename)), "recordings/msg" + std::to_string(up) + ".mp3");
    EXPECT_EQ(text(messages::rows.get(up, messages::did)), "101");
    EXPECT_EQ(text(messages::rows.get(up, messages::callid)), "up@x");
    // Here only a leading dot marks an extension, so "mp3" is taken as a file name, unlike "wav"
    // in message_record_for_call above.
    int plain = message_record_create(owner, str("vmail"), str("mp3"), str(""), str(""), str(""));
    EXPECT_EQ(text(messages::rows.get(plain, messages::filename)), "mp3");
    // Names that leave the media files make no row.
    int before = int(messages::rows.find_all(messages::user, str(owner)).size());  // refused names below
    // One name starts at the root, one climbs up at once, and one begins in recordings and climbs
    // out later. A check of the beginning alone would let the third through. Each returns 0
    // instead of a row id and is logged.
    for (const char* bad : {"/etc/passwd", "../pbx.xml", "recordings/../../pbx.xml"}) {
        EXPECT_EQ(message_record_for_call(call, owner, str("rec"), str(bad)), 0) << bad;
        EXPECT_TRUE(test_log::logged(std::string("Message file name ") + bad + " refused")) << bad;
    }
    // An upload's name with a leading "." is an extension below recordings.
    for (const char* bad : {"/etc/passwd", "recordings/../../pbx.xml"})
        EXPECT_EQ(message_record_create(owner, str("vmail"), str(bad), str(""), str(""), str("")), 0) << bad;
    EXPECT_EQ(int(messages::rows.find_all(messages::user, str(owner)).size()), before);
    // The call recording's provider hands back the new row's file.
    std::string file = text(message_record_file_for_call(call, owner, str("rec"), str("wav")));
    // The id of the row just made is the next id less one, and it appears in the file name. This
    // holds only because nothing else adds a row in between.
    EXPECT_EQ(file, "recordings/msg" + std::to_string(messages::rows.next_id() - 1) + ".wav");
    // The provider returns a file name and not an id, so a refusal shows as an empty text.
    EXPECT_EQ(text(message_record_file_for_call(call, owner, str("rec"), str("/etc/passwd"))), "");
    // The activity entry goes for voicemail; a "rec" message changes nothing.
    message_activity_remove(r);
    EXPECT_TRUE(messages::rows.exists(r));
}

// ---- entering the mailbox ----

std::string played_files;

// Runs the mailbox as the call's application, from entering to the answer on the port, where the
// other tests only ask the view.
TEST_F(mailbox_call_test, entering_answers_and_plays_the_first_prompt) {
    mailbox_call_start();
    // Notes the files and then passes the answer on to the fixture's own recorder. Without that
    // second step the check for "respond 40 200 Ok" would find no event.
    call_port_respond.provide([](const call_port_answer& a) {
        played_files += text(a.files) + " ";
        transfer_fixture::record_respond(a);
    });
    prompts("{\"greeting\":\"1\",\"personal1\":true}");
    // Greeting 0 leaves the choice to the "greeting" member, so personal greeting 1 is expected
    // among the files.
    cobj_enter_mailbox(call, owner, str("unavailable"), 0);
    EXPECT_EQ(cell(call, "is"), "announcement");
    // The whole prompt went to the port; nothing is left to play.
    EXPECT_EQ(cell(call, "if"), "");
    EXPECT_NE(played_files.find("personal" + std::to_string(owner) + "-1.wav"), std::string::npos) << played_files;
    EXPECT_NE(played_files.find("mb_leave_msg_after_tone.wav"), std::string::npos) << played_files;
    EXPECT_NE(played_files.find("mb_beep.wav"), std::string::npos) << played_files;
    EXPECT_TRUE(happened("respond 40 200 Ok")) << (events().empty() ? "" : events().back());
    EXPECT_TRUE(hangups().empty());
    // From the mailbox's own extension the owner is asked for the PIN.
    int own = add_call("attendant");
    // This leg belongs to the owner's account and uses port 41. The account on the leg makes the
    // difference between the caller's announcement and the owner's login.
    int own_leg = add_leg(own, 41, owner, true);
    set_cell(own, "leg", std::to_string(own_leg).c_str());
    // Set before entering, because with an empty tenant setting the PIN is asked for only if there
    // is one.
    type_set(owner, "mb_pin", "1234");
    cobj_enter_mailbox(own, owner, str("unconditional"), 0);
    EXPECT_EQ(cell(own, "is"), "ask_pin");
    // The files of the first call are still in the text, but its announcement has no such prompt,
    // so a match can only come from this call.
    EXPECT_NE(played_files.find("ex_enter_access_code.wav"), std::string::npos) << played_files;
    // A call that is gone enters nothing and restarts no greeting.
    int gone = own + 1000;
    size_t before = events().size();
    mailbox_call_enter(gone, owner, 0);
    mailbox_call_restart_greeting(gone);
    EXPECT_EQ(events().size(), before);
    EXPECT_EQ(cobjs.record(gone), nullptr);
    // Undoes mailbox_call_start, so the application does not stay registered for later tests.
    call_app_unregister(str("mailbox"));
}

}  // namespace

}  // namespace mailbox_call_test
