// App sign-in credentials, prepared messages and greetings over REST.
#include "config/account_settings.h"
#include "config/columns/apptokens.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "rest/app_credentials.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace app_credentials_test {

namespace {

void put16(std::string& out, uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out += char((v >> (8 * i)) & 0xff);
}
std::string wav(uint16_t channels, uint32_t rate) {
    std::string data(400, '\x22');
    std::string out = "RIFF";
    put32(out, uint32_t(36 + data.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * 2);
    put16(out, uint16_t(channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, uint32_t(data.size()));
    return out + data;
}

class app_credentials_test : public rest_test {
protected:
    int t = 0, me = 0, other = 0;
    void SetUp() override {
        rest_test::SetUp();
        mkdir("recordings", 0755);
        t = tenant("a.test");
        me = account(t, "41");
        other = account(t, "42");
        sign_in(session_level_user, me, t);
    }
    rest_response send(const std::string& target, const std::string& type, const std::string& bytes) {
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: session=" + cookie +
                              "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(bytes.size()) +
                              "\r\n\r\n" + bytes;
        connection().dispatch(str(request.data(), int(request.size())));
        return read_reply();
    }
    int token_rows() {
        int n = 0;
        for (int row = apptokens::rows.first(); row > 0; row = apptokens::rows.next(row)) n++;
        return n;
    }
};

TEST_F(app_credentials_test, tokens_and_app_passwords) {
    ctrl_write_setting(setting_email_qrcode, str("false"));
    rest_response r = get("/rest/domain/a.test/account/self/login_cred?token=true");
    ASSERT_EQ(r.status, 200);
    std::string first = r.body;
    EXPECT_EQ(first.rfind("{\"loginhash\":\"", 0), 0u) << first;
    std::string password = s(account_setting(me, str("app_pass")));
    EXPECT_EQ(password.size(), 16u);
    EXPECT_NE(first.find(password), std::string::npos);
    EXPECT_EQ(get("/rest/domain/a.test/account/41/login_cred").body, first);   // the same password again

    ctrl_write_setting(setting_email_qrcode, str("300"));
    std::string one = get("/rest/domain/a.test/account/self/login_cred?token=true").body;
    std::string two = get("/rest/domain/a.test/account/self/login_cred?token=true").body;
    EXPECT_NE(one, two);
    EXPECT_NE(two.find("\"duration\":300}"), std::string::npos) << two;
    EXPECT_EQ(token_rows(), 1);
    EXPECT_EQ(get("/rest/domain/a.test/account/42/login_cred").status, 403);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/account/self/login_cred").status, 404);
}

TEST_F(app_credentials_test, prepared_messages_are_always_json) {
    struct {
        const char* groups;
        const char* messages;
        const char* reply;
    } cases[] = {
        {"", "", "{\"groups\":[],\"messages\":[]}"},
        {"[\"a\"]", "[{\"t\":1}]", "{\"groups\":[\"a\"],\"messages\":[{\"t\":1}]}"},
        {"{\"a\":1}", "[1,", "{\"groups\":[],\"messages\":[]}"},   // no arrays: empty ones
    };
    for (const auto& c : cases) {
        domains::rows.set(t, domains::msggrp, str(c.groups), false, false);
        domains::rows.set(t, domains::msgpre, str(c.messages), false, false);
        EXPECT_EQ(get("/rest/domain/a.test/account/self/msgtempl").body, c.reply) << c.messages;
    }
    EXPECT_EQ(get("/rest/domain/a.test/account/42/msgtempl").status, 403);
}

TEST_F(app_credentials_test, greetings_and_their_settings) {
    EXPECT_EQ(get("/rest/user/self/greetings").body, "{}");
    EXPECT_EQ(send("/rest/user/self/greetings?greeting=name", "application/json; charset=utf-8", "{\"p\":1}").body, "true");
    EXPECT_EQ(get("/rest/user/self/greetings").body, "{\"p\":1}");
    // A setting the mailbox could not read is refused and changes nothing.
    EXPECT_EQ(send("/rest/user/self/greetings", "application/json", "{\"ringback\":\"x\"}").status, 400);
    EXPECT_EQ(send("/rest/user/self/greetings", "application/json", "{\"p\":").status, 400);
    EXPECT_EQ(get("/rest/user/self/greetings").body, "{\"p\":1}");
    EXPECT_EQ(s(greeting_file_path(str("personal3"), 41)), "recordings/personal41-3.wav");
    EXPECT_EQ(s(greeting_file_path(str("personal6"), 41)), "");

    std::string good = wav(1, 8000);
    std::string path = s(greeting_file_path(str("ringback"), me));
    EXPECT_EQ(send("/rest/user/self/greetings?greeting=ringback", "audio/wav", good).body, "true");
    EXPECT_EQ(s(load_file(str(path.data(), int(path.size())))), good);
    for (const std::string& bad : {wav(2, 8000), wav(1, 16000)}) {
        EXPECT_EQ(send("/rest/user/self/greetings?greeting=ringback", "audio/wav", bad).body, "false");
        EXPECT_EQ(s(load_file(str(path.data(), int(path.size())))), good);
    }
    rest_response r = call("GET", "/rest/user/self/greetings?greeting=ringback", "", "Range: bytes=0-\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(get("/rest/user/self/greetings?greeting=personal2").status, 404);   // none recorded
    EXPECT_EQ(get("/rest/user/self/greetings?greeting=other").status, 404);
    EXPECT_EQ(send("/rest/user/self/greetings", "audio/wav", good).status, 404);
    EXPECT_EQ(get("/rest/user/42@a.test/greetings").status, 403);
}

}  // namespace

}  // namespace app_credentials_test
