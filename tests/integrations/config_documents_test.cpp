#include "integrations/soap/config_documents.h"
#include "clients/webclient.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

class config_documents_test : public loaded_dir_test {
protected:
    void file(const std::string& path) { std::ofstream(path) << "x"; }
    bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    void apply(int code, const std::string& body) {
        on_config_available(str(), str(), str(), code, str(body.data(), int(body.size())), http_headers());
    }
};

TEST_F(config_documents_test, commands_of_every_config_element) {
    int row = domains.new_row(false);
    domains.set(row, str("name"), str("a.test"), false, false);
    apply(200, "<?xml version=\"1.0\"?><Other><SetSetting name=\"log_length\">7</SetSetting></Other>"
               "<x:Config><SetSetting name=\"LOG_LENGTH\">12</SetSetting>"
               "<SetEntry table=\"domains\" row=\"" + std::to_string(row) + "\"><Column name=\"name\">b&amp;c</Column>"
               "<Column name=\"\">z</Column><Column name=\"country_code\">1</Column></SetEntry>"
               "<SetEntry table=\"domains\" row=\"0\"><Column name=\"name\">zero</Column></SetEntry>"
               "<Unknown/></x:Config>"
               "<config><SetEntry table=\"domain_alias\" row=\"5\"/><SetSetting name=\"no_such\">1</SetSetting>"
               "</config>");
    EXPECT_EQ(s(setting_value_by_name(str("log_length"))), "12");
    EXPECT_EQ(s(domains.get(row, str("name"))), "b&c");
    EXPECT_EQ(s(domains.get(row, str("country_code"))), "1");
    EXPECT_EQ(s(domains.get(0, str("name"))), "");
    int alias = domain_alias.new_row(false);
    domain_alias.set(alias, str("name"), str("x"), false, false);
    apply(201, "<Config><SetEntry table=\"domain_alias\" row=\"" + std::to_string(alias) + "\"></SetEntry>"
               "<DeleteTable table=\"domains\"/></Config>");
    EXPECT_FALSE(domain_alias.exists(alias));
    EXPECT_FALSE(domains.exists(row));
    apply(304, "<Config><SetSetting name=\"log_length\">3</SetSetting></Config>");
    EXPECT_EQ(s(setting_value_by_name(str("log_length"))), "12");
    EXPECT_TRUE(test_log::logged("Loading Configuration: Server returned 304"));
}

TEST_F(config_documents_test, delete_directory_stays_below_the_root) {
    mkdir("files", 0755);
    mkdir("files/sub", 0755);
    mkdir("files/.keep", 0755);
    file("files/a");
    file("files/sub/b");
    file("files/.keep/c");
    // Beside the root: a sibling whose name begins with the root's, and a
    // directory reached by a link from inside.
    std::string sibling = dir + "-sibling";
    mkdir(sibling.c_str(), 0755);
    file(sibling + "/d");
    std::string outside = dir + "-outside";
    mkdir(outside.c_str(), 0755);
    file(outside + "/e");
    ASSERT_EQ(symlink(outside.c_str(), "out"), 0);
    apply(200, "<Config><DeleteDirectory>files</DeleteDirectory><DeleteDirectory>" + sibling +
                   "</DeleteDirectory><DeleteDirectory>out</DeleteDirectory>"
                   "<DeleteDirectory>files/../../" + outside.substr(outside.rfind('/') + 1) +
                   "</DeleteDirectory></Config>");
    EXPECT_FALSE(exists("files/a"));
    EXPECT_FALSE(exists("files/sub/b"));
    EXPECT_TRUE(exists("files/sub"));
    EXPECT_TRUE(exists("files/.keep/c"));
    EXPECT_TRUE(exists(sibling + "/d"));
    EXPECT_TRUE(exists(outside + "/e"));
    EXPECT_TRUE(config_path_below_root(str((dir + "/files").c_str())));
    EXPECT_FALSE(config_path_below_root(str(sibling.c_str())));
    EXPECT_FALSE(config_path_below_root(str("out")));
    EXPECT_FALSE(config_path_below_root(str("files/../files")));
    unlink((sibling + "/d").c_str());
    rmdir(sibling.c_str());
    unlink((outside + "/e").c_str());
    rmdir(outside.c_str());
}

}  // namespace
