/*
 * Checks what goes and what stays when an account is deleted, reset, cleaned up or has its mailbox
 * cleared. The fixture gives extension 42 rows in nearly every table that can refer to an account,
 * beside rows of extension 7 that must survive, and puts the recordings named by those rows on
 * disk. The tests then look at the tables, the files, the log and the list of hook calls kept by
 * the base fixture. The reset tests add credentials and call history on top of the same
 * installation.
 */
#include "deletion_fixture.h"
#include "config/account_delete.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/cdre.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/fcmregs.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/images.h"
#include "config/columns/ipeis.h"
#include "config/columns/login.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/registrations.h"
#include "config/columns/schedules.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/webpages.h"
#include "config/email_index.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <string>
#include <vector>

namespace account_delete_test {

using deletion_test::calls;
using deletion_test::s;
using deletion_test::t;

namespace {

// Tenant 1 alpha.net. Extension 42 "ext42" (extensions row 5, a trunk number
// as second name) with registrations, logins, an address book, web pages,
// pictures, tokens, agent records, a personal group and the tenant's only
// default group, two messages (one with an MP3), push registrations, a DECT
// handset and two phones (one shared with extension 7 "other").
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/42.xml", "<alias>10</alias><domain>1</domain><epid>E42</epid><id>5</id><location>L1</location>"
                     "<type>extensions</type>"},
    {"users/7.xml", "<alias>12</alias><domain>1</domain><id>6</id><type>extensions</type>"},
    {"user_alias/10.xml", "<domain>1</domain><name>ext42</name><type>acc</type><user>42</user>"},
    {"user_alias/11.xml", "<domain>1</domain><name>+4930555</name><trunk>1</trunk><type>did</type><user>42</user>"},
    {"user_alias/12.xml", "<domain>1</domain><name>other</name><type>acc</type><user>7</user>"},
    {"extensions/5.xml", "<email_address>ext42@alpha.net</email_address><prompts>{\"name\":true}</prompts>"},
    {"extensions/6.xml", "<first_name>Other</first_name>"},
    {"trunks/1.xml", "<domain>1</domain><name>Carrier</name>"},
    {"groups/3.xml", "<domain>1</domain><members>{\"specific\":[]}</members><name>mine</name><owner>42</owner>"},
    {"groups/4.xml", "<domain>1</domain><members>\"public\"</members><name>default</name><owner>42</owner>"},
    {"group_permissions/1.xml", "<name>web</name><ref>3</ref>"},
    {"registrations/1.xml", "<domain>1</domain><fuser>42</fuser><tuser>42</tuser>"},
    {"registrations/2.xml", "<domain>1</domain><event>dialog</event><fuser>7</fuser><tuser>42</tuser>"},
    {"registrations/3.xml", "<domain>1</domain><fuser>7</fuser><tuser>7</tuser>"},
    {"adrbook/1.xml", "<domain>1</domain><name>Smith</name><user>42</user>"},
    {"adrbook/2.xml", "<domain>1</domain><name>Jones</name><user>7</user>"},
    {"webpages/1.xml", "<name>home</name><user>42</user>"},
    {"images/1.xml", "<domain>1</domain><user>42</user>"},
    {"apptokens/1.xml", "<factor>app</factor><type>user</type><user>42</user>"},
    {"apptokens/2.xml", "<factor>totp</factor><type>admin</type><user>42</user>"},
    {"availdata/1.xml", "<user>42</user>"},
    {"availdata/2.xml", "<group>42</group>"},
    {"availbegin/1.xml", "<user>42</user>"},
    {"availbegin/2.xml", "<group>42</group>"},
    {"messages/1.xml", "<filename>recordings/m1.wav</filename><user>42</user>"},
    {"messages/2.xml", "<filename>recordings/m2.wav</filename><mp3>recordings/m2.mp3</mp3><user>42</user>"},
    {"messages/3.xml", "<filename>recordings/o.wav</filename><user>7</user>"},
    {"fcmregs/1.xml", "<user>42</user>"},
    {"ipeis/1.xml", "<buttons>b</buttons><templ>x</templ><user>42</user>"},
    {"macs/1.xml", "<adr>001122334455</adr><domain>1</domain><user>42</user>"},
    {"macs/2.xml", "<adr>001122334466</adr><buttons>b</buttons><domain>1</domain><templ>x</templ><user>42 7</user>"},
};

// Starting point for all tests here, and base of the reset tests.
class account_delete_test : public deletion_test::deletion_dir_test {
protected:
    void SetUp() override {
        deletion_test::deletion_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
        // Has to follow the installation: the index is filled from the rows, and the delete test
        // needs ext42's address in it beforehand.
        email_index_rebuild();
        // All of these but name42.wav are named by a messages row. That one carries the account's
        // id in its file name and goes with the account too.
        media({"recordings/m1.wav", "recordings/m2.wav", "recordings/m2.mp3", "recordings/o.wav",
               "recordings/name42.wav"});
        // These tables are filled through code rather than from the installation's row files.
        login::rows.set(login::rows.new_row(false), login::e, str("42"), true);
        extlog::rows.set(extlog::rows.new_row(false), extlog::u, str("42"), true);
        // Extension 42's conversation with one line, and extension 7's with 42.
        own_chat = chist::rows.new_row(false);
        // The conversation belongs to account 42, and the chat row below refers to it by the
        // conversation's row number.
        chist::rows.set(own_chat, chist::u, str("42"), false);
        chist::rows.set(own_chat, chist::s, str("1700000000123"), true);
        chat::rows.set(chat::rows.new_row(false), chat::r, str(own_chat), true);
        peer_chat = chist::rows.new_row(false);
        chist::rows.set(peer_chat, chist::u, str("7"), false);
        // "@42" points at the account by id. Once the account is gone the id would lead nowhere,
        // so the deletion has to replace it with the name ext42.
        chist::rows.set(peer_chat, chist::n, str("@42"), true);
    }
    // Row numbers handed out at run time, kept because the delete test looks for them in the chat
    // tables and in the recorded hook call.
    int own_chat = 0;
    int peer_chat = 0;
};

TEST_F(account_delete_test, extension_with_everything) {
    // Without this the check for an empty index after the deletion could pass on an index that was
    // never filled.
    ASSERT_TRUE(email_index_accounts(1, str("ext42@alpha.net")).contains(42));
    account_delete(42);

    EXPECT_FALSE(users::rows.exists(42));
    EXPECT_FALSE(extensions::rows.exists(5));
    EXPECT_TRUE(extensions::rows.exists(6));
    EXPECT_FALSE(user_alias::rows.exists(10));
    // The trunk's number stays with the trunk, unassigned.
    ASSERT_TRUE(user_alias::rows.exists(11));
    // The name was an alias of the account, but its row belongs to trunk 1, so only the user is
    // cleared.
    EXPECT_EQ(s(user_alias::rows.get(11, user_alias::user)), "");

    // Each entry says how many rows may still hold exactly "42" in the column after the deletion.
    struct {
        table* rows;
        const char* column;
        int left;
    } memory_rows[] = {
        {&registrations::rows, "tuser", 0}, {&registrations::rows, "fuser", 0}, {&adrbook::rows, "user", 0},
        {&webpages::rows, "user", 0},       {&images::rows, "user", 0},         {&availdata::rows, "user", 0},
        {&availdata::rows, "group", 0},     {&availbegin::rows, "user", 0},     {&availbegin::rows, "group", 0},
        {&messages::rows, "user", 0},       {&fcmregs::rows, "user", 0},        {&ipeis::rows, "user", 0},
        {&user_alias::rows, "user", 0},     {&macs::rows, "user", 0},
        // The tenant's only default group stays; an administrator's token of
        // the same id is no token of the account.
        {&groups::rows, "owner", 1},        {&apptokens::rows, "user", 1},
    };
    // The failure message gives table and column, such as the groups table's owner, since every
    // entry shares this one check.
    for (const auto& r : memory_rows)
        EXPECT_EQ(r.rows->count(column_named(*r.rows, str(r.column)), str("42")), r.left) << s(r.rows->directory()) << "." << r.column;
    EXPECT_TRUE(groups::rows.exists(4));
    // The personal group goes, and with it the permission row that refers to it; otherwise a later
    // group with number 3 would take over its web permission.
    EXPECT_FALSE(groups::rows.exists(3));
    EXPECT_EQ(group_permissions::rows.count(group_permissions::ref, str("3")), 0);
    EXPECT_EQ(apptokens::rows.count(apptokens::type, str("user")), 0);
    EXPECT_TRUE(registrations::rows.exists(3));
    EXPECT_TRUE(messages::rows.exists(3));
    // A phone used by the account alone is removed. One shared as "42 7" stays and loses only the
    // 42.
    EXPECT_FALSE(macs::rows.exists(1));
    EXPECT_EQ(s(macs::rows.get(2, macs::user)), "7");
    for (disk_table* d : {&login::rows, &extlog::rows, &chist::rows}) {
        // The login table keeps the account in column e, the other two in u.
        const char* column = d == &login::rows ? "e" : "u";
        EXPECT_EQ(d->count(column_named(*d, str(column)), str("42")), 0) << s(d->directory());
    }
    // The lines of the account's own conversation go with it, while the peer's conversation stays
    // and is only relabelled.
    EXPECT_EQ(chat::rows.count(chat::r, str(own_chat)), 0);
    EXPECT_EQ(s(chist::rows.get(peer_chat, chist::n)), "ext42");

    for (const char* gone : {"recordings/m1.wav", "recordings/m2.wav", "recordings/m2.mp3", "recordings/name42.wav"})
        EXPECT_FALSE(file_exists(gone)) << gone;
    // A message of extension 7, so neither its row nor its recording may be touched.
    EXPECT_TRUE(file_exists("recordings/o.wav"));

    // Present after the start-up fill, gone with the account.
    EXPECT_TRUE(email_index_accounts(0, str("ext42@alpha.net")).empty());
    // The deleted extension had the tenant's only address, so the tenant drops out of the index as
    // well.
    EXPECT_FALSE(email_index_has_tenant(1));
    // Tenant, conversation row and the conversation's own s value: all three have to be read
    // before the row is deleted.
    EXPECT_TRUE(called("chat 1 " + std::to_string(own_chat) + " 1700000000123"));
    EXPECT_TRUE(called("mailbox_groups 1"));
    // The deletion is announced last, after every other recorded call, so whoever listens finds
    // the rows already gone.
    EXPECT_EQ(calls().back(), "deleted 1 42");
    EXPECT_TRUE(logged("Deleted user ext42"));
    // Its numbers go after its row, still named from it, as going with the
    // deleted account, not as taken from one that stays.
    EXPECT_TRUE(logged("Account number ext42 removed with the deleted user ext42"));
    EXPECT_FALSE(logged("Account number ext42 deleted from ext42"));
    EXPECT_TRUE(logged("Trunk number +4930555 unassigned from ext42"));
}

// One account of every type with its type row and prompt files.
TEST_F(account_delete_test, type_rows) {
    // cells fills the type row, and discarded lists the files that have to go, in the expected
    // order. An empty cell such as wf2 adds nothing. For hoots the record cell decides: with
    // static or trigger the wavfile goes, with live it is left alone. The last case has no type at
    // all and checks that an account without a type row can still be deleted.
    struct type_case {
        const char* type;
        std::vector<std::pair<const char*, const char*>> cells;
        std::vector<std::string> discarded;
    } cases[] = {
        {"attendants",
         {{"wavfile", "a/0.wav"}, {"wf1", "a/1.wav"}, {"wf2", ""}, {"wf5", "a/5.wav"}},
         {"a/0.wav", "a/1.wav", "a/5.wav"}},
        {"hoots", {{"record", "static"}, {"wavfile", "h/s.wav"}}, {"h/s.wav"}},
        {"hoots", {{"record", "trigger"}, {"wavfile", "h/t.wav"}}, {"h/t.wav"}},
        {"hoots", {{"record", "live"}, {"wavfile", "h/l.wav"}}, {}},
        {"ivrnodes", {{"wavfile", "i/0.wav"}}, {"i/0.wav"}},
        {"acds", {{"wavfile0", "q/0.wav"}, {"wavfile9", "q/9.wav"}}, {"q/0.wav", "q/9.wav"}},
        {"conferences", {}, {}},
        {"colines", {}, {}},
        {"callingcards", {}, {}},
        {"hunts", {}, {}},
        {"srvflags", {}, {}},
        {"doors", {}, {}},
        {"orbits", {}, {}},
        {"", {}, {}},
    };
    for (const type_case& c : cases) {
        // Calls from the previous case would otherwise count as this one's invalidated files.
        calls().clear();
        int account = users::rows.new_row(false);
        // The alias and the account refer to each other, so the alias row is written first and its
        // number is put into the account further down.
        int alias = user_alias::rows.new_row(false);
        user_alias::rows.set(alias, user_alias::domain, str("1"), false, false);
        user_alias::rows.set(alias, user_alias::name, str("a") + str(account), false, false);
        user_alias::rows.set(alias, user_alias::user, str(account), true, false);
        // With an empty type both stay as they are: the account gets id 0 and there is no type row
        // to check.
        int row = 0;
        table* type_table = nullptr;
        if (*c.type) {
            type_table = &table_by_name(str(c.type));
            row = type_table->new_row(false);
            for (const auto& [column, value] : c.cells) type_table->set(row, column_named(*type_table, str(column)), str(value), false, false);
            // The cells are set without saving, then the row is saved once.
            type_table->save_row(row, false);
        }
        users::rows.set(account, users::alias, str(alias), false, false);
        users::rows.set(account, users::domain, str("1"), false, false);
        users::rows.set(account, users::type, str(c.type), false, false);
        users::rows.set(account, users::id, str(row), true, false);
        // Every type gets a schedule under its account number, so the test shows both that a
        // conference takes it along and that the others leave it.
        int schedule = schedules::rows.new_row(false);
        schedules::rows.set(schedule, schedules::id, str(account), true, false);
        // The files must exist before the deletion, or checking that they are gone would prove
        // nothing.
        media(c.discarded);

        account_delete(account);

        EXPECT_FALSE(users::rows.exists(account)) << c.type;
        EXPECT_FALSE(user_alias::rows.exists(alias)) << c.type;
        if (type_table) {
            EXPECT_FALSE(type_table->exists(row)) << c.type;
        }
        std::vector<std::string> invalidated;
        for (const std::string& line : calls())
            if (line.rfind("invalidate 1 ", 0) == 0) invalidated.push_back(line.substr(13));
        // Compares the order too: an attendant's wavfile comes before wf1 and wf5.
        EXPECT_EQ(invalidated, c.discarded) << c.type;
        for (const std::string& f : c.discarded) EXPECT_FALSE(file_exists(f)) << f;
        // Only a conference account takes its scheduled conferences along.
        EXPECT_EQ(schedules::rows.exists(schedule), std::string(c.type) != "conferences") << c.type;
        // Clears up the schedules that stayed, so the next case starts without them.
        schedules::rows.delete_row(schedule);
    }
}

// Message rows can hold a file name that leads out of the root directory. The purge has to remove
// such rows all the same but refuse to delete the files.
TEST_F(account_delete_test, file_names_outside_the_root_stay) {
    ASSERT_TRUE(write_file(str("keep"), str("recordings/x.wav")));
    // The plain case of climbing out: this path ends above the directory it starts from.
    messages::rows.set(1, messages::filename, str("../recordings/../../x.wav"), true, false);
    // An absolute path is refused as well; row 1 already covers a relative one.
    messages::rows.set(2, messages::filename, str("/etc/hostname"), false, false);
    messages::rows.set(2, messages::mp3, str("recordings/../recordings/x.wav/.."), true, false);
    // Both of the account's messages have bad names, and still none of its rows may be left.
    account_messages_purge(1, 42);
    EXPECT_EQ(messages::rows.count(messages::user, str("42")), 0);
    EXPECT_TRUE(file_exists("recordings/x.wav"));
    EXPECT_TRUE(logged("Not deleting media file ../recordings/../../x.wav outside the root directory"));
    EXPECT_TRUE(logged("Not deleting media file /etc/hostname outside the root directory"));
    EXPECT_FALSE(media_file_remove(1, str("../x.wav")));
    // Going up is refused even where the path ends at the root itself, as recordings/.. does,
    // while a "." part in the next check is accepted.
    EXPECT_FALSE(media_file_name_removable(str("recordings/..")));
    EXPECT_TRUE(media_file_name_removable(str("recordings/./a.wav")));
}

// Adds the cells and call records that a reset or cleanup treats differently. Everything set up
// for the delete tests is present too.
class reset_test : public account_delete_test {
protected:
    void SetUp() override {
        account_delete_test::SetUp();
        settings_store_value(setting_password_policy, str(""));
        const std::pair<const char*, const char*> cells[] = {
            {"password", "Sip-Pass-77x"}, {"web_pass", "Web-Pass-88y"}, {"mb_pin", "4711"},
            {"ldap_pass", "Ldap-Pass-1"},  {"euse", "hotdesk"},         {"edest", "201"},
            {"eani", "+4930999"},           {"max_regs", "3"},           {"mfcm", "true"},
            {"first_name", "Eve"},
        };
        // Written straight into the table, so none of the checks or hooks of a normal setting
        // change take part.
        for (const auto& [column, value] : cells) extensions::rows.set(5, column_named(extensions::rows, str(column)), str(value), false, false);
        extensions::rows.save_row(5, false);
        // One call record is unmarked and one already has dl "true". A count of 1 therefore means
        // the history was left alone, and 2 that the operation marked it.
        for (const char* dl : {"", "true"}) {
            int row = cdre::rows.new_row(false);
            cdre::rows.set(row, cdre::u, str("42"), false);
            cdre::rows.set(row, cdre::dl, str(dl), true);
        }
    }
    static std::string ext(const char* column) { return s(extensions::rows.get(5, column_named(extensions::rows, str(column)))); }
};

// Both cases run on the same extension, and the one that keeps credentials has to come first:
// after the other there would be nothing left to keep. With keep, the passwords, the PIN and edest
// survive; first_name and ldap_pass are cleared either way.
TEST_F(reset_test, reset_with_and_without_credentials) {
    struct {
        bool keep;
        const char* password;
        const char* web_pass;
        const char* mb_pin;
        const char* edest;
    } cases[] = {{true, "Sip-Pass-77x", "Web-Pass-88y", "4711", "201"}, {false, "", "", "", ""}};
    for (const auto& c : cases) {
        extension_reset(42, event_origin(), c.keep, false);
        EXPECT_EQ(ext("password"), c.password) << c.keep;
        EXPECT_EQ(ext("web_pass"), c.web_pass) << c.keep;
        EXPECT_EQ(ext("mb_pin"), c.mb_pin) << c.keep;
        EXPECT_EQ(ext("edest"), c.edest) << c.keep;
        EXPECT_EQ(ext("first_name"), "") << c.keep;
        EXPECT_EQ(ext("ldap_pass"), "") << c.keep;
        EXPECT_EQ(messages::rows.count(messages::user, str("42")), 0);
        EXPECT_EQ(adrbook::rows.count(adrbook::user, str("42")), 0);
        // A reset marks the call records and does not remove them, so both rows are still counted.
        EXPECT_EQ(cdre::rows.count(cdre::u, str("42"), cdre::dl, str("true")), 2);
        // Apps stay unless asked for.
        EXPECT_TRUE(fcmregs::rows.exists(1));
        EXPECT_TRUE(users::rows.exists(42));
        EXPECT_TRUE(user_alias::rows.exists(10));
    }
    // Each reset has to leave one entry in the account's log, so the two calls so far give 2.
    int entries = 0;
    for (int id : extlog::rows.find_all(extlog::u, str("42")))
        if (extlog::rows.get(id, extlog::m) == "Reset extension") entries++;
    EXPECT_EQ(entries, 2);
    // Drops the calls of the first two resets, so the "apps 1 42" looked for below can only come
    // from this one.
    calls().clear();
    // With the last argument true the push registration and the account's own token go as well.
    extension_reset(42, event_origin(), false, true);
    EXPECT_FALSE(fcmregs::rows.exists(1));
    EXPECT_FALSE(apptokens::rows.exists(1));
    EXPECT_TRUE(deletion_test::deletion_dir_test::called("apps 1 42"));
}

std::vector<std::string> layouts;
// An empty layout gives a line that ends at the colon, such as "mac 1:".
void on_mac_layout(int phone, const str& layout) { layouts.push_back("mac " + std::to_string(phone) + ":" + s(layout)); }
void on_ipei_layout(int handset, const str& layout) {
    layouts.push_back("ipei " + std::to_string(handset) + ":" + s(layout));
}

// A cleanup draws the line elsewhere than a reset: it keeps ldap_pass, which a reset clears even
// when keeping credentials, and clears edest, which such a reset keeps.
TEST_F(reset_test, cleanup) {
    layouts.clear();
    buttons_load_mac_profile.provide(on_mac_layout);
    buttons_load_ipei_profile.provide(on_ipei_layout);
    extension_cleanup(42, event_origin(), true);
    // The handlers are taken out before the checks, so a failing one cannot leave them plugged in
    // for the next test.
    buttons_load_mac_profile.provide(nullptr);
    buttons_load_ipei_profile.provide(nullptr);
    EXPECT_EQ(ext("password"), "Sip-Pass-77x");
    EXPECT_EQ(ext("ldap_pass"), "Ldap-Pass-1");
    EXPECT_EQ(ext("euse"), "hotdesk");
    EXPECT_EQ(ext("edest"), "");
    EXPECT_EQ(ext("first_name"), "");
    // The call history stays as it was.
    EXPECT_EQ(cdre::rows.count(cdre::u, str("42"), cdre::dl, str("true")), 1);
    EXPECT_FALSE(fcmregs::rows.exists(1));
    // Phone 2 is shared with extension 7 and loses its buttons and template all the same.
    for (int phone : {1, 2}) {
        EXPECT_EQ(s(macs::rows.get(phone, macs::buttons)), "");
        EXPECT_EQ(s(macs::rows.get(phone, macs::templ)), "");
    }
    EXPECT_EQ(s(ipeis::rows.get(1, ipeis::buttons)), "");
    // Every device is told to load an empty layout, even phone 1, which had no buttons to begin
    // with. Phones come first in row order, then the handset.
    EXPECT_EQ(layouts, (std::vector<std::string>{"mac 1:", "mac 2:", "ipei 1:"}));
    // The log may hold other entries, so one match among them is enough.
    bool logged_cleanup = false;
    for (int id : extlog::rows.find_all(extlog::u, str("42"))) logged_cleanup |= extlog::rows.get(id, extlog::m) == "Cleanup extension";
    EXPECT_TRUE(logged_cleanup);
}

// Counts the calls of the handler below; the test sets it back to 0 before use.
int mwi_calls = 0;
bool on_mwi(int) {
    mwi_calls++;
    return true;
}

// Clearing a mailbox removes the messages, their files and the recorded name, but leaves the
// account and other mailboxes alone.
TEST_F(account_delete_test, mailbox_clear) {
    mwi_update_state.provide(on_mwi);
    mwi_calls = 0;
    mailbox_clear(42);
    mwi_update_state.provide(nullptr);
    EXPECT_EQ(messages::rows.count(messages::user, str("42")), 0);
    EXPECT_FALSE(file_exists("recordings/m2.mp3"));
    EXPECT_FALSE(file_exists("recordings/name42.wav"));
    EXPECT_TRUE(messages::rows.exists(3));
    // Two messages were removed, but the message lamp is updated once for the whole mailbox, not
    // once per message.
    EXPECT_EQ(mwi_calls, 1);
}

}  // namespace

}  // namespace account_delete_test
