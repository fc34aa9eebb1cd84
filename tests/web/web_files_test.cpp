// Web file resolution: the disk copy below the administrator directory before
// the built-in file (as the setting http_content allows), and never a file
// that lies outside the directory once its links are resolved.
#include "config/settings.h"
#include "core/str.h"
#include "tests/common/loaded_dir.h"
#include "web/web_files.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>

namespace {

class web_files_test : public loaded_dir_test {
protected:
    str saved_admin;
    void SetUp() override {
        loaded_dir_test::SetUp();
        saved_admin = file_source_directory(file_source::admin_web);
        builtin_files().clear();
        builtin_files()[str("a.css")] = str("built in");
        builtin_files()[str("b.css")] = str("built in b");
        mkdir("admin", 0755);
        file_source_set_directory(file_source::admin_web, str("admin"));
        write("admin/a.css", "on disk");
        write("outside.css", "outside the root");
        symlink("../outside.css", "admin/b.css");
    }
    void TearDown() override {
        builtin_files().clear();
        file_source_set_directory(file_source::admin_web, saved_admin);
        loaded_dir_test::TearDown();
    }
    static void write(const char* name, const char* text) { std::ofstream(name) << text; }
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
    ctrl_write_setting(setting_http_content, str("system"));
    EXPECT_TRUE(web_file_exists(str("a.css")));
    EXPECT_TRUE(web_file_exists(str("b.css")));   // the built-in one
    EXPECT_FALSE(web_file_exists(str("../outside.css")));
    str date, content;
    EXPECT_FALSE(load_admin_dir_file(0, str("b.css"), str("b.css"), date, content));
    EXPECT_TRUE(file_within_directory(str("admin/a.css"), str("admin")));
    EXPECT_FALSE(file_within_directory(str("admin/b.css"), str("admin")));
}

// System files the data file does not hold come from the root directory.
TEST_F(web_files_test, system_files_fall_back_to_the_root_directory) {
    ctrl_write_setting(setting_http_content, str("none"));
    write("zones.xml", "\xEF\xBB\xBFroot copy");
    write("a.css", "root a");
    auto text = [](const str& v) { return std::string(v.data(), size_t(v.length())); };
    EXPECT_EQ(text(get_system_file(str("zones.xml"))), "root copy");
    EXPECT_EQ(text(get_system_file(str("a.css"))), "built in");
    EXPECT_TRUE(get_system_file(str("../outside.css")).empty());
    EXPECT_TRUE(get_system_file(str("admin/a.css")).empty());
    EXPECT_TRUE(get_system_file(str("missing.xml")).empty());
}

}  // namespace
