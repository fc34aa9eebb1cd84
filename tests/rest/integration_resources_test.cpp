// Integration packages over REST: the system administrator's uploads, the
// tenant's list and pages, the user's offer list and pages, and the actions
// that reach a package's script or are answered at once.
#include "config/columns/domains.h"
#include "config/columns/groups.h"
#include "config/columns/integrations.h"
#include "config/groups.h"
#include "rest/integration_resources.h"
#include "script/integrations.h"
#include "script/js_engine.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace integration_resources_test {

namespace {

// Fixture with one built-in package, known from a loaded definition, and helpers that store
// further packages as table rows. Rows with an empty domain belong to the system, others to the
// tenant whose id they hold. None of the packages here is stored through row with a script, which
// is why known packages answer an action with 503.
class integration_resources_test : public rest_test {
protected:
    // ann and bob are the accounts 41 and 42 of t; other exists so that a foreign tenant's path
    // and row can be tried.
    int t = 0, other = 0, ann = 0, bob = 0;
    void SetUp() override {
        rest_test::SetUp();
        t = tenant("a.test");
        other = tenant("b.test");
        ann = account(t, "41");
        bob = account(t, "42");
        // The definition has no "dom-js" and no script, so the tests can ask for a page that is
        // missing from a known package.
        integration_definition_load(str("{\"identifier\":\"builtin\",\"prefix\":\"bi\",\"name\":\"Built\",\"version\":\"3\","
                                        "\"usr-html\":\"<p>user</p>\",\"dom-html\":\"<p>admin</p>\",\"dom-css\":\"b{}\"}"));
    }
    void TearDown() override {
        integration_definitions_load();
        // Done while t still stands for this test's tenant, before the base class tears down.
        integration_contexts_drop_domain(t);
        rest_test::TearDown();
    }
    // The name is also stored as the administrator's page, so a page's body tells which row it
    // came from. An empty domain makes it a system row. The code cell stays unset.
    int row(const char* identifier, const char* domain, const char* name, const char* usr_html = "") {
        int r = integrations::rows.new_row(false);
        integrations::rows.set(r, integrations::identifier, str(identifier), false, false);
        integrations::rows.set(r, integrations::domain, str(domain), false, false);
        integrations::rows.set(r, integrations::name, str(name), false, false);
        integrations::rows.set(r, integrations::usr_html, str(usr_html), false, false);
        integrations::rows.set(r, integrations::dom_html, str(name), false, false);
        integrations::rows.set(r, integrations::version, str("1"), false, false);
        return r;
    }
    void sign_in_root() { sign_in(session_level_admin, admin("root2", 0, "Tq7#mZ2!vR9@kL4$")); }
};

TEST_F(integration_resources_test, system_uploads_raise_the_version_and_keep_other_cells) {
    EXPECT_EQ(get("/rest/system/integrations").status, 403);
    sign_in_root();
    rest_response r = post("/rest/system/integrations", "{\"identifier\":\"crm\",\"name\":\"CRM\",\"version\":\"9\"}");
    // Stops on a refusal and prints the reply, since std::stoi below needs a body that is a
    // number.
    ASSERT_EQ(r.status, 200) << r.body;
    int id = std::stoi(r.body);
    EXPECT_EQ(s(integrations::rows.get(id, integrations::version)), "1");   // its own version is ignored
    // The same identifier finds the existing row, so the same id comes back. Members the body does
    // not mention keep their value: the name stays "CRM" while the version goes from 1 to 2.
    EXPECT_EQ(post("/rest/system/integrations", "{\"identifier\":\"crm\",\"code\":\"x\"}").body, r.body);
    EXPECT_EQ(s(integrations::rows.get(id, integrations::name)), "CRM");
    EXPECT_EQ(s(integrations::rows.get(id, integrations::version)), "2");
    // A member of another type is refused whole; nothing changes.
    EXPECT_EQ(post("/rest/system/integrations", "{\"identifier\":\"crm\",\"name\":\"N\",\"code\":5}").status, 400);
    // The valid new name "N" was not taken over either, so the types are checked before the first
    // cell is written.
    EXPECT_EQ(s(integrations::rows.get(id, integrations::name)), "CRM");
    EXPECT_EQ(s(integrations::rows.get(id, integrations::version)), "2");

    // The cases run in order and depend on each other: the list and the single package show what
    // the uploads above left, and the second DELETE of "crm" gets 404 because the first one
    // removed it.
    struct {
        const char* method;
        const char* target;
        const char* body;
        int status;
        const char* reply;
    } cases[] = {
        {"POST", "/rest/system/integrations", "{\"identifier\":\"builtin\",\"name\":\"x\"}", 404, ""},
        {"POST", "/rest/system/integrations", "{\"identifier\":\"\"}", 404, ""},
        {"GET", "/rest/system/integrations", "",
         200, "[{\"identifier\":\"crm\",\"prefix\":\"\",\"name\":\"CRM\",\"version\":\"2\"}]"},
        {"GET", "/rest/system/integrations?identifier=crm", "", 200,
         "{\"identifier\":\"crm\",\"prefix\":\"\",\"version\":\"2\",\"name\":\"CRM\",\"dom_html\":\"\",\"dom_css\":\"\","
         "\"dom_js\":\"\",\"usr_html\":\"\",\"usr_css\":\"\",\"usr_js\":\"\",\"code\":\"x\"}"},
        {"GET", "/rest/system/integrations?identifier=nope", "", 404, ""},
        {"DELETE", "/rest/system/integrations?identifier=builtin", "", 404, ""},
        {"DELETE", "/rest/system/integrations?identifier=crm", "", 200, "true"},
        {"DELETE", "/rest/system/integrations?identifier=crm", "", 404, ""},
        {"PUT", "/rest/system/integrations", "{}", 404, ""},
    };
    for (const auto& c : cases) {
        rest_response got = call(c.method, c.target, c.body);
        EXPECT_EQ(got.status, c.status) << c.method << " " << c.target << " " << c.body;
        // Rows with 404 leave their reply empty because the expected body is then the common
        // refusal text.
        EXPECT_EQ(got.body, c.status == 404 ? refused_unsupported : c.reply) << c.method << " " << c.target << " " << c.body;
    }
    // A row of a tenant names it.
    int owned = row("own", std::to_string(t).c_str(), "Own");
    (void)owned;
    // The tenant appears as a number without quotes, between the other members and ahead of the
    // version. For the system's own "crm" above there is no such member.
    r = get("/rest/system/integrations?identifier=own");
    EXPECT_NE(r.body.find(",\"domain\":" + std::to_string(t) + ",\"version\""), std::string::npos) << r.body;
}

TEST_F(integration_resources_test, tenant_list_pages_and_actions) {
    // The same identifier is stored for the system and for the tenant. The list shows it once,
    // under the system row's name, while the page further down comes from the tenant's row.
    row("crm", "", "System");
    row("crm", std::to_string(t).c_str(), "Tenant");
    row("zed", std::to_string(other).c_str(), "Other");
    sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t);
    // The administrator belongs to a.test, so the path of b.test is refused before anything is
    // listed.
    EXPECT_EQ(get("/rest/domain/b.test/integrations").status, 403);
    EXPECT_EQ(get("/rest/domain/a.test/integrations").body,
              "[{\"identifier\":\"builtin\",\"prefix\":\"\",\"name\":\"Built\",\"version\":\"3\",\"edit\":false},"
              "{\"identifier\":\"crm\",\"prefix\":\"\",\"name\":\"System\",\"version\":\"1\",\"edit\":true},"
              "{\"identifier\":\"zed\",\"prefix\":\"\",\"name\":\"Other\",\"version\":\"1\",\"edit\":true}]");
    // A type that exists but has no content, like the built-in package's javascript, is answered
    // with 200 and an empty body. An unknown type such as png gets 404, just like an unknown
    // package.
    struct {
        const char* query;
        int status;
        const char* body;
        const char* type;
    } pages[] = {
        {"identifier=crm&type=html", 200, "Tenant", "Content-Type: text/html\r\n"},   // the tenant's own row
        {"identifier=builtin&type=html", 200, "<p>admin</p>", "Content-Type: text/html\r\n"},
        {"identifier=builtin&type=css", 200, "b{}", "Content-Type: text/css; charset=utf-8\r\n"},
        {"identifier=builtin&type=javascript", 200, "", "Content-Type: text/javascript\r\n"},
        {"identifier=builtin&type=png", 404, "", ""},
        {"identifier=crm&type=png", 404, "", ""},
        {"identifier=nope&type=html", 404, "", ""},
    };
    for (const auto& p : pages) {
        rest_response r = get(std::string("/rest/domain/a.test/integrations?") + p.query);
        EXPECT_EQ(r.status, p.status) << p.query;
        EXPECT_EQ(r.body, p.status == 404 ? refused_unsupported : p.body) << p.query;
        // Pages go out with a Date but without a Cache-Control header.
        if (p.status == 200) {
            EXPECT_NE(r.head.find(p.type), std::string::npos) << r.head;
            EXPECT_EQ(r.head.find("Cache-Control"), std::string::npos) << r.head;
            EXPECT_NE(r.head.find("\r\nDate: "), std::string::npos) << r.head;
        }
    }
    // An unknown package is no action; a package with no script to call is
    // answered at once.
    EXPECT_EQ(post("/rest/domain/a.test/integrations?identifier=nope", "{}").status, 404);
    // "crm" is known but its rows have no code, so there is nothing to run and the answer comes at
    // once.
    rest_response r = post("/rest/domain/a.test/integrations?identifier=crm", "{\"a\":1}");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.reason, "Service Unavailable");
}

TEST_F(integration_resources_test, offers_follow_the_group_and_pages_do_not) {
    // The only one of the three with a user page, which the list reports as "settings":true.
    row("grouped", "", "G", "<b>settings</b>");
    row("nobody", "", "N");
    row("text", "", "T");
    // Holds extension 41 alone, so ann is inside and bob outside. The rows are written directly,
    // hence the cache rebuild before the requests.
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::domain, str(t), false, false);
    groups::rows.set(g, groups::name, str("team"), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"41\"]}"), true, false);
    group_cache_rebuild(t);
    // One entry for each way to decide an offer: a group id, an empty group, a value that is no
    // object, "all", and "all" for a package that does not exist. Of these, the group id holds for
    // its members and "all" holds for everybody, provided the package is known.
    std::string intpub = "{\"grouped\":{\"group\":\"" + std::to_string(g) +
                         "\"},\"nobody\":{\"group\":\"\"},\"text\":\"all\",\"builtin\":{\"group\":\"all\"},"
                         "\"gone\":{\"group\":\"all\"}}";
    domains::rows.set(t, domains::intpub, str(intpub.data(), int(intpub.size())), false, false);

    sign_in(session_level_user, ann, t);
    // "nobody", "text" and "gone" are left out without an error, so one odd entry does not spoil
    // the list.
    EXPECT_EQ(get("/rest/user/self/integrations").body,
              "[{\"identifier\":\"builtin\",\"prefix\":\"\",\"name\":\"Built\",\"version\":\"3\",\"settings\":true},"
              "{\"identifier\":\"grouped\",\"prefix\":\"\",\"name\":\"G\",\"version\":\"1\",\"settings\":true}]");
    EXPECT_EQ(get("/rest/user/42@a.test/integrations").status, 403);
    sign_in(session_level_user, bob, t);
    // Account 42 is not in the group, so what remains is the package offered to "all".
    EXPECT_EQ(get("/rest/user/self/integrations").body,
              "[{\"identifier\":\"builtin\",\"prefix\":\"\",\"name\":\"Built\",\"version\":\"3\",\"settings\":true}]");
    // Pages are there for packages not offered to the user; the built-in one wins.
    EXPECT_EQ(get("/rest/user/self/integrations?identifier=nobody&type=html").status, 200);
    // A row with the identifier of the built-in package. The page asked for next still comes from
    // the definition and not from this row.
    row("builtin", "", "Row", "<i>row</i>");
    EXPECT_EQ(get("/rest/user/self/integrations?identifier=builtin&type=html").body, "<p>user</p>");
    EXPECT_EQ(get("/rest/user/self/integrations?identifier=builtin&type=svg").status, 404);
    // Actions: an unknown package answers false, one without a script 503.
    EXPECT_EQ(post("/rest/user/self/integrations?identifier=nope", "{}").body, "false");
    // This package is known and merely has no script, unlike "nope" before it. Without an
    // identifier, as in the next request, there is no action to look up and the answer is 404.
    EXPECT_EQ(post("/rest/user/self/integrations?identifier=grouped", "{}").status, 503);
    EXPECT_EQ(post("/rest/user/self/integrations", "{}").status, 404);
}

// Pages over 256 bytes go deflated to a client that takes it, except style
// sheets, whose type is never compressed.
TEST_F(integration_resources_test, long_pages_are_deflated_but_not_style_sheets) {
    // One size on each side of the 256 byte limit. The style sheet gets the long text too, so its
    // type alone can keep it from being compressed.
    std::string big(300, 'a'), small(200, 'b');
    int r = row("pages", "", "P");
    // Replaces the page that row filled with the name.
    integrations::rows.set(r, integrations::dom_html, str(big.data(), int(big.size())), false, false);
    integrations::rows.set(r, integrations::dom_js, str(small.data(), int(small.size())), false, false);
    integrations::rows.set(r, integrations::dom_css, str(big.data(), int(big.size())), false, false);
    sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t);
    struct {
        const char* type;
        // html is 300 bytes and gets compressed, javascript stays as it is with 200 bytes, and css
        // stays as it is in spite of its 300.
        bool deflated;
    } cases[] = {{"html", true}, {"javascript", false}, {"css", false}};
    for (const auto& c : cases) {
        rest_response got = call("GET", std::string("/rest/domain/a.test/integrations?identifier=pages&type=") + c.type, "",
                              "Accept-Encoding: deflate\r\n");
        EXPECT_EQ(got.status, 200) << c.type;
        // Compares presence with expectation, so a header that appears where it should not fails
        // the test as well as a missing one.
        EXPECT_EQ(got.head.find("Content-Encoding: deflate") != std::string::npos, c.deflated) << c.type << got.head;
    }
}

}  // namespace

}  // namespace integration_resources_test
