// The FTP server of phones over a real control connection: the command
// table, the directory prefix, generation once per name, passive ports only
// after the log-in, and a data connection only from the control
// connection's client.
#include "net/dhcp_monitor.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "net/ip_port.h"
#include "net/tcp_ports.h"
#include "tests/common/loaded_dir.h"
#include "tests/web/web_test_util.h"
#include "provisioning/ftp_server.h"
#include <string>
#include <vector>

namespace ftp_server_test {

namespace {

std::vector<std::string> generated;
std::vector<std::string> users;   // the user name of each generation

class ftp_server_test : public web_connection_test {
protected:
    void SetUp() override {
        web_connection_test::SetUp();
        generated.clear();
        users.clear();
        // The device-model script names the template of each file but the missing ones.
        vendor_model_tftp.provide([](const str& file, const str& user, device_identity& out) {
            generated.push_back(s(file));
            users.push_back(s(user));
            if (s(file).find("missing") == std::string::npos) out.response = str("file ") + file;
            return true;
        });
        connect_client(connection_kind::ftp);
        EXPECT_EQ(received(), "220 Quilm PBX.\r\n");
    }
    void TearDown() override {
        vendor_model_tftp.provide(nullptr);
        web_connection_test::TearDown();
    }
    std::string say(const std::string& lines) {
        send_text(lines);
        return received();
    }
    int passive_port(const std::string& reply) {
        int n[6] = {};
        sscanf(reply.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).", &n[0], &n[1], &n[2], &n[3], &n[4],
               &n[5]);
        return n[4] * 256 + n[5];
    }
    static bool listening(int port) {
        for (const listen_port_entry& e : listen_ports())
            if (e.kind == connection_kind::ftp_data && e.port() == port) return true;
        return false;
    }
    // A data connection to the passive port from the address.
    static int data_client(int port, const char* from) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    static std::string read_all(int fd) {
        std::string out;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 2000) == 1) {
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out;
    }
};

TEST_F(ftp_server_test, command_table) {
    struct row {
        const char* line;
        const char* reply;
    };
    const row rows[] = {
        {"USER\r\n", "450 File not found.\r\n"},
        {"user phone\r\n", "450 File not found.\r\n"},
        {"CWD\r\n", "450 File not found.\r\n"},
        {"SIZE\r\n", "450 File not found.\r\n"},
        {"RETR\r\n", "450 File not found.\r\n"},
        {"NOOP\r\n", "450 File not found.\r\n"},
        // No passive port before the client logged in.
        {"PASV\r\n", "530 Not logged in.\r\n"},
        {"USER phone\r\n", "331 Password required.\r\n"},
        {"PASV\r\n", "530 Not logged in.\r\n"},
        {"PASS whatever it is\r\n", "230 Logged in.\r\n"},
        // Names that are not printable text reach no script.
        {"USER ph\xffone\r\n", "501 Syntax error in parameters or arguments.\r\n"},
        {"CWD cfg\x01\r\n", "501 Syntax error in parameters or arguments.\r\n"},
        {"SIZE caf\xc3\x28.xml\r\n", "501 Syntax error in parameters or arguments.\r\n"},
        {"RETR a\x7f.xml\r\n", "501 Syntax error in parameters or arguments.\r\n"},
        {"RETR \xc2\x85.xml\r\n", "501 Syntax error in parameters or arguments.\r\n"},
        {"TYPE I\r\n", "200 TYPE command successful.\r\n"},
        {"PORT 127,0,0,1,4,1\r\n", "200 PORT command successful.\r\n"},
        {"CWD cfg\r\n", "250 Command successful.\r\n"},
        {"SIZE missing.xml\r\n", "450 File cfg/missing.xml not found.\r\n"},
        {"SIZE a.xml\r\n", "213 14\r\n"},
        // PWD empties the prefix even after CWD.
        {"PWD\r\n", "257 \"/\"\r\n"},
        {"SIZE a.xml\r\n", "213 10\r\n"},
        // Two commands in one segment, answered in order; no data connection.
        {"TYPE A\r\nRETR a.xml\r\n", "200 TYPE command successful.\r\n226 Transfer complete.\r\n"},
        {"QUIT\r\n", "221 Goodbye.\r\n"},
    };
    for (const row& r : rows) EXPECT_EQ(say(r.line), r.reply) << r.line;
    // Generated once per name: "a.xml" after the SIZE before the RETR was not
    // generated again.
    const std::vector<std::string> want = {"cfg/missing.xml", "cfg/a.xml", "a.xml"};
    EXPECT_EQ(generated, want);
    // The refused names are in the log only escaped.
    EXPECT_TRUE(test_log::logged("FTP: Refused the USER argument \"ph\\u00FFone\" from 127.0.0.1: it is not text"));
    for (const std::string& line : test_log::texts())
        for (const char* raw : {"\xff", "\x01", "\xc3\x28", "\x7f", "\xc2\x85"})
            EXPECT_EQ(line.find(raw), std::string::npos) << line;
    // The lines held back go, so that a next run writes its first line again.
    log_limit_flush();
}

// Every command line is in the log at level 8, a password never: the
// password of PASS, in whatever case the verb came, shows as "***".
TEST_F(ftp_server_test, a_password_stays_out_of_the_log) {
    EXPECT_EQ(say("USER phone\r\n"), "331 Password required.\r\n");
    EXPECT_EQ(say("PASS s3cret-word\r\n"), "230 Logged in.\r\n");
    say("pass other-s3cret\r\n");
    EXPECT_TRUE(test_log::logged("FTP: < USER phone"));
    EXPECT_TRUE(test_log::logged("FTP: < PASS ***"));
    EXPECT_TRUE(test_log::logged("FTP: < pass ***"));
    for (const std::string& line : test_log::texts()) {
        EXPECT_EQ(line.find("s3cret-word"), std::string::npos) << line;
        EXPECT_EQ(line.find("other-s3cret"), std::string::npos) << line;
    }
    log_limit_flush();
}

// The name the phone logged in with reaches the model script with each file;
// before a USER the name is empty.
TEST_F(ftp_server_test, the_user_name_reaches_the_model_script) {
    const struct {
        const char* line;
        const char* reply;
    } rows[] = {
        {"SIZE a.xml\r\n", "213 10\r\n"},
        {"USER phone-0004f2\r\n", "331 Password required.\r\n"},
        {"PASS x\r\n", "230 Logged in.\r\n"},
        {"SIZE b.xml\r\n", "213 10\r\n"},
        {"USER T46S\r\n", "331 Password required.\r\n"},
        {"RETR c.xml\r\n", "226 Transfer complete.\r\n"},
    };
    for (const auto& r : rows) EXPECT_EQ(say(r.line), r.reply) << r.line;
    const std::vector<std::string> files = {"a.xml", "b.xml", "c.xml"}, names = {"", "phone-0004f2", "T46S"};
    EXPECT_EQ(generated, files);
    EXPECT_EQ(users, names);
}

TEST_F(ftp_server_test, passive_ports_and_transfers) {
    say("USER phone\r\n");
    EXPECT_EQ(say("PASV\r\n"), "530 Not logged in.\r\n");
    EXPECT_TRUE(ftp_passive_ports().empty());
    say("PASS any\r\n");
    int first = passive_port(say("PASV\r\n"));
    ASSERT_GT(first, 0);
    EXPECT_TRUE(listening(first));
    int second = passive_port(say("PASV\r\n"));
    EXPECT_FALSE(listening(first));
    EXPECT_TRUE(listening(second));

    // A stranger first: refused, and gets nothing.
    int stranger = data_client(second, "127.0.0.2");
    int phone = data_client(second, "127.0.0.1");
    EXPECT_EQ(say("CWD dir\r\nRETR f.xml\r\n"),
              "250 Command successful.\r\n150 Transfer started.\r\n226 Transfer complete.\r\n");
    for (int i = 0; i < 5; i++) pass(50);
    EXPECT_EQ(read_all(phone), "file dir/f.xml");
    EXPECT_EQ(read_all(stranger), "");
    EXPECT_TRUE(test_log::logged_prefix("FTP: data connection from 127.0.0.2 on port"));
    close(phone);
    close(stranger);
    say("QUIT\r\n");
    EXPECT_FALSE(listening(second));
}

// A port setting that names no port number falls back to FTP's own port, not
// the web's, and the line says which.
class ftp_ports_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        tcp_ports_registrations_clear();
        ftp_start();
    }
    void TearDown() override {
        tcp_ports_registrations_clear();
        loaded_dir_test::TearDown();
    }
};

TEST_F(ftp_ports_test, a_port_that_is_no_number_falls_back_to_the_ftp_port) {
    settings_store_value(setting_ip_ftp_port, str("127.0.0.1:70000"));
    log_clear();
    ip_port p = parse_listen_address(str("127.0.0.1/70000"), false, connection_kind::ftp);
    EXPECT_EQ(p.port, 21);
    EXPECT_TRUE(test_log::logged(
        "Setting ip_ftp_port: \"127.0.0.1:70000\": \"70000\" is no port number (1 to 65535), using 21 instead"));
}

}  // namespace

}  // namespace ftp_server_test
