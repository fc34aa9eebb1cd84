// The call-control pages over a real connection: the three ways of proving
// the right, the challenge, the answer for an account without a device, and
// a hang-up that may only end the caller's own calls.
#include "config/account_change.h"
#include "calls/call_objects.h"
#include "calls/call_records.h"
#include "config/settings_catalogue.h"
#include "tests/common/account_rows.h"
#include "tests/web/web_test_util.h"
#include "util/encoding.h"
#include "web/call_control_pages.h"
#include "web/path_routes.h"
#include <ctime>
#include <string>

namespace call_control_pages_test {

namespace {

// Serves as the web password of the first account. Its counterpart is "weak", which the pages
// refuse even when it is the stored password.
const char* strong = "Tq7mZ2vR9kL4xW8p";
// Holds the call last passed to the hang-up hook, or 0 for none. Being at namespace scope, it can
// be written by the hook's lambda without a capture.
int hung_up = 0;

// The line ends with its own CRLF, so it can be put straight into the header block that get()
// builds.
std::string basic(const std::string& credentials) {
    return "Authorization: Basic " + s(base64_encode(str(credentials.c_str()), -1)) + "\r\n";
}

class call_control_pages_test : public web_connection_test {
protected:
    int t = 0, a = 0, b = 0;
    void SetUp() override {
        web_connection_test::SetUp();
        for (const char* page : {"remote_call.htm", "answer_call.htm", "hangup_call.htm", "holdresume_call.htm"})
            builtin_files()[str(page)] = str("done");
        t = account_rows::add_tenant("t.test");
        a = account_rows::add_extension(t, "40", "sip-secret");
        b = account_rows::add_extension(t, "41", "sip-other");
        account_set_setting(a, str("web_pass"), str(strong));
        call_control_page.provide(call_control_request);
        hung_up = 0;
        // Takes the place of the real hang-up: the call number is noted and nothing is ended.
        cobj_hangup.provide([](int call, int, const str&, bool) { hung_up = call; });
    }
    void TearDown() override {
        call_control_page.provide(nullptr);
        cobj_hangup.provide(nullptr);
        web_connection_test::TearDown();
    }
    // A device of the account: the Teams route counts as one.
    void give_device(int account) { account_set_setting(account, str("teams_calling"), str("true")); }
    // Builds a connected call with a single leg. The leg points to the call and the call names it
    // as its primary leg, so both links must be set. The reference is what a request's callrefid
    // names.
    int call_of(int account, const char* reference) {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::call_id, str(reference));
        int l = legs.new_row();
        legs.set(l, leg_col::call, c);
        legs.set(l, leg_col::account, account);
        legs.set(l, leg_col::state, str("connected"));
        legs.set(l, leg_col::sip_call_id, str(reference) + "-cid");
        cobjs.set(c, cobj_col::primary_leg, l);
        return c;
    }
    std::string get(const std::string& target, const std::string& extra = "") {
        connect_client();
        send_text("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
        std::string reply = received(8);
        close(client);
        client = -1;
        reset();
        return reply;
    }
    static std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
};

// The device is given first because valid credentials without one end in 404, as the next test
// shows. That would hide whether the right itself was accepted.
TEST_F(call_control_pages_test, rights_and_challenges) {
    give_device(a);
    const std::string user = "user=40@t.test";
    long now = long(time(nullptr));
    // The token is computed from user, password, destination, time and duration. The query repeats
    // all of these but the password, in the same text form, so the server can compute the token
    // again from the password it has stored. A different spelling of a number would give a
    // different token.
    auto token_query = [&](const std::string& pass, long made, long duration) {
        std::string t_text = std::to_string(made), d_text = std::to_string(duration);
        std::string auth = s(call_control_token(str("40@t.test"), str(pass.c_str()), str("50"), str(t_text.c_str()),
                                                str(d_text.c_str())));
        return "/remote_call.htm?" + user + "&extension=true&dest=50&time=" + t_text + "&duration=" + d_text +
               "&auth=" + auth + "&connect=true";
    };
    struct row {
        std::string target;
        std::string extra;
        const char* status;
    };
    // The token rows check the end of the validity: made at now - 100 with duration 100, a token
    // ends at now and is already refused, as is one that ended 100 seconds ago.
    const row rows[] = {
        // The query is not part of the page name: an answer request.
        {"/answer_call.htm?" + user + "&callrefid=none", basic("40@t.test:sip-secret"), "HTTP/1.1 200 Ok"},
        {"/hangup_call.htm?" + user + "&password=sip-secret", "", "HTTP/1.1 200 Ok"},
        {"/holdresume_call.htm?" + user + "&auth=NDBAdC50ZXN0OnNpcC1zZWNyZXQ%3D", "",
         "HTTP/1.1 200 Ok"},
        // The sole tenant completes a user name without "@".
        {"/answer_call.htm?" + user, basic("40:sip-secret"), "HTTP/1.1 200 Ok"},
        {"/answer_call.htm?" + user, basic(std::string("40@t.test:") + strong), "HTTP/1.1 200 Ok"},
        {"/answer_call.htm?" + user, basic("40@t.test:wrong"), "HTTP/1.1 401 Unauthorized"},
        // Valid credentials, but nothing to call.
        {"/remote_call.htm?" + user, basic("40@t.test:sip-secret"), "HTTP/1.1 401 Unauthorized"},
        {"/answer_call.htm?user=99@t.test", basic("99@t.test:sip-secret"), "HTTP/1.1 401 Unauthorized"},
        // A token from the second time + duration on is refused.
        {token_query("wrong", now, 100), "", "HTTP/1.1 401 Unauthorized"},
        {token_query(strong, now - 100, 100), "", "HTTP/1.1 401 Unauthorized"},
        {token_query(strong, now - 200, 100), "", "HTTP/1.1 401 Unauthorized"},
    };
    for (const row& r : rows) {
        std::string reply = get(r.target, r.extra);
        EXPECT_EQ(status_line(reply), r.status) << r.target << " " << r.extra;
        // A 401 has to carry the tenant's name as realm, and this also holds for user 99, which
        // does not exist in the tenant.
        if (std::string(r.status).find("401") != std::string::npos) {
            EXPECT_NE(reply.find("realm=\"t.test\""), std::string::npos) << reply;
        }
    }
    // A weak web password opens nothing; the SIP password still does.
    account_set_setting(a, str("web_pass"), str("weak"));
    // The password sent equals the stored one, so the refusal comes from its weakness and not from
    // a mismatch.
    EXPECT_EQ(status_line(get("/answer_call.htm?" + user, basic("40@t.test:weak"))), "HTTP/1.1 401 Unauthorized");
    // This token runs until now + 100 and is made with the stored password; it is the weak
    // password again that rules it out.
    EXPECT_EQ(status_line(get(token_query("weak", now, 100))), "HTTP/1.1 401 Unauthorized");
}

// The account gets no device here. Right credentials lead to 404 and wrong ones to 401, which
// shows that the credentials are judged before the device is looked for.
TEST_F(call_control_pages_test, no_registered_device_once_the_right_is_proven) {
    std::string reply = get("/answer_call.htm?user=40@t.test", basic("40@t.test:sip-secret"));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 404 No registered device");
    EXPECT_EQ(status_line(get("/answer_call.htm?user=40@t.test", basic("40@t.test:wrong"))),
              "HTTP/1.1 401 Unauthorized");
}

TEST_F(call_control_pages_test, hang_up_only_the_callers_own_call) {
    give_device(a);
    int own = call_of(a, "own-call");
    int foreign = call_of(b, "foreign-call");
    (void)foreign;
    // The answer is 200 although nothing is ended, so the status cannot tell the two cases apart;
    // the number noted by the hook does.
    EXPECT_EQ(status_line(get("/hangup_call.htm?user=40@t.test&callrefid=foreign-call", basic("40@t.test:sip-secret"))),
              "HTTP/1.1 200 Ok");
    // Has to be checked before the next request, which sets the same variable.
    EXPECT_EQ(hung_up, 0);
    EXPECT_EQ(status_line(get("/hangup_call.htm?user=40@t.test&callrefid=own-call", basic("40@t.test:sip-secret"))),
              "HTTP/1.1 200 Ok");
    EXPECT_EQ(hung_up, own);
}

}  // namespace

}  // namespace call_control_pages_test
