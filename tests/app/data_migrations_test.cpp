/*
 * Runs the data migrations on a directory of rows in older layouts and checks what becomes of each
 * table. Most tests copy the fixture into the working directory, run the same sequence as a
 * process start, and read cells back from the tables or files from disk. Others call a single
 * migration on rows they make themselves. Two rules run through the tests: a repeated start
 * changes nothing, and a clean-up that would remove too much removes nothing.
 */
#include "app/data_load.h"
#include "app/data_migrations.h"
#include "app/startup_data_pass.h"
#include "app_test_util.h"
#include "config/columns/acds.h"
#include "config/columns/btmpl.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/recs.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/settings_file.h"
#include "core/file.h"
#include "core/version.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/shell.h"
#include "util/json.h"
#include "util/timezone.h"
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace data_migrations_test {

using app_test::logged;
using app_test::s;

namespace {

namespace fs = std::filesystem;
// Passes the length along, so the content may hold zero bytes.
str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Takes a snapshot of the working directory: relative path to file content, for regular files
// only. Two snapshots compared show which files a start added, removed or rewrote.
std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator("."); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        std::string p = it->path().lexically_relative(".").string();
        out[p] = s(load_file(t(p), true));
    }
    return out;
}

// Adds the time zones and the stored program version to the shared fixture; the record dates
// checked below depend on those zones.
class data_migrations_test : public app_test::app_dir_test {
protected:
    void SetUp() override {
        app_test::app_dir_test::SetUp();
        // The zone list outlives a single test, so it is cleared before reading and again in
        // TearDown.
        timezones_reset();
        timezones_read(load_file(t(std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/timezones.xml")));
        // The stored version is the program's: no version change clears the
        // push registrations before their own step runs.
        ctrl_write_registry(setting_version, version_string(), true);
    }
    void TearDown() override {
        timezones_reset();
        app_test::app_dir_test::TearDown();
    }

    // Lays the fixture over the working directory, replacing files of the same name. It must run
    // before start(), which reads the tables from there.
    void copy_fixture(const char* name) {
        std::string from = std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/migrations/" + name;
        fs::copy(from, ".", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    // What a process start does with the data: the load with its pass, then
    // the once-per-start migrations.
    void start() {
        load_data();
        upgrade_record_dates();
        migrate_groups_at_start();
    }

    // Finds the column by its name as text, so one helper serves different tables and the checks
    // read like the stored rows.
    static std::string cell(table& tb, int id, const char* column) { return s(tb.get(id, column_named(tb, str(column)))); }
};

// One start over the whole fixture, checked table by table. The row numbers are those of the
// fixture's files; rows created by a migration are looked up by their tenant instead.
TEST_F(data_migrations_test, older_rows_are_carried_forward) {
    copy_fixture("older");
    start();

    // Devices: the rows of one address merged into the first, with the tenant
    // of its first account in text order; one without any account gone.
    EXPECT_FALSE(macs::rows.exists(9));
    EXPECT_FALSE(macs::rows.exists(20));
    // As text "12" sorts before "3", so account 12 decides the tenant although 3 is the smaller
    // number.
    EXPECT_EQ(cell(macs::rows, 5, "user"), "12 3");
    EXPECT_EQ(cell(macs::rows, 5, "domain"), "1");
    EXPECT_TRUE(logged("Fix domain for MAC 0004f2aabbcc"));
    EXPECT_TRUE(logged("Delete MAC 0004f2000020 because there is no user linked to it"));
    EXPECT_EQ(cell(macs::rows, 7, "model"), "D350");
    EXPECT_EQ(cell(macs::rows, 8, "vendor"), "Poly");
    // Two entries may end up with the same model name. They are not merged, so the keys setting of
    // the first one survives.
    EXPECT_EQ(cell(btmpl::rows, 1, "models"), "[{\"keys\":4,\"model\":\"D350\"},{\"model\":\"D350\"}]");
    EXPECT_EQ(cell(btmpl::rows, 1, "defaults"), "[{\"model\":\"D310-HD\"}]");
    EXPECT_EQ(cell(fcmregs::rows, 1, "domain"), "1");
    EXPECT_FALSE(fcmregs::rows.exists(2));

    // Tenants: feature codes, provisioning credentials, SMS settings.
    EXPECT_EQ(cell(domains::rows, 1, "code_connect"), "*601");
    EXPECT_EQ(cell(domains::rows, 1, "code_cm"), "*54");
    EXPECT_EQ(cell(domains::rows, 1, "prov_user"), "admin");
    // Only the shape of the credentials is pinned: the prefix "a:" and 16 more characters make 18,
    // and the PIN has 12.
    EXPECT_EQ(cell(domains::rows, 1, "prov_pass").size(), 18u);
    EXPECT_EQ(cell(domains::rows, 1, "prov_pass").substr(0, 2), "a:");
    EXPECT_EQ(cell(domains::rows, 1, "prov_pin").size(), 12u);
    // find gives 0 when no row matches, hence the ASSERT before the number is used as a row.
    int provider = smsprovider::rows.find(smsprovider::domain, str("1"));
    ASSERT_NE(provider, 0);
    EXPECT_EQ(cell(smsprovider::rows, provider, "provider"), "acme");
    EXPECT_EQ(cell(smsprovider::rows, provider, "username"), "u1");
    int number = smsnumber::rows.find(smsnumber::domain, str("1"));
    ASSERT_NE(number, 0);
    EXPECT_EQ(cell(smsnumber::rows, number, "number"), "+15551234");
    EXPECT_EQ(cell(smsnumber::rows, number, "destination"), "40");
    // The number refers to its provider by row number, so the expected text comes from the row
    // found above and is not a fixed one.
    EXPECT_EQ(cell(smsnumber::rows, number, "provider"), std::to_string(provider));
    EXPECT_EQ(cell(smsnumber::rows, number, "prefix"), "9");
    // The policy row is gone once tenant 1 has its settings in the provider and number tables.
    // Without tenants the same row must stay, as a later test checks.
    EXPECT_FALSE(smspolicy::rows.exists(1));
    EXPECT_FALSE(smsprovider::rows.exists(5));
    EXPECT_EQ(smsopting::rows.row_count(), 0);

    // Trunks.
    EXPECT_EQ(cell(trunks::rows, 1, "ice"), "savp");
    EXPECT_EQ(cell(trunks::rows, 2, "hru"), "{request-uri}");
    EXPECT_EQ(cell(trunks::rows, 2, "hf"), "{from}");
    EXPECT_EQ(cell(trunks::rows, 2, "ht"), "{to}");
    // Its identity stays as its carrier knows it: a stored row gets no UUID.
    EXPECT_TRUE(cell(trunks::rows, 2, "uuid").empty());
    // Trunk 3 is the counterpart to trunk 2: its header field stays empty, so the header texts are
    // not given to every trunk.
    EXPECT_TRUE(cell(trunks::rows, 3, "hru").empty());

    // Extensions and queues.
    EXPECT_EQ(cell(extensions::rows, 12, "euse"), "agent");
    EXPECT_EQ(cell(extensions::rows, 12, "teams_calling"), "true");
    EXPECT_EQ(cell(extensions::rows, 12, "ui_data"), "{\"theme\":\"dark\"}");
    EXPECT_EQ(cell(extensions::rows, 12, "appremotedial"), "true");
    // Extensions 12 and 13 show both outcomes for this pair of columns: true with cfb empty, and
    // false with cfb keeping its number 17.
    EXPECT_EQ(cell(extensions::rows, 12, "bob"), "true");
    EXPECT_TRUE(cell(extensions::rows, 12, "cfb").empty());
    EXPECT_EQ(cell(extensions::rows, 13, "bob"), "false");
    EXPECT_EQ(cell(extensions::rows, 13, "cfb"), "17");
    EXPECT_EQ(cell(extensions::rows, 12, "prompts"), "{\"mbname\":\"number\"}");
    EXPECT_TRUE(logged("Upgrading mailbox prompts for 40 to {\"mbname\":\"number\"}"));
    // The counterpart to extension 12: here the prompts become an empty JSON object.
    EXPECT_EQ(cell(extensions::rows, 13, "prompts"), "{}");
    EXPECT_EQ(cell(acds::rows, 1, "speed_limit"), "10");
    EXPECT_EQ(cell(acds::rows, 1, "delay"), "5");

    // Records: the message without its file goes, the one with it stays.
    EXPECT_FALSE(messages::rows.exists(1));
    EXPECT_TRUE(messages::rows.exists(2));
    EXPECT_TRUE(logged("Deleting message 1 because the associated file recordings/missing.wav is not present"));
    // The history and chat rows numbered 1 go while those numbered 2 stay, so the clean-up has to
    // tell rows apart and not empty the tables.
    EXPECT_FALSE(chist::rows.exists(1));
    EXPECT_FALSE(chat::rows.exists(1));
    EXPECT_TRUE(chist::rows.exists(2));
    EXPECT_TRUE(chat::rows.exists(2));
    EXPECT_EQ(s(cdre::rows.get(1, cdre::sd)), "20240305");
    // The index file is expected to hold exactly one space, not to be empty or missing.
    EXPECT_EQ(s(load_file(str("recordings/index.txt"))), " ");

    // Recordings are never deleted: one that cannot be tied to its record
    // keeps its file and is dated from its own start.
    EXPECT_EQ(s(recs::rows.get(1, recs::F)), "40");
    EXPECT_EQ(s(recs::rows.get(1, recs::T)), "41");
    EXPECT_EQ(s(recs::rows.get(1, recs::r)), "20240305");   // 23:59 UTC, GMT
    EXPECT_TRUE(recs::rows.exists(2));
    // The empty caller field shows that nothing was taken over from a call record, while the date
    // is still filled in.
    EXPECT_TRUE(s(recs::rows.get(2, recs::F)).empty());
    EXPECT_EQ(s(recs::rows.get(2, recs::r)), "20240305");
    EXPECT_TRUE(fs::exists("recordings/b.wav"));
    EXPECT_TRUE(logged("Could not tie call recording recordings/b.wav to its call record, dating it from its own start"));
    // Call records: in the tenant's zone (Cairo: the next day), else the system's.
    EXPECT_EQ(s(cdr::rows.get(1, cdr::y)), "20240306");   // 23:00 UTC is 01:00 in Cairo
    EXPECT_EQ(s(cdr::rows.get(2, cdr::y)), "20240305");

    // Groups: members and access lists of the older tables.
    EXPECT_EQ(cell(groups::rows, 1, "members"), "{\"specific\":[\"40\"]}");
    EXPECT_EQ(cell(group_permissions::rows, 1, "scope"), "{\"specific\":[\"41\"]}");
    // Tenant 2's group is looked up by tenant because its row number is not fixed by the test.
    int second = groups::rows.find(groups::domain, str("2"));
    ASSERT_NE(second, 0);
    // The value is a JSON text, so the quotes belong to the stored cell.
    EXPECT_EQ(cell(groups::rows, second, "members"), "\"public\"");
    // Eight access rows must point at this one group through their ref column.
    EXPECT_EQ(group_permissions::rows.count(group_permissions::ref, str(second)), 8);
}

// Guards that the migrations can be repeated: every start runs them, so a step that does not
// recognise its own result would rewrite the data each time.
TEST_F(data_migrations_test, a_second_load_changes_no_file) {
    copy_fixture("older");
    start();
    std::map<std::string, std::string> first = tree();
    // Drops the first start's messages; the log checks at the end must see the second start alone.
    log_clear();
    start();
    std::map<std::string, std::string> second = tree();
    // This loop finds files that vanished or changed. New files show up only in the comparison of
    // the two sizes: with every first path present, equal counts leave no room for an added one.
    for (const auto& [p, content] : first) {
        auto it = second.find(p);
        ASSERT_NE(it, second.end()) << p;
        EXPECT_EQ(it->second, content) << p;
    }
    EXPECT_EQ(first.size(), second.size());
    EXPECT_FALSE(app_test::logged_prefix("Upgrading mailbox prompts"));
    EXPECT_FALSE(app_test::logged_prefix("Database sanity check"));
}

// With the tenant table empty, every row that names a tenant looks orphaned. The clean-up must
// take this as missing data and keep the rows.
TEST_F(data_migrations_test, a_fixture_without_tenants_deletes_nothing) {
    copy_fixture("older");
    // Removed before the start, so the load itself finds no tenants.
    fs::remove_all("domains");
    std::set<std::string> before;
    // Only the paths are kept, since the migrations may still rewrite the content of files that
    // stay.
    for (const auto& [p, content] : tree()) before.insert(p);
    start();
    std::set<std::string> after;
    for (const auto& [p, content] : tree()) after.insert(p);
    for (const std::string& p : before) {
        // The data pass's device merge, message and chat clean-ups do not
        // depend on the tenants; every row that refers to a tenant stays.
        if (p == "macs/9.xml" || p == "macs/20.xml" || p == "messages/1.xml" || p == "chist/1.xml" ||
            p == "chat/1.xml" || p == "fcmregs/2.xml")
            continue;
        EXPECT_TRUE(after.count(p)) << p;
    }
    EXPECT_TRUE(app_test::logged_prefix("Database sanity check: table domains is empty, keeping "));
    EXPECT_TRUE(smspolicy::rows.exists(1));
    EXPECT_EQ(users::rows.size(), 3);
}

// Ten messages whose files do not exist make the clean-up want to delete 10 of 10. It must then
// keep them and log the two counts.
TEST_F(data_migrations_test, too_large_a_share_deletes_nothing) {
    for (int i = 1; i <= 10; i++) {
        int id = messages::rows.new_row(false);
        messages::rows.set(id, messages::filename, t("recordings/gone" + std::to_string(i) + ".wav"), true, true);
    }
    log_clear();
    // Called directly, without a load, so the rows made above are the only ones counted.
    messages_without_file_delete();
    EXPECT_EQ(messages::rows.size(), 10);
    EXPECT_TRUE(logged("Database sanity check: 10 of 10 messages would be deleted, keeping them"));
}

// The bad values are set after the start, so its own pass cannot have replaced them, and one
// account is then migrated directly. The PIN "*" and a web password that is not valid UTF-8 are
// replaced; the usable password must come through unchanged.
TEST_F(data_migrations_test, unusable_passwords_are_replaced) {
    copy_fixture("older");
    start();
    extensions::rows.set(12, extensions::mb_pin, str("*"), true, true);
    extensions::rows.set(12, extensions::web_pass, str("\xff\xfe"), true, true);
    extensions::rows.set(12, extensions::password, str("good-one"), true, true);
    account_settings_migrate(12);
    std::string pin = cell(extensions::rows, 12, "mb_pin"), web = cell(extensions::rows, 12, "web_pass");
    // The new values are not known in advance, so only their form is checked: a PIN of ten digits
    // and a web password of 16 characters.
    EXPECT_EQ(pin.size(), 10u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(web.size(), 16u);
    EXPECT_EQ(cell(extensions::rows, 12, "password"), "good-one");
}

// Settings that were once global are copied into the tenants and then dropped from the settings
// file. The two tenants are checked with one element each.
TEST_F(data_migrations_test, older_settings_file_elements_move_into_the_tenants) {
    copy_fixture("older");
    std::string file = s(load_file(settings_file_name));
    // The elements go in just before the closing tag, which keeps the file well-formed.
    size_t end = file.find("</pbx-config>");
    ASSERT_NE(end, std::string::npos);
    file.insert(end, "<record_start>08:00</record_start><mailbox_call>true</mailbox_call>");
    ASSERT_TRUE(write_file(t(file), settings_file_name));
    start();
    EXPECT_EQ(cell(domains::rows, 1, "record_start"), "08:00");
    // The file had no such element, so the tenant's cell must stay empty and not receive a
    // default.
    EXPECT_TRUE(cell(domains::rows, 1, "record_end").empty());
    EXPECT_EQ(cell(domains::rows, 2, "mailbox_call"), "true");
    // If the element stayed in the file, a later start would find it again.
    EXPECT_EQ(s(load_file(settings_file_name)).find("record_start"), std::string::npos);
}

// Walks through the scope words one at a time: public stays public, member becomes members, and a
// group without a scope also gets members. The results are JSON texts with their quotes.
TEST_F(data_migrations_test, group_scopes_of_older_versions_are_json_texts) {
    struct {
        const char* older;
        const char* scope;
    } cases[] = {{"public", "\"public\""}, {"member", "\"members\""}, {"", "\"members\""}};
    for (const auto& c : cases) {
        // Each case uses row 1 of both tables again, so the rows of the case before must go first.
        groups::rows.delete_all_rows();
        group_permissions::rows.delete_all_rows();
        std::string row = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><domain>1</domain><name>g</name>";
        // The empty case leaves the element out altogether, so it tests a missing scope and not an
        // empty one.
        if (*c.older) row += std::string("<scope>") + c.older + "</scope>";
        row += "</row>";
        ASSERT_TRUE(write_file(t(row), str("groups/1.xml")));
        ASSERT_TRUE(write_file(str("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><name>blf</name><ref>1</ref></row>"),
                               str("group_permissions/1.xml")));
        // The rows are written as files, so the tables must be read from disk before the migration
        // can see them.
        schema_load_tables();
        migrate_group_members_and_access();
        EXPECT_EQ(cell(group_permissions::rows, 1, "scope"), c.scope) << c.older;
    }
}

}  // namespace

}  // namespace data_migrations_test
