/*
 * Runs the service functions of the system object from real script code: REST requests,
 * provisioning templates, locations, pages, addresses and mail. The first fixture makes a tenant
 * with one account and connects the hooks these functions call, then starts the global context.
 * The second adds another tenant and two contexts, one without an owner and one owned by the first
 * tenant. The same calls run in both contexts, which shows what a tenant's script may reach, and
 * the mail table is then read to see what was really queued.
 */
#include "config/account_create.h"
#include "config/columns/emails.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "provisioning/template_expansion.h"
#include "rest/script_rest_api.h"
#include "script/js_system_natives.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"
#include "web/web_session.h"
#include <string>
#include "clients/email_client.h"
#include "core/format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "script/js_service_natives.h"
#include "storage/disk_table.h"
#include "util/json.h"

namespace js_service_natives_test {

using script_test::eval;

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Fits the expansion to the parameters the hook passes. The positions of secrets that the
// expansion reports are dropped here, since the tests look at the text only.
str expand(int tenant, const str& text, const str& file_name, const str& encoding, const std::vector<int>& accounts,
           std::map<str, str>& parameters) {
    secret_positions secrets;
    return expand_provisioning_template(tenant, text, file_name, encoding, accounts, parameters, 0, secrets);
}

// Holds the ids of tenant a.test and its account 101. Both exist before the global context starts,
// and the hooks are connected by then too.
class service_natives_test : public script_engine_test {
protected:
    int tenant = 0, account = 0;
    void SetUp() override {
        script_engine_test::SetUp();
        EXPECT_EQ(text_of(domain_create({str("a.test")})), "ok");
        tenant = domain_find_by_name_exact(str("a.test"));
        account = account_create(tenant, 0, {str("101")}, str("extensions"), true, false).to_int();
        // Without an account the later calls would fail for the wrong reason, so the setup stops
        // here.
        ASSERT_GT(account, 0);
        script_rest_api.provide(rest_script_request);
        script_pnp_file.provide(expand);
        start_global();
    }
    void TearDown() override {
        // The hooks are global objects that outlive the fixture, so they are emptied for the tests
        // that follow.
        script_rest_api.provide(nullptr);
        script_pnp_file.provide(nullptr);
        script_engine_test::TearDown();
    }
};

// The script gets the body of a 2xx reply, and nothing for a refused request;
// the session it ran under goes with the call.
TEST_F(service_natives_test, rest_requests_run_as_root_and_answer_their_body) {
    // Compared again after all requests, refused ones included, so a session left behind by one of
    // them shows up.
    int sessions = web_session_count();
    std::string domains = eval(js_global_context, "system.restApi({path: '/rest/system/domains'})");
    EXPECT_NE(domains.find("\"name\":\"a.test\""), std::string::npos) << domains;
    struct row {
        const char* code;
        const char* result;
    } rows[] = {
        // "self" names no account of a script's request.
        {"system.restApi({path: '/rest/domain/self/extensions'})", ""},
        {"system.restApi({path: '/rest/no/such/resource', method: 'POST', body: '{}'})", ""},
        {"typeof system.restApi('not an object')", "undefined"},
    };
    for (const row& r : rows) EXPECT_EQ(eval(js_global_context, r.code), r.result) << r.code;
    EXPECT_EQ(web_session_count(), sessions);
    script_test::fire_timers();
}

TEST_F(service_natives_test, provisioning_templates_expand_for_the_given_device) {
    // Each placeholder draws on another part of the argument: {mac} on parameters, {domain} on
    // domain, {account} on the account id, which comes out as its name 101. {open-curly} yields a
    // literal brace.
    std::string code = "system.pnpFile({domain: 'a.test', template: 'mac={mac} d={domain} a={account} {open-curly}', "
                       "file: 'x.cfg', accounts: [" + std::to_string(account) + "], parameters: {mac: '0004f2aabbcc'}})";
    EXPECT_EQ(eval(js_global_context, code.c_str()), "mac=0004f2aabbcc d=a.test a=101 {");
    // Domain, file, accounts and parameters may all be left out; text without placeholders passes
    // through as it is.
    EXPECT_EQ(eval(js_global_context, "system.pnpFile({template: 'plain'})"), "plain");
    EXPECT_EQ(eval(js_global_context, "typeof system.pnpFile(5)"), "undefined");
}

TEST_F(service_natives_test, locations_are_set_in_the_accounts_own_tenant) {
    std::string id = std::to_string(account);
    // The call names only the account, no tenant. The row must still end up in the account's
    // tenant, which is checked below.
    std::string set = "system.setLocation(" + id +
                      ", 'Office', '', 'Main St 1', '2', 'Boston', 'MA', '02110', 'US', '6175551234', '42.3', '-71.0')";
    EXPECT_EQ(eval(js_global_context, set.c_str()), "true");
    // The user's location column holds the id of a row in the locations table.
    int row = users::rows.get(account, users::location).to_int();
    ASSERT_GT(row, 0);
    EXPECT_EQ(text_of(locations::rows.get(row, locations::street)), "Main St 1");
    EXPECT_EQ(text_of(locations::rows.get(row, locations::longitude)), "-71.0");
    EXPECT_EQ(locations::rows.get(row, locations::domain).to_int(), tenant);
    // An id without an account is refused, and so is the extension's name '101' given in place of
    // its id.
    EXPECT_EQ(eval(js_global_context, "system.setLocation(987654, 'Office')"), "false");
    EXPECT_EQ(eval(js_global_context, "system.setLocation('101', 'Office')"), "false");
    // An empty location releases the row.
    std::string clear = "system.setLocation(" + id + ")";
    // With the id alone every address field is empty: the user's column is cleared and the row
    // itself is deleted.
    EXPECT_EQ(eval(js_global_context, clear.c_str()), "true");
    EXPECT_TRUE(users::rows.get(account, users::location).empty());
    EXPECT_FALSE(locations::rows.exists(row));
}

}  // namespace

namespace {

str web_file(const str& name, int tenant, int account) {
    return format_text("%s for %d/%d", {format_arg_str(name), format_arg_int(tenant), format_arg_int(account)});
}

// A second tenant b beside a, a system context and a context of a.
class service_natives_scope_test : public service_natives_test {
protected:
    int b = 0, xb = 0;
    duk_context* system_ctx = nullptr;
    duk_context* tenant_ctx = nullptr;
    void SetUp() override {
        service_natives_test::SetUp();
        EXPECT_EQ(text_of(domain_create({str("b.test")})), "ok");
        b = domain_find_by_name_exact(str("b.test"));
        xb = account_create(b, 0, {str("201")}, str("extensions"), true, false).to_int();
        // Gives the mails a sender address. Clearing the clients and the mail table lets the test
        // count rows from zero.
        ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
        email_clients_clear();
        emails::rows.delete_all_rows();
        script_web_file.provide(web_file);
        system_ctx = js_new_context();
        tenant_ctx = js_new_context();
        // Only this context gets an owner. The other one stays without and so counts as a system
        // script.
        ASSERT_TRUE(js_context_take_owner(tenant_ctx, tenant));
        log_clear();
    }
    void TearDown() override {
        // Both contexts are given back before the base class takes down the engine they belong to.
        js_context_unref(system_ctx, "Context");
        js_context_unref(tenant_ctx, "Context");
        script_web_file.provide(nullptr);
        email_clients_clear();
        service_natives_test::TearDown();
    }
    // Replaces the four marks by the ids of this run, so with tenant 1 "welcome.htm for {a}/0"
    // becomes "welcome.htm for 1/0". The braces keep {a} from matching inside {xa}, and since
    // digits bring in no new mark, the inner loop ends.
    std::string fill(std::string code) const {
        const std::pair<const char*, int> names[] = {{"{a}", tenant}, {"{b}", b}, {"{xa}", account}, {"{xb}", xb}};
        for (const auto& [name, value] : names)
            for (size_t at; (at = code.find(name)) != std::string::npos;)
                code.replace(at, strlen(name), std::to_string(value));
        return code;
    }
    // Turns an exception into its message, so a refusal can be compared like any other result. The
    // inner parentheses make the code an expression, and String() gives "true" or "undefined" as
    // text.
    std::string run(duk_context* ctx, const char* code) {
        std::string wrapped = "try { String((" + fill(code) + ")) } catch (e) { e.message }";
        return eval(ctx, wrapped.c_str());
    }
    // The header value of a queued mail's row.
    static std::string header(int row, const std::string& name) {
        // The column holds a JSON array of name and value pairs. Entries of another length are
        // passed over, the first match wins, and a header that is not there gives an empty string.
        json_value list = json_value::from_text(emails::rows.get(row, emails::header));
        for (const json_value& pair : list.array_items()) {
            const std::vector<json_value>& items = pair.array_items();
            if (items.size() == 2 && text_of(items[0].text_value()) == name) return text_of(items[1].text_value());
        }
        return std::string();
    }
};

TEST_F(service_natives_scope_test, services_act_for_the_scripts_tenant) {
    const char* const same = "same";
    // A null as_system means that the call is not run in the system context. Marks in the expected
    // texts are filled in just like those in the code.
    struct row {
        const char* code;
        const char* as_system;
        const char* as_tenant;   // "same": as the system script
    } rows[] = {
        {"system.getPage('welcome.htm', {a}, {xa})", "welcome.htm for {a}/{xa}", same},
        {"system.getPage('welcome.htm', {a})", "welcome.htm for {a}/0", same},
        {"system.getPage('welcome.htm')", "welcome.htm for 0/0", "welcome.htm for {a}/0"},
        {"system.getPage('welcome.htm', {b})", "welcome.htm for {b}/0", "system.getPage: tenant {b} is not the script's tenant"},
        {"system.getPage('welcome.htm', 0)", "welcome.htm for 0/0", "system.getPage: tenant 0 is not the script's tenant"},
        {"system.getPage('welcome.htm', {a}, {xb})", "", "system.getPage: account {xb} is not of the script's tenant"},
        {"system.pbxAddress({b})", nullptr, "system.pbxAddress: tenant {b} is not the script's tenant"},
        {"typeof system.pbxAddress({a})", "string", same},
        {"system.getIP('127.0.0.1')", "127.0.0.1", same},
        {"typeof system.getIP('not an address')", "undefined", same},
        {"typeof system.macInfo()", "string", "system.macInfo: only system scripts may call it"},
        {"system.email({to: 'ann@mx.test', subject: 'Hi\\r\\nBcc: evil@mx.test', body: 'text'})", "true", same},
        {"system.email({domain: {b}, to: 'bob@mx.test', subject: 'S', body: 'x'})", "true",
         "system.email: tenant {b} is not the script's tenant"},
        {"system.email({subject: 'no one', body: 'x'})", "false", same},
        {"system.email('x')", "system.email: no object given", same},
    };
    for (const row& r : rows) {
        if (r.as_system) {
            EXPECT_EQ(run(system_ctx, r.code), fill(r.as_system)) << "system: " << r.code;
        }
        // This compares pointers, not text, so a row has to use the variable same; a quoted "same"
        // would not be sure to match.
        const char* want = r.as_tenant == same ? r.as_system : r.as_tenant;
        EXPECT_EQ(run(tenant_ctx, r.code), fill(want)) << "tenant: " << r.code;
    }
    // Three mails: the system's and the tenant's to ann, the system's for b.
    ASSERT_EQ(emails::rows.row_count(), 3);
    int to_ann_by_tenant = 0;
    for (int row = emails::rows.first(); row > 0; row = emails::rows.next(row)) {
        // The subject was given with a line break followed by a Bcc line. It must stay one line
        // and must not turn into a header of its own.
        EXPECT_EQ(header(row, "Subject").find('\n'), std::string::npos);
        EXPECT_EQ(header(row, "Bcc"), "");
        // The tenant's script named no domain, yet its mail must be stored under its tenant. The
        // system's mail to ann must not be, so exactly one row counts.
        if (header(row, "To").find("ann@mx.test") != std::string::npos && emails::rows.get(row, emails::domain).to_int() == tenant)
            to_ann_by_tenant++;
    }
    EXPECT_EQ(to_ann_by_tenant, 1);
}

}  // namespace

}  // namespace js_service_natives_test
