// Digest authentication of provisioned devices through a test-only route
// (never part of quilmd): curl answers the challenge, python3's hashlib
// computes the RFC 2617 answers the check must accept, a replayed nonce and a
// wrong password fail, and a device without a password never passes.
#include "config/columns/macs.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "net/descriptor_table.h"
#include "storage/table.h"
#include "tests/common/peer.h"
#include "tests/common/text_match.h"
#include "tests/web/web_test_util.h"
#include "web/request_preamble.h"
#include "web/web_auth.h"
#include <sys/wait.h>
#include <cstdio>

namespace digest_auth_test {

namespace {

// Answers 200 for a device and a challenge for everything else. The order in the condition
// matters: check_authorization fills in device, so the flag can be read just after that call. An
// accepted login that is no device is challenged as well.
void device_route(http_request& c, const str&, const str&, const str&, const str&, const str&, const str&) {
    int account = 0, tenant = 0;
    bool device = false;
    str auth = c.head.header_value(str("Authorization"), ':', str(" \t\r\n"));
    str line = c.head.field(0, '\r');
    if (!auth.empty() && c.check_authorization(line, auth, account, tenant, device) && device)
        c.send_reply(200, str("Ok"), str("text/plain"), str("device ok\n"));
    else
        c.send_auth_challenge(str("PBX"), 16, true);
}

// Returns what the command printed. A command that cannot be started gives an empty text and its
// exit status is not looked at, so a failing helper shows up later as a response that is refused.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    pclose(p);
    return out;
}

// Open nonces outlive a single request, so they are cleared both before and after a test; the
// counts the tests expect start from zero. One phone has a password and the other has none.
class digest_auth_test : public web_connection_test {
protected:
    void SetUp() override {
        web_connection_test::SetUp();
        rest_dispatch.provide(device_route);
        digest_nonces_clear();
        // The product name, the realm in the challenges and the realm hashed into the answers
        // below are all "PBX". They have to be changed together, since the realm is part of the
        // digest.
        ctrl_write_setting(setting_app_product, str("PBX"));
        int row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, str("000413AABBCC"), false, false);
        macs::rows.set(row, macs::pass, str("devpass"), true, false);
        int bare = macs::rows.new_row(false);
        macs::rows.set(bare, macs::adr, str("000413DDEEFF"), true, false);
    }
    void TearDown() override {
        rest_dispatch.provide(nullptr);
        digest_nonces_clear();
        web_connection_test::TearDown();
    }
    // Runs curl against the web port while serving it, until curl ends (its
    // own time limit bounds a connection nobody serves); curl's status code.
    std::string curl(const std::string& user) {
        // Takes the port opened last, so the caller must have opened its listening port before
        // this.
        listen_port_entry& e = listen_ports().back();
        std::string cmd = "curl -s --max-time 30 -o /dev/null -w '%{http_code}' --digest -u " + user +
                          " http://127.0.0.1:" + std::to_string(e.port()) + "/rest/device";
        // curl runs as a child while this process goes on to serve it. Waiting for its output
        // right away would block, because nobody would then accept its connection.
        FILE* p = popen(cmd.c_str(), "r");
        int fd = fileno(p);
        std::string out;
        // Bounds the loop should curl not finish: 4000 rounds with up to 5 ms in the first poll
        // are about 20 seconds, plus the time spent serving.
        for (int i = 0; i < 4000; i++) {
            pollfd l{e.listener.descriptor(), POLLIN, 0};
            if (poll(&l, 1, 5) == 1) accept_pending_connection(e);
            pass(5);
            pollfd o{fd, POLLIN, 0};
            // A timeout of zero just looks whether output is there, so the check does not hold up
            // the serving.
            if (poll(&o, 1, 0) == 1) {
                char b[64];
                ssize_t n = read(fd, b, sizeof b);
                // End of file means curl has closed its output and the status code is complete.
                // Until then the pieces are collected, as the code may arrive in more than one
                // read.
                if (n <= 0) break;
                out.append(b, size_t(n));
            }
        }
        pclose(p);
        return out;
    }
};

TEST_F(digest_auth_test, curl_answers_the_challenge) {
    std::string path;
    ASSERT_TRUE(test_peer::program("curl", "curl", path));
    // Port 0 lets the system choose a free port; curl() asks the entry for the number it got.
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    // The login is in lower case and the stored address in upper case, so the case of the digits
    // must not matter.
    EXPECT_EQ(curl("000413aabbcc:devpass"), "200");
    EXPECT_EQ(curl("000413AABBCC:wrong"), "401");
    EXPECT_EQ(curl("000413DDEEFF:"), "401");   // no password: never a device
}

TEST_F(digest_auth_test, python_answers_and_a_replayed_nonce_fails) {
    std::string path;
    ASSERT_TRUE(test_peer::program("python3", "python3", path));
    connect_client();
    // A request without credentials gets a real challenge, whose nonce the answers below are built
    // on. It is then the one open nonce.
    send_text("GET /rest/device HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string reply = received(20);
    std::vector<std::string> m;
    ASSERT_TRUE(text_search(reply, "nonce=\"([0-9a-f]{32})\"", &m)) << reply;
    std::string nonce = m[1];
    EXPECT_EQ(digest_nonce_count(), 1u);
    // Python computes the digest apart from the code under test: MD5 of name, realm and password,
    // MD5 of method and path, and MD5 over both with nonce, count, cnonce and "auth" between them.
    // The hash uses "/rest/device" while the uri parameter says "/other", so it fits just when the
    // request line is used.
    auto answer = [&](const char* nc, const char* pass) {
        std::string resp = run("/usr/bin/python3 -c \"import hashlib;h=lambda t:hashlib.md5(t.encode()).hexdigest();"
                               "print(h(h('000413aabbcc:PBX:" + std::string(pass) + "')+':" + nonce + ":" + nc +
                               ":c0ffee:auth:'+h('GET:/rest/device')),end='')\"");
        return str(("Digest username=\"000413aabbcc\", realm=\"PBX\", nonce=\"" + nonce +
                    "\", uri=\"/other\", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", response=\"" + resp + "\"")
                       .c_str());
    };
    // The -1 makes the later check for account 0 meaningful: the value has to be written by the
    // call.
    int account = -1, tenant = -1;
    bool device = false;
    http_request& c = connection();
    // The head is set by hand because check_authorization is called directly, without another
    // request over the connection.
    c.head = str("GET /rest/device HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    str line("GET /rest/device HTTP/1.1");
    // nc 0 is not a Digest answer; the Basic rules refuse it.
    EXPECT_FALSE(c.check_authorization(line, answer("00000000", "devpass"), account, tenant, device));
    // The refused answer has not used up the nonce, so the good answer after it can be built on
    // the same one.
    EXPECT_EQ(digest_nonce_count(), 1u);
    // The request line's target counts, not the "uri" parameter.
    str good = answer("00000001", "devpass");
    EXPECT_TRUE(c.check_authorization(line, good, account, tenant, device));
    EXPECT_TRUE(device);
    // The login is a device and not an account, so the account number is 0.
    EXPECT_EQ(account, 0);
    // A successful check takes the nonce out, from 1 to 0. That is why the same header fails when
    // it is sent again on the next line.
    EXPECT_EQ(digest_nonce_count(), 0u);
    EXPECT_FALSE(c.check_authorization(line, good, account, tenant, device));   // replayed
}

TEST_F(digest_auth_test, open_nonces_are_bounded) {
    http_request* c = http_request_create();
    // No request was parsed into this object, so the version for the reply is filled in by hand.
    c->version = str("HTTP/1.1");
    // Five challenges more than the limit are issued; the count must stop at the limit.
    for (size_t i = 0; i < digest_nonce_limit + 5; i++) c->send_auth_challenge(str("PBX"), 0, true);
    EXPECT_EQ(digest_nonce_count(), digest_nonce_limit);
}

// Past the bound the oldest open challenge goes, not the newest: a device
// answering the challenge it was just given must not be refused because
// many older ones are still waiting.
TEST_F(digest_auth_test, the_oldest_open_nonce_is_dropped) {
    connect_client();
    http_request& c = connection();
    // Sends a challenge to the connected client and reads its nonce back from the reply. gtest's
    // ASSERT macros need a function returning void, so a miss is reported by EXPECT and an empty
    // text, which the callers check.
    auto challenge = [&]() {
        c.send_auth_challenge(str("PBX"), 0, true);
        std::string reply = received(3);
        std::vector<std::string> m;
        EXPECT_TRUE(text_search(reply, "nonce=\"([0-9a-f]{32})\"", &m)) << reply;
        return m.size() > 1 ? m[1] : std::string();
    };
    // The RFC 2617 answer with qop=auth for the device's password.
    auto answer = [](const std::string& nonce) {
        str ha1 = md5_hex(str("000413aabbcc:PBX:devpass")), ha2 = md5_hex(str("GET:/rest/device"));
        str response = md5_hex(ha1 + ":" + str(nonce.c_str()) + ":00000001:c0ffee:auth:" + ha2);
        return str(("Digest username=\"000413aabbcc\", realm=\"PBX\", nonce=\"" + nonce +
                    "\", uri=\"/rest/device\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" + s(response) +
                    "\"")
                       .c_str());
    };
    std::string first = challenge();
    ASSERT_FALSE(first.empty());
    // The filling challenges go out through a second request object, so their replies do not mix
    // with those read from the client.
    http_request* other = http_request_create();
    other->version = str("HTTP/1.1");
    // Counting starts at 1 because the first challenge is already open: 1 + (limit - 1) fills the
    // store exactly, with nothing dropped yet.
    for (size_t i = 1; i < digest_nonce_limit; i++) other->send_auth_challenge(str("PBX"), 0, true);
    ASSERT_EQ(digest_nonce_count(), digest_nonce_limit);
    // This one goes past the limit and must push out the first, which leaves the count unchanged.
    std::string newest = challenge();
    ASSERT_FALSE(newest.empty());
    EXPECT_EQ(digest_nonce_count(), digest_nonce_limit);
    str line("GET /rest/device HTTP/1.1");
    int account = -1, tenant = -1;
    bool device = false;
    // The digest itself is right; it is refused because its nonce is no longer open. The same
    // construction with the newest nonce passes below.
    EXPECT_FALSE(c.check_authorization(line, answer(first), account, tenant, device));
    EXPECT_FALSE(device);
    EXPECT_TRUE(c.check_authorization(line, answer(newest), account, tenant, device));
    EXPECT_TRUE(device);
}

// Host names, networks and IPv6 addresses count as address entries. "::1" and "user:pass" both
// contain colons, so a colon alone cannot decide between an address and a login.
TEST(web_auth, soap_trust_and_dos_score) {
    EXPECT_TRUE(is_address_entry(str("localhost")));
    EXPECT_TRUE(is_address_entry(str("10.0.0.0/24")));
    EXPECT_TRUE(is_address_entry(str("::1")));
    EXPECT_FALSE(is_address_entry(str("user:pass")));
}

}  // namespace

}  // namespace digest_auth_test
