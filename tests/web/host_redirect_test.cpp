// The preamble's host and transport stages over a real connection: the
// trailing-dot redirect, the page for a host that is none of ours, the move to
// https a browser asks for and the HSTS redirect.
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/settings_catalogue.h"
#include "storage/table.h"
#include "tests/web/web_test_util.h"

namespace host_redirect_test {

namespace {

class host_redirect_test : public web_connection_test {
protected:
    void SetUp() override {
        web_connection_test::SetUp();
        int tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("pbx.example"), true, false);
        int alias = domain_alias::rows.new_row(false);
        domain_alias::rows.set(alias, domain_alias::domain, str(tenant), false, false);
        domain_alias::rows.set(alias, domain_alias::name, str("pbx.example"), true, false);
        builtin_files()[str("invalid.htm")] = str("<p>not here</p>");
        builtin_files()[str("robots.txt")] = str("User-agent: *\n");
    }
    std::string ask(const std::string& host, const std::string& extra = "") {
        connect_client();
        send_text("GET /robots.txt HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
        std::string reply = received();
        close(client);
        client = -1;
        reset();
        return reply;
    }
    static std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    static bool has(const std::string& reply, const std::string& line) {
        return reply.find("\r\n" + line + "\r\n") != std::string::npos;
    }
};

TEST_F(host_redirect_test, trailing_dot) {
    std::string r = ask("pbx.example.:8080");
    EXPECT_EQ(status_line(r), "HTTP/1.1 301 Moved Permanently");
    EXPECT_TRUE(has(r, "Location: http://pbx.example:8080")) << r;
    ctrl_write_setting(setting_sys_adr, str("Sys.Example"));
    r = ask("SYS.example.");
    EXPECT_TRUE(has(r, "Location: http://sys.example")) << r;
    // A name that is none of ours is served as it is.
    EXPECT_EQ(status_line(ask("other.example.")), "HTTP/1.1 200 Ok");
}

TEST_F(host_redirect_test, foreign_host_page) {
    EXPECT_EQ(status_line(ask("other.example")), "HTTP/1.1 200 Ok");
    ctrl_write_setting(setting_ignore_wrong_domain, str("true"));
    std::string r = ask("other.example");
    EXPECT_NE(r.find("<p>not here</p>"), std::string::npos) << r;
    EXPECT_EQ(ask("pbx.example").find("not here"), std::string::npos);
    // No Host at all is foreign too while sys_adr is empty.
    EXPECT_NE(ask("").find("not here"), std::string::npos);
}

TEST_F(host_redirect_test, https_moves) {
    const std::string upgrade = "Upgrade-Insecure-Requests: 1\r\n";
    // Links on http: nothing moves.
    EXPECT_EQ(status_line(ask("pbx.example", upgrade)), "HTTP/1.1 200 Ok");
    ctrl_write_setting(setting_http_tls_web, str("true"));
    ctrl_write_setting(setting_hsts, str(""));
    std::string r = ask("pbx.example:80", upgrade);
    EXPECT_EQ(status_line(r), "HTTP/1.1 307 Moved Temporarily");
    EXPECT_TRUE(has(r, "Location: https://pbx.example")) << r;
    EXPECT_TRUE(has(r, "Vary: Upgrade-Insecure-Requests")) << r;
    EXPECT_EQ(r.find("Strict-Transport-Security"), std::string::npos);
    EXPECT_EQ(status_line(ask("pbx.example")), "HTTP/1.1 200 Ok");   // hsts empty: no redirect
    ctrl_write_setting(setting_hsts, str("max-age=60"));
    r = ask("pbx.example", upgrade);
    EXPECT_TRUE(has(r, "Strict-Transport-Security: max-age=60")) << r;
    r = ask("pbx.example:80");
    EXPECT_EQ(status_line(r), "HTTP/1.1 301 Moved Permanently");
    EXPECT_TRUE(has(r, "Location: https://pbx.example/robots.txt")) << r;
    EXPECT_TRUE(has(r, "Strict-Transport-Security: max-age=60")) << r;
}

}  // namespace

}  // namespace host_redirect_test
