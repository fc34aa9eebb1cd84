// SMS and MMS reception on the web ports over a real connection: prefix
// matching, the tenant's numbers before the system-wide gateway, the
// script's answer, and MMS media by key (HEAD without the body).
#include "config/columns/chat.h"
#include "config/columns/domains.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsprovider.h"
#include "config/settings_catalogue.h"
#include "rest/sms_reception.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/global_script.h"
#include "tests/web/web_test_util.h"
#include "web/path_routes.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sms_reception_test {

namespace {

// The SMS script keeps what each gateway request brought and answers "fine".
const char* const sms_script =
    "if (!system.sms) system.sms = {};"
    "system.smsCalls = system.smsCalls || [];"
    "system.sms.recv = function (method, path, tenant, provider, policy, body) {"
    "  system.smsCalls.push(tenant + ' ' + provider + ' ' + policy + ' ' + method + ' ' + path + ' ' + body);"
    "  return {content: 'fine'};"
    "};";

class sms_reception_test : public web_connection_test {
protected:
    int t = 0;
    void SetUp() override {
        web_connection_test::SetUp();
        builtin_files()[str("welcome.htm")] = str("<html>welcome</html>");
        t = account_rows::add_tenant("t.test");
        receive_sms_request.provide(receive_sms_request_run);
        script = std::make_unique<global_script>(global_script::script_files{{"sms.js", sms_script}});
    }
    void TearDown() override {
        receive_sms_request.provide(nullptr);
        script.reset();
        web_connection_test::TearDown();
    }
    std::unique_ptr<global_script> script;
    // The requests the script saw, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        int n = std::stoi(script->eval("system.smsCalls ? system.smsCalls.length : 0"));
        for (int i = 0; i < n; i++) out.push_back(script->eval(("system.smsCalls[" + std::to_string(i) + "]").c_str()));
        return out;
    }
    int number(const char* prefix, int provider, int policy) {
        int n = smsnumber::rows.new_row(false);
        smsnumber::rows.set(n, smsnumber::domain, str(t), false, false);
        smsnumber::rows.set(n, smsnumber::prefix, str(prefix), false, false);
        smsnumber::rows.set(n, smsnumber::provider, str(provider), false, false);
        smsnumber::rows.set(n, smsnumber::policy, str(policy), true, false);
        return n;
    }
    std::string ask(const std::string& method, const std::string& target, const std::string& body = "") {
        connect_client();
        send_text(method + " " + target + " HTTP/1.1\r\nHost: t.test\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
        std::string reply = received(8);
        close(client);
        client = -1;
        reset();
        return reply;
    }
    static std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    static std::string body_of(const std::string& reply) {
        size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? "" : reply.substr(end + 4);
    }
};

TEST_F(sms_reception_test, tenant_numbers_then_the_system_gateway) {
    domains::rows.set(t, column_named(domains::rows, str("sms_enabled")), str("domain"), true, false);
    int provider = smsprovider::rows.new_row(false);
    smsprovider::rows.set(provider, smsprovider::aadr, str(""), true, false);
    number("in", provider, 5);
    number("in", provider, 6);   // the same prefix: the smaller id wins
    std::string r = ask("POST", "/in/extra?x=1", "body text");
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(r), "fine");
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], std::to_string(t) + " " + std::to_string(provider) + " 5 POST in/extra?x=1 body text");
    // Another prefix, and the system gateway unused while the mode is "domain".
    ctrl_write_setting(setting_sms_provider, str("gateway"));
    ctrl_write_setting(setting_sms_recv_prefix, str("sys"));
    EXPECT_NE(status_line(ask("POST", "/sys", "x")), "HTTP/1.1 200 Ok");
    EXPECT_EQ(calls().size(), 1u);
    // Mode "true": only the system-wide prefix.
    domains::rows.set(t, column_named(domains::rows, str("sms_enabled")), str("true"), true, false);
    EXPECT_EQ(status_line(ask("POST", "/sys", "x")), "HTTP/1.1 200 Ok");
    EXPECT_NE(status_line(ask("POST", "/in", "x")), "HTTP/1.1 200 Ok");
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1], std::to_string(t) + " 0 0 POST sys x");
}

TEST_F(sms_reception_test, mms_media_by_key) {
    ctrl_write_setting(setting_sms_provider, str("gateway"));
    ctrl_write_setting(setting_sms_recv_prefix, str("sms"));
    int row = chat::rows.new_row(false);
    chat::rows.set(row, chat::p, str("k3y"), false);
    chat::rows.set(row, chat::t, str("JPEGDATA"), false);
    chat::rows.set(row, chat::c, str("image/jpeg"), true);
    std::string id = std::to_string(row);
    std::string got = ask("GET", "/sms/" + id + "/k3y.jpg");
    EXPECT_EQ(status_line(got), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(got), "JPEGDATA");
    EXPECT_NE(got.find("Content-Type: image/jpeg"), std::string::npos);
    std::string head = ask("HEAD", "/sms/" + id + "/k3y.jpg");
    EXPECT_EQ(status_line(head), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(head), "");
    for (const std::string& target : std::vector<std::string>{"/sms/" + id + "/other.jpg", "/sms/x/k3y.jpg", "/sms/99999/k3y.jpg",
                                      "/sms/" + id + "/.jpg"})
        EXPECT_EQ(status_line(ask("GET", target)), "HTTP/1.1 404 Not Found") << target;
    EXPECT_TRUE(calls().empty());
}

}  // namespace

}  // namespace sms_reception_test
