// Webhooks from their descriptions: what reaches the web client's queue
// (method, path, body, header lines, authentication, time-outs), the
// notification of a failed answer, the identity login of "rackspace"
// descriptions, and that secrets stay out of the log.
#include "clients/action_url.h"
#include "clients/identity_login.h"
#include "clients/webclient.h"
#include "config/columns/domains.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "crypto/hmac.h"
#include "net/blocking.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "util/date_format.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace action_url_test {

namespace {

using test_log::text;

struct notice {
    int tenant;
    std::string subject, body;
};
std::vector<notice> notices;
// Stands in for the mail sender. Only the tenant, subject and body are kept, since those are what
// the tests compare.
void record_notice(int tenant, int, const str& subject, const str& body, const str&, bool, bool) {
    notices.push_back({tenant, text(subject), text(body)});
}

struct answer {
    std::string arg, host, path, body;
    int code;
};
std::vector<answer> answers;
// The callback for the identity tests. It runs when a login ends without a webhook to follow, and
// the recorded argument tells which caller it was for.
void record_answer(const str& arg, const str& host, const str& path, int code, const str& body, const http_headers&) {
    answers.push_back({text(arg), text(host), text(path), text(body), code});
}

class action_url_test : public loaded_dir_test {
protected:
    // The two record lists are globals shared by all tests of the file, so they are emptied before
    // the hook that fills them is installed.
    void SetUp() override {
        loaded_dir_test::SetUp();
        notices.clear();
        answers.clear();
        admin_notification_send.provide(record_notice);
    }
    void TearDown() override {
        // The hook is detached first, so that nothing done during the cleanup can add a notice.
        admin_notification_send.provide(nullptr);
        webclient_reset_all();
        webclients_remove_idle();
        // Logins are kept apart from the request queue, and resetting the web client does not end
        // them. Left in place they would add to the count the next test reads from
        // identity_logins_json.
        identity_logins().clear();
        loaded_dir_test::TearDown();
    }
    // The one request a description queues.
    web_request sent(const std::string& description, const std::map<str, str>& variables) {
        send_action_url(0, str(description.c_str()), variables);
        auto pending = webclient_pending_requests();
        EXPECT_EQ(pending.size(), 1u) << description;
        // With nothing queued the row gets an empty request: the expectation above has already
        // failed, and the later comparisons run without indexing an empty list.
        web_request r = pending.empty() ? web_request() : pending[0];
        // The queue is emptied after each copy, so the next description again finds exactly one
        // request in it.
        webclient_reset_all();
        return r;
    }
};

// A header that is absent reads as an empty string, which lets the tests use "" for "not sent".
std::string header(const web_request& r, const char* name) { return text(r.headers.value_of(str(name))); }

}  // namespace

TEST_F(action_url_test, descriptions_become_requests) {
    // The value holds a blank, an ampersand, a quote and a line break, so each encoding has
    // something to change. The second variable shares its name with a member of the descriptions.
    std::map<str, str> v{{str("name"), str("a b&c\"\r\nX-Evil: 1")}, {str("user"), str("caller")}};
    // One description and the request it must give. An empty content_type, authorization or x_a
    // means that the header is missing.
    struct row {
        std::string description, method, host, path, body, content_type, authorization, x_a;
    };
    // A description without a method gives GET, or POST once it has a body; a method given as a
    // string wins in either case, and a number is ignored. The port follows the scheme, 80 or 443.
    // An empty user alone sends no Authorization, while an explicit "basic" does even without a
    // user. In the last row the description's own empty user replaces the caller's variable, so
    // {user} becomes nothing.
    const row rows[] = {
        {R"({"url":"http://h/p?n={name}"})", "GET", "h:80", "/p?n=a%20b%26c%22%0d%0aX-Evil%3a%201", "", "", "", ""},
        {R"({"url":"https://h/x","body":"{\"n\":\"{name}\"}","encoding":"JSON"})", "POST", "h:443", "/x",
         "{\"n\":\"a b&c\\\"\\r\\nX-Evil: 1\"}", "application/json", "", ""},
        {R"({"url":"https://h/x","body":"{\"n\":\"{name}\"}","encoding":"json","method":"get"})", "GET", "h:443",
         "/x", "{\"n\":\"a b&c\\\"\\r\\nX-Evil: 1\"}", "", "", ""},
        {R"({"url":"http://h/","body":"<n>{name}</n>","encoding":"xml","method":"put"})", "PUT", "h:80", "/",
         "<n>a b&amp;c&quot;\r\nX-Evil: 1</n>", "application/xml", "", ""},
        {R"({"url":"http://h/","body":"n={name}","encoding":"url"})", "POST", "h:80", "/",
         "n=a%20b%26c%22%0d%0aX-Evil%3a%201", "application/x-www-form-urlencoded", "", ""},
        {R"({"url":"http://h/","body":"{name}","encoding":"other"})", "POST", "h:80", "/", "a b&c\"\r\nX-Evil: 1",
         "", "", ""},
        {R"({"url":"http://h/","body":"x","headers":"Content-Type: text/plain\r\nX-A: {name}\nno colon\n"})",
         "POST", "h:80", "/", "x", "text/plain", "", "a b&c\"X-Evil: 1"},
        {R"({"url":"http://h/","user":"u","pass":"p"})", "GET", "h:80", "/", "", "", "Basic dTpw", ""},
        {R"({"url":"http://h/","user":"","pass":"p"})", "GET", "h:80", "/", "", "", "", ""},
        {R"({"url":"http://h/","auth":"basic","pass":"p"})", "GET", "h:80", "/", "", "", "Basic OnA=", ""},
        {R"({"url":"http://h/","auth":"BEARER","pass":"tok"})", "GET", "h:80", "/", "", "", "Bearer tok", ""},
        {R"({"url":"http://h/","auth":"unknown","user":"u"})", "GET", "h:80", "/", "", "", "", ""},
        {R"({"url":"http://h/?u={user}","user":"","method":7})", "GET", "h:80", "/?u=", "", "", "", ""},
    };
    for (const row& r : rows) {
        web_request q = sent(r.description, v);
        EXPECT_EQ(text(q.method), r.method) << r.description;
        EXPECT_EQ(text(q.host), r.host) << r.description;
        EXPECT_EQ(text(q.path), r.path) << r.description;
        EXPECT_EQ(text(q.body), r.body) << r.description;
        EXPECT_EQ(header(q, "Content-Type"), r.content_type) << r.description;
        EXPECT_EQ(header(q, "Authorization"), r.authorization) << r.description;
        EXPECT_EQ(header(q, "X-A"), r.x_a) << r.description;
        // Whatever the encoding, and even where the body carries the raw line break, the variable
        // may not show up as a header.
        EXPECT_EQ(header(q, "X-Evil"), "") << r.description;
    }
}

TEST_F(action_url_test, nothing_is_sent_without_a_url) {
    // The cases are an empty text, a JSON value that is no object, a missing url, an empty one,
    // one of the wrong type, and text that is not JSON.
    for (const char* d : {"", "[1]", "{}", "{\"url\":\"\"}", "{\"url\":5}", "not json"}) {
        send_action_url(0, str(d), {});
        EXPECT_EQ(webclient_pending_count(), 0) << d;
    }
    // The log line belongs to a request that goes out, so it must be missing as well.
    EXPECT_FALSE(test_log::logged_prefix("Action URL request"));
}

TEST_F(action_url_test, time_outs_count_their_leading_digits) {
    struct row {
        const char *member, *value;
        uint32_t connect, read;
    };
    // "5000ms" counts as 5000 and "x", having no leading digits, as 0, but an empty value keeps
    // the default of 15000. Each member changes its own time-out and leaves the other at 15000.
    const row rows[] = {{"contimeout", "5000ms", 5000, 15000}, {"contimeout", "x", 0, 15000},
                        {"readtimeout", "250", 15000, 250}, {"readtimeout", "", 15000, 15000}};
    for (const row& r : rows) {
        web_request q = sent(std::string("{\"url\":\"http://h/\",\"") + r.member + "\":\"" + r.value + "\"}", {});
        EXPECT_EQ(q.connect_timeout, r.connect) << r.member << r.value;
        EXPECT_EQ(q.read_timeout, r.read) << r.member << r.value;
        EXPECT_EQ(q.attempts, 1);
    }
}

TEST_F(action_url_test, dns_made_easy_signs_its_date) {
    web_request q = sent(R"({"url":"https://api/x","auth":"dnsme","user":"key","pass":"secret"})", {});
    // The date is read back from the request because it depends on the current time; the signature
    // below must cover exactly this text.
    std::string date = header(q, "x-dnsme-requestDate");
    EXPECT_TRUE(std::regex_match(date, std::regex("[A-Z][a-z]{2}, [0-3][0-9] [A-Z][a-z]{2} 20[0-9]{2} "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
        << date;
    EXPECT_EQ(header(q, "x-dnsme-apiKey"), "key");
    // The expected signature is computed again here, with the password as the key and the sent
    // date as the message, in lower-case hex.
    EXPECT_EQ(header(q, "x-dnsme-hmac"), text(hex_encode(hmac_sha1(str("secret"), str(date.c_str())), false)));
    // The pattern above checks only the shape of a date, so a fixed time checks the conversion
    // itself, including the weekday and the leading zeros.
    EXPECT_EQ(text(format_http_date(1707116589)), "Mon, 05 Feb 2024 07:03:09 GMT");
}

TEST_F(action_url_test, failed_answers_notify_the_tenant_or_the_system) {
    // The notice goes to the tenant named by the argument, so the row needs an id that exists in
    // the table.
    int tenant = domains::rows.new_row(false);
    struct row {
        std::string argument;
        int code;
        int notified_tenant;  // -1: no notice
    };
    // A redirect counts as a failure just like 408 and 500: code 302 gives a notice, 200 gives
    // none. An empty argument sends the notice to tenant 0.
    const row rows[] = {{std::to_string(tenant), 200, -1}, {std::to_string(tenant), 302, tenant},
                        {"", 500, 0}, {"", 408, 0}};
    for (const row& r : rows) {
        notices.clear();
        // The answer is handed in directly, so no connection is needed to produce the codes.
        action_url_response(str(r.argument.c_str()), str("h:443"), str("/x"), r.code, str(), http_headers());
        if (r.notified_tenant < 0) {
            EXPECT_TRUE(notices.empty()) << r.code;
            continue;
        }
        ASSERT_EQ(notices.size(), 1u) << r.code;
        EXPECT_EQ(notices[0].tenant, r.notified_tenant);
        EXPECT_EQ(notices[0].subject, "Webhook failure");
        EXPECT_EQ(notices[0].body, "The webhook to h:443/x failed with error code " + std::to_string(r.code) + ".");
    }
    // The tenant id is the argument only when the tenant exists.
    EXPECT_EQ(text(sent(R"({"url":"http://h/"})", {}).arg), "");
    // The helper above sent with tenant 0 and emptied the queue, so the request read next is the
    // one for the new tenant.
    send_action_url(tenant, str("{\"url\":\"http://h/\"}"), {});
    EXPECT_EQ(text(webclient_pending_requests().at(0).arg), std::to_string(tenant));
}

TEST_F(action_url_test, passwords_and_tokens_stay_out_of_the_log) {
    // The caller passes a variable named like the description's password member. The description's
    // value wins, so {pass} turns into s3cret and callerpass is not used.
    std::map<str, str> v{{str("pass"), str("callerpass")}, {str("n"), str("1")}};
    web_request q = sent(R"({"url":"http://h/?p={pass}&n={n}","body":"p={pass}","pass":"s3cret"})", v);
    EXPECT_EQ(text(q.path), "/?p=s3cret&n=1");
    EXPECT_EQ(text(q.body), "p=s3cret");
    // Both the line and its attachment are searched in each record, as a body could be logged as
    // an attachment.
    for (const log_record& r : log_buffer_global().records) {
        EXPECT_EQ(text(r.text).find("s3cret"), std::string::npos) << text(r.text);
        EXPECT_EQ(text(r.attachment).find("s3cret"), std::string::npos) << text(r.text);
        EXPECT_EQ(text(r.attachment).find("callerpass"), std::string::npos) << text(r.text);
    }
    // The log shows the address with the password masked and the harmless variable filled in, so
    // the line stays useful.
    EXPECT_TRUE(test_log::logged("Action URL request http://h/?p=****&n=1"));
    // The body holds the password too, so the request itself carries the order not to log it
    // later.
    EXPECT_FALSE(q.log_body);
}

TEST_F(action_url_test, identity_logins_send_the_action_url_with_the_token) {
    // The password contains a quote, which has to be escaped again in the login body. The {token}
    // in the body has no value until the login has been answered.
    const char* d = R"({"url":"https://hook/x","auth":"Rackspace","user":"me","pass":"k\"ey","body":"{token}"})";
    send_action_url_with_callback(0, str(d), {}, record_answer, str("a1"));
    send_action_url_with_callback(0, str(d), {}, record_answer, str("a2"));
    auto logins = webclient_pending_requests();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(text(logins[0].host), std::string(identity_service_host) + ":443");
    EXPECT_EQ(text(logins[0].path), "/v2.0/tokens");
    EXPECT_EQ(text(logins[0].body),
              R"({"auth":{"RAX-KSKEY:apiKeyCredentials":{"username":"me","apiKey":"k\"ey"}}})");
    // The login's argument is a running number, by which the answer finds its login; the caller's
    // own argument waits with the login and returns on the webhook or the callback.
    int first = logins[0].arg.to_int();
    EXPECT_EQ(logins[1].arg.to_int(), first + 1);
    EXPECT_EQ(text(identity_logins_json()), "{\"rackspace_requests\":2}");
    // This drops the two queued login requests but not the logins, so the answers can be fed in by
    // hand and the webhook will be the only request pending.
    webclient_reset_all();

    identity_login_response(logins[0].arg, logins[0].host, logins[0].path, 200,
                            str(R"({"access":{"token":{"id":"T1","tenant":{"id":"P1"}}}})"), http_headers());
    auto hook = webclient_pending_requests();
    ASSERT_EQ(hook.size(), 1u);
    EXPECT_EQ(text(hook[0].host), "hook:443");
    EXPECT_EQ(text(hook[0].arg), "a1");
    EXPECT_EQ(header(hook[0], "X-Auth-Token"), "T1");
    EXPECT_EQ(header(hook[0], "X-Project-Id"), "P1");
    EXPECT_EQ(text(hook[0].body), "T1");

    // A token without a tenant fails: the caller gets the identity answer.
    identity_login_response(logins[1].arg, logins[1].host, logins[1].path, 200,
                            str(R"({"access":{"token":{"id":"T2"}}})"), http_headers());
    // One answer only: the first login turned into a webhook, whose own answer is still to come,
    // so its callback has not run.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].arg, "a2");
    // The caller sees the code of the identity service unchanged, so a failed login can arrive
    // with 200; the path tells that it is not the webhook's answer.
    EXPECT_EQ(answers[0].code, 200);
    EXPECT_EQ(answers[0].path, "/v2.0/tokens");
    EXPECT_TRUE(test_log::logged("Rackspace authentication failed with code 200"));
    // Both logins are finished, one by success and one by failure, and neither may stay in the
    // list.
    EXPECT_EQ(text(identity_logins_json()), "{\"rackspace_requests\":0}");
    // A late answer for a finished login is ignored.
    identity_login_response(logins[1].arg, logins[1].host, logins[1].path, 200, str(), http_headers());
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(action_url_test, a_login_without_url_sends_nothing_after_it) {
    send_action_url_with_callback(0, str(R"({"auth":"rackspace","user":"me","pass":"k"})"), {}, record_answer,
                                  str("a"));
    auto logins = webclient_pending_requests();
    ASSERT_EQ(logins.size(), 1u);
    webclient_reset_all();
    identity_login_response(logins[0].arg, logins[0].host, logins[0].path, 200,
                            str(R"({"access":{"token":{"id":"T","tenant":{"id":"P"}}}})"), http_headers());
    // The login succeeds, but the description has no url, so the second step ends without a
    // request and without calling the caller back.
    EXPECT_EQ(webclient_pending_count(), 0);
    EXPECT_TRUE(answers.empty());
}

TEST_F(action_url_test, a_login_the_queue_refuses_answers_500_at_once) {
    ctrl_write_setting(setting_max_web_requests, str("1"));
    const char* d = R"({"url":"https://hook/x","auth":"rackspace","user":"me","pass":"k"})";
    send_action_url_with_callback(0, str(d), {}, record_answer, str("a1"));
    send_action_url_with_callback(0, str(d), {}, record_answer, str("a2"));
    // The limit is put back before the first ASSERT, which would leave the function on failure and
    // keep the small limit in force.
    ctrl_write_setting(setting_max_web_requests, str("500"));
    EXPECT_EQ(webclient_pending_count(), 1);
    // No loop has run since the second call, so the 500 must have been delivered from inside that
    // call.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].arg, "a2");
    EXPECT_EQ(answers[0].code, 500);
    // The first login still waits in the queue; the refused one has been removed from the list.
    EXPECT_EQ(text(identity_logins_json()), "{\"rackspace_requests\":1}");
}

}  // namespace action_url_test
