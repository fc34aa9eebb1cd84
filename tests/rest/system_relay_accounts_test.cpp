// The HTTP relay's refusals and immediate answers, the system account list
// and the service address a device is provisioned with.
#include "clients/webclient.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "rest/system_accounts.h"
#include "rest/system_http.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace system_relay_accounts_test {

namespace {

// Covers the relay, the account list and the address lookup, with an administrator signed in for
// each test. Refusals are proved by the size of the outgoing request queue, which must be the same
// before and after. The lookup tests change port settings and compare with addresses computed on
// the running machine. TearDown drops the web client's requests and restores the ports, so nothing
// reaches the next test.
class system_relay_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        sign_in(session_level_admin, 0);
    }
    void TearDown() override {
        webclient_reset_all();
        for (int s : {int(setting_ip_https_port), int(setting_ip_tftp_port), int(setting_ip_http_port)})
            settings_store_value(s, str(setting_catalogue_default(s)));
        rest_test::TearDown();
    }
    // As text, so it can be compared directly and shows up readably in a failure message.
    static std::string queued() { return s(web_requests_size()); }
};

TEST_F(system_relay_test, header_lines) {
    struct header_case {
        const char* text;
        bool valid;
    };
    // Lines may end in LF or CR LF, a line beginning with a blank continues the one before, and
    // empty lines are tolerated. Every other line needs a colon after a valid name, which may not
    // be empty or contain blanks or parentheses. That is why "GET /other HTTP/1.1" and "body line"
    // are refused: they have no colon.
    const header_case cases[] = {
        {"", true},
        {"X-A: 1", true},
        {"X-A: 1\r\nX-A: 2\n", true},
        {"X-A: 1\n  continued", true},
        {"X-A: 1\n\nX-B: 2", true},
        {"no colon", false},
        {": empty name", false},
        {"Bad Name: 1", false},
        {"X-A: 1\nGET /other HTTP/1.1", false},
        {"X-A: 1\r\n\r\nbody line", false},
        {"X(A): 1", false},
    };
    for (const header_case& c : cases) EXPECT_EQ(relay_header_text_valid(str(c.text)), c.valid) << c.text;
}

TEST_F(system_relay_test, refused_requests_send_nothing) {
    std::string before = queued();
    struct body_case {
        const char* body;
        int status;
    };
    // The first and third bodies try to slip a second request line in, through the header text and
    // through the method. The others have a header without a colon, a method of the wrong type, no
    // address, and no body at all.
    const body_case cases[] = {
        {R"({"url":"http://127.0.0.1:9/x","header":"X-A: 1\nDELETE /all HTTP/1.1"})", 400},
        {R"({"url":"http://127.0.0.1:9/x","header":"nocolon"})", 400},
        {R"({"url":"http://127.0.0.1:9/x","method":"GET /a HTTP/1.1\r\nX:"})", 400},
        {R"({"url":"http://127.0.0.1:9/x","method":5})", 400},
        {R"({"method":"GET"})", 400},
        {"", 400},
    };
    for (const body_case& c : cases) {
        rest_response r = post("/rest/system/http", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        // Checked after each body, so a request that was refused but still queued is pinned to its
        // case.
        EXPECT_EQ(queued(), before) << c.body;
    }
    EXPECT_EQ(get("/rest/system/http").status, 404);
    int t = tenant("t.test");
    sign_in(session_level_tenant, 0, t);
    // The body is acceptable here, so the 403 comes from the caller's level alone.
    EXPECT_EQ(post("/rest/system/http", R"({"url":"http://127.0.0.1:9/x"})").status, 403);
    EXPECT_EQ(queued(), before);
}

TEST_F(system_relay_test, other_schemes_answer_500_at_once) {
    // A foreign scheme, an empty address and an address without a scheme are treated alike. The
    // relay itself answers 200, and the failure is reported as code 500 inside the body without
    // waiting for the network.
    for (const char* url : {"ftp://files.test/a", "", "relay.test/x"}) {
        std::string body = std::string("{\"url\":\"") + url + "\",\"validate\":\"false\"}";
        rest_response r = post("/rest/system/http", body);
        EXPECT_EQ(r.status, 200) << url;
        EXPECT_EQ(r.body, "{\"code\":500,\"data\":\"\",\"headers\":[]}") << url;
    }
}

TEST_F(system_relay_test, account_list) {
    int a = tenant("a.test");
    int b = tenant("b.test");
    int e = account(a, "10");
    int off = account(b, "20", "acds");
    // A disabled account must stay in the list, and so must one that is not an ordinary extension.
    users::rows.set(off, users::disabled, str("true"), false, false);
    rest_response r = get("/rest/system/users");
    EXPECT_EQ(r.status, 200);
    // Ids are strings in the JSON, not numbers. The first text stops before the display name and
    // the second covers only the end of its entry, so the values in between are left open.
    std::string first = "{\"id\":\"" + std::to_string(e) + "\",\"name\":\"10\",\"displayname\":";
    std::string second = "\"usertype\":\"acds\",\"dom\":\"" + std::to_string(b) + "\"}";
    EXPECT_NE(r.body.find(first), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(second), std::string::npos) << r.body;
    // Meaningful only because both texts were found above. The account created first comes first
    // in the list.
    EXPECT_LT(r.body.find(first), r.body.find(second));
    EXPECT_EQ(call("POST", "/rest/system/users", "{}").status, 404);
}

TEST_F(system_relay_test, service_address) {
    // A port setting may hold several entries, and the first number counts: "8443 9443" gives
    // 8443, and "x 6969" skips the x and gives 6969.
    settings_store_value(setting_ip_https_port, str("8443 9443"));
    settings_store_value(setting_ip_tftp_port, str("x 6969"));
    settings_store_value(setting_ip_http_port, str("8080"));
    // The own address depends on the machine, so the expected value is computed with the same
    // call. If none is found, an empty text is expected in the answer.
    str towards_public = get_ip_adr(ip_adr_from_text(str("8.8.8.8")));
    std::string public_ip = towards_public.empty() ? "" : s(ip_adr_to_text(towards_public, true));
    str towards_local = get_ip_adr(ip_adr_from_text(str("127.0.0.1")));
    std::string local_ip = towards_local.empty() ? "" : s(ip_adr_to_text(towards_local, true));
    struct getip_case {
        const char* path;
        std::string ip;
        int port;
    };
    // The address in the path selects the interface facing that device. With none, with the IPv6
    // address or with unreadable text, the expected address is the one facing the public network.
    // An unknown service name such as "other" gets the HTTP port.
    const getip_case cases[] = {
        {"/rest/system/getip", public_ip, 8080},
        {"/rest/system/getip/2001:db8::1/tftp", public_ip, 6969},
        {"/rest/system/getip/127.0.0.1/https", local_ip, 8443},
        {"/rest/system/getip/not-an-address/other", public_ip, 8080},
    };
    for (const getip_case& c : cases) {
        rest_response r = get(c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.body, "{\"ip\":\"" + c.ip + "\",\"port\":" + std::to_string(c.port) + "}") << c.path;
    }
    EXPECT_EQ(post("/rest/system/getip", "{}").body, "{}");
    EXPECT_EQ(call("DELETE", "/rest/system/getip").status, 404);
    struct port_case {
        const char* list;
        int port;
    };
    // Without a number the result is 0. A sign is accepted if digits follow, so "  -5 7" gives -5,
    // while a lone minus is skipped and "- 80" gives 80.
    const port_case ports[] = {{"", 0}, {"x y", 0}, {"  -5 7", -5}, {"5060 5061", 5060}, {"- 80", 80}};
    for (const port_case& p : ports) EXPECT_EQ(first_port_of(str(p.list)), p.port) << p.list;
}

}  // namespace

}  // namespace system_relay_accounts_test
