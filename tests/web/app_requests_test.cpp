// Phone XML application requests below "app/" over a real connection: the
// phone found by the MAC address in its User-Agent, its Basic credentials,
// and the script's answer.
#include "config/columns/macs.h"
#include "tests/common/account_rows.h"
#include "tests/common/global_script.h"
#include "tests/web/web_test_util.h"
#include "util/encoding.h"
#include "web/app_requests.h"
#include "web/path_routes.h"
#include <map>
#include <memory>
#include <string>

namespace app_requests_test {

namespace {

// The phone apps' script answers every request and keeps the last one it saw.
const char* const app_script =
    "system.app = function (r) {"
    "  system.appSeen = r.method + ' ' + r.base + ' ' + r.path + ' ' + r.user;"
    "  return {code: 200, explanation: 'Ok', 'content-type': 'text/xml', body: '<app/>'};"
    "};";

// Sets up one phone tied to one extension and sends real requests for it. The route and the script
// are put in place for each test and taken out again afterwards.
class app_requests_test : public web_connection_test {
protected:
    int t = 0, ext = 0, phone = 0;
    std::unique_ptr<global_script> script;
    void SetUp() override {
        web_connection_test::SetUp();
        t = account_rows::add_tenant("t.test");
        ext = account_rows::add_extension(t, "40", "sip-secret");
        phone = macs::rows.new_row(false);
        // The address is stored as twelve upper-case digits without separators, the form
        // mac_in_user_agent gives back. Other spellings in the User-Agent match after that
        // conversion.
        macs::rows.set(phone, macs::adr, str("02005E102030"), false, false);
        macs::rows.set(phone, macs::user, str(ext), false, false);
        // The password holds a colon on purpose: "MAC:pa:ss" has to be split at the first colon,
        // or the password would come out wrong.
        macs::rows.set(phone, macs::pass, str("pa:ss"), true, false);
        app_request.provide(phone_app_request);
        script = std::make_unique<global_script>(global_script::script_files{{"app.js", app_script}});
    }
    void TearDown() override {
        // The route goes first, so no request can reach the handler once the script that answers
        // it is gone.
        app_request.provide(nullptr);
        script.reset();
        web_connection_test::TearDown();
    }
    // Uses a fresh connection per call and returns just the status line. Empty credentials leave
    // the Authorization header out altogether, which is a different case from a header with a
    // wrong value.
    std::string get(const std::string& agent, const std::string& credentials, const char* scheme = "Basic") {
        connect_client();
        std::string auth = credentials.empty() ? "" : std::string("Authorization: ") + scheme + " " +
                                                          s(base64_encode(str(credentials.c_str()), -1)) + "\r\n";
        send_text("GET /app/menu.xml HTTP/1.1\r\nHost: pbx.test\r\nUser-Agent: " + agent + "\r\n" + auth + "\r\n");
        std::string reply = received(8);
        close(client);
        // The descriptor is closed and its number may be given out again, so it must not be kept
        // as the client.
        client = -1;
        reset();
        return reply.substr(0, reply.find("\r\n"));
    }
};

// The status tells how far a request came. No known phone in the User-Agent gives 404, even with
// credentials. A known phone without credentials, or with the scheme spelled "basic", gives 401.
// Credentials that do not fit the phone give 403, also when they name another MAC address or lack
// the colon.
TEST_F(app_requests_test, mac_forms_and_credentials) {
    struct row {
        const char* agent;
        const char* credentials;
        const char* scheme;
        const char* status;
    };
    const row rows[] = {
        {"Phone/1.0 02005e102030", "02005E102030:pa:ss", "Basic", "HTTP/1.1 200 Ok"},
        {"Phone/1.0 (02:00:5e:10:20:30)", "02005e102030:pa:ss", "Basic", "HTTP/1.1 200 Ok"},
        {"Phone 02-00-5E-10-20-30", "02005E102030:pa:ss", "Basic", "HTTP/1.1 200 Ok"},
        // A longer run of digits is no MAC address.
        {"Phone 02005E1020301", "02005E102030:pa:ss", "Basic", "HTTP/1.1 404 Not Found"},
        {"Phone 02005E102031", "02005E102031:pa:ss", "Basic", "HTTP/1.1 404 Not Found"},
        {"Phone 02005E102030", "", "Basic", "HTTP/1.1 401 Unauthorized"},
        {"Phone 02005E102030", "02005E102030:pa:ss", "basic", "HTTP/1.1 401 Unauthorized"},
        {"Phone 02005E102030", "02005E102030:pa", "Basic", "HTTP/1.1 403 Forbidden"},
        {"Phone 02005E102030", "02005E102030", "Basic", "HTTP/1.1 403 Forbidden"},
        {"Phone 02005E102030", "0004F2A1B2C3:pa:ss", "Basic", "HTTP/1.1 403 Forbidden"},
    };
    for (const row& r : rows)
        EXPECT_EQ(get(r.agent, r.credentials, r.scheme), r.status) << r.agent << " " << r.credentials << " " << r.scheme;
    // The script is told the account number of the phone's user, not the MAC address sent as login
    // name, and a base built from the Host header.
    EXPECT_EQ(script->eval("system.appSeen"), "GET http://pbx.test /app/menu.xml " + std::to_string(ext));
    // An empty stored password matches nothing.
    macs::rows.set(phone, macs::pass, str(), true, false);
    // Sent and stored password are both empty here, so a plain comparison would let the phone in.
    EXPECT_EQ(get("Phone 02005E102030", "02005E102030:"), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(s(mac_in_user_agent(str("x 0a:0b:0c:0d:0e:0f y"))), "0A0B0C0D0E0F");
}

}  // namespace

}  // namespace app_requests_test
