#include "app/options.h"
#include "app/startup.h"
#include "app_test_util.h"
#include "config/settings_file.h"
#include "core/resource_scope.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "web/web_files.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace options_test {

using app_test::s;

namespace {

// argv as the process receives it: writable texts that outlive the parse.
struct arguments {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    explicit arguments(std::vector<std::string> a) : texts(std::move(a)) {
        texts.insert(texts.begin(), "quilmd");
        for (std::string& t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(texts.size()); }
};

parse_outcome parse(arguments& a) { return parse_command_line(a.argc(), a.argv.data()); }

class options_test : public ::testing::Test {
protected:
    std::string old_cwd;
    void SetUp() override {
        app_test::install_recorders();
        options_reset();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        unsetenv(admin_password_environment);
    }
    void TearDown() override {
        options_reset();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        unsetenv(admin_password_environment);
    }
};

TEST_F(options_test, parse_errors_and_their_output) {
    struct row {
        std::vector<std::string> args;
        std::string bad;
    } rows[] = {
        {{"--http-port"}, "--http-port"},         // a valued option standing last
        {{"--no-daemon", "--bogus"}, "--bogus"},
        {{"-v"}, "-v"},
        {{"--NO-DAEMON"}, "--NO-DAEMON"},         // names compare exactly
    };
    for (auto& r : rows) {
        options_reset();
        arguments a(r.args);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(parse(a), parse_outcome::bad_option) << r.bad;
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Error parsing " + r.bad + "\nusage: quilmd\r\n", 0), 0u) << err;
        EXPECT_NE(err.find("--version: report version\r\n"), std::string::npos);
        EXPECT_NE(err.find("--key-log-address <ip-adr:port>: Set IP address for logging TLS keys\r\n"),
                  std::string::npos);
    }
}

TEST_F(options_test, values_reach_their_owners) {
    arguments a({"--", "--no-daemon", "--http-port", "8080", "--https-port", "8443", "--ldap-port", "2345",
                 "--log", "9", "--log-memory", "64", "--log-time", "250", "--log-location", "TRUE", "--log-path",
                 "--serverdir", "/srv/a", "--ipv4", "True", "--ipv6", "no", "--config", "other.xml",
                 "--save-mongodb", "mongodb://db", "--profiling-threshold", "70", "--check-index",
                 "--ignore-corrupt", "--disable-downloads", "--core", "--respawn", "--show-dict",
                 "--pidfile", "/run/q.pid", "--js-dir", "js", "--key-log-address", "127.0.0.1:9"});
    ASSERT_EQ(parse(a), parse_outcome::run);
    EXPECT_FALSE(options.detach);
    EXPECT_EQ(options.http_port, 8080);
    EXPECT_EQ(options.https_port, 8443);
    EXPECT_EQ(options.ldap_port, 2345);
    EXPECT_EQ(options.log_level, 9);
    EXPECT_EQ(resource_scope_memory_threshold(), 65536);
    EXPECT_EQ(resource_scope_time_threshold(), 250);
    EXPECT_TRUE(resource_scope_crash_location());
    EXPECT_EQ(s(options.server_dir), "/srv/a/");
    EXPECT_TRUE(options.ipv4);
    EXPECT_FALSE(options.ipv6);
    EXPECT_EQ(s(settings_file_name), "other.xml");
    EXPECT_EQ(s(storage_save_mongodb_url()), "mongodb://db");
    EXPECT_EQ(options.profiling_threshold, 70);
    EXPECT_EQ(s(options.key_log_address), "127.0.0.1:9");
    EXPECT_TRUE(index_verification());
    EXPECT_FALSE(options.corruption_check);
    EXPECT_FALSE(options.downloads_allowed);
    EXPECT_TRUE(options.core_dumps);
    EXPECT_TRUE(options.respawn);
    EXPECT_TRUE(options.show_dict);
    EXPECT_EQ(s(options.pid_file), "/run/q.pid");
    EXPECT_EQ(s(options.js_dir), "js");
}

// Each directory option reaches its file source (with the final "/"), and a
// source whose option is not given keeps its directory.
TEST_F(options_test, each_directory_option_reaches_its_file_source) {
    struct row {
        const char* option;
        file_source source;
        const char* given;
        const char* directory;
    } rows[] = {
        {"--admin-dir", file_source::admin_web, "/srv/admin", "/srv/admin/"},
        {"--user-dir", file_source::user_web, "users/", "users/"},
        {"--pnp-dir", file_source::pnp, "pnp-files", "pnp-files/"},
        {"--js-dir", file_source::scripts, "scripts", "scripts/"},
        {"--email-dir", file_source::email, "mail", "mail/"},
        {"--integrations-dir", file_source::integrations, "int", "int/"},
    };
    std::vector<str> saved;
    for (const row& r : rows) saved.push_back(file_source_directory(r.source));
    for (const row& r : rows) {
        SCOPED_TRACE(r.option);
        options_reset();
        for (const row& o : rows) file_source_set_directory(o.source, str("before"));
        arguments a({"--no-daemon", r.option, r.given});
        ASSERT_EQ(parse(a), parse_outcome::run);
        apply_directory_options();
        for (const row& o : rows)
            EXPECT_EQ(s(file_source_directory(o.source)), &o == &r ? r.directory : "before/") << o.option;
    }
    for (size_t i = 0; i < saved.size(); i++) file_source_set_directory(rows[i].source, saved[i]);
}

TEST_F(options_test, small_rules_of_single_options) {
    struct row {
        std::vector<std::string> args;
        bool (*check)();
    } rows[] = {
        {{"--serverdir", "/srv/"}, [] { return options.server_dir == "/srv/"; }},
        {{"--serverdir", ""}, [] { return options.server_dir == "/"; }},
        {{"--ipv4", "TRUE"}, [] { return options.ipv4; }},
        {{"--ipv4", "yes"}, [] { return !options.ipv4; }},
        {{"--log-location", "false"}, [] { return !resource_scope_crash_location(); }},
        {{"--http-port", "8080", "--http-port", "9090"}, [] { return options.http_port == 9090; }},
        {{"--admin-username", "a", "--admin-username", "", "--admin-username", "b"},
         [] { return options.admin_usernames.size() == 2 && options.admin_usernames[1] == "b"; }},
    };
    for (auto& r : rows) {
        options_reset();
        arguments a(r.args);
        ASSERT_EQ(parse(a), parse_outcome::run);
        EXPECT_TRUE(r.check()) << r.args[0] << " " << (r.args.size() > 1 ? r.args[1] : "");
    }
}

TEST_F(options_test, paging_false_locks_memory_and_consumes_its_value) {
    arguments a({"--paging", "FALSE", "--paging", "true"});
    EXPECT_EQ(parse(a), parse_outcome::run);
    EXPECT_EQ(app_test::record().memory_locks, 1);
}

TEST_F(options_test, version_after_dir_prints_in_that_directory) {
    char tmpl[] = "/tmp/quilm_options_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    arguments a({"--dir", tmpl, "--version", "--bogus"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(parse(a), parse_outcome::version);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Version: 70.2.1 Linux64\nDate: ", 0), 0u) << err;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), std::string(tmpl));
    rmdir(tmpl);
}

// A directory that cannot be entered must not leave the process where it is:
// a fresh installation would be made in the wrong place.
TEST_F(options_test, dir_that_cannot_be_entered_stops_the_start) {
    arguments a({"--dir", "/nonexistent/quilm/dir", "--no-daemon"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(parse(a), parse_outcome::bad_directory);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/nonexistent/quilm/dir"), std::string::npos);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), old_cwd);
    options_reset();
    arguments empty_dir({"--dir", ""});
    EXPECT_EQ(parse(empty_dir), parse_outcome::run);
}

TEST_F(options_test, admin_password_is_wiped_from_the_arguments) {
    arguments a({"--admin-username", "root", "--admin-password", "s3cret!", "--admin-password", "two"});
    char* value = a.argv[4];
    ASSERT_EQ(parse(a), parse_outcome::run);
    ASSERT_EQ(options.admin_passwords.size(), 2u);
    EXPECT_EQ(s(options.admin_passwords[0]), "s3cret!");
    EXPECT_EQ(s(options.admin_passwords[1]), "two");
    for (size_t i = 0; i < strlen("s3cret!"); i++) EXPECT_EQ(value[i], 0);
    EXPECT_EQ(strlen(a.argv[6]), 0u);
}

TEST_F(options_test, passwords_handed_over_in_the_environment) {
    std::vector<str> passwords = {str("p w"), str("x=y"), str("")};
    str encoded = admin_passwords_encode(passwords);
    EXPECT_EQ(encoded.find(str("p w")), -1);
    std::string env = s(encoded);
    setenv(admin_password_environment, env.c_str(), 1);
    arguments a({"--no-daemon"});
    ASSERT_EQ(parse(a), parse_outcome::run);
    ASSERT_EQ(options.admin_passwords.size(), 2u);
    EXPECT_EQ(s(options.admin_passwords[0]), "p w");
    EXPECT_EQ(s(options.admin_passwords[1]), "x=y");
    EXPECT_EQ(getenv(admin_password_environment), nullptr);
}

TEST_F(options_test, usage_lines_end_with_crlf) {
    ::testing::internal::CaptureStderr();
    print_usage();
    std::string err = ::testing::internal::GetCapturedStderr();
    int lines = 0;
    for (size_t p = 0; (p = err.find("\r\n", p)) != std::string::npos; p += 2) lines++;
    EXPECT_EQ(lines, 33);
    EXPECT_EQ(err.find('\n'), err.find("\r\n") + 1);
}

}  // namespace

}  // namespace options_test
