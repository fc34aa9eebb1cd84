#include "integrations/soap/config_documents.h"
#include "clients/webclient.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "storage/table.h"
#include "core/clock.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "tests/common/loaded_dir.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace config_documents_test {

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
    int row = domains::rows.new_row(false);
    domains::rows.set(row, domains::name, str("a.test"), false, false);
    apply(200, "<?xml version=\"1.0\"?><Other><SetSetting name=\"log_length\">7</SetSetting></Other>"
               "<x:Config><SetSetting name=\"LOG_LENGTH\">12</SetSetting>"
               "<SetEntry table=\"domains\" row=\"" + std::to_string(row) + "\"><Column name=\"name\">b&amp;c</Column>"
               "<Column name=\"\">z</Column><Column name=\"country_code\">1</Column></SetEntry>"
               "<SetEntry table=\"domains\" row=\"0\"><Column name=\"name\">zero</Column></SetEntry>"
               "<Unknown/></x:Config>"
               "<config><SetEntry table=\"domain_alias\" row=\"5\"/><SetSetting name=\"no_such\">1</SetSetting>"
               "</config>");
    EXPECT_EQ(s(setting_value_by_name(str("log_length"))), "12");
    EXPECT_EQ(s(domains::rows.get(row, domains::name)), "b&c");
    EXPECT_EQ(s(domains::rows.get(row, domains::country_code)), "1");
    EXPECT_EQ(s(domains::rows.get(0, domains::name)), "");
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::name, str("x"), false, false);
    apply(201, "<Config><SetEntry table=\"domain_alias\" row=\"" + std::to_string(alias) + "\"></SetEntry>"
               "<DeleteTable table=\"domains\"/></Config>");
    EXPECT_FALSE(domain_alias::rows.exists(alias));
    EXPECT_FALSE(domains::rows.exists(row));
    apply(304, "<Config><SetSetting name=\"log_length\">3</SetSetting></Config>");
    EXPECT_EQ(s(setting_value_by_name(str("log_length"))), "12");
    EXPECT_TRUE(test_log::logged("Loading Configuration: Server returned 304"));
    // A value its setting does not take is left out, the commands after it
    // still run.
    apply(200, "<Config><SetSetting name=\"log_length\">many</SetSetting>"
               "<SetSetting name=\"ip_ldap_port\">99999</SetSetting><SetSetting name=\"sys_name\">Office</SetSetting></Config>");
    EXPECT_EQ(s(setting_value_by_name(str("log_length"))), "12");
    EXPECT_NE(s(setting_value_by_name(str("ip_ldap_port"))), "99999");
    EXPECT_EQ(s(setting_value_by_name(str("sys_name"))), "Office");
    EXPECT_TRUE(test_log::logged("Loading Configuration: Setting log_length: \"many\" is no number: left out"));
    EXPECT_TRUE(test_log::logged(
        "Loading Configuration: Setting ip_ldap_port: \"99999\" is no port number (1 to 65535): left out"));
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

// A one-shot HTTP server on loopback answers the client's request with a
// configuration document, which the response callback applies.
TEST_F(config_documents_test, applied_from_a_webclient_answer) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::thread server([listener] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char buffer[4096];
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, size_t(n));
        }
        std::string body = "<Config><SetSetting name=\"log_length\">33</SetSetting></Config>";
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
        send(fd, answer.data(), answer.size(), 0);
        close(fd);
    });
    std::string host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ASSERT_TRUE(webclient_request(0, str("config"), str("http"), str(host.c_str()), str("/config.xml"), str("GET"),
                                  str(), http_headers(), on_config_available, 1));
    for (int i = 0; i < 400 && !(setting_value_by_name(str("log_length")) == "33"); i++) {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::webclient));
        if (set.wait(50) > 0) descriptor_table_serve(set, group_bit(service_group::webclient));
        control_timer_queue.run_due(scheduler_now());
    }
    server.join();
    close(listener);
    EXPECT_EQ(s(setting_value_by_name(str("log_length"))), "33");
    webclient_reset_all();
}

}  // namespace

}  // namespace config_documents_test
