// The routes of the request chain over a real connection: the tftp folder,
// the loop guard and the call button, the areas that register a route (ACME,
// provisioning, call control, JSON, SOAP, phone files by user agent) and the
// boundary of a multipart upload.
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "tests/web/web_test_util.h"
#include "web/path_routes.h"
#include "web/phone_provisioning.h"
#include <string>
#include <sys/stat.h>

namespace path_routes_test {

namespace {

class path_routes_test : public web_connection_test {
protected:
    // With no built-in file at all every page answers 503; the routes are
    // tested as a started daemon has them, with its web files there.
    void SetUp() override {
        web_connection_test::SetUp();
        builtin_files()[str("css/pbx.css")] = str("body {}");
    }
    void TearDown() override {
        acme_http_challenge.provide(nullptr);
        pnp_match_http_request.provide(nullptr);
        pnp_file_lookup.provide(nullptr);
        pnp_generate_content.provide(nullptr);
        pnp_prefix_user_agents.provide(nullptr);
        call_control_page.provide(nullptr);
        web_json_request.provide(nullptr);
        soap_dispatch.provide(nullptr);
        web_connection_test::TearDown();
    }
    std::string ask(const std::string& head, const std::string& body = "") {
        connect_client();
        send_text(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        std::string reply = received(8);
        close(client);
        client = -1;
        reset();
        return reply;
    }
    std::string get(const std::string& target, const std::string& extra = "") {
        return ask("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra);
    }
    static std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    static std::string body_of(const std::string& reply) {
        size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? "" : reply.substr(end + 4);
    }
};

int handled = 0;

TEST_F(path_routes_test, tftp_folder) {
    mkdir("tftp", 0755);
    ASSERT_TRUE(write_file(str("phone config"), str("tftp/phone.cfg")));
    mkdir("tftp/dir", 0755);
    std::string r = get("/tftp/phone.cfg");
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(r), "phone config");
    EXPECT_EQ(status_line(get("/tftp/missing.cfg")), "HTTP/1.1 404 Not Found");
    EXPECT_NE(get("/tftp/missing.cfg").find("File was not found"), std::string::npos);
    EXPECT_EQ(status_line(get("/tftp/dir")), "HTTP/1.1 404 Not Found");
    // ".." is not served from disk: the later stages answer.
    ASSERT_TRUE(write_file(str("secret"), str("outside.cfg")));
    r = get("/tftp/../outside.cfg");
    EXPECT_EQ(r.find("secret"), std::string::npos);
    EXPECT_NE(r.find("was not found on this server"), std::string::npos);
    // A large file goes in chunks from disk.
    ASSERT_TRUE(write_file(str(std::string(tftp_chunked_bytes, 'x').c_str()), str("tftp/big.bin")));
    r = get("/tftp/big.bin");
    EXPECT_NE(r.find("Transfer-Encoding: chunked"), std::string::npos);
}

TEST_F(path_routes_test, loop_guard_and_call_button) {
    std::string r = get("/x.cgi?a=1");
    EXPECT_EQ(status_line(r), "HTTP/1.1 500 Loop Detected");
    EXPECT_NE(r.find("Request would create a loop"), std::string::npos);
    builtin_files()[str("usr_callbutton.htm")] = str("<p>call</p>");
    EXPECT_NE(get("/usr_callbutton.htm").find("<p>call</p>"), std::string::npos);
}

TEST_F(path_routes_test, registered_routes) {
    // Without the areas, their paths go on to the later stages.
    EXPECT_EQ(status_line(get("/.well-known/acme-challenge/tok")), "HTTP/1.1 404 Not Found");
    acme_http_challenge.provide([](const str& url) { return str("answer for ") + url; });
    std::string r = get("/.well-known/acme-challenge/tok");
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(r), "answer for /.well-known/acme-challenge/tok");
    EXPECT_NE(r.find("application/octet-stream"), std::string::npos);

    call_control_page.provide([](http_request& c, const str& path, const str&) {
        c.send_json_ok(str("\"") + path + "\"");
    });
    EXPECT_EQ(body_of(get("/answer_call.htm?id=5")), "\"answer_call.htm?id=5\"");

    // Provisioning: only without a session, and only for a matching file.
    pnp_match_http_request.provide([](const str&, const str& path, const str&) {
        return path == "prov/phone.xml" ? str("phone.xml") : str();
    });
    pnp_file_lookup.provide([](int, const str&, const str&, const str&, std::map<str, str>&, pnp_file_match& out) {
        out.definition = str("phone.xml");
        return true;
    });
    pnp_generate_content.provide([](int, int, const std::vector<int>&, const str& definition,
                                    std::map<str, str>& variables) {
        return definition + " " + variables[str("user-agent")] + " " + variables[str("a")];
    });
    EXPECT_EQ(body_of(get("/prov/phone.xml?a=1", "User-Agent: Phone/1\r\n")), "phone.xml Phone/1 1");
    EXPECT_EQ(status_line(get("/prov/other.xml")), "HTTP/1.1 404 Not Found");
    web_session s;
    s.level = session_level_user;
    connect_client();
    connection().start_session(s, str("abcdefghij0123456789"));
    close(client);
    client = -1;
    http_requests_clear();
    listen_ports_close();
    EXPECT_EQ(get("/prov/phone.xml", "Cookie: session=abcdefghij0123456789\r\n").find("phone.xml Phone"),
              std::string::npos);

    // Phone files by user agent move into the tftp folder.
    mkdir("tftp", 0755);
    ASSERT_TRUE(write_file(str("tftp file"), str("tftp/model.cfg")));
    pnp_prefix_user_agents.provide([] { return std::vector<str>{str("acme-phone")}; });
    EXPECT_EQ(body_of(get("/model.cfg", "User-Agent: ACME-Phone 2.0\r\n")), "tftp file");
    EXPECT_EQ(status_line(get("/model.cfg", "User-Agent: Other\r\n")), "HTTP/1.1 404 Not Found");
}

// A kept connection's earlier query variables stay for its next provisioning
// request; the facts of that one request (account, MAC, challenge, content
// type...) do not.
TEST_F(path_routes_test, a_kept_connection_forgets_the_facts_of_its_previous_provisioning_request) {
    static std::vector<std::string> seen;
    seen.clear();
    pnp_match_http_request.provide([](const str&, const str&, const str&) { return str("phone.xml"); });
    pnp_file_lookup.provide([](int, const str&, const str&, const str&, std::map<str, str>& v, pnp_file_match& out) {
        std::string facts;
        for (const char* name : {"curr_user", "challenge", "mac", "macauth", "auth", "post-process", "content-type"})
            if (v.count(str(name))) facts += std::string(name) + " ";
        seen.push_back(facts + "a=" + test_log::text(v[str("a")]));
        v[str("curr_user")] = str("0");
        v[str("post-process")] = str("yealink");
        out.definition = str("phone.xml");
        return true;
    });
    pnp_generate_content.provide([](int, int, const std::vector<int>&, const str&, std::map<str, str>& v) {
        v[str("challenge")] = str("false");
        return str("file");
    });
    connect_client();
    send_text("GET /prov/phone.xml?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(body_of(received(8)), "file");
    send_text("GET /prov/phone.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(body_of(received(8)), "file");
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "a=1"}));
}

TEST_F(path_routes_test, json_and_soap_for_trusted_callers_only) {
    handled = 0;
    web_json_request.provide([](http_request&, const str& body, int&, str&, str& reply) {
        handled++;
        reply = str("{\"got\":") + body + "}";
    });
    ctrl_write_setting(setting_soap_trusted_ip, str("10.9.9.9"));
    std::string r = ask("POST /anything HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n", "1");
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(r), "");
    EXPECT_EQ(handled, 0);
    ctrl_write_setting(setting_soap_trusted_ip, str("127.0.0.1"));
    r = ask("POST /anything HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n", "1");
    EXPECT_EQ(body_of(r), "{\"got\":1}");
    EXPECT_EQ(handled, 1);

    soap_dispatch.provide([](web_session& session, const str&, int& status, str& reason, str& reply) {
        status = 202;
        reason = str("Accepted");
        reply = str("<level>") + str(session.level) + "</level>";
    });
    r = ask("POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n", "<x/>");
    EXPECT_EQ(status_line(r), "HTTP/1.1 202 Accepted");
    EXPECT_EQ(body_of(r), "<level>0</level>");
    ctrl_write_setting(setting_soap_trusted_ip, str("10.9.9.9"));
    r = ask("POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n", "<x/>");
    EXPECT_EQ(r.find("<level>"), std::string::npos);
}

TEST(multipart_boundary, parameters) {
    struct case_row {
        const char* type;
        const char* boundary;
    } rows[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data;charset=x; boundary=\"a;b\"", "a;b"},
        {"multipart/form-data; boundary= spaced ", "spaced"},
        {"multipart/form-data", ""},
    };
    for (const case_row& r : rows) EXPECT_EQ(s(multipart_boundary(str(r.type))), r.boundary) << r.type;
}

}  // namespace

}  // namespace path_routes_test
