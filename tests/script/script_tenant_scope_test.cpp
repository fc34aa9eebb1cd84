/*
 * Runs the same native calls once in a system context and once in a context owned by tenant
 * a.test, and compares the results or the refusal texts. The fixture gives each of two tenants an
 * extension, a call with a leg and a WebSocket client. Test code names these by placeholders,
 * which are replaced by the ids of the run before the script is evaluated. Owner 0 stands for the
 * system. Further tests cover REST requests, coroutines of the same heap and the change of a
 * context's owner. Requests a script queues hold uses of its context, so the timers have to run
 * before the contexts are released.
 */
#include "clients/webclient.h"
#include "clients/websocket_client.h"
#include "config/account_create.h"
#include "calls/call_records.h"
#include "config/columns/admins.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "rest/script_rest_api.h"
#include "script/js_system_natives.h"
#include "script/script_tenant_scope.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"
#include <string>

namespace script_tenant_scope_test {

using script_test::count_lines;
using script_test::eval;

namespace {

// Copies by pointer and length, so zero bytes survive and gtest can print and compare the text.
std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Two tenants with an extension and calls each; a system context and a
// context of tenant a.test.
class tenant_scope_test : public script_engine_test {
protected:
    // call_a2 is the call that the endCall rows act on, so call_a and its leg port-a stay
    // untouched for the setCallInfo row.
    int a = 0, b = 0, ext_a = 0, ext_b = 0, call_a = 0, call_a2 = 0, call_b = 0, ws_a = 0, ws_b = 0;
    duk_context* system_ctx = nullptr;
    duk_context* tenant_ctx = nullptr;

    // Scripts name a call in two ways: endCall takes the row id, setCallInfo a port key. The leg
    // ties the key to the call and the call's domain column ties it to the tenant, so both ways
    // lead to an owner that can be compared.
    int make_call(int tenant, const char* port) {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        int leg = legs.new_row();
        legs.set(leg, leg_col::port_key, str(port));
        legs.set(leg, leg_col::call, call);
        return call;
    }

    // Tenants come first because accounts, calls and sockets are all made with a tenant's id. The
    // log is cleared last, so the line counts in a test cover only what its scripts did.
    void SetUp() override {
        script_engine_test::SetUp();
        ASSERT_EQ(text_of(domain_create({str("a.test")})), "ok");
        ASSERT_EQ(text_of(domain_create({str("b.test")})), "ok");
        a = domain_find_by_name_exact(str("a.test"));
        b = domain_find_by_name_exact(str("b.test"));
        ext_a = account_create(a, 0, {str("101")}, str("extensions"), true, false).to_int();
        ext_b = account_create(b, 0, {str("201")}, str("extensions"), true, false).to_int();
        // A failed creation gives no positive id. Stopping here keeps a bad id out of the
        // placeholders, where the refusal texts would no longer mean what they say.
        ASSERT_GT(ext_a, 0);
        ASSERT_GT(ext_b, 0);
        call_a = make_call(a, "port-a");
        call_a2 = make_call(a, "port-a2");
        call_b = make_call(b, "port-b");
        ws_a = websocket_client_create(str(call_a), a, str("ws://192.0.2.1/"), client_reach::outside);
        ws_b = websocket_client_create(str(call_b), b, str("ws://192.0.2.1/"), client_reach::outside);
        // system.restApi reaches the REST code through this hook. TearDown takes it back, so the
        // next test starts without it.
        script_rest_api.provide(rest_script_request);
        system_ctx = js_new_context();
        tenant_ctx = js_new_context();
        // A new context belongs to the system. Only this call narrows it to tenant a, so without
        // it the tenant columns of the tests would run with system rights.
        ASSERT_TRUE(js_context_take_owner(tenant_ctx, a));
        log_clear();
    }
    void TearDown() override {
        // The queued requests time out, and their callbacks give back the
        // uses they hold of the contexts.
        for (int i = 0; i < 3; i++) script_test::fire_timers();
        js_context_unref(system_ctx, "Context");
        js_context_unref(tenant_ctx, "Context");
        script_rest_api.provide(nullptr);
        webclient_reset_all();
        webclients_remove_idle();
        websocket_clients_clear();
        script_engine_test::TearDown();
    }
    // The code with {a} {b} (tenants), {xa} {xb} (accounts), {ca} {ca2} {cb}
    // (calls), {wa} {wb} (WebSocket clients) filled in.
    std::string fill(std::string code) const {
        // The closing brace is part of each name, so {ca} does not match inside {ca2} and the
        // order of the list does not matter. Object literals such as {a: 1} or {name: 'X'} are
        // left as they are, since only the exact placeholders are replaced.
        const std::pair<const char*, int> names[] = {{"{a}", a},       {"{b}", b},         {"{xa}", ext_a},
                                                     {"{xb}", ext_b},  {"{ca2}", call_a2}, {"{ca}", call_a},
                                                     {"{cb}", call_b}, {"{wa}", ws_a},     {"{wb}", ws_b}};
        // Each search starts again from the beginning and replaces one place. It comes to an end
        // because the number put in contains no brace and so cannot form a new placeholder.
        for (const auto& [name, value] : names)
            for (size_t at; (at = code.find(name)) != std::string::npos;)
                code.replace(at, strlen(name), std::to_string(value));
        return code;
    }
    // The inner parentheses make a comma expression a single argument: String((f(), 'ok')) gives
    // "ok" for a native whose own result is of no interest. A thrown error becomes its bare
    // message. A syntax error is not caught by the try and comes back from eval with "error: " in
    // front.
    std::string run(duk_context* ctx, const char* code) {
        std::string wrapped = "try { String((" + fill(code) + ")) } catch (e) { e.message }";
        return eval(ctx, wrapped.c_str());
    }
};

// Each native that names a tenant, an account or a call, or acts on the whole
// system, as a system script and as a tenant's script calls it.
TEST_F(tenant_scope_test, natives_reach_only_the_scripts_tenant) {
    // The marker is recognised by its address and not by its text, so rows have to use this
    // constant and not write "allowed" themselves.
    const char* const mine = "allowed";
    struct row {
        const char* code;
        const char* as_system;   // nullptr: not run as a system script
        const char* as_tenant;   // "allowed": as the system does
    } rows[] = {
        {"system.endCall({cb}, 486, 'Busy Here', false), 'ok'", "ok", "system.endCall: call {cb} is not of the script's tenant"},
        {"system.endCall({ca2}, 486, 'Busy Here', false), 'ok'", "ok", mine},
        {"system.endCall(987654), 'ok'", "ok", "system.endCall: call 987654 is not of the script's tenant"},
        {"system.setCallInfo('port-b', {name: 'X'}), 'ok'", "ok", "system.setCallInfo: call {cb} is not of the script's tenant"},
        {"system.setCallInfo('port-a', {name: 'X'}), 'ok'", "ok", mine},
        {"system.setCallInfo('no-port', {name: 'X'}), 'ok'", "ok", "system.setCallInfo: call 0 is not of the script's tenant"},
        {"system.domainGlobalNumber({b}, '123')", "123", "system.domainGlobalNumber: tenant {b} is not the script's tenant"},
        {"system.domainLocalNumber({b}, '123')", "123", "system.domainLocalNumber: tenant {b} is not the script's tenant"},
        {"system.domainDisplayNumber({b}, '123')", "123", "system.domainDisplayNumber: tenant {b} is not the script's tenant"},
        {"system.domainDisplayNumber({a}, '123')", "123", mine},
        {"system.setLocation({xb}, 'Office')", "true", "system.setLocation: account {xb} is not of the script's tenant"},
        {"system.setLocation({xa}, 'Office')", "true", mine},
        {"system.pnpFile({domain: 'b.test', template: 't'})", "", "system.pnpFile: tenant {b} is not the script's tenant"},
        {"system.pnpFile({domain: {a}, template: 't', accounts: [{xb}]})", "", "system.pnpFile: account {xb} is not of the script's tenant"},
        {"system.pnpFile({domain: {a}, template: 't', accounts: [{xa}]})", "", mine},
        {"system.adminNotification('email_cpu_limit', 'S', 'B', {b}), 'ok'", "ok", "system.adminNotification: tenant {b} is not the script's tenant"},
        {"system.adminNotification('email_cpu_limit', 'S', 'B'), 'ok'", "ok", mine},
        {"system.roomCheckOut({b}, '101'), 'ok'", "ok", "system.roomCheckOut: tenant {b} is not the script's tenant"},
        {"system.roomCheckIn({b}, '101', 'Guest'), 'ok'", "ok", "system.roomCheckIn: tenant {b} is not the script's tenant"},
        {"system.roomMove({b}, '101', '102', 'Guest'), 'ok'", "ok", "system.roomMove: tenant {b} is not the script's tenant"},
        {"system.roomCheckOut({a}, '101'), 'ok'", "ok", mine},
        {"system.softwareUpdate('https://updates.example.com/list.json'), 'ok'", "ok", "system.softwareUpdate: only system scripts may call it"},
        {"system.importCertificate('domain', 'b.test', 'x', 'y')", "false", "system.importCertificate: only system scripts may call it"},
        {"system.deleteCertificate('domain', 'b.test'), 'ok'", "ok", "system.deleteCertificate: only system scripts may call it"},
        {"system.hasCertificate('domain', 'b.test')", "false", mine},
        {"system.mongoInsert('cdr', {a: 1})", "false", "system.mongoInsert: only system scripts may call it"},
        {"system.guestLoginCallback(1, '{}'), 'ok'", "ok", "system.guestLoginCallback: only system scripts may call it"},
        {"system.websocketSend.call({id: {wb}}, 'x'), 'ok'", "ok", "system.websocketSend: tenant {b} is not the script's tenant"},
        {"system.websocketHeader.call({id: {wb}}, []), 'ok'", "ok", "system.websocketHeader: tenant {b} is not the script's tenant"},
        {"system.websocketDestruct({wb}), 'ok'", nullptr, "system.websocketDestruct: tenant {b} is not the script's tenant"},
        {"system.websocketSend.call({id: {wa}}, 'x'), 'ok'", "ok", mine},
        {"system.MySQLQuery({address: '127.0.0.1:3306', query: 'SELECT 1'}), 'ok'", nullptr, "system.MySQLQuery: 127.0.0.1 is not outside the system"},
        {"system.MySQLQuery({address: '169.254.169.254', query: 'SELECT 1'}), 'ok'", nullptr, "system.MySQLQuery: 169.254.169.254 is not outside the system"},
        {"system.http({url: 'http://127.0.0.1:9/x'})", "true", "false"},
        {"system.http({url: 'http://127.8.9.10:9/x'})", "true", "false"},
        {"system.http({url: 'http://[::ffff:7f00:1]:9/x'})", "true", "false"},
        {"system.http({url: 'http://169.254.169.254/latest/meta-data/'})", "true", "false"},
        {"system.http({url: 'http://[::1]:9/x'})", "true", "false"},
        {"system.http({url: 'http://192.0.2.1/x'})", "true", mine},
        {"system.reload('promise.js'), 'ok'", "ok", mine},
        {"system.reload('sms.js'), 'ok'", "ok", "system.reload: sms.js is a system script"},
        // The secrets reach no script at all.
        {"typeof system.setting('random')", "undefined", mine},
        {"typeof system.setting('pw_pass')", "undefined", mine},
        {"system.setting('acme_url')", "https://acme-v02.api.letsencrypt.org/directory", mine},
    };
    // Both runs of a row share the same tables, and the system goes first. What it did is still
    // there when the tenant's script follows: call_a2 must still count as the tenant's call after
    // the system's endCall on it.
    for (const row& r : rows) {
        std::string code = r.code;
        if (r.as_system) {
            EXPECT_EQ(run(system_ctx, r.code), fill(r.as_system)) << "system: " << code;
        }
        // Expected texts contain placeholders too, as refusals name the id they refuse. A row
        // marked mine takes over the system's result and therefore needs one: with nullptr there,
        // fill would build a string from a null pointer.
        std::string want = r.as_tenant == mine ? fill(r.as_system) : fill(r.as_tenant);
        EXPECT_EQ(run(tenant_ctx, r.code), want) << "tenant: " << code;
    }
    // A refusal is written to the log as well as thrown to the script, so an operator sees it even
    // when the script swallows the error.
    EXPECT_GT(count_lines("Script of tenant a.test refused system.endCall: call "), 0);
    EXPECT_GT(count_lines("Script asked for the setting random, which is kept from scripts"), 0);
    // What the tenant's script had queued connects outside the system only.
    bool outside = false;
    // The system context queued a request to the same host, so log_domain is what picks out the
    // tenant's. The flag stays false if no such request is pending, which means the check also
    // proves that the allowed request was queued at all.
    for (const web_request& r : webclient_pending_requests())
        if (text_of(r.host).find("192.0.2.1") == 0 && r.log_domain == a) outside = r.reach == client_reach::outside;
    EXPECT_TRUE(outside);
}

// A tenant's script asks REST as its tenant's administrator: its own tenant
// answers, another tenant and the system's resources refuse, and no
// administrator is made.
TEST_F(tenant_scope_test, rest_requests_of_a_tenants_script_carry_its_administrator_level) {
    // The quotes are part of the search, so a longer number containing 101 would not satisfy it.
    std::string own = run(tenant_ctx, "system.restApi({path: '/rest/domain/a.test/extensions'})");
    EXPECT_NE(own.find("\"101\""), std::string::npos) << own;
    // A refused REST request raises no error in the script; it comes back as an empty text.
    EXPECT_EQ(run(tenant_ctx, "system.restApi({path: '/rest/domain/b.test/extensions'})"), "");
    // The same path answers the system script, so the empty text above comes from the tenant's
    // rights and not from a path that fails for everybody.
    EXPECT_NE(run(system_ctx, "system.restApi({path: '/rest/domain/b.test/extensions'})").find("\"201\""),
              std::string::npos);
    EXPECT_EQ(run(tenant_ctx, "system.restApi({path: '/rest/system/domains'})"), "");
    // Counting the rows as well as looking for the name also notices an administrator stored under
    // another name or with none.
    int admins_before = admins::rows.size();
    EXPECT_EQ(run(tenant_ctx,
                  "system.restApi({method: 'POST', path: '/rest/system/administrators', 'content-type': "
                  "'application/json', body: JSON.stringify([{name: 'evil', password: 'Evil1-Secret-pass', "
                  "email: 'evil@mail.example'}])})"),
              "");
    EXPECT_EQ(admins::rows.size(), admins_before);
    EXPECT_EQ(admins::rows.find(admins::name, str("evil")), 0);
    script_test::fire_timers();
}

// Coroutines of a tenant's script are the tenant's too.
TEST_F(tenant_scope_test, a_thread_of_the_heap_has_the_heaps_rights) {
    // A Duktape thread has a duk_context pointer of its own, different from the one the owner was
    // set on. Rights kept for that one pointer alone would be missing here, and the coroutine
    // would act as a system script.
    EXPECT_EQ(run(tenant_ctx,
                  "Duktape.Thread.resume(new Duktape.Thread(function () {"
                  " try { system.endCall({cb}); return 'ok'; } catch (e) { return e.message; } }))"),
              fill("system.endCall: call {cb} is not of the script's tenant"));
    EXPECT_EQ(run(tenant_ctx, "Duktape.Thread.resume(new Duktape.Thread(function () { return typeof system.setting('random'); }))"),
              "undefined");
}

// Ownership moves in one direction: from the system to a tenant, never back and never on to
// another tenant. Taking owner 0 in a tenant's context succeeds but changes nothing, while taking
// another tenant's fails.
TEST_F(tenant_scope_test, a_context_is_handed_over_only_to_narrower_rights) {
    duk_context* ctx = js_new_context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(js_context_owner(ctx), 0);
    EXPECT_TRUE(js_context_take_owner(ctx, 0));
    EXPECT_EQ(js_context_owner(ctx), 0);
    EXPECT_TRUE(js_context_take_owner(ctx, a));
    EXPECT_EQ(js_context_owner(ctx), a);
    // A system text run later in it keeps the tenant's rights.
    EXPECT_TRUE(js_context_take_owner(ctx, 0));
    EXPECT_EQ(js_context_owner(ctx), a);
    EXPECT_FALSE(js_context_take_owner(ctx, b));
    EXPECT_EQ(js_context_owner(ctx), a);
    // This context was made by the test itself and is not among those TearDown releases.
    js_context_unref(ctx, "Context");
}

}  // namespace

}  // namespace script_tenant_scope_test
