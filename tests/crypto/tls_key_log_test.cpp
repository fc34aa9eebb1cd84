// The key log of TLS 1.0-1.2 master secrets: the file line and the datagram
// of a handshake between two sessions of ours, nothing for TLS 1.3, the file
// owner-only also when made again, and the refused destinations.
#include "crypto/tls_key_log.h"
#include "tests/crypto/tls_test_driver.h"
#include "core/log.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tls_key_log_test {

using namespace tls_test;

namespace {

class tls_key_log : public ::testing::Test {
public:
    static fixture fx;
    static void SetUpTestSuite() {
        fx.make();
        ASSERT_FALSE(fx.dir.empty());
        std::string cmd = "cd " + fx.dir + " && cp rsa_chain.pem " + default_certificate_file + " && cp rsa.key " +
                          default_key_file + " && cp ec.pem " + default_ec_certificate_file + " && cp ec.key " +
                          default_ec_key_file;
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_TRUE(certificate_cache_init(b(fx.dir)));
        certificate_cache_add_pem(str("server"), str("Test Root"), b(fx.text("root.pem")), str());
        ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("h.example.test"), b(fx.text("rsa_chain.pem")),
                                               b(fx.text("rsa.key")))
                         .is_empty());
    }
    static void TearDownTestSuite() {
        tls_key_log_set_file(str());
        certificate_cache_clear();
        tls_session_cache_clear();
        fx.remove();
    }

    static tls configured(const char* suites, const char* key_log) {
        tls t;
        t.configure(str("tls12"), str("max"), str("tls12"), str("max"), str("tls12"), str("max"), str(suites),
                    str(key_log));
        return t;
    }

    // A handshake; gives the client random.
    static std::string handshake(const char* suites, const char* key_log, bool* tls13 = nullptr) {
        tls c = configured(suites, key_log);
        c.set_peer_name(str("h.example.test"));
        c.start_client_handshake();
        tls srv = configured(suites, "");
        for (int i = 0; i < 50; i++) {
            str out_c = c.send_data(str());
            srv.receive_data(out_c);
            str out_s = srv.send_data(str());
            c.receive_data(out_s);
            if (out_c.empty() && out_s.empty()) break;
        }
        EXPECT_TRUE(c.is_established());
        if (tls13) *tls13 = c.tls13;
        return s(c.params.client_random);
    }

    static std::string file_text(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

fixture tls_key_log::fx;

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(tls_key_log, tls12_appends_one_line_owner_only_and_tls13_nothing) {
    std::string path = fx.dir + "/keys.log";
    tls_key_log_set_file(b(path));
    bool tls13 = true;
    std::string random = handshake("RSA -ECDSA", "keys.log", &tls13);
    ASSERT_FALSE(tls13);
    std::string text = file_text(path);
    EXPECT_TRUE(std::regex_match(text, std::regex("CLIENT_RANDOM [0-9a-f]{64} [0-9a-f]{96}\n"))) << text;
    EXPECT_EQ(text.substr(14, 64), hex(random));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    handshake("ALL", "keys.log", &tls13);
    EXPECT_TRUE(tls13);
    EXPECT_EQ(file_text(path), text);
    // A session configured without a file writes none.
    handshake("RSA -ECDSA", "");
    EXPECT_EQ(file_text(path), text);
    ASSERT_EQ(unlink(path.c_str()), 0);
    umask(022);
    handshake("RSA -ECDSA", "keys.log");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    tls_key_log_set_file(str());
}

TEST_F(tls_key_log, a_resumed_session_appends_nothing) {
    std::string path = fx.dir + "/resumed.log";
    tls_key_log_set_file(b(path));
    tls_session_cache_clear();
    tls c = configured("RSA -ECDSA", "");
    c.set_peer_name(str("h.example.test"));
    c.start_client_handshake();
    tls srv = configured("RSA -ECDSA", "resumed.log");
    srv.set_session_cache(true);
    for (int i = 0; i < 50; i++) {
        str out_c = c.send_data(str());
        srv.receive_data(out_c);
        str out_s = srv.send_data(str());
        c.receive_data(out_s);
        if (out_c.empty() && out_s.empty()) break;
    }
    ASSERT_TRUE(srv.is_established());
    std::string full = file_text(path);
    ASSERT_EQ(std::count(full.begin(), full.end(), '\n'), 1) << full;
    // A client offering the cached session id, as a resuming client does.
    tls c2 = configured("RSA -ECDSA", "");
    c2.set_peer_name(str("h.example.test"));
    c2.client_max_version = tls_version_12;
    c2.start_client_handshake();
    str hello = c2.send_data(str());
    int sid_at = 5 + 4 + 2 + 32;
    ASSERT_EQ(hello.at(sid_at), 0);
    str with_id = hello.left(sid_at) + str(char(32)) + srv.session_id + hello.substr(sid_at + 1);
    int len = (with_id.at(3) << 8) + with_id.at(4) + 32;
    with_id.set_at(3, (unsigned char)(len >> 8));
    with_id.set_at(4, (unsigned char)len);
    int hlen = (with_id.at(7) << 8) + with_id.at(8) + 32;
    with_id.set_at(7, (unsigned char)(hlen >> 8));
    with_id.set_at(8, (unsigned char)hlen);
    tls srv2 = configured("RSA -ECDSA", "resumed.log");
    srv2.set_session_cache(true);
    srv2.receive_data(with_id);
    srv2.send_data(str());
    EXPECT_TRUE(srv2.resumed);
    EXPECT_EQ(file_text(path), full);
    tls_key_log_set_file(str());
}

TEST_F(tls_key_log, the_datagram_names_the_suite_and_the_client_random) {
    int port = 0;
    int fd = test_loopback::bound_socket("127.0.0.1", SOCK_DGRAM, port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(tls_key_log_open_address(b("127.0.0.1:" + std::to_string(port))));
    std::string random = handshake("ALL -GCM", "");
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    std::string datagram(buf, size_t(n));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(datagram, m,
                                 std::regex("\\{\"cipher\":\"(TLS_ECDHE_RSA_WITH_[A-Z0-9_]+)\",\"sessionid\":\"([0-9a-f]{64})\","
                                            "\"mastersecret\":\"[0-9a-f]{96}\"\\}")))
        << datagram;
    EXPECT_EQ(m[2].str(), hex(random));
    tls_key_log_close_address();
    close(fd);
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_general, str("9"));
    for (const char* bad : {"192.0.2.10:0", "0.0.0.0:5000", "nonsense", "[::1]"}) {
        log_clear();
        EXPECT_FALSE(tls_key_log_open_address(str(bad))) << bad;
        EXPECT_TRUE(test_log::logged(std::string("Cannot parse key logging destination ") + bad)) << bad;
    }
}

}  // namespace

}  // namespace tls_key_log_test
