/*
 * Checks how calls become dialog entries, how entries become XML, and how a document is adapted to
 * the phone or watcher that receives it. The calculation tests write call and leg rows, call
 * dialog_state_calculate through calc() and inspect the entries, mostly without touching the
 * stored states. The pickup group and first notify tests do use the stored states and check that
 * these are not altered on the way. The fixture records notifies instead of sending them and
 * clears calls and states afterwards.
 */
#include "../../config/account_fixture.h"
#include "tests/common/call_cells.h"
#include "calls/ring_devices.h"
#include "config/account_change.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/registrations.h"
#include "core/clock.h"
#include "config/groups.h"
#include "config/phone_control.h"
#include "core/dialog_state.h"
#include "provisioning/dialog/dialog_calculation.h"
#include "provisioning/dialog/dialog_documents.h"
#include "provisioning/dialog/dialog_subscriptions.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dialog_state_calculation_test {

using account_test::s;

namespace {

// Accounts 1 to 3 are the extensions 101 to 103, 10 and 11 the hunt groups 300 and 301, 12 the
// queue 400 and 13 the calling card 500. The two hunt groups differ in ext_blink, on for 10 and
// off for 11. Extension 103 picks up for 101 and 102. The pickup code *87 is the start of the
// targets expected below.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>example.com</name><code_pickup>*87</code_pickup><code_retrieve>*86</code_retrieve>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>example.com</name>"},
    {"users/1.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"users/2.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"users/3.xml", "<alias>3</alias><domain>1</domain><id>3</id><type>extensions</type>"},
    {"users/10.xml", "<alias>10</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"users/11.xml", "<alias>11</alias><domain>1</domain><id>2</id><type>hunts</type>"},
    {"users/12.xml", "<alias>12</alias><domain>1</domain><id>1</id><type>acds</type>"},
    {"users/13.xml", "<alias>13</alias><domain>1</domain><id>1</id><type>callingcards</type>"},
    {"user_alias/1.xml", "<domain>1</domain><name>101</name><user>1</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>102</name><user>2</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>103</name><user>3</user>"},
    {"user_alias/10.xml", "<domain>1</domain><name>300</name><user>10</user>"},
    {"user_alias/11.xml", "<domain>1</domain><name>301</name><user>11</user>"},
    {"user_alias/12.xml", "<domain>1</domain><name>400</name><user>12</user>"},
    {"user_alias/13.xml", "<domain>1</domain><name>500</name><user>13</user>"},
    {"extensions/1.xml", ""},
    {"extensions/2.xml", ""},
    {"extensions/3.xml", "<pickups>101 102</pickups>"},
    {"hunts/1.xml", "<ext_blink>true</ext_blink>"},
    {"hunts/2.xml", "<ext_blink>false</ext_blink>"},
    {"acds/1.xml", "<ext_blink>true</ext_blink>"},
    {"callingcards/1.xml", ""},
};

// Answer of the account_in_dnd hook for any account; SetUp puts it back to false.
bool in_dnd = false;
// One notify with what the hook was given: tenant, registrations row, event, content type and
// document.
struct sent_notify {
    int tenant, row;
    std::string event, type, body;
};
std::vector<sent_notify> sent;

// Fixture with recorders in the hooks and helpers that make calls and legs and calculate one
// account.
class dialog_calculation_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        in_dnd = false;
        sent.clear();
        // A state stored by an earlier test would be reused by the pickup group calculation and
        // would carry on its version.
        dialog_states().clear();
        account_in_dnd.provide([](int, int) { return in_dnd; });
        dict_translate.provide([](const str&, const str& key, const str&) {
            return key == "dnd" ? str("Do not disturb") : str();
        });
        subscription_send_notify.provide([](int tenant, int row, const str& event, const str& type, const str& body) {
            sent.push_back({tenant, row, s(event), s(type), s(body)});
        });
    }
    void TearDown() override {
        // The tests find legs by walking the whole table, so rows left here would show up in the
        // next test's dialogs.
        for (int c : cobjs.all_ids()) cobjs.delete_row(c);
        for (int l : legs.all_ids()) legs.delete_row(l);
        dialog_states().clear();
        account_in_dnd.provide(nullptr);
        dict_translate.provide(nullptr);
        subscription_send_notify.provide(nullptr);
        account_test::account_dir_test::TearDown();
    }
    // A call from 100 to 101 held in account iu, of a call-application type.
    static int call(int iu, const char* type, const char* is) {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::app_account, iu);
        cobjs.set(c, cobj_col::app_name, str(type));
        cobjs.set(c, cobj_col::app_phase, str(is));
        cobjs.set(c, cobj_col::from, str("\"Caller\" <sip:100@example.com>;tag=ft"));
        cobjs.set(c, cobj_col::to, str("<sip:300@example.com>;tag=tt"));
        return c;
    }
    // Adds a leg to call c. With ext 0 it belongs to no account here, like an outside caller. The
    // primary leg is entered in the call row too, and the calculation uses it to decide which of
    // From and To is the local side.
    static int leg(int c, int ext, const char* inbound, const char* state, const char* cid, bool primary = false) {
        int l = legs.new_row();
        legs.set(l, leg_col::call, c);
        if (ext) legs.set(l, leg_col::account, ext);
        legs.set(l, leg_col::inbound, str(inbound));
        legs.set(l, leg_col::state, str(state));
        legs.set(l, leg_col::sip_call_id, str(cid));
        if (primary) cobjs.set(c, cobj_col::primary_leg, l);
        return l;
    }
    // Calculates into a fresh dialog_info, so an entry cannot come from an earlier result. The
    // stored states are left to the tests that look at them.
    static dialog_info calc(int account) {
        dialog_info info;
        dialog_state_calculate(1, account, info);
        return info;
    }
};

// The same pair of legs is shown early or confirmed depending on who holds the call and in which
// phase. Early entries also carry a pickup target and the user; confirmed ones leave both empty.
TEST_F(dialog_calculation_test, extension_shows_group_calls_early_and_direct_calls_confirmed) {
    // Holder, application name and phase of the call, then the state, target and user expected for
    // extension 101.
    struct row {
        int group;
        const char* type;
        const char* is;
        uint32_t state;
        const char* target;
        int user;
    };
    const row rows[] = {
        {10, "hunt", "stage0", dialog_state_early, "sip:*87101@example.com", 1},
        {10, "hunt", "connected", dialog_state_confirmed, "", 0},
        {11, "hunt", "stage0", dialog_state_confirmed, "", 0},   // ext_blink false
        {12, "acd", "ringing", dialog_state_early, "sip:*87101@example.com", 1},
        {12, "acd", "waiting", dialog_state_confirmed, "", 0},
        {1, "extension", "ringing", dialog_state_confirmed, "", 0},   // a direct call never shows early
        {1, "attendant", "ringing", dialog_state_early, "sip:*87101@example.com", 1},
        {0, "attendant", "ringing", dialog_state_confirmed, "", 0},   // dialled straight: no attendant holds it
    };
    for (const row& r : rows) {
        // The holder is the group. Extension 101 takes part through the second leg alone, which is
        // where the entry must come from.
        int c = call(r.group, r.type, r.is);
        leg(c, 0, "true", "connected", "in@x", true);
        leg(c, 1, "false", "alerting", "out@x");
        dialog_info info = calc(1);
        ASSERT_EQ(info.dialogs.size(), 1u) << r.type << " " << r.is;
        const dialog_info_entry& e = info.dialogs[0];
        EXPECT_EQ(e.state, r.state) << r.type << " " << r.is;
        EXPECT_EQ(s(e.remote.target), r.target) << r.type << " " << r.is;
        EXPECT_EQ(e.user, r.user) << r.type << " " << r.is;
        EXPECT_EQ(s(e.dir), "recipient");
        EXPECT_EQ(s(e.cid), "out@x");
        EXPECT_EQ(s(e.local.identity), "sip:300@example.com");   // not the primary leg: local is To
        EXPECT_EQ(s(e.remote.display), "Caller");
        EXPECT_EQ(s(e.remote.tag), "ft");
        // Call and legs go before the next case, or its dialogs would include this one as well.
        cobjs.delete_row(c);
        for (int l : legs.all_ids()) legs.delete_row(l);
    }
}

TEST_F(dialog_calculation_test, extension_transfer_hold_and_dnd) {
    // Do not disturb adds an entry of its own ahead of the calls, with the id dnd and the
    // translated text as its display.
    in_dnd = true;
    int c = call(1, "extension", "connected");
    leg(c, 1, "true", "connected", "first@x", true);
    // A second leg of the same call for the same extension. Two legs of one call must give one
    // entry, not two.
    int second = leg(c, 1, "false", "holding", "second@x");
    // State and previous state are both holding; the entry comes out with rendering off and resume
    // on.
    legs.set(second, leg_col::previous_state, str("holding"));
    // A call whose application is caller gives no entry, even with a connected leg of this
    // extension. So the count below is 2: dnd and the first call.
    int skipped = call(1, "caller", "connected");
    leg(skipped, 1, "true", "connected", "caller@x", true);
    dialog_info info = calc(1);
    ASSERT_EQ(info.dialogs.size(), 2u);
    EXPECT_EQ(s(info.dialogs[0].id), "dnd");
    EXPECT_EQ(s(info.dialogs[0].remote.display), "Do not disturb");
    EXPECT_EQ(info.dialogs[0].state, dialog_state_confirmed);
    const dialog_info_entry& e = info.dialogs[1];
    EXPECT_EQ(s(e.id), std::to_string(c));
    EXPECT_EQ(s(e.cid), "second@x");   // the higher leg of the call gives the entry
    EXPECT_FALSE(e.rendering);
    EXPECT_TRUE(e.resume);
    EXPECT_EQ(e.state, dialog_state_confirmed);
}

TEST_F(dialog_calculation_test, extension_shows_a_calls_parties_as_they_are_now) {
    int c = call(1, "extension", "connected");
    leg(c, 0, "true", "connected", "in@x", true);
    leg(c, 1, "false", "connected", "out@x");
    // Calculating once before the change matters: the parsed parties are kept between
    // calculations, and a stale copy could only show if one had been made.
    EXPECT_EQ(s(calc(1).dialogs.at(0).remote.display), "Caller");
    // A transfer names the call's other party anew; the lamp follows at once.
    cobjs.set(c, cobj_col::from, str("\"Other\" <sip:200@example.com>;tag=f2"));
    dialog_info info = calc(1);
    // Display, identity and tag are checked together, since all three come from the new From. To
    // was not touched, so the local side stays 300.
    EXPECT_EQ(s(info.dialogs.at(0).remote.display), "Other");
    EXPECT_EQ(s(info.dialogs.at(0).remote.identity), "sip:200@example.com");
    EXPECT_EQ(s(info.dialogs.at(0).remote.tag), "f2");
    EXPECT_EQ(s(info.dialogs.at(0).local.identity), "sip:300@example.com");
    // The call ends and a new one takes its id: none of the old parties show.
    cobjs.delete_row(c);
    for (int l : legs.all_ids()) legs.delete_row(l);
    // From is left unset, so a name in the remote party could only come from the ended call that
    // had this id before.
    int again = cobjs.new_row();
    cobjs.set(again, cobj_col::app_account, 1);
    cobjs.set(again, cobj_col::app_name, str("extension"));
    cobjs.set(again, cobj_col::to, str("<sip:301@example.com>;tag=t3"));
    leg(again, 0, "true", "connected", "in2@x", true);
    leg(again, 1, "false", "connected", "out2@x");
    info = calc(1);
    ASSERT_EQ(info.dialogs.size(), 1u);
    EXPECT_TRUE(info.dialogs[0].remote.display.empty());
    EXPECT_EQ(s(info.dialogs[0].local.identity), "sip:301@example.com");
    EXPECT_EQ(s(info.dialogs[0].local.tag), "t3");
}

// Parsed From and To texts are kept, two for a call. Those of ended calls may stay for a while,
// but their number has a bound that does not depend on how many calls there were.
TEST_F(dialog_calculation_test, parties_of_ended_calls_do_not_stay_beyond_the_bound) {
    // A wave of calls of one extension, all shown at once, then all gone.
    const int wave = 600;
    for (int i = 0; i < wave; i++) {
        int c = call(1, "extension", "connected");
        leg(c, 0, "true", "connected", "in@x", true);
        leg(c, 1, "false", "connected", "out@x");
    }
    EXPECT_EQ(calc(1).dialogs.size(), size_t(wave));
    // 600 calls with two parties each make at least 1200 kept texts while all of them are shown.
    EXPECT_GE(dialog_parsed_parties_kept(), size_t(2 * wave));
    // Nothing is trimmed at this point; deleting rows does not calculate. The trimming is expected
    // from the next calc().
    for (int l : legs.all_ids()) legs.delete_row(l);
    for (int c : cobjs.all_ids()) cobjs.delete_row(c);
    // The next call shown finds the ended ones' parties above the bound.
    int c = call(1, "extension", "connected");
    leg(c, 0, "true", "connected", "in2@x", true);
    leg(c, 1, "false", "connected", "out2@x");
    dialog_info info = calc(1);
    ASSERT_EQ(info.dialogs.size(), 1u);
    EXPECT_EQ(s(info.dialogs[0].remote.display), "Caller");
    // One live call and at most dialog_parsed_ended_most ended ones, with two parties each.
    EXPECT_LE(dialog_parsed_parties_kept(), 2 * (1 + dialog_parsed_ended_most));
    // Calls coming and going one at a time keep it there.
    for (int i = 0; i < 2 * int(dialog_parsed_ended_most); i++) {
        // The loop makes twice as many calls as may be kept, so without trimming the number would
        // pass the bound well before the end.
        int next = call(1, "extension", "connected");
        leg(next, 0, "true", "connected", "in3@x", true);
        calc(1);
        // Legs go before their call, found by the call they belong to. The first call of this part
        // stays alive throughout.
        for (int l : legs.find_all(leg_col::call, next)) legs.delete_row(l);
        cobjs.delete_row(next);
        // This is checked after the delete, while the trimming took place in calc() when that call
        // still counted as live. The extra 1 makes up for it.
        EXPECT_LE(dialog_parsed_parties_kept(), 2 * (size_t(cobjs.size()) + 1 + dialog_parsed_ended_most));
    }
}

// The busy count and the entries come from one pass over the legs but follow different rules, so a
// leg can have either one without the other.
TEST_F(dialog_calculation_test, extension_counts_its_busy_calls_in_the_walk_that_makes_its_dialogs) {
    // Inbound legs and connected or held ones keep the extension busy, a
    // caller's own leg too; an outbound leg still ringing and an ended one do not.
    struct row {
        // Application, direction and state of a single leg, then the busy count and the number of
        // entries it should give.
        const char* type;
        const char* inbound;
        const char* state;
        int counted;
        size_t entries;
    };
    // An outbound leg that rings gives an entry but does not count, and a caller's inbound leg
    // counts but gives no entry. A terminated leg gives neither.
    const row rows[] = {
        {"extension", "true", "ringing", 1, 1},   {"extension", "false", "ringing", 0, 1},
        {"extension", "false", "connected", 1, 1}, {"extension", "false", "onhold", 1, 1},
        {"extension", "false", "holding", 1, 1},  {"extension", "false", "terminated", 0, 0},
        {"caller", "true", "connected", 1, 0},    {"caller", "false", "ringing", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.inbound + " " + r.state);
        int c = call(1, r.type, "connected");
        leg(c, 1, r.inbound, r.state, "one@x", true);
        dialog_info info;
        // Starts at -1, which is no valid count, so a result that was never written cannot pass
        // for 0.
        int counted = -1;
        dialog_calc_extension_counted(1, 1, info, counted);
        EXPECT_EQ(counted, r.counted);
        EXPECT_EQ(info.dialogs.size(), r.entries);
        for (int l : legs.all_ids()) legs.delete_row(l);
        cobjs.delete_row(c);
    }
    // Every leg counts, also where two legs of one call show as one entry.
    int c = call(1, "extension", "connected");
    // The inbound leg and the held one both count, which makes 2, and share one entry. The ringing
    // outbound leg of the second call adds an entry but no count, so there are 2 entries as well.
    leg(c, 1, "true", "connected", "first@x", true);
    leg(c, 1, "false", "holding", "second@x");
    leg(call(1, "extension", "connected"), 1, "false", "ringing", "third@x", true);
    dialog_info info;
    int counted = -1;
    dialog_calc_extension_counted(1, 1, info, counted);
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(info.dialogs.size(), 2u);
}

TEST_F(dialog_calculation_test, queue_lists_ringing_calls_first_newest_first) {
    // The waiting call is made first and has the lowest id; it still has to come last, behind both
    // ringing ones.
    int a = call(12, "acd", "waiting");
    int b = call(12, "acd", "ringing");
    int c = call(12, "acd", "ringing");
    // The legs have no account, so the queue's own list comes from the calls it holds and not from
    // legs of its own.
    for (int x : {a, b, c}) leg(x, 0, "true", "connected", "q@x", true);
    dialog_info info = calc(12);
    ASSERT_EQ(info.dialogs.size(), 3u);
    // Among ringing calls the higher id comes first: c, then b, then the waiting a.
    EXPECT_EQ(s(info.dialogs[0].id), std::to_string(c));
    EXPECT_EQ(s(info.dialogs[1].id), std::to_string(b));
    EXPECT_EQ(s(info.dialogs[2].id), std::to_string(a));
    // For the queue itself the target has its own number, 400, after the pickup code.
    EXPECT_EQ(s(info.dialogs[0].remote.target), "sip:*87400@example.com");
    // A waiting call is shown like a held one, with rendering off, and offers no target for
    // pickup.
    EXPECT_FALSE(info.dialogs[2].rendering);
    EXPECT_TRUE(info.dialogs[2].remote.target.empty());
}

TEST_F(dialog_calculation_test, hunt_orders_by_start_time_then_id) {
    // Made first and so with the lowest id, but it started last. Sorting by id alone would put it
    // in front.
    int late = call(10, "hunt", "connected");
    set_cell_text(cobjs, late, cobj_col::accounting_start, str("2000.5"));
    int first = call(10, "hunt", "stage1");
    set_cell_text(cobjs, first, cobj_col::accounting_start, str("1000.5"));
    int same = call(10, "hunt", "hold");
    // Started at the same 1000.5 as the call before, so the id decides and the lower one comes
    // first.
    set_cell_text(cobjs, same, cobj_col::accounting_start, str("1000.5"));
    dialog_info info = calc(10);
    ASSERT_EQ(info.dialogs.size(), 3u);
    EXPECT_EQ(s(info.dialogs[0].id), std::to_string(first));
    EXPECT_EQ(s(info.dialogs[1].id), std::to_string(same));
    EXPECT_EQ(s(info.dialogs[2].id), std::to_string(late));
    EXPECT_EQ(info.dialogs[0].state, dialog_state_early);
    EXPECT_EQ(info.dialogs[2].state, dialog_state_confirmed);
    // In a hunt group's own list even a connected call keeps a pickup target, unlike in the list
    // of an extension.
    EXPECT_EQ(s(info.dialogs[2].remote.target), "sip:*87300@example.com");
}

TEST_F(dialog_calculation_test, type_without_calculator_leaves_no_entries) {
    // The account holds a call, so the empty result comes from its type and not from a lack of
    // calls.
    call(13, "caller", "connected");
    EXPECT_TRUE(calc(13).dialogs.empty());
}

// Extension 103 watches 101 and 102, whose stored states both contain call 40. The merged list has
// it once, as early, and is ordered by id.
TEST_F(dialog_calculation_test, pickup_group_merges_with_early_winning) {
    dialog_info_entry confirmed;
    confirmed.id = str("40");
    confirmed.state = dialog_state_confirmed;
    dialog_info_entry early = confirmed;
    early.state = dialog_state_early;
    // Points at 102. The merged entry must not keep this target.
    early.remote.target = str("sip:*87102@example.com");
    dialog_info_entry other = confirmed;
    other.id = str("39");
    // Stored with 40 ahead of 39, the reverse of the order expected after the merge.
    dialog_states()[1].dialogs = {confirmed, other};
    // Preset so that a recalculation would show: it would replace the entries, which have no calls
    // behind them, and change the version.
    dialog_states()[1].version = 4;
    dialog_states()[2].dialogs = {early};
    dialog_states()[2].version = 4;
    dialog_info info;
    dialog_calc_pickup_group(1, 3, info);
    ASSERT_EQ(info.dialogs.size(), 2u);
    EXPECT_EQ(s(info.dialogs[0].id), "39");
    EXPECT_EQ(s(info.dialogs[1].id), "40");
    EXPECT_EQ(info.dialogs[1].state, dialog_state_early);
    // The target is the bare code *87, without a number, because the key stands for the whole
    // group of watched extensions.
    EXPECT_EQ(s(info.dialogs[1].remote.target), "sip:*87@example.com");
    EXPECT_EQ(dialog_states()[2].version, 4u);   // stored states are read, not recalculated
}

TEST_F(dialog_calculation_test, pickup_group_calculates_a_watched_extension_once) {
    dialog_info info;
    dialog_calc_pickup_group(1, 3, info);
    EXPECT_TRUE(info.dialogs.empty());
    // No state was stored for 101, so the merge had to calculate and store one. It is empty, yet
    // it exists, which spares the next merge the work.
    ASSERT_EQ(dialog_states().count(1), 1u);
    EXPECT_EQ(dialog_states()[1].version, 1u);
    dialog_calc_pickup_group(1, 3, info);
    EXPECT_EQ(dialog_states()[1].version, 1u);
    // Extension 102 has no pickups setting, so there is nothing to merge. This must end in an
    // empty list and not in an error.
    dialog_calc_pickup_group(1, 2, info);   // no list of its own nor the tenant's
    EXPECT_TRUE(info.dialogs.empty());
}

// ---- documents ----

dialog_info_entry call_entry(const char* id, uint32_t state) {
    // Entry with all parts filled in, which the tests then take parts away from. Rendering keeps
    // its default and is switched off by those that need a held call.
    dialog_info_entry e;
    e.id = str(id);
    e.cid = str("c1@h");
    e.dir = str("recipient");
    e.state = state;
    // The braces are in the order display, identity, target, tag.
    e.local = {str(), str("sip:101@example.com"), str(), str("lt")};
    e.remote = {str("Caller"), str("sip:100@example.com"), str("sip:*87101@example.com"), str("rt")};
    return e;
}

// Compares whole documents byte by byte, including line ends and blanks, since the body is sent to
// phones exactly as built here.
TEST(dialog_info_xml, documents) {
    // Common to all cases: version 3 comes from info.version, the entity from the second argument.
    const std::string head =
        "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"3\" "
        "state=\"full\" entity=\"sip:101@example.com\">\r\n";
    // The call-id, tags and direction are attributes, the parties are elements. The remote target,
    // which a phone can dial to pick up, stands inside remote.
    const std::string early_dialog =
        "  <dialog id=\"7\" call-id=\"c1@h\" local-tag=\"lt\" remote-tag=\"rt\" direction=\"recipient\">\r\n"
        "    <state>early</state>\r\n"
        "    <local><identity>sip:101@example.com</identity></local>\r\n"
        "    <remote><identity display=\"Caller\">sip:100@example.com</identity>"
        "<target uri=\"sip:*87101@example.com\"/></remote>\r\n"
        "  </dialog>\r\n";
    // A name for the failure message, the entries, and the text expected between the head and the
    // closing tag.
    struct row {
        const char* what;
        std::vector<dialog_info_entry> dialogs;
        std::string body;
    };
    // Has no cid, tags, direction or local party. Empty parts leave out their attribute or
    // element, so this one has no local element at all.
    dialog_info_entry dnd;
    dnd.id = str("dnd");
    dnd.state = dialog_state_confirmed;
    dnd.remote.display = str("Do not disturb");
    // With rendering off the local side gets a target made from its own identity, with the
    // parameter +sip.rendering set to no. The remote target is emptied here and so left out.
    dialog_info_entry held = call_entry("8", dialog_state_confirmed);
    held.rendering = false;
    held.remote.target = str();
    // Still has its remote target and rendering off, but neither may appear for a call that has
    // ended.
    dialog_info_entry ended = call_entry("9", dialog_state_terminated);
    ended.rendering = false;
    dialog_info_entry odd = call_entry("a&b", dialog_state_confirmed);
    // Markup characters and both kinds of quotes are escaped. The control byte 0x01 is dropped,
    // which leaves the two blanks around it, and the invalid byte 0xff becomes the replacement
    // character U+FFFD, written as EF BF BD.
    odd.remote.display = str("O'Neil <\"boss\"> \x01 \xff");
    odd.remote.target = str();
    odd.cid = str();
    odd.local.tag = str();
    odd.remote.tag = str();
    odd.dir = str();
    const row rows[] = {
        {"empty", {}, ""},
        {"early", {call_entry("7", dialog_state_early)}, early_dialog},
        {"second dialog's extra blank",
         {call_entry("7", dialog_state_early), call_entry("7", dialog_state_early)},
         early_dialog + " " + early_dialog},
        {"dnd pseudo dialog",
         {dnd},
         "  <dialog id=\"dnd\">\r\n    <state>confirmed</state>\r\n"
         "    <remote><identity display=\"Do not disturb\"></identity></remote>\r\n  </dialog>\r\n"},
        {"held local side",
         {held},
         "  <dialog id=\"8\" call-id=\"c1@h\" local-tag=\"lt\" remote-tag=\"rt\" direction=\"recipient\">\r\n"
         "    <state>confirmed</state>\r\n"
         "    <local><identity>sip:101@example.com</identity><target uri=\"sip:101@example.com\">"
         "<param pname=\"+sip.rendering\" pval=\"no\"/></target></local>\r\n"
         "    <remote><identity display=\"Caller\">sip:100@example.com</identity></remote>\r\n"
         "  </dialog>\r\n"},
        {"terminated drops targets and hold",
         {ended},
         "  <dialog id=\"9\" call-id=\"c1@h\" local-tag=\"lt\" remote-tag=\"rt\" direction=\"recipient\">\r\n"
         "    <state>terminated</state>\r\n"
         "    <local><identity>sip:101@example.com</identity></local>\r\n"
         "    <remote><identity display=\"Caller\">sip:100@example.com</identity></remote>\r\n"
         "  </dialog>\r\n"},
        {"escaping, control and invalid bytes",
         {odd},
         "  <dialog id=\"a&amp;b\">\r\n    <state>confirmed</state>\r\n"
         "    <local><identity>sip:101@example.com</identity></local>\r\n"
         "    <remote><identity display=\"O&apos;Neil &lt;&quot;boss&quot;&gt;  \xEF\xBF\xBD\">"
         "sip:100@example.com</identity></remote>\r\n  </dialog>\r\n"},
    };
    for (const row& r : rows) {
        dialog_info info;
        info.version = 3;
        info.dialogs = r.dialogs;
        EXPECT_EQ(s(dialog_info_xml(info, str("sip:101@example.com"))), head + r.body + "</dialog-info>\r\n")
            << r.what;
        // The body kept in info must stay empty when there are no dialogs.
        EXPECT_FALSE(r.dialogs.empty() && !info.body.empty()) << r.what;
    }
}

// The text of the dialogs is kept in info.body after the first use. Code that changes an entry has
// to call bump_version, or the old text is sent again.
TEST(dialog_info_xml, body_cache_is_used_until_a_change_empties_it) {
    dialog_info info;
    info.dialogs = {call_entry("7", dialog_state_early)};
    std::string first = s(dialog_info_xml(info, str("sip:e@x")));
    info.dialogs[0].state = dialog_state_confirmed;   // changed directly: cache stays
    EXPECT_EQ(s(dialog_info_xml(info, str("sip:e@x"))), first);
    // Raises the version and empties the kept body, so the next document is built from the entries
    // as they are now.
    info.bump_version();
    EXPECT_NE(s(dialog_info_xml(info, str("sip:e@x"))).find("<state>confirmed</state>"), std::string::npos);
}

TEST_F(dialog_calculation_test, adjustments_per_user_agent) {
    // One row serves all cases; its user agent is overwritten before each of them.
    int row = registrations::rows.new_row(false);
    name_addr to = name_addr::from_text(str("<sip:201@example.com>"));
    dialog_info_entry dnd;
    dnd.id = str("dnd");
    dnd.state = dialog_state_confirmed;
    dnd.remote.display = str("Do not disturb");
    struct row_case {
        const char* agent;
        std::vector<dialog_info_entry> dialogs;
        std::vector<std::string> ids;
    };
    // Two confirmed entries, one early and one terminated, with the id telling them apart in the
    // results.
    dialog_info_entry e1 = call_entry("1", dialog_state_confirmed), e2 = call_entry("2", dialog_state_early),
                      e3 = call_entry("3", dialog_state_confirmed), e4 = call_entry("4", dialog_state_terminated);
    // For an agent with treq in its name, in any case, one entry is left: the early one if there
    // is one, otherwise the last. A list of terminated entries stays whole, and the agent of the
    // last case gets its list unchanged.
    const row_case cases[] = {
        {"Treq T46", {e1, e2, e3}, {"2"}},
        {"TREQ", {e1, e3}, {"3"}},
        {"treq", {e1}, {"1"}},
        {"treq", {e4, e4}, {"4", "4"}},
        {"Yealink", {e1, e2, e3}, {"1", "2", "3"}},
    };
    for (const row_case& c : cases) {
        registrations::rows.set(row, registrations::user_agent, str(c.agent), false, false);
        dialog_info copy;
        // The adjustment changes the list in place, so it is given a copy and the case keeps its
        // own.
        copy.dialogs = c.dialogs;
        dialog_adjust_for_user_agent(row, to, copy);
        std::vector<std::string> ids;
        for (const dialog_info_entry& e : copy.dialogs) ids.push_back(s(e.id));
        EXPECT_EQ(ids, c.ids) << c.agent;
    }
    // This agent gets the dnd text with the watched number in front, on both sides. The number 201
    // is the user part of the To address.
    registrations::rows.set(row, registrations::user_agent, str("Avaya J179"), false, false);
    dialog_info stored;
    stored.dialogs = {dnd};
    // Two passes, each from a new copy. If the stored entry were changed, the second would read
    // 201: 201: Do not disturb.
    for (int pass = 0; pass < 2; pass++) {
        dialog_info copy = stored;
        dialog_adjust_for_user_agent(row, to, copy);
        EXPECT_EQ(s(copy.dialogs[0].remote.display), "201: Do not disturb");
        EXPECT_EQ(s(copy.dialogs[0].local.display), "201: Do not disturb");
    }
    EXPECT_EQ(s(stored.dialogs[0].remote.display), "Do not disturb");
}

// Two watchers subscribe to the same ringing extension, and only 102 has the pickup permission.
// The stored state is shared, so the downgrade must be made on a copy.
TEST_F(dialog_calculation_test, first_notify_downgrades_early_for_watchers_without_pickup) {
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::name, str("team"), false, false);
    groups::rows.set(g, groups::domain, str("1"), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"102\"]}"), true, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("pickup"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("{\"except\":[]}"), true, false);
    // The permissions are read from the group cache, so it is rebuilt once the rows are complete
    // and before the first notify.
    group_cache_rebuild(1);
    int c = call(10, "hunt", "stage0");
    leg(c, 0, "true", "connected", "in@x", true);
    leg(c, 1, "false", "alerting", "out@x");
    // Subscribes an account to extension 101: tuser has the account id 1, the To address the
    // number, which becomes the entity of the document.
    auto subscribe = [](int watcher) {
        int row = registrations::rows.new_row(false);
        registrations::rows.set(row, registrations::fuser, str(watcher), false, false);
        registrations::rows.set(row, registrations::tuser, str("1"), false, false);
        registrations::rows.set(row, registrations::event, str("dialog"), false, false);
        registrations::rows.set(row, registrations::to, str("<sip:101@example.com>"), true, false);
        return row;
    };
    // Declared in one statement but separate rows: account 2 is in the group, account 3 is not.
    int permitted = subscribe(2), refused = subscribe(3);
    dialog_subscription_first_notify(1, permitted);
    dialog_subscription_first_notify(1, refused);
    dialog_subscription_first_notify(1, permitted);   // a refresh
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].row, permitted);
    EXPECT_EQ(sent[0].tenant, 1);
    EXPECT_EQ(sent[0].event, "dialog");
    EXPECT_EQ(sent[0].type, "application/dialog-info+xml");
    // No state was stored before, so the first notify calculates it and sends it as version 1.
    EXPECT_NE(sent[0].body.find("version=\"1\""), std::string::npos);
    EXPECT_NE(sent[0].body.find("entity=\"sip:101@example.com\""), std::string::npos);
    EXPECT_NE(sent[0].body.find("<state>early</state>"), std::string::npos);
    EXPECT_NE(sent[0].body.find("<target uri=\"sip:*87101@example.com\"/>"), std::string::npos);
    EXPECT_NE(sent[1].body.find("<state>confirmed</state>"), std::string::npos);
    // Without the permission the target goes as well as the word early; otherwise the phone could
    // still offer the pickup.
    EXPECT_EQ(sent[1].body.find("<target"), std::string::npos);
    EXPECT_EQ(sent[2].body, sent[0].body);   // the version is not bumped by a refresh
    EXPECT_EQ(dialog_states()[1].dialogs[0].state, dialog_state_early);   // stored state untouched
}

TEST_F(dialog_calculation_test, external_call_marker_holds_until_its_time) {
    // Puts the real functions into the hooks account_external_call and dialog_subscription_start,
    // which the fixture leaves alone.
    dialog_subscriptions_start();
    // The number alone is not enough: the marker also needs a time in extts up to which it holds.
    account_set_setting(1, str("extcall"), str("5551234"));
    EXPECT_FALSE(account_external_call(1));   // no time: nothing written
    EXPECT_TRUE(account_setting(1, str("extts")).empty());
    usec_time later = scheduler_now();
    // An hour ahead, far more than the test takes, so the marker cannot run out between here and
    // the check.
    later.add_seconds(3600);
    account_set_setting(1, str("extts"), later.to_hex());
    EXPECT_TRUE(account_external_call(1));
    // One microsecond after the zero of the clock, so long past. Reading the marker now answers
    // false and also empties extts.
    account_set_setting(1, str("extts"), usec_time(1).to_hex());
    EXPECT_FALSE(account_external_call(1));
    EXPECT_TRUE(account_setting(1, str("extts")).empty());   // a past report is cleared
    // TearDown does not clear these two hooks, so the test that filled them takes them out again.
    account_external_call.provide(nullptr);
    dialog_subscription_start.provide(nullptr);
}

}  // namespace

}  // namespace dialog_state_calculation_test
