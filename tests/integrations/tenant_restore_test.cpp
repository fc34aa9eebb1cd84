/*
 * These tests build tar archives in memory, restore them into a fresh tenant named b.test, and
 * compare the answer, the table rows, the files on disk and the log with what is expected. Small
 * helpers make a member, a document and a closed or sealed archive. The fixture's restore() starts
 * a restore and then drives its timer until it has ended, since the start does only part of the
 * work. Two tests first write a real backup of a second tenant, so that damage can be made in an
 * archive the writer produced. Tests that stop halfway or count passes call the start and the
 * timer themselves. The process-wide log buffer is shared by all of this, so many tests clear it
 * just before the step whose lines they check.
 */
#include "integrations/backup/backup_document.h"
#include "integrations/backup/backup_job.h"
#include "integrations/backup/restore_rows.h"
#include "integrations/backup/tenant_restore.h"
#include "config/columns/acds.h"
#include "config/columns/admins.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domain_alias.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/images.h"
#include "config/columns/locations.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsprovider.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/file_flusher.h"
#include "core/format.h"
#include "core/int_set.h"
#include "net/chunk_buffer.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/tar_blocks.h"
#include "crypto/hash.h"
#include "util/encoding.h"
#include "util/tar.h"
#include "util/text.h"
#include "util/xml_check.h"
#include "rest/rest_body.h"
#include "web/http_connections.h"
#include <gtest/gtest.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tenant_restore_test {

namespace {

// Goes by data and length, not by a terminating zero, so bytes such as \x00 in a SIP trace take
// part in the comparison and a failed expectation can print them.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// One tar member: header, content, then zero bytes up to the next 512-byte block. A content of 700
// bytes gets 324 bytes of padding and so fills two blocks behind its header. No end blocks are
// added, which lets callers join members or cut the result at a chosen byte.
str member(const str& name, const str& bytes) {
    return tar_header(name, uint64_t(bytes.length()), 0) + bytes + str('\0', tar_padding(uint64_t(bytes.length())));
}

// The members as a backup ends them: with the end blocks.
str closed(const str& members) { return members + tar_end_blocks(); }

// The members as the writer sends them: the check of them all made from
// what went out, behind them, then the end blocks.
str sealed(const std::vector<std::pair<str, str>>& members, const char* password) {
    // Recording is switched on before the first member is pushed, because the closing check is
    // made from what went out. The check goes in ahead of the end blocks, since a tar reader stops
    // at those and would not see it. A document altered before it is passed in here still gets a
    // matching members' check, so only the document's own check can find it out.
    chunk_buffer out;
    out.record_members();
    for (const auto& [name, bytes] : members) out.push_named(name, bytes);
    out.push_made_member(backup_members_member, backup_members_seal(str(password)), backup_members_check);
    out.push(tar_end_blocks());
    return out.join();
}

// The sections go in as given, without escaping. Callers must write entities such as &quot;
// themselves, and can also pass broken XML on purpose, as the case of the unclosed section does.
str document(const char* sections) {
    return backup_declaration + "\r\n<domain version=\"1.0.0\">" + sections + "</domain>";
}

// Each test gets a new tenant b.test and its own record of the last refusal. The helpers tie a
// restore to that tenant, so a test names only the archive and, where one is needed, the password.
class tenant_restore_test : public loaded_dir_test {
protected:
    // Row id of b.test, set in SetUp. Rows that belong to the tenant hold it as text, hence the
    // many str(tenant) in the lookups.
    int tenant = 0;
    void SetUp() override {
        // The base comes first because the tenant's row needs the loaded directory and tables.
        // TearDown goes the other way round and drops the requests made by restore() before the
        // base clears up.
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("b.test");
    }
    void TearDown() override {
        http_requests_clear();
        loaded_dir_test::TearDown();
    }
    // Filled by the start of a restore. A start that succeeds leaves the code empty even after
    // earlier refusals, which the first test checks, so a test can read it after each call without
    // resetting it.
    rest_body_error refusal;
    // The archive's restore run to its end: its status (0: taken and done).
    int restore(const str& archive, const char* password = "") {
        // Each restore gets a request of its own, whose id the start takes as the connection to
        // answer on.
        int connection = http_request_create()->id;
        int status = tenant_restore_start(tenant, connection, archive, str(password), refusal);
        // The timer does one pass per call, and the bound keeps a restore that never ends from
        // hanging the test run. The status returned is that of the start alone: a restore that
        // ends early in a later pass, as on a full disk, still gives 0 here, and its outcome has
        // to be read from rows and log.
        for (int i = 0; i < 100000 && restore_running_for(tenant); i++) restore_timer();
        return status;
    }
    // The document comes first and further members follow it. There is no password and neither of
    // the two checks, so such an archive is accepted as one from before backups carried them.
    int restore_doc(const char* sections, const str& more = str()) {
        return restore(closed(member(str("domain.xml"), document(sections)) + more));
    }
    // Rows of the whole table, over all tenants. That is stricter than counting b.test alone: a
    // row that landed under another tenant would show as well.
    static int count(table& t) { return t.size(); }
    // The id in users of the account with this name in b.test, or 0 if there is none. It is not
    // the row in extensions, acds or the like; that one stands in the account's users::id column.
    int alias_user(const char* name) { return account_find_by_alias(tenant, str(name)); }
};

// Runs every refused archive against the same tables and then takes a good one, which shows that
// the refusals left nothing behind that would block a later restore.
TEST_F(tenant_restore_test, nothing_read_nothing_changed) {
    // An account whose flag follows the clock but was set by hand to "true". A refused restore
    // must leave that state alone, so it is read again after every case.
    int flag_row = srvflags::rows.new_row(false);
    srvflags::rows.set(flag_row, srvflags::mode, str("clock"), false, false);
    srvflags::rows.set(flag_row, srvflags::state, str("true"), false, false);
    account_rows::add_account(tenant, "srvflags", flag_row, {"night"});
    str good = document("<locations><name>here</name></locations><admins><name>boss</name></admins>");
    // The last 20 characters are the 18 of "</admins></domain>" and two more, so the text ends
    // within the closing tag of the name. The tar member around it is whole, and the fault can
    // only be found by reading the XML.
    str cut = good.left(good.length() - 20);
    // The member without end blocks, so that cases can go on from it, cut it, or close it.
    str whole = member(str("domain.xml"), good);
    // With its 512-byte header and 324 bytes of padding this member is 1536 bytes long. The cuts
    // below fall in its header (200), in its content (512 + 100) and in its padding (512 + 700 +
    // 10). The last one loses no content, which is why it is answered as missing end blocks and
    // not as damage.
    str greeting = member(str("g1"), str('g', 700));
    // A header with one byte changed and its checksum left: "g1" reads "g7",
    // "domain.xml" "domain.xm7".
    auto changed = tar_blocks::damaged;
    // Each case names the code and the field of the answer. The field is "password" just where
    // another password could help, and empty where the archive itself is at fault. The text in
    // `what` labels failures and also separates the log lines.
    struct {
        str archive;
        const char* password;
        const char* what;
        const char* code;
        const char* field;
    } cases[] = {
        {str("no tar at all, just text"), "", "not tar", "not_an_archive", ""},
        {str(), "", "empty upload", "not_an_archive", ""},
        {whole.left(tar_block_size + 20), "", "last member cut", "damaged_archive", ""},
        {whole + greeting.left(tar_block_size + 100), "", "a file member cut", "damaged_archive", ""},
        {whole + greeting.left(200), "", "a header cut", "damaged_archive", ""},
        {whole, "", "cut exactly at a header", "no_end_blocks", ""},
        {whole + greeting, "", "no end blocks", "no_end_blocks", ""},
        {whole + greeting.left(tar_block_size + 700 + 10), "", "cut in a member's padding", "no_end_blocks", ""},
        {whole + greeting + tar_end_blocks().left(700), "", "cut inside the end blocks", "no_end_blocks", ""},
        {closed(whole) + greeting, "", "zero blocks between members, none after", "no_end_blocks", ""},
        {closed(whole + changed(greeting, 1)), "", "a member's name changed in its header", "damaged_archive", ""},
        {closed(changed(whole, 9) + greeting), "", "the document's name changed in its header", "damaged_archive", ""},
        {closed(whole + changed(greeting, tar_size_offset + 9)), "", "a member's size changed in its header",
         "damaged_archive", ""},
        {closed(member(str("other.txt"), str("x"))), "", "no document", "no_backup_document", ""},
        {closed(member(str("domain.xml"), backup_encrypt(good, str("right")))), "", "no password", "password_needed",
         "password"},
        {closed(member(str("domain.xml"), backup_encrypt(good, str("right")))), "wrong", "wrong password, no check",
         "wrong_password", "password"},
        {closed(member(str("domain.xml"), str("short"))), "pw", "too short", "damaged_document", ""},
        {closed(member(str("domain.xml"), cut)), "", "cut document", "damaged_document", ""},
        {closed(member(str("domain.xml"), backup_declaration + "<other><locations/></other>")), "", "other root",
         "damaged_document", ""},
        {closed(member(str("domain.xml"), document("<locations><name>x</locations>"))), "", "section not closed",
         "damaged_document", ""},
    };
    // Taken once, before the first case, so a row that any refused archive left behind makes that
    // case and all later ones fail.
    int before = count(locations::rows), admins_before = count(admins::rows);
    for (auto& c : cases) {
        // A line of its own between the cases: equal lines in a row are folded.
        log_message(log_general, 0, 0, str(c.what));
        // Clears the separating line too, so the checks below see nothing but what this case
        // logged.
        log_clear();
        EXPECT_EQ(restore(c.archive, c.password), 400) << c.what;
        EXPECT_EQ(refusal.status, 400) << c.what;
        EXPECT_EQ(s(refusal.code), c.code) << c.what;
        EXPECT_EQ(s(refusal.field), c.field) << c.what;
        EXPECT_TRUE(test_log::logged_prefix("Backup: nothing restored into b.test: ")) << c.what;
        // The log names the reason the answer gives.
        EXPECT_FALSE(test_log::texts().empty()) << c.what;
        // Guards back() against an empty list. The expectation above has reported that already,
        // and the loop can go on to the next case.
        if (!test_log::texts().empty()) {
            EXPECT_TRUE(test_log::texts().back().ends_with(std::string(" (") + c.code + ")")) << c.what;
        }
        EXPECT_EQ(count(locations::rows), before) << c.what;
        EXPECT_EQ(count(admins::rows), admins_before) << c.what;
        EXPECT_EQ(s(srvflags::rows.get(flag_row, srvflags::state)), "true") << c.what << ": the manual state stays";
    }
    log_clear();
    // The loop compares only the start and the end of the log line. One case is run again here to
    // pin the whole sentence, with the reason in words before the code.
    EXPECT_EQ(restore(closed(whole + changed(greeting, 1))), 400);
    EXPECT_TRUE(test_log::logged("Backup: nothing restored into b.test: a header of the archive does not match its "
                                 "checksum (damaged_archive)"));
    // The enciphered document that was refused above is accepted with its password. The member g1
    // is named by no row, and that does not refuse the archive. One location and one administrator
    // come in, matching the two sections of the document.
    EXPECT_EQ(restore(closed(member(str("domain.xml"), backup_encrypt(good, str("right"))) + greeting), "right"), 0);
    EXPECT_EQ(s(refusal.code), "");
    EXPECT_EQ(count(locations::rows), before + 1);
    EXPECT_EQ(count(admins::rows), admins_before + 1);
}

// Hidden tables are written like every other: their rows come back, and the
// log names what was restored and what was passed over.
TEST_F(tenant_restore_test, every_section_is_restored_or_named_in_the_log) {
    // This administrator exists before the restore and the document brings one of the same name
    // with another password. The row that is there must win, otherwise a backup could change the
    // login of a tenant in use.
    int kept = admins::rows.new_row(false);
    admins::rows.set(kept, admins::name, str("kept"), false, false);
    admins::rows.set(kept, admins::domain, str(tenant), false, false);
    admins::rows.set(kept, admins::password, str("old-secret"), true, true);
    // The document mixes sections that are restored with one of each kind that is passed over: an
    // alias, a name in use, an unknown section, an unknown account type and an unknown record
    // inside cdr. None of them stops the restore; they are counted under their reason in the
    // second log line.
    int status = restore_doc(
        "<domains><display>B</display></domains><alias>x.test</alias>"
        "<admins><name>boss</name><password>Boss-Secret-1</password><email>boss@b.test</email><api>true</api></admins>"
        "<admins><name>deputy</name><password>Deputy-Secret-2</password></admins>"
        "<admins><name>kept</name><password>new-secret</password></admins>"
        "<audiofiles><name>9</name><desc>bell</desc></audiofiles>"
        "<apptokens><type>x</type><user>nobody</user></apptokens>"
        "<group><name>g</name><permission><name>p</name><scope>s</scope></permission></group>"
        "<spaceship><name>s</name></spaceship>"
        "<users><type>spaceships</type><primary-name><name>x</name></primary-name></users>"
        "<cdr><obj><i>c1</i></obj><x/></cdr>",
        member(str("9"), str("BELL")));
    ASSERT_EQ(status, 0);
    // The names are collected in the order find_all gives them. "kept" comes first as its row was
    // there before the restore, and the other two follow in document order.
    std::vector<std::string> names;
    for (int id : admins::rows.find_all(admins::domain, str(tenant))) {
        names.push_back(s(admins::rows.get(id, admins::name)));
        if (names.back() == "boss") {
            EXPECT_EQ(s(admins::rows.get(id, admins::password)), "Boss-Secret-1");
            EXPECT_EQ(s(admins::rows.get(id, admins::email)), "boss@b.test");
            EXPECT_EQ(s(admins::rows.get(id, admins::api)), "true");
        }
        if (names.back() == "deputy") {
            EXPECT_EQ(s(admins::rows.get(id, admins::password)), "Deputy-Secret-2");
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "boss", "deputy"}));
    EXPECT_EQ(s(admins::rows.get(kept, admins::password)), "old-secret") << "an administrator the tenant has stays";
    // In the document the name of an audio file is the archive member, here "9". In the restored
    // row the same column holds the path of the file written from that member, so it can be loaded
    // directly.
    int audio = audiofiles::rows.find(audiofiles::domain, str(tenant));
    ASSERT_GT(audio, 0);
    EXPECT_EQ(s(load_file(audiofiles::rows.get(audio, audiofiles::name))), "BELL");
    EXPECT_EQ(groups::rows.find_all(groups::domain, str(tenant)).size(), 1u);
    // Admins is 2 although the document has three, as "kept" is counted in the other line. The one
    // file is the member "9" with the 4 bytes of "BELL".
    EXPECT_TRUE(test_log::logged("Backup: restored into b.test: domains 1, admins 2, audiofiles 1, apptokens 1, group 1, "
                                 "cdr 1, files 1 (4 bytes)"))
        << ::testing::PrintToString(test_log::texts());
    EXPECT_TRUE(test_log::logged("Backup: not restored into b.test: alias (the tenant keeps its own names) 1, "
                                 "admins (name in use) 1, spaceship (unknown section) 1, users (not created) 1, "
                                 "cdr (unknown record) 1"))
        << ::testing::PrintToString(test_log::texts());
    EXPECT_FALSE(test_log::logged_prefix("Table "));
}

// Rows in a backup refer to each other by name or by the old row numbers. This test follows those
// references into the ids of the new tables and checks what a reference becomes when its target is
// missing, comes later or belongs to another tenant.
TEST_F(tenant_restore_test, tenant_sections_and_references) {
    int other = account_rows::add_tenant("c.test");
    // Has the same address as the first phone in the document but belongs to c.test. The restore
    // must neither take it over nor change its owner.
    int foreign = macs::rows.new_row(false);
    macs::rows.set(foreign, macs::adr, str("001122334455"), false, false);
    macs::rows.set(foreign, macs::domain, str(other), false, false);
    int old_group = groups::rows.new_row(false);
    groups::rows.set(old_group, groups::domain, str(tenant), false, false);
    // This trunk is marked global and has no tenant. The document names it "gw", so the restore
    // has to look beyond the tenant's own trunks to find it.
    int global = trunks::rows.new_row(false);
    trunks::rows.set(global, trunks::name, str("gw"), false, false);
    trunks::rows.set(global, trunks::global, str("true"), false, false);
    // Fills the table so that one name has a one-digit id and the other a two-digit id: the ninth
    // extension is a9, and a10, added after the loop, is the eleventh.
    for (int i = 0; i < 10; i++) account_rows::add_extension(tenant, i == 8 ? "a9" : "ax", "pw");   // ids 1 .. 10
    int nine = users::rows.first();
    for (int i = 0; i < 8; i++) nine = users::rows.next(nine);
    int ten = users::rows.next(nine);
    account_rows::add_extension(tenant, "a10", "pw");
    int a10 = alias_user("a10");
    (void)ten;
    str a9name("a9");
    int a9 = alias_user("a9");
    // Without a two-digit id the check on the phone's users below would pass for either order and
    // prove nothing.
    ASSERT_GT(a10, 9);
    ASSERT_GT(a9, 0);
    // The order of the sections matters here. The number 1 stands before the provider it names and
    // the number 2 after it, so only the second can be resolved while the document is read from
    // front to back.
    int status = restore_doc(
        "<alias>x.test</alias>"
        "<smsnumber><number>1</number><policy>7</policy><provider>5</provider></smsnumber>"
        "<smsprovider><id>5</id><name>p</name></smsprovider>"
        "<smsnumber><number>2</number><policy>7</policy><provider>5</provider></smsnumber>"
        "<macs><adr>001122334455</adr><user>a9</user></macs>"
        "<macs><adr>aabbccddeeff</adr><user>a9 nobody a10</user></macs>"
        "<group><name>g1</name><permission><name>p</name><scope>s</scope></permission></group>"
        "<group><name>g2</name></group>"
        "<dial_plan><name>dp</name><dial_plan_entry><trunk>gw</trunk><pattern>*</pattern></dial_plan_entry></dial_plan>"
        "<did><name>+1555</name><type>did</type><trunk>gw</trunk><wav>$s/../../etc/passwd</wav></did>"
        "<cdr><ext><u>a9</u></ext><obj><u>a9 nobody a10</u></obj><x/><trunk><x>a10</x></trunk></cdr>");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(domain_alias::rows.find_all(domain_alias::domain, str(tenant)).size(), 1u) << "aliases are not taken";
    int_set numbers = smsnumber::rows.find_all(smsnumber::domain, str(tenant));
    ASSERT_EQ(numbers.size(), 2u);
    int provider = smsprovider::rows.find(smsprovider::domain, str(tenant));
    // The old provider number 5 has no new row yet when the first number is restored, so its
    // reference becomes 0 instead of keeping a number that could point at some other row.
    EXPECT_EQ(s(smsnumber::rows.get(numbers.front(), smsnumber::provider)), "0") << "before its provider";
    EXPECT_EQ(s(smsnumber::rows.get(numbers.back(), smsnumber::provider)), s(str(provider)));
    // Nothing in the document has the id 7 for the policy, so this reference becomes 0 as well.
    EXPECT_EQ(s(smsnumber::rows.get(numbers.back(), smsnumber::policy)), "0");
    EXPECT_EQ(s(macs::rows.get(foreign, macs::domain)), s(str(other))) << "a foreign phone stays";
    int mac = macs::rows.find(macs::adr, str("aabbccddeeff"));
    ASSERT_GT(mac, 0);
    // The document lists "a9 nobody a10". The unknown name is dropped and the ids are sorted as
    // text: with the ids 9 and 11 the result is "11 9".
    EXPECT_EQ(s(macs::rows.get(mac, macs::user)), s(str(a10) + " " + str(a9))) << "ids ordered as text";
    EXPECT_FALSE(groups::rows.exists(old_group)) << "groups are replaced";
    int_set gs = groups::rows.find_all(groups::domain, str(tenant));
    EXPECT_EQ(gs.size(), 2u);
    // The first group in the document brought one permission, whose ref must hold the id of the
    // new group row and not any number from the backup.
    EXPECT_EQ(group_permissions::rows.find_all(group_permissions::ref, str(gs.front())).size(), 1u);
    int plan = dial_plan::rows.find(dial_plan::domain, str(tenant));
    int entry = dial_plan_entry::rows.find(dial_plan_entry::id, str(plan));
    EXPECT_EQ(s(dial_plan_entry::rows.get(entry, dial_plan_entry::trunk)), s(str(global))) << "a global trunk resolves";
    int did = user_alias::rows.find(user_alias::name, str("+1555"));
    EXPECT_EQ(s(user_alias::rows.get(did, user_alias::trunk)), s(str(global)));
    // The path in the document leads out of the folders by "..". It is not kept in any form: the
    // column gets the path made from the row's own id.
    EXPECT_EQ(s(user_alias::rows.get(did, user_alias::wav)), s(format_text("recordings/alias%d.wav", {format_arg_int(did)})));
    int_set records = cdr::rows.find_all(cdr::d, str(tenant));
    ASSERT_EQ(records.size(), 1u);
    // Here the order of the document is kept, unlike in the phone's users above: a9 before a10,
    // again without the unknown name.
    EXPECT_EQ(s(cdr::rows.get(records.front(), cdr::u)), s(str(a9) + " " + str(a10)));
    // The leg stands before the call record in the section, and it must be restored all the same.
    EXPECT_EQ(cdre::rows.find_all(cdre::d, str(tenant)).size(), 1u) << "ext before obj";
    int trunk_part = cdrt::rows.find(cdrt::d, str(tenant));
    EXPECT_EQ(s(cdrt::rows.get(trunk_part, cdrt::x)), s(str(a10)));
}

// Checks the columns that a trunk needs for calling out but that a backup may lack: the restore
// fills them in, without touching what the document did give.
TEST_F(tenant_restore_test, restored_trunks_call_out_as_saved_ones) {
    // A backup names no trunk's UUID; one of an older version has no header
    // rules either.
    ASSERT_EQ(restore_doc("<trunks><name>now</name><hf>{from-clip}</hf><hru></hru></trunks>"
                          "<trunks><name>older</name><reg_registrar>192.0.2.1</reg_registrar></trunks>"),
              0);
    // Looked up by name and tenant together, so a trunk of the same name elsewhere cannot be taken
    // for the restored one.
    int now = trunks::rows.find(trunks::name, str("now"), trunks::domain, str(tenant));
    int older = trunks::rows.find(trunks::name, str("older"), trunks::domain, str(tenant));
    ASSERT_GT(now, 0);
    ASSERT_GT(older, 0);
    EXPECT_EQ(s(trunks::rows.get(now, trunks::hf)), "{from-clip}");
    // The document has the element hru, though empty, and so it counts as given. The trunk "older"
    // has no such element and gets the default. Treating empty like absent would change trunks
    // whose owner had cleared the rule.
    EXPECT_EQ(s(trunks::rows.get(now, trunks::hru)), "") << "its own empty request URI stays";
    EXPECT_EQ(s(trunks::rows.get(older, trunks::hru)), "{request-uri}");
    EXPECT_EQ(s(trunks::rows.get(older, trunks::hf)), "{from}");
    EXPECT_EQ(s(trunks::rows.get(older, trunks::ht)), "{to}");
    // 36 characters is the usual text form of a UUID, 32 hex digits and 4 hyphens. The two must
    // differ, as a value shared by both trunks would not tell them apart.
    str a = trunks::rows.get(now, trunks::uuid), b = trunks::rows.get(older, trunks::uuid);
    EXPECT_EQ(a.length(), 36);
    EXPECT_EQ(b.length(), 36);
    EXPECT_NE(s(a), s(b));
}

// Covers the two ways an account can be written: names as nested elements (primary-name) and names
// as plain text (primary, secondary) with the display name in an element beside them. It also
// covers the files, phones, messages and chats that hang on an account.
TEST_F(tenant_restore_test, accounts_in_both_forms) {
    // The first account in the document has this name too. It is passed over as a whole, together
    // with its message.
    int existing = account_rows::add_extension(tenant, "taken", "pw");
    (void)existing;
    str greeting("GREETING-3"), second("GREETING-2"), name_audio("NAME");
    // The member m1 is named by the skipped account and again by the account 100. It must still be
    // free for the second one. "name-old" and "personal2-old" are the older form, in which the
    // member's name is made from the kind of the file and the name of the account.
    str members = member(str("g2"), second) + member(str("g3"), greeting) + member(str("nm"), name_audio) +
                  member(str("m1"), str("MSG")) + member(str("name-old"), str("OLDNAME")) +
                  member(str("personal2-old"), str("OLD2")) + member(str("q1"), str("QUEUE-1"));
    // Five accounts: one whose name is taken, a full one in the plain form, a CO-line with an
    // unknown trunk, one with files in the older form and with paths in place of members, and a
    // queue. The elements secondary and ad come twice in different order, which shows which pair
    // is used.
    int status = restore_doc(
        "<users><type>extensions</type><primary-name><name>taken</name></primary-name>"
        "<body><messages><filename>m1</filename><type>vmail</type></messages></body></users>"
        "<users><type>extensions</type><primary>100</primary><pd>Front</pd><secondary>200 300</secondary>"
        "<ad>Two</ad><secondary>201 301</secondary><epid>e1</epid>"
        "<body><personal_greetings>0 g2 g3</personal_greetings><personal>3</personal><name_use>nm</name_use>"
        "<mac>001122334455 00112233445</mac>"
        "<messages><filename>m1</filename><type>vmail</type><new>true</new></messages></body>"
        "<chat><remote>@taken</remote><local>@ghost</local><user>100</user><new>1</new>"
        "<c><i>1</i><t>aGk=</t></c></chat></users>"
        "<users><type>colines</type><primary-name><name>co</name></primary-name><body><trunk>none</trunk></body></users>"
        "<users><type>extensions</type><primary>old</primary>"
        "<body><prompts>{&quot;name&quot;:true}</prompts><messages><filename>../../etc/passwd</filename></messages>"
        "<messages><filename>/etc/shadow</filename></messages></body></users>"
        "<users><type>acds</type><primary-name><name>q</name></primary-name>"
        "<body><wavfile0>$s/a/../../x</wavfile0><wavfile1>q1</wavfile1></body></users>",
        members);
    ASSERT_EQ(status, 0);
    int a = alias_user("100");
    ASSERT_GT(a, 0);
    EXPECT_EQ(alias_user("201"), a) << "the last secondary counts";
    EXPECT_EQ(alias_user("200"), 0);
    // The element ad gives the display name of the secondary name, as pd does for the primary one.
    int two = user_alias::rows.find(user_alias::name, str("201"));
    EXPECT_EQ(s(user_alias::rows.get(two, user_alias::display)), "Two");
    int first = user_alias::rows.find(user_alias::name, str("100"));
    EXPECT_EQ(s(user_alias::rows.get(first, user_alias::display)), "Front");
    // The step from account to extension: users::id holds the row in the table of the account's
    // type.
    int ext = users::rows.get(a, users::id).to_int();
    // The place in the list "0 g2 g3" is the number of the greeting, counted from 1. The first
    // entry, 0, means none, so personal1 is absent while personal2 and personal3 are set. The
    // element personal gives the chosen greeting "3", and name_use the recorded name.
    EXPECT_EQ(s(extensions::rows.get(ext, extensions::prompts)), "{\"personal2\":true,\"personal3\":true,\"greeting\":\"3\",\"name\":true}");
    EXPECT_EQ(s(load_file(str("recordings/personal") + str(a) + "-3.wav")), s(greeting));
    EXPECT_EQ(s(load_file(str("recordings/name") + str(a) + ".wav")), s(name_audio));
    EXPECT_EQ(s(users::rows.get(a, users::epid)).empty(), false);
    // The leading digit is the number of new messages. The one restored message is marked new, so
    // the phone's indicator must show it without waiting for the next call.
    EXPECT_EQ(s(extensions::rows.get(ext, extensions::vm_indicator)).substr(0, 1), "1");
    // The element mac holds a list separated by spaces. The first entry has the 12 hex digits of
    // an address and becomes a phone; the second is one short and gets no row.
    int mac = macs::rows.find(macs::adr, str("001122334455"));
    EXPECT_GT(mac, 0);
    EXPECT_EQ(macs::rows.find(macs::adr, str("00112233445")), 0) << "11 characters";
    int_set msgs = messages::rows.find_all(messages::user, str(a));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(s(load_file(messages::rows.get(msgs.front(), messages::filename))), "MSG");
    int taken = alias_user("taken");
    // The document gave this account a voicemail, but as the account was passed over, its message
    // must not end up with the extension that had the name before.
    EXPECT_EQ(messages::rows.find_all(messages::user, str(taken)).size(), 0u) << "a taken name leaves no trace";
    int_set hist = chist::rows.find_all(chist::u, str(a));
    ASSERT_EQ(hist.size(), 1u);
    // The remote side "@taken" names an account that exists, so it becomes "@" and that account's
    // id. The local side "@ghost" names nobody and stays as it was written.
    EXPECT_EQ(s(chist::rows.get(hist.front(), chist::n)), s(str("@") + str(taken)));
    EXPECT_EQ(s(chist::rows.get(hist.front(), chist::e)), "@ghost");
    // A chat line refers to its conversation by the new row's id. Its text is Base64 in the
    // document: "aGk=" decodes to "hi".
    int line = chat::rows.find(chat::r, str(hist.front()));
    EXPECT_EQ(s(chat::rows.get(line, chat::t)), "hi");
    int old = alias_user("old");
    ASSERT_GT(old, 0);
    // In the older form the account's prompts only say that a name is there, and the member is
    // found by its own name. The greeting "personal2-old" is found in the same way, from its
    // number and the account.
    EXPECT_EQ(s(load_file(str("recordings/name") + str(old) + ".wav")), "OLDNAME") << "older form";
    EXPECT_EQ(s(load_file(str("recordings/personal") + str(old) + "-2.wav")), "OLD2");
    for (int m : messages::rows.find_all(messages::user, str(old)))
        EXPECT_EQ(messages::rows.get(m, messages::filename).length(), 0) << "a path the document chose is dropped";
    int co = alias_user("co");
    ASSERT_GT(co, 0);
    // The account stays under its name while its row for the line is gone, because a line without
    // a trunk has nothing to call out on.
    EXPECT_FALSE(colines::rows.exists(users::rows.get(co, users::id).to_int())) << "its trunk is missing";
    EXPECT_TRUE(test_log::logged("Trunk none not found, removing CO-line co"));
    int q = alias_user("q");
    int queue = users::rows.get(q, users::id).to_int();
    EXPECT_EQ(acds::rows.get(queue, acds::wavfile0).length(), 0) << "a kept reference with .. is dropped";
    // The file's name is made from the account's id in users and the slot number 1, not from the
    // queue's row in acds.
    EXPECT_EQ(s(acds::rows.get(queue, acds::wavfile1)), s(format_text("recordings/acd1_%d.wav", {format_arg_int(q)})));
    EXPECT_EQ(s(load_file(acds::rows.get(queue, acds::wavfile1))), "QUEUE-1");
}

// The files of accounts, numbers, audio files and music on hold go beside a
// file that is there under the name the restore makes (one a deleted row
// left); greetings, which the system finds by the account's id, leave such a
// file as it is and are not restored.
TEST_F(tenant_restore_test, files_go_beside_files_that_are_there) {
    // The ids the restore's rows will get: the next of each table.
    auto next_id = [](table& t) {
        // Makes a row and deletes it again to learn the counter: if the probe gets id 4, the next
        // row will get 5, as a deleted id is not handed out again. Nothing else may add a row to
        // the table between this and the restore. The check of the account's id further down
        // confirms the prediction for that table.
        int probe = t.new_row(false);
        t.delete_row(probe);
        return probe + 1;
    };
    int audio = next_id(audiofiles::rows), moh = next_id(mohs::rows), message = next_id(messages::rows);
    int account = next_id(users::rows), alias = next_id(user_alias::rows);
    // The checks below use these by position: 0 the audio file, 1 the music on hold, 2 the
    // message, 3 the recorded name, 4 the greeting.
    struct {
        std::string path;
    } taken[] = {{"audio_upload/audio-" + std::to_string(audio) + ".wav"},
                 {"audio_upload/moh-" + std::to_string(moh) + ".wav"},
                 {"recordings/msg" + std::to_string(message) + ".wav"},
                 {"recordings/alias" + std::to_string(alias) + ".wav"},
                 {"recordings/personal" + std::to_string(account) + "-1.wav"}};
    // Every file holds its own path behind "OLD", so a file that was overwritten, or swapped with
    // another, shows in the comparison.
    for (auto& t : taken) ASSERT_TRUE(write_file(str(("OLD " + t.path).c_str()), str(t.path.c_str())));
    str members = member(str("a"), str("AUDIO")) + member(str("m"), str("MOH")) + member(str("v"), str("VOICE")) +
                  member(str("n"), str("NAME")) + member(str("g"), str("GREETING"));
    ASSERT_EQ(restore_doc("<users><type>extensions</type><primary-name><name>500</name><wav>n</wav></primary-name>"
                          "<body><personal_greetings>g</personal_greetings>"
                          "<messages><filename>v</filename><type>vmail</type></messages></body></users>"
                          "<audiofiles><name>a</name><desc>bell</desc></audiofiles>"
                          "<mohs><name>m</name><type>file</type><file>m</file><domain>true</domain></mohs>",
                          members),
              0);
    for (auto& t : taken) EXPECT_EQ(s(load_file(str(t.path.c_str()))), "OLD " + t.path) << t.path << " changed";
    int a = alias_user("500");
    // If this fails, the greeting's path above was made for the wrong id and the rest of the test
    // would check nothing.
    ASSERT_EQ(a, account);
    // Takes off the four characters of ".wav" and puts the number before it: recordings/msg7.wav
    // becomes recordings/msg7-1.wav, the first place beside the file.
    auto beside = [](const std::string& path) { return path.substr(0, path.size() - 4) + "-1.wav"; };
    int restored_audio = audiofiles::rows.find(audiofiles::domain, str(tenant));
    EXPECT_EQ(s(audiofiles::rows.get(restored_audio, audiofiles::name)), beside(taken[0].path));
    EXPECT_EQ(s(load_file(audiofiles::rows.get(restored_audio, audiofiles::name))), "AUDIO");
    int restored_moh = mohs::rows.find(mohs::domain, str(tenant));
    EXPECT_EQ(s(mohs::rows.get(restored_moh, mohs::file)), beside(taken[1].path));
    EXPECT_EQ(s(load_file(mohs::rows.get(restored_moh, mohs::file))), "MOH");
    int restored_message = messages::rows.find(messages::user, str(a));
    EXPECT_EQ(s(messages::rows.get(restored_message, messages::filename)), beside(taken[2].path));
    EXPECT_EQ(s(load_file(messages::rows.get(restored_message, messages::filename))), "VOICE");
    int name_row = user_alias::rows.find(user_alias::name, str("500"));
    EXPECT_EQ(s(user_alias::rows.get(name_row, user_alias::wav)), beside(taken[3].path));
    EXPECT_EQ(s(load_file(user_alias::rows.get(name_row, user_alias::wav))), "NAME");
    int ext = users::rows.get(a, users::id).to_int();
    // The greeting was not written, so its flag must be absent. With the flag set, callers would
    // hear the file that was left there by someone else.
    EXPECT_EQ(s(extensions::rows.get(ext, extensions::prompts)), "{\"greeting\":\"\"}") << "the greeting is not flagged";
    EXPECT_TRUE(test_log::logged("Backup: " + taken[4].path + " is there already: kept, member g of the archive not restored"))
        << ::testing::PrintToString(test_log::texts());
}

// Where a file's place and every place beside it are taken, the restore
// names no file it did not write: a name goes without its recording, a
// message, an audio file, a music on hold and a recording without their rows,
// each named in a level-2 line; the files there stay as they were.
TEST_F(tenant_restore_test, no_row_names_a_place_the_restore_did_not_check) {
    // The recording in the document belongs to 201, and its folder is the fifth path that gets
    // filled below.
    account_rows::add_extension(tenant, "201", "pw");
    auto next_id = [](table& t) {
        int probe = t.new_row(false);
        t.delete_row(probe);
        return probe + 1;
    };
    int audio = next_id(audiofiles::rows), moh = next_id(mohs::rows), message = next_id(messages::rows);
    int alias = next_id(user_alias::rows);
    // The positions are used again in the expected lines: 0 audio file, 1 music on hold, 2
    // message, 3 recorded name, 4 recording.
    std::string taken[] = {"audio_upload/audio-" + std::to_string(audio) + ".wav",
                           "audio_upload/moh-" + std::to_string(moh) + ".wav",
                           "recordings/msg" + std::to_string(message) + ".wav",
                           "recordings/alias" + std::to_string(alias) + ".wav",
                           "recordings/b.test/201/x.wav"};
    // Each path and every place beside it, made without the atomic write's
    // syncs: thousands of them.
    auto fill = [](const std::string& path) {
        std::string stem = path.substr(0, path.size() - 4);
        // n = 0 is the path itself and the others are its numbered neighbours, so one more file is
        // made than there are places beside it: with 1000 of them that is 1001 files for each
        // path.
        for (int n = 0; n <= restore_places_beside; n++) {
            std::string place = n == 0 ? path : stem + "-" + std::to_string(n) + ".wav";
            // O_EXCL makes the call fail if the place exists. The helper then returns false and
            // the test stops, so it knows that each file here is its own.
            int fd = ::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return false;
            bool ok = ::write(fd, "OLD", 3) == 3;
            ::close(fd);
            if (!ok) return false;
        }
        return true;
    };
    for (const std::string& t : taken) {
        // open() creates no folders, so the parents have to be there before the first file is
        // made.
        make_parent_directories(str(t.c_str()));
        ASSERT_TRUE(fill(t)) << t;
    }
    str members = member(str("a"), str("AUDIO")) + member(str("m"), str("MOH")) + member(str("v"), str("VOICE")) +
                  member(str("n"), str("NAME")) + member(str("r"), str("REC"));
    log_clear();
    ASSERT_EQ(restore_doc("<users><type>extensions</type><primary-name><name>500</name><wav>n</wav></primary-name>"
                          "<body><messages><filename>v</filename><type>vmail</type></messages></body></users>"
                          "<audiofiles><name>a</name><desc>bell</desc></audiofiles>"
                          "<mohs><name>m</name><type>file</type><file>m</file><domain>true</domain></mohs>"
                          "<recordings><rec><f>r</f><a>201</a><location>recordings/a.test/201/x.wav</location>"
                          "</rec></recordings>",
                          members),
              0);
    int a = alias_user("500");
    ASSERT_GT(a, 0) << "the account is restored";
    int name_row = user_alias::rows.find(user_alias::name, str("500"));
    // The name's places were filled for a predicted id. This makes sure that the restore used that
    // id and so met the filled places.
    ASSERT_EQ(name_row, alias);
    EXPECT_EQ(s(user_alias::rows.get(name_row, user_alias::wav)), "");
    // The rows themselves must be absent: a message, an audio file or a music on hold without its
    // file would have nothing to play. The account's name above is different, as it is of use
    // without its recording.
    EXPECT_LE(messages::rows.find(messages::user, str(a)), 0);
    EXPECT_LE(audiofiles::rows.find(audiofiles::domain, str(tenant)), 0);
    EXPECT_LE(mohs::rows.find(mohs::domain, str(tenant)), 0);
    EXPECT_TRUE(recs::rows.find_all(recs::d, str(tenant)).empty());
    for (const std::string& t : taken) {
        EXPECT_EQ(s(load_file(str(t.c_str()))), "OLD") << t;
        // Looks at both ends: the last place that was tried must be unchanged, and the one after
        // it must not exist, which shows that the search stops at its limit.
        std::string last = t.substr(0, t.size() - 4) + "-" + std::to_string(restore_places_beside) + ".wav";
        EXPECT_EQ(s(load_file(str(last.c_str()))), "OLD") << last;
        std::string after = t.substr(0, t.size() - 4) + "-" + std::to_string(restore_places_beside + 1) + ".wav";
        EXPECT_FALSE(path_exists(str(after.c_str()))) << after << ": nothing written past the places tried";
    }
    // The number is written out here and must agree with restore_places_beside. Changing that
    // constant means changing this text.
    const char* tail = " and the 1000 places beside it are taken)";
    // Each line names what was lost in words its owner knows, such as the account, the description
    // or the file's name, and then the path that was tried first.
    std::string lines[] = {
        "Backup: name 500 restored into b.test without its file: no place for it (" + taken[3] + tail,
        "Backup: a message of account 500 not restored into b.test: no place for its file (" + taken[2] + tail,
        "Backup: audio file bell not restored into b.test: no place for its file (" + taken[0] + tail,
        "Backup: music on hold m not restored into b.test: no place for its file (" + taken[1] + tail,
        "Backup: recording x.wav not restored into b.test: no place for its file (" + taken[4] + tail,
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(test_log::logged(line)) << line << " in " << ::testing::PrintToString(test_log::texts());
}

// Recordings lie in the folder of the tenant they are restored into, under
// the name they had (a name of their own for a place refused), beside a file
// of that name; music on hold under its new row's name.
TEST_F(tenant_restore_test, recordings_keep_their_audio_and_moh) {
    account_rows::add_extension(tenant, "201", "pw");
    // A music on hold without a tenant, so it belongs to the whole system. The document brings one
    // of the same name marked as not the tenant's own, and no second one may appear.
    int system_moh = mohs::rows.new_row(false);
    mohs::rows.set(system_moh, mohs::name, str("sys"), false, false);
    // Lies where the fifth recording would go. It is in no row, so only a look at the disk can
    // show that the place is taken.
    ASSERT_TRUE(write_file(str("ANOTHER"), str("recordings/b.test/201/taken.wav")));
    str members = member(str("1"), str("AUDIO1")) + member(str("2"), str("AUDIO2")) + member(str("3"), str("AUDIO3")) +
                  member(str("4"), str("MOH")) + member(str("5"), str("SYS")) + member(str("6"), str("AUDIO6")) +
                  member(str("7"), str("AUDIO7"));
    // The section has six recordings and one unknown element. They cover, in order: a plain path,
    // one with "..", one in an unknown folder, the first path again, a path taken on disk, and a
    // recording whose member 9 is not in the archive.
    int status = restore_doc(
        "<recordings><rec><f>1</f><a>201</a><location>recordings/a.test/201/x.wav</location></rec>"
        "<rec><f>2</f><location>../../etc/x.mp3</location></rec>"
        "<rec><f>3</f><location>/elsewhere/b.wav</location></rec><other/>"
        "<rec><f>6</f><a>201</a><location>recordings/a.test/201/x.wav</location></rec>"
        "<rec><f>7</f><a>201</a><location>recordings/a.test/201/taken.wav</location></rec>"
        "<rec><f>9</f><a>201</a><location>recordings/a.test/201/gone.wav</location></rec></recordings>"
        "<mohs><name>m</name><type>file</type><file>4</file><domain>true</domain></mohs>"
        "<mohs><name>sys</name><type>file</type><file>5</file><domain>false</domain></mohs>"
        "<mohs><name>stream</name><type>stream</type><domain>true</domain></mohs>",
        members);
    ASSERT_EQ(status, 0);
    // Places and ids run in parallel, in the order of the document, so an index below is the
    // position of the recording there.
    std::vector<std::string> places;
    std::vector<int> ids;
    for (int id : recs::rows.find_all(recs::d, str(tenant))) {
        places.push_back(s(recs::rows.get(id, recs::f)));
        ids.push_back(id);
    }
    ASSERT_EQ(places.size(), 6u);
    // The tenant's folder is exchanged, a.test for b.test, while the extension's folder and the
    // file name are kept.
    EXPECT_EQ(places[0], "recordings/b.test/201/x.wav");
    EXPECT_EQ(s(load_file(str("recordings/b.test/201/x.wav"))), "AUDIO1");
    // The place is refused for its "..", so the name is made from the row's id. The ending .mp3 is
    // kept from the old path, as it tells the format of the audio.
    EXPECT_EQ(places[1], "recordings/b.test/restored-" + std::to_string(ids[1]) + ".mp3");
    EXPECT_EQ(s(load_file(str(places[1].c_str()))), "AUDIO2");
    EXPECT_EQ(places[2], "recordings/b.test/restored-" + std::to_string(ids[2]) + ".wav");
    EXPECT_EQ(s(load_file(str(places[2].c_str()))), "AUDIO3");
    EXPECT_EQ(places[3], "recordings/b.test/201/x-1.wav") << "beside the first, never over it";
    EXPECT_EQ(s(load_file(str(places[3].c_str()))), "AUDIO6");
    EXPECT_EQ(places[4], "recordings/b.test/201/taken-1.wav");
    EXPECT_EQ(s(load_file(str("recordings/b.test/201/taken.wav"))), "ANOTHER");
    EXPECT_EQ(places[5], "recordings/b.test/201/gone.wav") << "its own place, where no file came";
    EXPECT_FALSE(path_exists(str(places[5].c_str())));
    EXPECT_FALSE(file_not_empty(str("../../etc/x.mp3")));
    int moh = mohs::rows.find(mohs::domain, str(tenant));
    ASSERT_GT(moh, 0);
    EXPECT_EQ(s(load_file(mohs::rows.get(moh, mohs::file))), "MOH");
    // Counts the rows with no tenant over the whole table. A second "sys" would also have an empty
    // domain and make this 2.
    int system_count = 0;
    for (int id = mohs::rows.first(); id > 0; id = mohs::rows.next(id))
        if (mohs::rows.get(id, mohs::domain).empty()) system_count++;
    EXPECT_EQ(system_count, 1) << "a system MoH of that name is there";
    EXPECT_EQ(mohs::rows.find_all(mohs::domain, str(tenant)).size(), 1u) << "a stream has no member";

    // With record_location outside the root directory, the tenant's folder
    // there: the template's folders up to the tenant's.
    std::string outside = dir + "/elsewhere";
    // From here on the place of new recordings follows this template. The variables after the
    // tenant's and the extension's folder belong to a single call and cannot be filled in for a
    // restored recording.
    ctrl_write_setting(setting_record_location, str((outside + "/$o/$a/$d-$t-$n.wav").c_str()));
    // The rows of the first restore go, so that the list read below holds those of the second
    // alone.
    recs::rows.delete_rows(recs::d, str(tenant));
    ASSERT_EQ(restore_doc("<recordings><rec><f>1</f><a>201</a><location>/var/rec/x.wav</location></rec>"
                          "<rec><f>2</f><a>201</a><location>" "/elsewhere/a.test/201/y.wav</location></rec></recordings>",
                          members),
              0);
    places.clear();
    for (int id : recs::rows.find_all(recs::d, str(tenant))) places.push_back(s(recs::rows.get(id, recs::f)));
    ASSERT_EQ(places.size(), 2u);
    // rfind with position 0 is a test for a prefix. The rest of the name holds the new row's id,
    // which is not spelled out here.
    EXPECT_EQ(places[0].rfind(outside + "/b.test/201/restored-", 0), 0u) << places[0];
    EXPECT_EQ(s(load_file(str(places[0].c_str()))), "AUDIO1");
    EXPECT_EQ(places[1].rfind(outside + "/b.test/201/", 0), 0u) << places[1];
}

// Whatever place a backup names for a recording, the restore writes it in
// the tenant's own folder: the settings file, another tenant's rows and
// folders, a prompt every tenant plays and the root directory itself stay as
// they were, and the settings file still reads as the daemon's start reads it.
TEST_F(tenant_restore_test, a_recording_writes_nothing_outside_its_tenant) {
    account_rows::add_extension(tenant, "201", "pw");
    // The second tenant has an extension of the same number, 201, so a restore that went by the
    // number alone would reach the wrong folder.
    int other = account_rows::add_tenant("pbx.test");
    int other_extension = account_rows::add_extension(other, "201", "pw");
    str pbx = load_file(str("pbx.xml"));
    ASSERT_FALSE(pbx.empty());
    std::string root = dir;
    const char* extension_row = "extensions/1.xml";
    // The places a document might name for a recording, each with a text for failures. Two of them
    // are folders and one is empty, which no copy of a file can be kept for.
    struct {
        std::string location;
        const char* what;
    } places[] = {
        {"pbx.xml", "the settings file"},
        {extension_row, "another tenant's extension row"},
        {"domains/" + std::to_string(other) + ".xml", "another tenant's row"},
        {"tenant_files/" + std::to_string(other) + "/x.wav", "another tenant's files"},
        {"recordings/pbx.test/201/x.wav", "another tenant's recordings"},
        {"audio_en/aa_bridge_failure.wav", "a shipped prompt"},
        {root, "the root directory itself"},
        {root + "/pbx.xml", "the settings file by its absolute path"},
        {".", "the root directory as ."},
        {"", "no place"},
    };
    (void)other_extension;
    // The content of each place before the restore, by its path. It is compared byte for byte
    // afterwards.
    std::map<std::string, str> before;
    for (auto& p : places) {
        // These name no file: the empty path, "." and the root directory. The root is checked on
        // its own after the restore.
        if (p.location.empty() || p.location == "." || p.location == root) continue;
        str path(p.location.c_str());
        // Files that exist, such as the settings file, keep their real content. The others are
        // made here with a text of their own, so that there is something that could be
        // overwritten.
        if (!path_exists(path)) {
            ASSERT_TRUE(write_file(str(("KEEP " + p.location).c_str()), path)) << p.what;
        }
        before[p.location] = load_file(path);
    }
    std::string recordings, members;
    int n = 0;
    for (auto& p : places) {
        // Counted from 1, as the member for the recording has this number as its name. The content
        // of member 3 is "FORGED 3", which ties each file on disk back to its row.
        n++;
        recordings += "<rec><f>" + std::to_string(n) + "</f><a>201</a><location>" + p.location + "</location><s>1</s></rec>";
    }
    str archive_members;
    for (int k = 1; k <= n; k++) archive_members += member(str(k), str(("FORGED " + std::to_string(k)).c_str()));
    ASSERT_EQ(restore_doc(("<recordings>" + recordings + "</recordings>").c_str(), archive_members), 0);
    for (auto& [location, bytes] : before)
        EXPECT_EQ(s(load_file(str(location.c_str()))), s(bytes)) << location << " changed";
    EXPECT_TRUE(is_directory(str(root.c_str())));
    int k = 0;
    // The rows come in the order of the document, so k is also the index of the place each one
    // asked for. All name the extension 201 and must lie in that folder of b.test.
    for (int id : recs::rows.find_all(recs::d, str(tenant))) {
        str f = recs::rows.get(id, recs::f);
        EXPECT_TRUE(f.starts_with("recordings/b.test/201/")) << s(f) << " for " << places[k].what;
        EXPECT_EQ(s(load_file(f)), "FORGED " + std::to_string(k + 1)) << places[k].what;
        k++;
    }
    // All ten recordings are restored: a place that is refused costs the recording its name, not
    // its audio.
    EXPECT_EQ(k, n);
    // The settings file reads whole, as the daemon's next start reads it.
    xml_fault fault;
    EXPECT_TRUE(xml_document_check(load_file(str("pbx.xml")), str(), fault)) << s(fault.problem);
}

// A leg's SIP trace keeps the bytes its peer sent (a Latin-1 display name, a
// binary body); a backup of the system's own records restores them whole,
// and the same archive with one bit flipped is refused without a change.
TEST_F(tenant_restore_test, records_with_raw_bytes_travel_whole_and_damage_is_refused) {
    // The tenant that is backed up. It differs from b.test, so the rows that were there and the
    // restored ones can be told apart by their tenant.
    int a = account_rows::add_tenant("a.test");
    int caller = account_rows::add_extension(a, "100", "pw");
    // The length is given because the text holds a zero byte, where a C string would end. It is 79
    // bytes for the line in braces, 31 for the request line, 35 for the From header with the blank
    // line, and 5 for the body: 150.
    str trace("{\"src\":\"127.0.0.2:5060\",\"dst\":\"127.0.0.1:5060\",\"time\":\"1.000000\",\"length\":62}\r\n"
              "INVITE sip:101@a.test SIP/2.0\r\nFrom: \"M\xfcller\" <sip:100@a.test>\r\n\r\n\x00\x01\xff\r\n",
              150);
    str from("\"M\xfcller\" <sip:100@a.test>");
    int leg = cdre::rows.new_row(false);
    cdre::rows.set(leg, cdre::d, str(a), false);
    cdre::rows.set(leg, cdre::u, str(caller), false);
    cdre::rows.set(leg, cdre::trace, trace, false);
    cdre::rows.set(leg, cdre::f, from, true);
    int call = cdr::rows.new_row(false);
    cdr::rows.set(call, cdr::d, str(a), false);
    cdr::rows.set(call, cdr::i, str("call-1"), false);
    cdr::rows.set(call, cdr::f, from, true);
    // The backup is driven by hand, without a connection. The args select the call records, and
    // the steps are bounded so that a job that hangs ends in the assertion below.
    backup_job job;
    job.tenant = a;
    job.tenant_text = str(a);
    job.args = {{str("cdr"), str("true")}};
    for (int i = 0; i < 1000 && job.phase != "done"; i++) job.step();
    ASSERT_EQ(s(job.phase), "done");
    // The trace is not valid UTF-8 and could not stand in the XML as it is, so it is written in
    // Base64 and marked with an attribute that the restore goes by.
    EXPECT_TRUE(job.document.find(str("<trace encoding=\"base64\">")) >= 0) << s(job.document);
    EXPECT_TRUE(
        test_log::logged("Backup: SIP trace of cdre row " + std::to_string(leg) + " is not UTF-8, kept in Base64"));
    EXPECT_TRUE(backup_document_problem(job.document).empty()) << s(backup_document_problem(job.document));
    // The check is made from the enciphered bytes, not from the plain document. A flipped bit can
    // therefore be found without deciphering anything.
    str enc = backup_encrypt(job.document, str("pw"));
    str check = backup_check(enc, str("pw"));
    // Seals whatever it is given, so the check of the members fits even for a changed document.
    // What refuses these archives is then the document's own check, which is the subject here.
    auto archive = [&](const str& document_member, const str& check_member) {
        return sealed({{str("domain.xml"), document_member}, {backup_check_member, check_member}}, "pw");
    };
    int legs_before = cdre::rows.find_all(cdre::d, str(tenant)).size();
    // Flips a single bit in a copy and keeps the length, so all offsets and the sizes in the tar
    // headers stay right.
    auto flipped_at = [&](int at) {
        str f = enc;
        f.set_at(at, (unsigned char)(enc.at(at) ^ 0x08));
        return f;
    };
    str flipped = flipped_at(enc.length() / 2);
    // The check written again for a changed document as anyone can write a
    // plain one (both digests), its HMAC line kept.
    auto forged_check = [&](const str& member) {
        // The check is text in lines: the second holds the digest of the document, the last the
        // digest of all lines before it. Dropping the final newline keeps the split from giving an
        // empty last line. The loop copies all lines but the last, with the second replaced, and
        // the closing digest is then made again over that text.
        std::vector<str> lines = str_split(check.left(check.length() - 1), '\n', -1);
        lines[1] = "document sha256 " + hex_encode(sha256_digest(member), false);
        str text;
        for (size_t k = 0; k + 1 < lines.size(); k++) text += lines[k] + "\n";
        return text + "check sha256 " + hex_encode(sha256_digest(text), false) + "\n";
    };
    // A change this near the front gets the same answer as a wrong password. One in the middle
    // leaves a document that the password still deciphers, and so can be told apart from a wrong
    // password.
    str early = flipped_at(16 + 5);
    const char* ambiguous = "the password does not match the document's check: a wrong password, or a document "
                            "changed after the backup was written (its digests written again)";
    // The first two cases have a digest that does not fit; the second changes the last hex digit
    // of the check to a different one. In the others the digests hold, and it is the password that
    // decides the answer. The column `line` is the full reason as the log must give it.
    struct {
        str archive;
        const char* password;
        const char* code;
        const char* field;
        const char* line;
    } refused[] = {
        {archive(flipped, check), "pw", "damaged_document", "", "the document does not match its check: it is damaged"},
        {archive(enc, check.left(check.length() - 2) + (check.at(check.length() - 2) == '0' ? "1\n" : "0\n")), "pw",
         "damaged_document", "", "the check of the document is damaged"},
        {archive(enc, check), "wrong", "wrong_password_or_changed", "password", ambiguous},
        {archive(flipped, forged_check(flipped)), "pw", "changed_document", "",
         "the document does not match the HMAC of its check, though the password deciphers it: the document or its "
         "check was changed after the backup was written (its digests written again)"},
        {archive(early, forged_check(early)), "pw", "wrong_password_or_changed", "password", ambiguous},
        {archive(enc, check), "", "password_needed", "password", "the document is enciphered and no password was given"},
    };
    for (auto& r : refused) {
        log_message(log_general, 0, 0, str(r.line));
        log_clear();
        EXPECT_EQ(restore(r.archive, r.password), 400) << r.line;
        EXPECT_EQ(s(refusal.code), r.code) << r.line;
        EXPECT_EQ(s(refusal.field), r.field) << r.line;
        std::string line = "Backup: nothing restored into b.test: " + std::string(r.line) + " (" + r.code + ")";
        EXPECT_TRUE(test_log::logged(line))
            << ::testing::PrintToString(test_log::texts());
        EXPECT_EQ(int(cdre::rows.find_all(cdre::d, str(tenant)).size()), legs_before) << r.line;
    }
    log_clear();
    ASSERT_EQ(restore(archive(enc, check), "pw"), 0);
    EXPECT_FALSE(test_log::logged_prefix("Backup: the archive for b.test carries no check"));
    int_set legs = cdre::rows.find_all(cdre::d, str(tenant));
    ASSERT_EQ(int(legs.size()), legs_before + 1);
    // The newest row, which is the restored leg, since exactly one was added.
    int restored = legs.back();
    // Compares all 150 bytes, with the zero byte and the byte 0xff in the body.
    EXPECT_EQ(s(cdre::rows.get(restored, cdre::trace)), s(trace));
    EXPECT_EQ(s(cdre::rows.get(restored, cdre::f)), s(from));
    int restored_call = cdr::rows.find(cdr::d, str(tenant));
    ASSERT_GT(restored_call, 0);
    EXPECT_EQ(s(cdr::rows.get(restored_call, cdr::f)), s(from));
}

// A check larger than any the writer makes is damaged and refused before it
// is read; one of the largest size a check may have is read, and refused
// only for what it holds.
TEST_F(tenant_restore_test, an_oversized_check_is_refused_unread) {
    str doc = document("<locations><name>here</name></locations>");
    str doc_member = member(str("domain.xml"), doc);
    str audio = member(str("1"), str("AUDIO"));
    // Three members, the longest name "members.check".
    int64_t members_most = backup_members_check_most(3, backup_members_member.length());
    // A check that holds, and more behind it.
    str padded = backup_check(doc, str()) + str(' ', int(backup_check_most));
    // The cases come in pairs: one size over the limit, where the line names the size, and one
    // exactly at the limit, where it does not. The missing size in the line is the sign that the
    // check was read. The three members in the second pair are the document, the member 1 and the
    // check itself.
    struct {
        str archive;
        const char* code;
        std::string line;
    } cases[] = {
        {closed(doc_member + member(backup_check_member, padded)), "damaged_document",
         "the check of the document is damaged: it has " + std::to_string(padded.length()) +
             " bytes, more than a check can have"},
        {closed(doc_member + member(backup_check_member, str('x', int(backup_check_most)))), "damaged_document",
         "the check of the document is damaged"},
        {closed(doc_member + audio + member(backup_members_member, str('x', int(members_most) + 1))),
         "damaged_archive",
         "the check of the archive's members is damaged: it has " + std::to_string(members_most + 1) +
             " bytes, more than the check of 3 members can have"},
        {closed(doc_member + audio + member(backup_members_member, str('x', int(members_most)))), "damaged_archive",
         "the check of the archive's members is damaged"},
    };
    int before = count(locations::rows);
    for (auto& c : cases) {
        log_message(log_general, 0, 0, str(c.line.c_str()));
        log_clear();
        EXPECT_EQ(restore(c.archive), 400) << c.line;
        EXPECT_EQ(s(refusal.code), c.code) << c.line;
        EXPECT_TRUE(test_log::logged("Backup: nothing restored into b.test: " + c.line + " (" + c.code + ")"))
            << ::testing::PrintToString(test_log::texts());
        EXPECT_EQ(count(locations::rows), before) << c.line;
    }
}

// An upload whose reading fails is no damaged archive: the restore answers
// 500 (not read) and says so, and writes nothing.
TEST_F(tenant_restore_test, an_upload_that_cannot_be_read) {
    // A directory opens for reading and has a size, but every read of it fails.
    for (int k = 0; k < 20; k++)
        ASSERT_TRUE(write_file(str("x"), format_text("unreadable/file-with-a-long-name-%d", {format_arg_int(k)})));
    // The size must be above zero, as an empty upload is answered with 400 and the reading would
    // not be tried.
    struct stat st;
    ASSERT_EQ(::stat("unreadable", &st), 0);
    ASSERT_GT(st.st_size, 0) << "the directory's size, which the restore takes for the upload's";
    int before = count(locations::rows);
    log_clear();
    int connection = http_request_create()->id;
    // The status tells the caller that the fault lies with the server and that the same archive
    // may be sent again. The code stays empty, as there is nothing to say about the archive.
    EXPECT_EQ(tenant_restore_start_file(tenant, connection, str("unreadable"), str(), refusal), 500);
    EXPECT_EQ(s(refusal.code), "");
    EXPECT_TRUE(test_log::logged("Backup: nothing restored into b.test: the uploaded archive cannot be read"))
        << ::testing::PrintToString(test_log::texts());
    // A failed start must not leave the tenant marked as being restored, or the next try would be
    // answered with 409.
    EXPECT_FALSE(restore_running_for(tenant));
    EXPECT_EQ(count(locations::rows), before);
}

// A backup of a tenant with a recording, as the daemon sends it: one bit
// flipped in the recording's bytes (first, middle, last), in the check of
// the members, or a member left out refuses it, naming the member, and
// changes nothing; the archive itself restores the recording byte for byte.
TEST_F(tenant_restore_test, every_member_is_checked_before_anything_is_written) {
    // The tenant whose recording is backed up. The archive is then restored into b.test, on the
    // same disk, so the two files must not be mixed up.
    int a = account_rows::add_tenant("a.test");
    int rec = recs::rows.new_row(false);
    recs::rows.set(rec, recs::d, str(a), false);
    recs::rows.set(rec, recs::c, str("call-1"), false);
    recs::rows.set(rec, recs::f, str("recordings/r.wav"), true);
    // 70000 bytes of the repeating alphabet. The pattern is long enough to be found in the archive
    // by a plain search.
    str audio;
    // More than one piece of the streamer, so that it can shrink under it.
    for (int i = 0; i < 70000; i++) audio += str(char('a' + i % 26));
    ASSERT_TRUE(write_file(audio, str("recordings/r.wav")));
    // Runs a backup to its end and then collects the archive piece by piece, as it would go out on
    // a connection. With shrink set, the recording is cut while its member is being sent.
    auto backup = [&](bool shrink) {
        backup_job job;
        job.tenant = a;
        job.tenant_text = str(a);
        job.args = {{str("recs"), str("true")}};
        job.password = str("pw");
        for (int i = 0; i < 1000 && job.phase != "done"; i++) job.step();
        chunk_buffer out;
        backup_archive_push(job, out);
        str archive;
        // The file cut in place after its first piece went out.
        while (out.append_next_piece(archive))
            if (shrink && out.fd >= 0) {
                // O_TRUNC shortens the file that the streamer has open. Writing a new file under
                // the same name would leave its descriptor on the old bytes, and nothing would be
                // missing.
                int fd = ::open("recordings/r.wav", O_WRONLY | O_TRUNC);
                EXPECT_GE(fd, 0);
                if (fd >= 0) ::close(fd);
                // Once is enough: without this, the file would be cut again at every further
                // piece.
                shrink = false;
            }
        return archive;
    };
    str archive = backup(false);
    // The members by name, to make sure that the archive has what the cases below take for
    // granted: the check of the members and the recording under the name 1.
    std::map<str, str> m;
    ASSERT_EQ(tar_read_entries(archive, m), tar_step::end);
    ASSERT_EQ(m.count(backup_members_member), 1u);
    ASSERT_EQ(m.count(str("1")), 1u) << "the recording's member";
    // Offsets into the archive itself, so that a case can flip a bit at a known spot without
    // taking the tar apart.
    int data = archive.find(audio);
    ASSERT_GT(data, 0);
    int check_at = archive.find(str("quilm tenant backup members 1\n"));
    ASSERT_GT(check_at, data);
    auto flipped = [&](int at) {
        str b = archive;
        b.set_at(at, (unsigned char)(archive.at(at) ^ 0x10));
        return b;
    };
    // The archive without one member, the end blocks kept.
    auto without = [&](const str& name) {
        // Builds the archive anew, with fresh headers for the members that remain. Their checksums
        // hold, and the missing member is the one thing that is wrong.
        str out;
        int offset = 0;
        tar_entry e;
        while (tar_next_entry(archive, offset, e) == tar_step::entry)
            if (e.name != name) out += member(e.name, archive.substr(e.content_offset, int(e.size)));
        return closed(out);
    };
    const char* damaged_recording = "member 1 of the archive does not match its check: it is damaged";
    // The heading line of the check is 30 bytes long, so check_at + 40 lies in the lines behind
    // it. Leaving out the check as a whole is noticed because the document says that there was
    // one. The last case takes off the end blocks, adds a member that the check does not know, and
    // closes the archive again.
    struct {
        str archive;
        const char* line;
    } refused[] = {
        {flipped(data), damaged_recording},
        {flipped(data + audio.length() / 2), damaged_recording},
        {flipped(data + audio.length() - 1), damaged_recording},
        {flipped(check_at + 40), "the check of the archive's members is damaged"},
        {without(str("1")), "member 1, which the check of the archive's members names, is not in the archive"},
        {without(backup_members_member),
         "the archive has no check of its members, though its document says it was written with one"},
        {closed(archive.left(archive.length() - tar_end_size) + member(str("2"), str("more"))),
         "member 2 of the archive is not in the check of its members"},
    };
    int recs_before = int(recs::rows.find_all(recs::d, str(tenant)).size());
    for (auto& r : refused) {
        // A line of its own between two cases: the log folds a line that
        // repeats the one before it, and two cases may be refused alike.
        log_message(log_general, 0, 0, str(r.line));
        log_clear();
        EXPECT_EQ(restore(r.archive, "pw"), 400) << r.line;
        EXPECT_EQ(s(refusal.code), "damaged_archive") << r.line;
        EXPECT_TRUE(test_log::logged("Backup: nothing restored into b.test: " + std::string(r.line) +
                                     " (damaged_archive)"))
            << ::testing::PrintToString(test_log::texts());
        EXPECT_EQ(int(recs::rows.find_all(recs::d, str(tenant)).size()), recs_before) << r.line;
    }
    log_clear();
    ASSERT_EQ(restore(archive, "pw"), 0);
    EXPECT_FALSE(test_log::logged_prefix("Backup: the archive for b.test carries no check"));
    int restored = recs::rows.find(recs::d, str(tenant));
    ASSERT_GT(restored, 0);
    EXPECT_EQ(s(load_file(recs::rows.get(restored, recs::f))), s(audio));

    // A file that shrank while it was sent went out filled with zero bytes:
    // the backup restores without it, and says so.
    str shrunk = backup(true);
    // Cleared first, so that the members read below are those of the second archive and none is
    // left from the first.
    m.clear();
    tar_read_entries(shrunk, m);
    // The header had promised 70000 bytes before the file was cut, so the stream has to deliver
    // that many. The length alone therefore does not show the loss.
    ASSERT_EQ(m[str("1")].length(), audio.length());
    // The check records it instead, in a line that starts with "short" and the promised size. find
    // gives -1 where there is no such line.
    EXPECT_NE(m[backup_members_member].find(str("\nshort 70000 ")), -1) << s(m[backup_members_member]);
    // Removes the rows of the restore before, as find below must meet the new one.
    recs::rows.delete_rows(recs::d, str(tenant));
    log_clear();
    ASSERT_EQ(restore(shrunk, "pw"), 0);
    EXPECT_TRUE(test_log::logged("Backup: member 1 of the archive for b.test is not whole (its file shrank while the "
                                 "backup was written): restored without it"));
    restored = recs::rows.find(recs::d, str(tenant));
    // The row is restored without its file, so the call still shows that there was a recording.
    ASSERT_GT(restored, 0);
    str place = recs::rows.get(restored, recs::f);
    EXPECT_TRUE(place.starts_with("recordings/b.test/r")) << s(place) << ": its own place in the tenant";
    EXPECT_FALSE(path_exists(place)) << "no file written";
    EXPECT_EQ(s(load_file(str("recordings/r.wav"))), "") << "the backed-up tenant's file is its own";
}

// A backup that carries the document's check but none of its other members
// (written before backups had one) restores, with a line saying what it lacks.
TEST_F(tenant_restore_test, an_archive_with_a_check_of_its_document_only) {
    // Nothing in this document says that the archive was written with a check of its members. That
    // is the difference from the case refused above, where the same check is missing but the
    // document announces it.
    str doc = document("<locations><name>only</name></locations>");
    log_clear();
    ASSERT_EQ(restore(closed(member(str("domain.xml"), doc) + member(backup_check_member, backup_check(doc, str())) +
                             member(str("1"), str("AUDIO")))),
              0);
    EXPECT_TRUE(test_log::logged("Backup: the archive for b.test carries no check of its other members (written "
                                 "before backups had one): damage in them (recordings, greetings, messages, audio "
                                 "files) is not found"));
    EXPECT_FALSE(test_log::logged_prefix("Backup: the archive for b.test carries no check of its document"));
    EXPECT_GT(locations::rows.find(locations::name, str("only")), 0);
}

// An archive from before backups carried a check restores as it did, with a
// line that says so; a record in it that does not read back refuses it.
TEST_F(tenant_restore_test, an_archive_without_a_check) {
    log_clear();
    ASSERT_EQ(restore_doc("<cdr><obj><i>c1</i><l>[]</l></obj></cdr>"), 0);
    // Neither the document nor its other members are checked: the line says both.
    EXPECT_TRUE(test_log::logged("Backup: the archive for b.test carries no check of its document nor of its other "
                                 "members (written before backups had one): damage in the document is found only "
                                 "where it does not read back, damage in its other members (recordings, greetings, "
                                 "messages, audio files) not at all"));
    EXPECT_EQ(cdr::rows.find_all(cdr::d, str(tenant)).size(), 1u);
    // The byte 0xff is not UTF-8 and stands in the second of two records. Since the whole document
    // is read before the first row is written, the sound record c2 must not come in either.
    EXPECT_EQ(restore_doc("<cdr><obj><i>c2</i></obj><obj><i>c3</i><l>[\xff]</l></obj></cdr>"), 400);
    EXPECT_EQ(s(refusal.code), "damaged_document");
    EXPECT_TRUE(test_log::logged("Backup: nothing restored into b.test: the call log of call record 2 is not UTF-8 "
                                 "(damaged_document)"));
    EXPECT_EQ(cdr::rows.find_all(cdr::d, str(tenant)).size(), 1u) << "not even the record before it";
}

// However many rows name one member, it is written once: the first row
// takes it, every later one naming it (a recording, a message, an audio
// file, a music on hold, an image, a prompt, a name's or a number's
// recording, a greeting) is left out or goes without its file, never given
// the first one's file (whose removal with its row would take it from the
// other), and the log counts each; what the restore wrote is the members'
// bytes, once.
TEST_F(tenant_restore_test, each_member_is_written_once_whatever_rows_name_it) {
    // 300 recordings with different places, all naming the member r. The first, a0, takes it, and
    // the other 299 are counted as passed over.
    std::string recordings;
    for (int k = 0; k < 300; k++)
        recordings += "<rec><f>r</f><location>recordings/a.test/a" + std::to_string(k) + ".wav</location></rec>";
    // Each member is named at least twice. The pairs are of the same kind where rows are left out
    // (messages, audio files, music on hold, images, recordings) and of mixed kind in other cases:
    // a name and a number share n, two accounts share g, and two slots of one attendant share p.
    std::string doc =
        "<users><type>extensions</type><primary-name><name>500</name><wav>n</wav></primary-name>"
        "<body><personal_greetings>g</personal_greetings>"
        "<messages><filename>v</filename><type>vmail</type></messages>"
        "<messages><filename>v</filename><type>vmail</type></messages></body></users>"
        "<users><type>extensions</type><primary-name><name>501</name></primary-name>"
        "<body><personal_greetings>g</personal_greetings></body></users>"
        "<users><type>attendants</type><primary-name><name>att</name></primary-name>"
        "<body><wavfile>p</wavfile><wf1>p</wf1></body></users>"
        "<did><name>7000</name><type>did</type><wav>n</wav></did>"
        "<audiofiles><name>a</name><desc>one</desc></audiofiles><audiofiles><name>a</name><desc>two</desc></audiofiles>"
        "<mohs><name>m1</name><type>file</type><file>m</file><domain>true</domain></mohs>"
        "<mohs><name>m2</name><type>file</type><file>m</file><domain>true</domain></mohs>"
        "<images><content>i</content><category>x</category></images>"
        "<images><content>i</content><category>y</category></images>"
        "<recordings>" + recordings + "</recordings>";
    // The contents of the members in the order r, n, g, v, p, a, m, i. The last one, the image,
    // goes into a table cell and not into a file.
    const std::string bytes[] = {"RECORDING", "NAME", "GREETING", "VOICE", "PROMPT", "AUDIO", "MOH", "IMAGE"};
    str members = member(str("r"), str(bytes[0].c_str())) + member(str("n"), str(bytes[1].c_str())) +
                  member(str("g"), str(bytes[2].c_str())) + member(str("v"), str(bytes[3].c_str())) +
                  member(str("p"), str(bytes[4].c_str())) + member(str("a"), str(bytes[5].c_str())) +
                  member(str("m"), str(bytes[6].c_str())) + member(str("i"), str(bytes[7].c_str()));
    log_clear();
    ASSERT_EQ(restore_doc(doc.c_str(), members), 0);

    int_set recs_rows = recs::rows.find_all(recs::d, str(tenant));
    ASSERT_EQ(recs_rows.size(), 1u) << "the first row of a member takes it";
    EXPECT_EQ(s(recs::rows.get(recs_rows.front(), recs::f)), "recordings/b.test/a0.wav");
    EXPECT_EQ(s(load_file(str("recordings/b.test/a0.wav"))), "RECORDING");
    int first = alias_user("500"), second = alias_user("501"), att = alias_user("att");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_GT(att, 0);
    int_set messages_rows = messages::rows.find_all(messages::user, str(first));
    ASSERT_EQ(messages_rows.size(), 1u);
    EXPECT_EQ(s(load_file(messages::rows.get(messages_rows.front(), messages::filename))), "VOICE");
    // The first account has the greeting and its flag. The second has neither, as greetings are
    // found by the account's id and a flag alone would promise a file that is not there.
    EXPECT_EQ(s(extensions::rows.get(users::rows.get(first, users::id).to_int(), extensions::prompts)),
              "{\"personal1\":true,\"greeting\":\"1\"}");
    EXPECT_EQ(s(extensions::rows.get(users::rows.get(second, users::id).to_int(), extensions::prompts)),
              "{\"greeting\":\"\"}") << "the second greeting is not flagged";
    EXPECT_FALSE(path_exists(str("recordings/personal") + str(second) + "-1.wav"));
    int name_row = user_alias::rows.find(user_alias::name, str("500"));
    EXPECT_EQ(s(load_file(user_alias::rows.get(name_row, user_alias::wav))), "NAME");
    int number = user_alias::rows.find(user_alias::name, str("7000"));
    ASSERT_GT(number, 0);
    EXPECT_EQ(s(user_alias::rows.get(number, user_alias::wav)), "") << "the number goes without the name's file";
    int queue = users::rows.get(att, users::id).to_int();
    EXPECT_EQ(s(load_file(attendants::rows.get(queue, attendants::wavfile))), "PROMPT");
    // The second slot of the same attendant is left empty and does not share the path. Otherwise
    // replacing the prompt in one slot would take it from the other.
    EXPECT_EQ(s(attendants::rows.get(queue, attendants::wf1)), "");
    int_set audio = audiofiles::rows.find_all(audiofiles::domain, str(tenant));
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(s(audiofiles::rows.get(audio.front(), audiofiles::desc)), "one");
    int_set moh = mohs::rows.find_all(mohs::domain, str(tenant));
    ASSERT_EQ(moh.size(), 1u);
    EXPECT_EQ(s(mohs::rows.get(moh.front(), mohs::name)), "m1");
    int_set images_rows = images::rows.find_all(images::domain, str(tenant));
    ASSERT_EQ(images_rows.size(), 1u);
    EXPECT_EQ(s(images::rows.get(images_rows.front(), images::content)), "IMAGE");

    // What was written: each member once, in files of those bytes (the
    // image in its cell).
    int64_t member_bytes = 0;
    // 9 + 4 + 8 + 5 + 6 + 5 + 3 + 5 = 45 bytes in all members. Without the 5 of the image, 40 must
    // be found in files.
    for (const std::string& b : bytes) member_bytes += int64_t(b.size());
    int64_t file_bytes = 0;
    // The folders a restore writes to here. The listing does not go into subfolders, so b.test is
    // named on its own, and as an entry of recordings it is skipped as a directory. Any extra file
    // would raise the sum.
    std::vector<str> folders = {str("recordings"), str("recordings/b.test"), str("audio_upload")};
    for (const str& folder : folders) {
        std::vector<dir_entry> list;
        list_directory(list, folder);
        for (const dir_entry& e : list)
            if (!e.is_directory) file_bytes += e.size;
    }
    EXPECT_EQ(file_bytes, member_bytes - int64_t(bytes[7].size()));
    // Seven files for eight members, with the same sum as found on disk: the log counts what was
    // written and not what the rows asked for.
    std::string written = "files 7 (" + std::to_string(file_bytes) + " bytes)";
    bool summary = false;
    for (const std::string& t : test_log::texts())
        if (t.rfind("Backup: restored into b.test: ", 0) == 0) {
            summary = true;
            EXPECT_NE(t.find("recordings 1, " + written), std::string::npos) << t;
        }
    EXPECT_TRUE(summary) << ::testing::PrintToString(test_log::texts());
    const std::string earlier = " (its member was restored for an earlier row) ";
    EXPECT_TRUE(test_log::logged("Backup: not restored into b.test: audiofiles" + earlier + "1, mohs" + earlier +
                                 "1, images" + earlier + "1, messages" + earlier + "1, greetings" + earlier +
                                 "1, prompts" + earlier + "1, number recordings" + earlier + "1, recordings" +
                                 earlier + "299"))
        << ::testing::PrintToString(test_log::texts());
}

// A recording whose name the file system refuses (a last component longer
// than a name may be) lies under a name of the restore's own.
TEST_F(tenant_restore_test, a_name_the_file_system_refuses_is_the_restores_own) {
    // With its ending the name has 304 characters, beyond the 255 bytes that common Linux file
    // systems allow for one component.
    std::string name(300, 'h');
    ASSERT_EQ(restore_doc(("<recordings><rec><f>1</f><location>recordings/e.test/" + name + ".wav</location></rec>"
                           "</recordings>")
                              .c_str(),
                          member(str("1"), str("AUDIO"))),
              0);
    int_set rows = recs::rows.find_all(recs::d, str(tenant));
    ASSERT_EQ(rows.size(), 1u);
    std::string f = s(recs::rows.get(rows.front(), recs::f));
    EXPECT_EQ(f, "recordings/b.test/restored-" + std::to_string(rows.front()) + ".wav");
    EXPECT_EQ(s(load_file(str(f.c_str()))), "AUDIO");
    EXPECT_FALSE(test_log::logged_prefix("Could not open ")) << "a name refused is no failure to report";
}

namespace {

// The sync of the recording the restore writes at the one-based count given
// fails with the error given; other files sync.
int recordings_synced = 0, recordings_failing_from = 0, recordings_error = 0;
// Stands in for fsync. The call has only a descriptor, so the path is read from the link in
// /proc/self/fd, which makes this work on Linux only.
int sync_failing_recordings(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    // readlink adds no terminating zero. One byte of the buffer was kept free for it, and a failed
    // call leaves an empty path, which matches nothing.
    target[n > 0 ? n : 0] = 0;
    // The count goes up only for files of b.test's recordings, as the second half is not reached
    // for others. The comparison is for equality: exactly one sync fails, and those after it work
    // again.
    if (strstr(target, "/recordings/b.test/") && ++recordings_synced == recordings_failing_from) {
        errno = recordings_error;
        return -1;
    }
    return fsync(fd);
}

}  // namespace

// A file that cannot be written leaves no row naming it. An I/O error drops
// the row, counted, and the restore goes on; a full disk (or quota) ends it:
// what was written stays, nothing after it is tried, and a level-1 line
// names what the tenant holds and what it lacks, as a cut restore's does.
TEST_F(tenant_restore_test, a_file_not_written_leaves_no_row_and_a_full_disk_ends_the_restore) {
    // The expected end for each error. Of four recordings, an I/O error on the second leaves
    // three, and a full disk leaves one. The line for EDQUOT is only a beginning, as the rest is
    // the same as for ENOSPC.
    struct row {
        int error;
        size_t rows;
        const char* line;
        int level;
    } rows[] = {
        {EIO, 3,
         "Backup: not restored into b.test: recordings (its file could not be written) 1", 2},
        {ENOSPC, 1,
         "Backup: the restore into b.test ended at recordings/b.test/r2.wav: the disk is full; the tenant holds what "
         "was restored before (recordings 1, files 1 (2 bytes)), not the rest of the backup (not restored: recordings "
         "(the disk is full) 1, recordings (not reached) 2, cdr (not reached) 1, audiofiles (not reached) 1); free "
         "room on the disk and restore the backup again, into a new tenant",
         1},
        {EDQUOT, 1, "Backup: the restore into b.test ended at recordings/b.test/r2.wav: the disk is full; ", 1},
    };
    // The recording that fails is followed by two more, a call record and an audio file. These
    // show whether the restore went on, and they are what the line calls "not reached".
    std::string recordings;
    str members;
    for (int k = 1; k <= 4; k++) {
        recordings += "<rec><f>" + std::to_string(k) + "</f><location>recordings/x/r" + std::to_string(k) +
                      ".wav</location></rec>";
        members += member(str(k), str(("R" + std::to_string(k)).c_str()));
    }
    std::string doc = "<recordings>" + recordings + "</recordings><cdr><obj><i>c</i></obj></cdr>"
                      "<audiofiles><name>a</name><desc>bell</desc></audiofiles>";
    members += member(str("a"), str("BELL"));
    for (const row& r : rows) {
        // All runs share one tenant. Rows and files of the run before must go, or the recordings
        // would be written beside the old files and the path r2.wav would not be the one that
        // fails.
        recs::rows.delete_rows(recs::d, str(tenant));
        cdr::rows.delete_rows(cdr::d, str(tenant));
        audiofiles::rows.delete_rows(audiofiles::domain, str(tenant));
        for (int k = 1; k <= 4; k++) remove_file(str(("recordings/b.test/r" + std::to_string(k) + ".wav").c_str()));
        recordings_synced = 0;
        // The second sync in the tenant's folder belongs to r2.wav.
        recordings_failing_from = 2;
        recordings_error = r.error;
        file_sync_install({nullptr, sync_failing_recordings, nullptr, nullptr});
        log_clear();
        int status = restore_doc(doc.c_str(), members);
        // The real calls are put back before the first assertion, which may leave the test early
        // and would otherwise let the failing ones act on later tests.
        file_sync_restore();
        // The status is 0 even on a full disk, since the start had succeeded. The log line is what
        // tells of the early end.
        ASSERT_EQ(status, 0) << r.error;
        int_set got = recs::rows.find_all(recs::d, str(tenant));
        EXPECT_EQ(got.size(), r.rows) << r.error;
        for (int id : got) {
            str f = recs::rows.get(id, recs::f);
            EXPECT_TRUE(file_not_empty(f)) << s(f) << ": a row names a file that is not there (" << r.error << ")";
        }
        EXPECT_FALSE(path_exists(str("recordings/b.test/r2.wav"))) << r.error;
        std::vector<dir_entry> left;
        list_directory(left, str("recordings/b.test"));
        // The folder must have exactly as many entries as there are rows. A temporary file left by
        // the failed write would be one more.
        EXPECT_EQ(left.size(), r.rows) << "no temporary file left (" << r.error << ")";
        bool full = r.level == 1;
        // Emptiness is compared with full: on a full disk the later sections must be missing, and
        // after an I/O error they must be there.
        EXPECT_EQ(cdr::rows.find_all(cdr::d, str(tenant)).empty(), full) << r.error;
        EXPECT_EQ(audiofiles::rows.find_all(audiofiles::domain, str(tenant)).empty(), full) << r.error;
        bool found = false;
        // Goes through the records and not only their texts, because the level has to be checked
        // too.
        for (const log_record& l : log_buffer_global().records)
            if (test_log::text(l.text).rfind(r.line, 0) == 0) {
                found = true;
                EXPECT_EQ(l.level, r.level) << r.line;
            }
        EXPECT_TRUE(found) << r.line << " in " << ::testing::PrintToString(test_log::texts());
        EXPECT_EQ(test_log::logged_prefix("Backup: restored into b.test: "), !full);
        // The marker goes in both cases. The restore has reported its own end, and the next start
        // must not report it a second time as cut by a stop.
        EXPECT_FALSE(path_exists(format_text("restores/%d.running", {format_arg_int(tenant)}))) << r.error;
    }
}

// A backup reads the rows that a restore writes, so the two exclude each other for a tenant. The
// test for large sections checks the other direction.
TEST_F(tenant_restore_test, no_restore_while_a_backup_runs) {
    // The backup is started but not stepped, so it stays open until it is cleared. After that the
    // same empty document is accepted, which shows that the running backup was the one thing in
    // the way.
    int download = http_request_create()->id;
    backup_job_start(tenant, download, {}, str());
    ASSERT_NE(backup_job_find(download), nullptr);
    EXPECT_EQ(restore_doc(""), 409);
    backup_jobs_clear();
    EXPECT_EQ(restore_doc(""), 0);
}

// A restore cut short by a stop leaves its marker: the next start names the
// tenant in a level-1 line that says what it holds and to restore again,
// once; a restore that ends removes its marker.
TEST_F(tenant_restore_test, a_cut_restore_is_named_at_the_next_start) {
    std::string rows;
    // More records than one pass takes, so that the restore can be stopped with some of them
    // written.
    for (int i = 0; i < 450; i++) rows += "<obj><i>c" + std::to_string(i) + "</i></obj>";
    std::string doc = "<cdr>" + rows + "</cdr>";
    str archive = closed(member(str("domain.xml"), document(doc.c_str())));
    str marker = format_text("restores/%d.running", {format_arg_int(tenant)});
    // Started without the helper, which would run it to its end. The timer is then called by hand,
    // pass by pass.
    ASSERT_EQ(tenant_restore_start(tenant, http_request_create()->id, archive, str(), refusal), 0);
    EXPECT_TRUE(path_exists(marker)) << "made before the first row";
    EXPECT_FALSE(path_exists(format_text("restores/%d.upload", {format_arg_int(tenant)}))) << "the archive's name goes";
    restore_timer();   // the section opened
    restore_timer();   // its first records
    // Must be neither none nor all, or the restore was not cut in the middle and the test would
    // prove nothing.
    size_t written = cdr::rows.find_all(cdr::d, str(tenant)).size();
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 450u);
    // Forgets the running restore but leaves its marker on disk, as a stop of the process would.
    restores_drop();   // the daemon killed here
    log_clear();
    // What the next start does: it finds the marker, logs the line and removes the marker. The
    // second call further down therefore has nothing to say.
    restore_cut_report();
    bool named = false;
    for (const log_record& r : log_buffer_global().records)
        if (test_log::text(r.text).rfind("Backup: the restore into b.test begun ", 0) == 0) {
            named = true;
            EXPECT_EQ(r.level, 1);
            EXPECT_NE(test_log::text(r.text).find(" did not finish (the daemon stopped during it): the tenant holds the "
                                                  "rows and files written before the stop, not the whole backup; "
                                                  "restore the backup again, into a new tenant"),
                      std::string::npos)
                << test_log::text(r.text);
        }
    EXPECT_TRUE(named) << ::testing::PrintToString(test_log::texts());
    EXPECT_FALSE(path_exists(marker));
    log_clear();
    restore_cut_report();
    EXPECT_FALSE(test_log::logged_prefix("Backup: the restore into ")) << "named once";
    // A restore that ends leaves no marker.
    ASSERT_EQ(restore(archive), 0);
    EXPECT_FALSE(path_exists(marker));
}

// A section of many records is split over several timer calls, so that the process can do other
// work in between. Meanwhile the tenant is closed to a second restore and to a backup.
TEST_F(tenant_restore_test, large_record_sections_go_in_passes) {
    std::string rows;
    for (int i = 0; i < 450; i++) rows += "<obj><i>c" + std::to_string(i) + "</i></obj>";
    std::string doc = "<cdr>" + rows + "</cdr>";
    int connection = http_request_create()->id;
    ASSERT_EQ(tenant_restore_start(tenant, connection, closed(member(str("domain.xml"), document(doc.c_str()))), str(),
                                   refusal),
              0);
    // The second restore comes with a connection of its own and is still refused, as the lock goes
    // by the tenant.
    EXPECT_EQ(tenant_restore_start(tenant, http_request_create()->id, closed(member(str("domain.xml"), document(""))),
                                   str(), refusal),
              409);
    // Starting the backup returns nothing to check here, so the test looks the job up by its
    // connection and must find none.
    int download = http_request_create()->id;
    backup_job_start(tenant, download, {}, str());
    EXPECT_EQ(backup_job_find(download), nullptr) << "no backup while the tenant is restored";
    int passes = 0;
    while (restore_running_for(tenant)) {
        restore_timer();
        passes++;
        if (restore_running_for(tenant)) {
            // After each pass there may be at most that many passes' worth of rows. A pass that
            // wrote more would hold up everything else the process has to do.
            EXPECT_LE(cdr::rows.find_all(cdr::d, str(tenant)).size(), size_t(passes) * restore_rows_per_pass);
        }
    }
    EXPECT_EQ(cdr::rows.find_all(cdr::d, str(tenant)).size(), 450u);
    // The upper limit in the loop would also hold for a restore that wrote nothing until its last
    // pass. Together with the 450 rows at the end, the number of passes shows that the work was
    // really divided.
    EXPECT_GE(passes, 3);
}

}  // namespace

}  // namespace tenant_restore_test
