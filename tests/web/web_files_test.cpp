// Web file resolution: the disk copy below the administrator directory before
// the built-in file (as the setting http_content allows), and never a file
// that lies outside the directory once its links are resolved.
#include "config/columns/webpages.h"
#include "config/settings.h"
#include "core/str.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/date_format.h"
#include "web/web_files.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <regex>
#include <string>

namespace web_files_test {

namespace {

// Sets up names whose answer tells where it came from. a.css exists on disk and built in with
// different texts; b.css is built in and also a link on disk that leaves the administrator
// directory. Comparing the returned text shows which source answered.
class web_files_test : public loaded_dir_test {
protected:
    // The directory is process-wide state. TearDown puts this value back, or a later test would
    // look below the relative name "admin".
    str saved_admin;
    void SetUp() override {
        // The base goes first: the names below are relative and belong in the working directory as
        // it stands after this call.
        loaded_dir_test::SetUp();
        saved_admin = file_source_directory(file_source::admin_web);
        builtin_files().clear();
        builtin_files()[str("a.css")] = str("built in");
        builtin_files()[str("b.css")] = str("built in b");
        mkdir("admin", 0755);
        file_source_set_directory(file_source::admin_web, str("admin"));
        write("admin/a.css", "on disk");
        write("outside.css", "outside the root");
        // A link's target is read from the link's own place, so ../outside.css in admin/ means the
        // outside.css beside admin. The name lies inside the directory, the file it leads to does
        // not.
        symlink("../outside.css", "admin/b.css");
    }
    void TearDown() override {
        builtin_files().clear();
        file_source_set_directory(file_source::admin_web, saved_admin);
        loaded_dir_test::TearDown();
    }
    static void write(const char* name, const char* text) { std::ofstream(name) << text; }
    // Looks up without tenant and account, both 0. The date comes back through the reference as a
    // second result of the same lookup.
    static std::string get(const char* name, str& date) {
        str content = get_file2(str(name), date, 0, 0);
        return std::string(content.data(), size_t(content.length()));
    }
};

TEST_F(web_files_test, resolution_order_by_setting) {
    struct row {
        const char* mode;
        const char* name;
        const char* content;
        // True where the date must differ from the one shared by the built-in files. Rows with
        // empty content have no file, so their date is not compared.
        bool dated_from_disk;
    };
    const row rows[] = {
        {"none", "a.css", "built in", false},
        {"system", "a.css", "on disk", true},
        {"all", "a.css", "on disk", true},
        // A link out of the directory is passed over: the built-in file.
        {"system", "b.css", "built in b", false},
        {"all", "b.css", "built in b", false},
        {"system", "../outside.css", "", false},
        {"system", "missing.css", "", false},
    };
    str builtin_date = builtin_file_date();
    for (const row& r : rows) {
        ctrl_write_setting(setting_http_content, str(r.mode));
        str date;
        EXPECT_EQ(get(r.name, date), r.content) << r.mode << " " << r.name;
        if (r.dated_from_disk) {
            EXPECT_NE(date, builtin_date) << r.mode << " " << r.name;
        } else if (*r.content) {
            EXPECT_EQ(date, builtin_date) << r.mode << " " << r.name;
        }
    }
    // Set again so that the checks below do not depend on which row happens to be last in the
    // table.
    ctrl_write_setting(setting_http_content, str("system"));
    EXPECT_TRUE(web_file_exists(str("a.css")));
    EXPECT_TRUE(web_file_exists(str("b.css")));   // the built-in one
    EXPECT_FALSE(web_file_exists(str("../outside.css")));
    str date, content;
    // The disk step alone refuses the link, although web_file_exists has just said yes to the same
    // name. The fallback to the built-in copy is therefore not part of load_admin_dir_file.
    EXPECT_FALSE(load_admin_dir_file(0, str("b.css"), str("b.css"), date, content));
    // Both names begin with admin/, so a comparison of the texts could not tell them apart. The
    // second one fails because the link is followed first.
    EXPECT_TRUE(file_within_directory(str("admin/a.css"), str("admin")));
    EXPECT_FALSE(file_within_directory(str("admin/b.css"), str("admin")));
}

// System files the data file does not hold come from the root directory.
TEST_F(web_files_test, system_files_fall_back_to_the_root_directory) {
    ctrl_write_setting(setting_http_content, str("none"));
    // The three bytes in front are the UTF-8 byte order mark, which the lookup has to drop. The
    // escape ends at the r because that is no hex digit; a text starting with a to f would run
    // into it.
    write("zones.xml", "\xEF\xBB\xBFroot copy");
    write("a.css", "root a");
    auto text = [](const str& v) { return std::string(v.data(), size_t(v.length())); };
    EXPECT_EQ(text(get_system_file(str("zones.xml"))), "root copy");
    // A built-in file goes before the one in the root directory, so "root a" is not seen.
    EXPECT_EQ(text(get_system_file(str("a.css"))), "built in");
    EXPECT_TRUE(get_system_file(str("../outside.css")).empty());
    // This file does exist below the root directory, yet a name with a folder in it gets nothing
    // from the fallback.
    EXPECT_TRUE(get_system_file(str("admin/a.css")).empty());
    EXPECT_TRUE(get_system_file(str("missing.xml")).empty());
}

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Adds a row of webpages and returns its number, so that a test can change a column afterwards, as
// the date test does with the timestamp. Tenant and account are texts; both empty make the system
// copy. The timestamp "stamp" is no date and so must come back unchanged.
int stored_copy(const char* name, const char* tenant, const char* account, const char* content) {
    int row = webpages::rows.new_row(false);
    webpages::rows.set(row, webpages::name, str(name), false, false);
    webpages::rows.set(row, webpages::domain, str(tenant), false, false);
    webpages::rows.set(row, webpages::user, str(account), false, false);
    webpages::rows.set(row, webpages::timestamp, str("stamp"), false, false);
    webpages::rows.set(row, webpages::content, str(content), true, false);
    return row;
}

TEST_F(web_files_test, stored_copies_by_tenant_and_account) {
    int t = account_rows::add_tenant("t.test");
    int u = account_rows::add_extension(t, "40", "secret");
    // The account copy names another tenant: found by name and account alone.
    stored_copy("acc.htm", "999", std::to_string(u).c_str(), "account copy");
    stored_copy("sys.htm", "", "", "system copy");
    str date;
    EXPECT_EQ(text_of(get_file2(str("acc.htm"), date, t, u)), "account copy");
    EXPECT_EQ(text_of(date), "stamp");
    EXPECT_EQ(text_of(get_file2(str("sys.htm"), date, 0, 0)), "system copy");
    // The system copy is given out on behalf of a tenant. With tenant 0 this function finds
    // nothing, while get_file2 above found the same row with 0 and 0.
    EXPECT_TRUE(get_file_for_domain(str("sys.htm"), 0).empty());
    EXPECT_EQ(text_of(get_file_for_domain(str("sys.htm"), t)), "system copy");
    log_clear();
    // Filled beforehand to show that a miss empties the date and does not leave the caller with
    // that of an earlier file.
    date = str("old");
    EXPECT_TRUE(get_file2(str("nowhere.htm"), date, t, u).empty());
    EXPECT_TRUE(date.empty());
    EXPECT_TRUE(get_file_for_domain(str("nowhere.htm"), t).empty());
    EXPECT_TRUE(test_log::logged("Web Server: Default file nowhere.htm not found"));
}

// Stored copies and built-in files carry the month-first date with two
// digits of day; a stamp stored with one digit before goes out so as well,
// and one that is no date as it is.
TEST_F(web_files_test, file_dates_have_two_digits_of_day) {
    int row = stored_copy("old.htm", "", "", "old stamp");
    webpages::rows.set(row, webpages::timestamp, str("Jan, 3 2027 06:44:05 GMT"), false, false);
    str date;
    EXPECT_EQ(text_of(get_file2(str("old.htm"), date, 0, 0)), "old stamp");
    EXPECT_EQ(text_of(date), "Jan, 03 2027 06:44:05 GMT");
    // The same row with a new stamp: the date follows the row at the next lookup, and a day that
    // already has two digits gets no further zero.
    webpages::rows.set(row, webpages::timestamp, str("Dec, 31 2026 23:59:59 GMT"), false, false);
    get_file2(str("old.htm"), date, 0, 0);
    EXPECT_EQ(text_of(date), "Dec, 31 2026 23:59:59 GMT");
    std::string built = text_of(builtin_file_date());
    // The whole text has to match, so nothing may follow GMT. The pattern alone would let a day 39
    // pass, which is why the date is also parsed below and must not give a negative time.
    EXPECT_TRUE(std::regex_match(built, std::regex("[A-Z][a-z]{2}, [0-3][0-9] 20[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
        << built;
    EXPECT_GE(parse_gmt_date(builtin_file_date()), 0) << built;
}

// Follows one name through the disk steps. c.css exists in the folder named after the tenant and
// nowhere else, so it is found with "all" and tenant t, but not with "system", nor with "all" and
// tenant 0, which has no folder.
TEST_F(web_files_test, disk_steps_by_setting) {
    int t = account_rows::add_tenant("t.test");
    mkdir("admin/t.test", 0755);
    write("admin/t.test/c.css", "tenant folder");
    write("admin/d.css", "");   // empty: as absent
    builtin_files()[str("d.css")] = str("built in d");
    builtin_files()[str("js/x.js")] = str("built in script");
    builtin_files()[str("top.js")] = str("built in top");
    write("admin/disk.js", "on disk script");
    struct row {
        const char* mode;
        const char* name;
        int tenant;
        const char* content;
    };
    const row rows[] = {
        {"none", "a.css", t, "built in"},
        {"none", "c.css", t, ""},
        {"system", "c.css", t, ""},         // no tenant folder
        {"system", "a.css", t, "on disk"},  // directly below the root
        {"all", "c.css", t, "tenant folder"},
        {"all", "c.css", 0, ""},
        {"all", "d.css", 0, "built in d"},
    };
    for (const row& r : rows) {
        ctrl_write_setting(setting_http_content, str(r.mode));
        str date;
        EXPECT_EQ(text_of(get_file2(str(r.name), date, r.tenant, 0)), r.content) << r.mode << " " << r.name;
    }
    struct exists_row {
        const char* mode;
        const char* name;
        bool exists;
    };
    // top.js is built in and still counts as absent, while js/x.js, a script in a folder, and
    // a.css, which is no script, are found among the built-in files. disk.js follows the setting,
    // as it exists on disk alone.
    const exists_row exists_rows[] = {
        {"none", "disk.js", false}, {"system", "disk.js", true}, {"all", "disk.js", true},
        {"none", "top.js", false},  {"system", "top.js", false}, {"none", "js/x.js", true},
        {"none", "a.css", true},    {"none", "c.css", false},
    };
    for (const exists_row& r : exists_rows) {
        ctrl_write_setting(setting_http_content, str(r.mode));
        EXPECT_EQ(web_file_exists(str(r.name)), r.exists) << r.mode << " " << r.name;
    }
}

TEST_F(web_files_test, names_that_never_reach_the_disk) {
    struct row {
        const char* name;
        bool safe;
    };
    // Blanks and line ends around the name are cut before the check: " a.css\r\n" passes and " \t"
    // fails as empty. Two dots are refused anywhere, even inside a..b. A colon in second place is
    // refused in c:x.css, but a: with nothing behind it passes.
    const row rows[] = {
        {"a.css", true},   {" a.css\r\n", true}, {"a:", true},        {"/a.css", false}, {"\\a.css", false},
        {".a.css", false}, {"c:x.css", false},   {"a/../b", false},  {"a..b", false},   {"", false},
        {" \t", false},
    };
    for (const row& r : rows) EXPECT_EQ(path_is_safe(str(r.name)), r.safe) << r.name;
}

TEST_F(web_files_test, directory_roots_get_one_separator) {
    struct row {
        const char* given;
        const char* stored;
    };
    // The added separator follows the style of the path: C:\web gets a backslash, /srv/web a
    // slash. One already at the end is not doubled. The empty root stays empty, since a lone slash
    // would mean the top of the file system.
    const row rows[] = {
        {"C:\\web", "C:\\web\\"}, {"/srv/web", "/srv/web/"}, {"/srv/web/", "/srv/web/"},
        {"C:\\web\\", "C:\\web\\"}, {"", ""},
    };
    for (const row& r : rows) {
        file_source_set_directory(file_source::pnp, str(r.given));
        EXPECT_EQ(text_of(file_source_directory(file_source::pnp)), r.stored) << r.given;
    }
}

TEST_F(web_files_test, help_links) {
    // Nothing is loaded until a lookup with the flag.
    write("helplinks.txt", "# links\npath: https://help.test/en/\npath:https://help.test/de de\nMixed_Key: page.html\n");
    EXPECT_TRUE(help_link(str("mixed_key"), str("en"), false).empty());
    // The key is found whatever its case. The German base has no slash at its end, so one is put
    // between it and page.html.
    EXPECT_EQ(text_of(help_link(str("MIXED_KEY"), str("de"), true)), "https://help.test/de/page.html");
    // No path line names fr, so the base given without a language serves.
    EXPECT_EQ(text_of(help_link(str("mixed_key"), str("fr"), true)), "https://help.test/en/page.html");
    // Without the flag the entry comes back as it stands in the file, with no base before it. It
    // is found now because the calls above have loaded the links.
    EXPECT_EQ(text_of(help_link(str("mixed_key"), str("en"), false)), "page.html");
}

}  // namespace

}  // namespace web_files_test
