/*
 * Exercises script integrations against table rows and a fake file store: which ones a domain
 * gets, how a prefix finds one, when its script context is loaded or reloaded, and how its
 * handlers answer HTTP requests. The fixture supplies two domains and one built-in definition, and
 * tests add rows of their own. Contexts are kept per domain and fetched again by identifier, so a
 * test can run a hook and then read the script's globals through the same context.
 */
#include "clients/webclient.h"
#include "config/columns/domains.h"
#include "config/columns/groups.h"
#include "config/columns/integrations.h"
#include "config/groups.h"
#include "script/integrations.h"
#include "script/js_hooks.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"

namespace integrations_test {

using script_test::count_lines;
using script_test::eval;
using script_test::files;

namespace {

// Gives each test two domains, so that every rule about ownership can be checked from the owner's
// side and from the other's.
class integrations_test : public script_engine_test {
protected:
    void SetUp() override {
        script_engine_test::SetUp();
        // One name has a file, one has none and one entry is not a string, so loading has to get
        // past the last two and still define crmx.
        files()[str("integrations.json")] = str("[\"crmx\", \"missing\", 3]");
        // The script counts its oninit runs in n; who is assigned without var, which makes it a
        // global that eval can read afterwards.
        files()[str("crmx.json")] =
            str("{\"identifier\":\"crmx\",\"version\":\"1\",\"prefix\":\"crm\",\"code\":\"var n = 0; function oninit(a) { n++; who = a.domain.id; }\"}");
        // The files must be in place before this call, since it builds the definitions from them.
        integration_definitions_load();
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("a.test"), false, false);
        other = domains::rows.new_row(false);
        domains::rows.set(other, domains::name, str("b.test"), false, false);
    }
    void TearDown() override {
        // Contexts of both domains go before the base class tears down the script engine they
        // belong to.
        integration_contexts_drop_domain(tenant);
        integration_contexts_drop_domain(other);
        script_engine_test::TearDown();
    }
    // Adds an integration row and returns its number, so that a test can change the row later. An
    // empty domain leaves the row open to a domain that does not own it.
    int stored(const char* id, const char* domain, const char* prefix, const char* code = "", const char* version = "1") {
        int r = integrations::rows.new_row(false);
        integrations::rows.set(r, integrations::identifier, str(id), false, false);
        integrations::rows.set(r, integrations::domain, str(domain), false, false);
        integrations::rows.set(r, integrations::prefix, str(prefix), false, false);
        integrations::rows.set(r, integrations::code, str(code), false, false);
        integrations::rows.set(r, integrations::version, str(version), false, false);
        return r;
    }
    void intpub(int t, const char* json) { domains::rows.set(t, domains::intpub, str(json), false, false); }
    // Writes a comma after each identifier, so order and count both show in the comparison; no
    // selection gives an empty string.
    std::string selected(int t, const std::set<int>& accounts) {
        std::string out;
        for (const str& id : integrations_for_domain(t, accounts)) out += test_log::text(id) + ",";
        return out;
    }
    int tenant = 0, other = 0;
};

TEST_F(integrations_test, selection_by_group_and_by_owner_of_the_row) {
    int group = groups::rows.new_row(false);
    groups::rows.set(group, groups::domain, str(tenant), false, false);
    groups::rows.set(group, groups::name, str("seven"), true, false);
    // The group row is filled in first, because the rebuild takes the domain's groups as they
    // stand at that moment.
    group_cache_rebuild(tenant);
    stored("mine", std::to_string(tenant).c_str(), "m");
    stored("theirs", std::to_string(other).c_str(), "t");
    stored("shared", "", "s");
    std::string g = std::to_string(group);
    intpub(tenant, ("{\"shared\":{\"group\":\"all\"},\"crmx\":{\"group\":5},\"mine\":{\"group\":\"" + g +
                    "\"},\"theirs\":{\"group\":\"all\"},\"nothing\":{\"group\":\"all\"}}").c_str());
    struct row {
        std::set<int> accounts;
        // With no accounts, mine and shared are selected; account 5 was not put in the group, so
        // mine drops out. In both cases theirs belongs to the other domain, nothing has no row,
        // and crmx with the bare number 5 as its group is left out. The settings name shared
        // before mine, so the result does not follow their order.
        const char* want;
    } rows[] = {{{}, "mine,shared,"}, {{5}, "shared,"}};
    for (const row& r : rows) EXPECT_EQ(selected(tenant, r.accounts), r.want);
    // Naming a row in the settings is not enough: mine belongs to the first domain, so this one
    // gets neither the selection nor a context for it.
    intpub(other, "{\"mine\":{\"group\":\"all\"},\"theirs\":{\"group\":\"all\"}}");
    EXPECT_EQ(selected(other, {}), "theirs,");
    EXPECT_EQ(integration_context(other, str("mine")), nullptr);
    // Settings that are valid JSON but not an object select nothing.
    intpub(tenant, "[1]");
    EXPECT_EQ(selected(tenant, {}), "");
}

TEST_F(integrations_test, prefixes_built_in_first_then_rows_in_order_for_the_tenant) {
    stored("r1", std::to_string(other).c_str(), "p");
    stored("r2", "", "p");
    stored("r3", "", "crm");
    // r1 comes first in the table but belongs to the other domain, so the search passes on to r2.
    // The owner of r1 gets r1, as the earlier of its two matches.
    EXPECT_EQ(test_log::text(integration_by_prefix(tenant, str("p"))), "r2");
    EXPECT_EQ(test_log::text(integration_by_prefix(other, str("p"))), "r1");
    // Both crmx and the row r3 carry this prefix, and the built-in definition wins.
    EXPECT_EQ(test_log::text(integration_by_prefix(tenant, str("crm"))), "crmx");
    EXPECT_EQ(test_log::text(integration_by_prefix(tenant, str("none"))), "");
}

TEST_F(integrations_test, contexts_load_once_per_version_and_oninit_runs) {
    start_global();
    int row = stored("own", "", "o", "var v = 1;", "1");
    integration_context(tenant, str("own"));
    // The version is unchanged, so this lookup reuses the context and logs that no load was
    // needed.
    integration_context(tenant, str("own"));
    // The new version is what makes the next lookup reload; the new code shows through v that the
    // reload took effect.
    integrations::rows.set(row, integrations::version, str("2"), false, false);
    integrations::rows.set(row, integrations::code, str("var v = 2;"), false, false);
    duk_context* ctx = integration_context(tenant, str("own"));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(eval(ctx, "v + ',' + $intr"), "2,own");
    EXPECT_EQ(count_lines("Reload integration own"), 1);
    EXPECT_EQ(count_lines("No need to load integration own"), 1);
    EXPECT_EQ(count_lines("Load integration own"), 1);
    intpub(tenant, "{\"crmx\":{\"group\":\"all\"}}");
    log_clear();
    js_hook_oninit(tenant);
    duk_context* crm = integration_context(tenant, str("crmx"));
    // A count of 1 shows that oninit ran once and that fetching the context afterwards did not run
    // it again.
    EXPECT_EQ(eval(crm, "n + ',' + who"), "1," + std::to_string(tenant));
    EXPECT_GE(count_lines("Initialize integrations"), 1);
    int before = js_context_count();
    integration_contexts_drop_domain(tenant);
    // The two contexts are those of own and crmx, both loaded for this domain.
    EXPECT_EQ(js_context_count(), before - 2);
    EXPECT_EQ(integration_context_count(), 0);
}

// Shared by the HTTP tests, whose lambdas capture nothing and so reach the list through this
// function. It outlives a single test, which is why each loop clears it before calling a hook.
std::vector<std::string>& answers() {
    static std::vector<std::string> v;
    return v;
}

TEST_F(integrations_test, onhttp_gets_the_request_and_nobody_answering_gives_404_at_once) {
    start_global();
    script_http_exists.provide([](int) { return true; });
    // Error replies are recorded without a body and normal replies with one, so 7:404 and 7:200:y
    // also tell which path answered.
    script_http_error_reply.provide([](int c, int status) { answers().push_back(std::to_string(c) + ":" + std::to_string(status)); });
    script_http_reply.provide([](int c, int status, const str&, const str&, const str& body) {
        answers().push_back(std::to_string(c) + ":" + std::to_string(status) + ":" + test_log::text(body));
    });
    stored("none", "", "a", "var x = 1;");
    stored("thrower", "", "b", "function onhttp(r, reply) { throw new Error('x'); }");
    // Replies before it throws: the reply already given must stand, with no 404 added after it.
    stored("late", "", "c", "function onhttp(r, reply) { reply(200, 'Ok', 'text/plain', 'y'); throw new Error('x'); }");
    // Keeps the reply function for later, which counts as handling the request, so no 404 may be
    // sent.
    stored("keeper", "", "d", "var kept; function onhttp(r, reply) { kept = reply; seen = JSON.stringify(r); }");
    // The second header has spaces on both sides of its value; the expected JSON shows them
    // trimmed to "two".
    http_headers headers = http_headers::from_text(str("X-A: 1\r\nX-B:  two \r\n"));
    struct row {
        const char* id;
        const char* want;
    } rows[] = {{"none", "7:404"}, {"thrower", "7:404"}, {"late", "7:200:y"}, {"keeper", ""}, {"unknown", "7:404"}};
    for (const row& r : rows) {
        answers().clear();
        js_hook_onhttp(tenant, str(r.id), 7, str("GET"), str("http"), str("crm/seen?x=1"), str("b"), headers);
        std::string got;
        // Joining all recorded answers makes a second answer to the same request fail the
        // comparison.
        for (const std::string& a : answers()) got += a;
        EXPECT_EQ(got, r.want) << r.id;
    }
    EXPECT_EQ(eval(integration_context(tenant, str("keeper")), "seen"),
              "{\"domain\":" + std::to_string(tenant) +
                  ",\"identifier\":\"keeper\",\"method\":\"GET\",\"scheme\":\"http\",\"url\":\"crm/seen?x=1\","
                  "\"body\":\"b\",\"headers\":[{\"name\":\"X-A\",\"value\":\"1\"},{\"name\":\"X-B\",\"value\":\"two\"}]}");
    // Takes the lambdas back out so that they do not answer in later tests.
    script_http_exists.provide(nullptr);
    script_http_error_reply.provide(nullptr);
    script_http_reply.provide(nullptr);
}

TEST_F(integrations_test, onfrontend_gets_the_action_and_says_whether_an_answer_comes) {
    start_global();
    script_http_exists.provide([](int) { return true; });
    script_http_reply.provide([](int c, int status, const str&, const str&, const str& body) {
        answers().push_back(std::to_string(c) + ":" + std::to_string(status) + ":" + test_log::text(body));
    });
    stored("none", "", "a", "var x = 1;");
    stored("thrower", "", "b", "function onfrontend(r, reply) { throw new Error('x'); }");
    stored("late", "", "c", "function onfrontend(r, reply) { reply(200, 'Ok', 'text/plain', 'y'); throw new Error('x'); }");
    stored("keeper", "", "d", "var kept; function onfrontend(r, reply) { kept = reply; seen = JSON.stringify(r); }");
    struct row {
        const char* id;
        // The hook reports whether the script has answered or may still do so. It sends no error
        // reply itself: on false nothing goes out, and the caller has to answer.
        bool answer;
        const char* sent;
    } rows[] = {{"none", false, ""}, {"thrower", false, ""}, {"late", true, "9:200:y"}, {"keeper", true, ""},
                {"unknown", false, ""}};
    for (const row& r : rows) {
        answers().clear();
        // User 0 means no user: the JSON read back below has no user key, whereas the later call
        // with 77 has one.
        EXPECT_EQ(js_hook_onfrontend(tenant, 0, str(r.id), 9, str("{}")), r.answer) << r.id;
        std::string got;
        for (const std::string& a : answers()) got += a;
        EXPECT_EQ(got, r.sent) << r.id;
    }
    EXPECT_EQ(eval(integration_context(tenant, str("keeper")), "seen"),
              "{\"domain\":" + std::to_string(tenant) + ",\"identifier\":\"keeper\",\"body\":\"{}\"}");
    js_hook_onfrontend(tenant, 77, str("keeper"), 9, str("b"));
    EXPECT_EQ(eval(integration_context(tenant, str("keeper")), "seen"),
              "{\"domain\":" + std::to_string(tenant) + ",\"user\":77,\"identifier\":\"keeper\",\"body\":\"b\"}");
    script_http_exists.provide(nullptr);
    script_http_reply.provide(nullptr);
}

}  // namespace

}  // namespace integrations_test
