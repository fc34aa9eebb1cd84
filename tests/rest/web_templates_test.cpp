// The web interface's texts and files over REST: translations, the system's
// page template and default, the reloads a stored file brings about, the
// modified web files at each level with their version tokens, and the vendor
// parameter values at each level.
#include "calls/area_codes.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/pnp_parms.h"
#include "config/columns/webpages.h"
#include "config/groups.h"
#include "config/settings_catalogue.h"
#include "provisioning/pnp_definitions.h"
#include "rest/vendor_parameters.h"
#include "rest/web_templates.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/encoding.h"
#include "util/json.h"
#include "web/dictionary.h"
#include "web/web_files.h"
#include "web/web_services.h"
#include "web/web_version.h"
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace web_templates_test {

namespace {

using test_log::logged;

// What the reloads were asked to do, in order.
std::vector<std::string> reloads;
// Each recorder appends one line made of the kind of reload and the text it was handed, so a test
// can check both the order of the calls and which copy of a file was loaded. Only the definitions
// loader is told a tenant: loading <pnp/> for the system is recorded as "pnp 0 <pnp/>".
void pnp_stub(int tenant, const str& text) { reloads.push_back("pnp " + std::to_string(tenant) + " " + s(text)); }
void rings_stub(const str& text) { reloads.push_back("ringtones " + s(text)); }
void dialplans_stub(const str& text) { reloads.push_back("dialplans " + s(text)); }
// Hands out the address of the live map, not a copy, so definitions a test adds after SetUp are
// seen by the code that asks through this provider.
const std::map<str, vendor_parameter>* definitions_stub() { return &pnp_parameter_definitions(); }

// Fixture that puts recorders in place of the loaders and gives each test empty dictionary, token
// and definition stores. These are process-wide and outlive a test, so what SetUp installs has to
// be taken out again in TearDown.
class web_templates_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        // The loaders are replaced by recorders, but the test for a definitions file is the real
        // pnp_is_definitions_file, so the decision which names count as definitions is exercised
        // as well.
        pnp_definitions_loader.provide(pnp_stub);
        pnp_definitions_file_test.provide(pnp_is_definitions_file);
        ringtones_loader.provide(rings_stub);
        device_dialplans_loader.provide(dialplans_stub);
        vendor_parameter_definitions.provide(definitions_stub);
        // The vector is a global of this namespace; without this a reload recorded by an earlier
        // test would appear in the next one's comparison.
        reloads.clear();
        dict_clear();
        web_version_clear();
        pnp_parameter_definitions().clear();
        // These settings name the files whose change calls for a reload. The names have to match
        // those used in the tests, since a reload is expected for "pnp.xml" and none for a name
        // such as "acme.js".
        ctrl_write_setting(setting_pnp_description, str("pnp.xml"));
        ctrl_write_setting(setting_ring_description, str("ringtones.xml"));
        ctrl_write_setting(setting_dialplan_description, str("dialplans.xml"));
        // Tests overwrite the entry of welcome.htm to imitate a changed default; this assignment
        // puts it back for the next test. No built-in text is set here for ringtones.xml and
        // dialplans.xml, and the reload table accordingly expects their loaders to receive no
        // text.
        builtin_files()[str("welcome.htm")] = str("<html>default</html>");
        builtin_files()[str("pnp.xml")] = str("<pnp/>");
    }
    // Undoes SetUp in the opposite sense: the providers are cleared while the base fixture is
    // still up, and the base goes last. A new provider or global store used in SetUp needs its
    // counterpart here.
    void TearDown() override {
        pnp_definitions_loader.provide(nullptr);
        pnp_definitions_file_test.provide(nullptr);
        ringtones_loader.provide(nullptr);
        device_dialplans_loader.provide(nullptr);
        vendor_parameter_definitions.provide(nullptr);
        pnp_parameter_definitions().clear();
        dict_clear();
        web_version_clear();
        rest_test::TearDown();
    }
    static json_value parse(const std::string& body) { return json_value::from_text(str(body.data(), int(body.size()))); }
    // Builds the JSON body of a PUT. rest_json_append supplies the quotes and escapes, which is
    // why none are written around the two values: body_of("sys", "c0") gives
    // {"content":"sys","comment":"c0"}, and XML with quoted attributes can be passed as it is.
    static std::string body_of(const std::string& content, const std::string& comment = "") {
        str c, m;
        rest_json_append(c, str(content.data(), int(content.size())));
        rest_json_append(m, str(comment.data(), int(comment.size())));
        return "{\"content\":" + s(c) + ",\"comment\":" + s(m) + "}";
    }
};

// ---- translations ----

TEST_F(web_templates_test, translation_of_several_sections) {
    // The arguments are language, section, name and text. The names are chosen to differ between
    // the languages: "user" exists only in English and must fill the gap in the German answer,
    // while "only_de" exists only in German and must not appear there.
    dict_set_translation(str("en"), str("welcome"), str("title"), str("Welcome"));
    dict_set_translation(str("en"), str("welcome"), str("user"), str("User"));
    dict_set_translation(str("de"), str("welcome"), str("title"), str("Willkommen"));
    dict_set_translation(str("de"), str("welcome"), str("only_de"), str("Nur"));
    dict_set_translation(str("en"), str("g"), str("copyright"), str("dictionary text"));
    dict_set_translation(str("en"), str("g"), str("ok"), str("OK"));
    ctrl_write_setting(setting_app_copyright, str("(c) Quilm"));
    struct case_row {
        const char* target;
        const char* body;
    } cases[] = {
        {"/rest/system/translation/de/welcome.htm",
         "{\"welcome.htm#title\":\"Willkommen\",\"welcome.htm#user\":\"User\"}"},
        {"/rest/system/translation/en/welcome.htm,,welcome",
         "{\"welcome.htm#title\":\"Welcome\",\"welcome.htm#user\":\"User\",\"welcome#title\":\"Welcome\","
         "\"welcome#user\":\"User\"}"},
        {"/rest/system/translation/en/%20x", "{\" x#copyright\":\"(c) Quilm\",\" x#ok\":\"OK\"}"},
        {"/rest/system/translation/fr/unknown", "{}"},
    };
    // Bodies are compared as text, so the order of the keys counts too. The keys carry the name as
    // it was requested, "welcome.htm#title", although the section is stored as "welcome", and the
    // empty entry between the two commas adds nothing.
    for (const case_row& c : cases) {
        rest_response r = get(c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    // The order here is section, name, language. "user" has no German text and falls back to
    // English, "ok" is missing from "welcome" and comes from section "g", and a name found in
    // neither yields no text.
    EXPECT_EQ(s(dict_lookup(str("welcome"), str("user"), str("de"))), "User");
    EXPECT_EQ(s(dict_lookup(str("welcome"), str("ok"), str(""))), "OK");
    EXPECT_EQ(s(dict_lookup(str("welcome"), str("none"), str("de"))), "");
}

// ---- page templates and reloads ----

TEST_F(web_templates_test, page_template_and_default) {
    // Asked before any sign-in, the page is refused; the same request succeeds once the root
    // session exists.
    EXPECT_EQ(get("/rest/system/pagetemplate/welcome.htm").status, 403);
    sign_in(session_level_root);
    EXPECT_EQ(get("/rest/system/pagetemplate/welcome.htm").body, "\"<html>default</html>\"");
    EXPECT_EQ(post("/rest/system/pagetemplate/welcome.htm", "\"<html>mine</html>\"").body, "{}");
    EXPECT_EQ(get("/rest/system/pagetemplate/welcome.htm").body, "\"<html>mine</html>\"");
    // Storing a page changes what pagetemplate answers, while pagedefault goes on giving the
    // built-in text.
    EXPECT_EQ(get("/rest/system/pagedefault/welcome.htm").body, "\"<html>default</html>\"");
    // The default changes after the page was stored. The row's "original" must keep the text that
    // was the default at the time of storing, since comparing the two is how an outdated copy can
    // be recognised.
    builtin_files()[str("welcome.htm")] = str("<html>new default</html>");
    // A body that is no JSON string would store an empty page: refused.
    EXPECT_EQ(post("/rest/system/pagetemplate/welcome.htm", "{\"not\":\"a string\"}").status, 400);
    // The row shows two things at once: "original" did not follow the new default, and the refused
    // body left the content at <html>mine</html>. Its number is kept for the check after the next
    // post, which therefore also proves that storing again updates this row.
    int row = webpages::rows.find(webpages::name, str("welcome.htm"));
    EXPECT_EQ(s(webpages::rows.get(row, webpages::original)), "<html>default</html>");
    EXPECT_EQ(s(webpages::rows.get(row, webpages::content)), "<html>mine</html>");
    // An empty JSON string is a valid page, unlike the object refused above, and is stored as
    // such.
    EXPECT_EQ(post("/rest/system/pagetemplate/welcome.htm", "\"\"").body, "{}");
    EXPECT_EQ(s(webpages::rows.get(row, webpages::content)), "");
    EXPECT_EQ(call("DELETE", "/rest/system/pagetemplate/welcome.htm").status, 404);
    // A name that climbs out of the override directories is no file.
    EXPECT_EQ(get("/rest/system/pagedefault/..%2F..%2Fetc%2Fshadow").status, 404);
    // %2F decodes to a slash, so the name checked is ../pbx.xml; writing has to refuse it just as
    // reading does.
    EXPECT_EQ(post("/rest/system/pagetemplate/..%2Fpbx.xml", "\"x\"").status, 404);
}

// Calls reload_after_file_change directly, with tenant 0 standing for the system. A system change
// of the definitions loads the system's text first and then b's copy on top; a has no copy and
// gets no load of its own. For b the shared text is loaded under b's number before its copy. Ring
// tones and dial plans are loaded once without a tenant, whichever level changed.
TEST_F(web_templates_test, reloads_by_file_kind_and_level) {
    int a = tenant("a.test");
    int b = tenant("b.test");
    // b has its own copy of the definitions.
    int copy = webpages::rows.new_row(false);
    // The copy is written straight into the table instead of over REST, so creating it is not
    // itself a step that the recorders would have to account for.
    webpages::rows.set(copy, webpages::name, str("pnp.xml"), false, false);
    webpages::rows.set(copy, webpages::domain, str(b), false, false);
    webpages::rows.set(copy, webpages::content, str("<pnp b/>"), true, false);
    std::string pb = "pnp " + std::to_string(b) + " <pnp b/>";
    std::string pa = "pnp " + std::to_string(a) + " <pnp/>";
    struct case_row {
        int tenant;
        const char* name;
        std::vector<std::string> want;
    } cases[] = {
        {0, "pnp.xml", {"pnp 0 <pnp/>", pb}},
        {b, "pnp.xml", {"pnp " + std::to_string(b) + " <pnp/>", pb}},
        {a, "pnp.xml", {pa}},
        {0, "ringtones.xml", {"ringtones "}},
        {a, "ringtones.xml", {"ringtones "}},
        {0, "dialplans.xml", {"dialplans "}},
        {0, "areacodes.xml", {}},
        {a, "areacodes.xml", {}},
        {a, "acme.js", {}},
        {0, "welcome.htm", {}},
    };
    for (const case_row& c : cases) {
        // The recorders only append, so each case starts from an empty list. The comparison covers
        // order as well as contents: loading b's copy before the shared text would fail.
        reloads.clear();
        reload_after_file_change(c.tenant, str(c.name));
        EXPECT_EQ(reloads, c.want) << c.tenant << " " << c.name;
    }
}

// ---- modified web files ----

TEST_F(web_templates_test, area_codes_take_effect_when_the_system_stores_them) {
    int a = tenant("a.test");
    int adma = admin("adma", a, "pw");
    // The sets live in one global map keyed by the name in lower case, "Testland" becoming
    // "testland". Leftovers are removed first so that the counts below speak for this test alone.
    area_code_sets.erase(str("testland"));
    area_code_sets.erase(str("otherland"));
    sign_in(session_level_tenant, adma, a);
    call("PUT", "/rest/domain/a.test/webtempl?name=areacodes.xml",
         body_of("<codes><area name=\"Otherland\" description=\"O\">555</area></codes>"));
    // The tenant's file is stored as its copy, but the map has no tenant in its key, so its codes
    // must not enter it.
    EXPECT_EQ(area_code_sets.count(str("otherland")), 0u);
    sign_in(session_level_root);
    call("PUT", "/rest/system/webtempl?name=areacodes.xml",
         body_of("<codes><area name=\"Testland\" description=\"T\">301 302</area></codes>"));
    // This has to be an ASSERT: the subscript on the next line would otherwise create a missing
    // set and hide the cause. The two codes in "301 302" make the size 2.
    ASSERT_EQ(area_code_sets.count(str("testland")), 1u);
    EXPECT_EQ(area_code_sets[str("testland")].size(), 2u);
    // The fixture does not clean this map, so the test removes its own entry.
    area_code_sets.erase(str("testland"));
}

// Builds a copy at system, tenant and account level in turn and reads after each step, so every
// read has a known nearest copy: the account's own, else its tenant's, else the system's. Later
// list counts rely on exactly these three rows.
TEST_F(web_templates_test, copies_per_level_with_fallbacks) {
    int a = tenant("a.test");
    int b = tenant("b.test");
    int user = account(a, "100");
    int adma = admin("adma", a, "pw");
    sign_in(session_level_root);
    EXPECT_EQ(call("PUT", "/rest/system/webtempl?name=welcome.htm", body_of("sys", "c0")).body, "true");
    sign_in(session_level_tenant, adma, a);
    EXPECT_EQ(call("PUT", "/rest/domain/a.test/webtempl?name=welcome.htm", body_of("tenant", "c1")).body, "true");
    // The session belongs to an administrator of a, so naming b in the path is refused.
    EXPECT_EQ(get("/rest/domain/b.test/webtempl").status, 403);

    // The helper reads with whatever session is signed in when it is called, so the sign_in before
    // each read decides the rights it is made with.
    auto read = [&](const std::string& target) { return parse(get(target).body); };
    // The tenant reads its own copy, b the system's with an empty comment.
    json_value v = read("/rest/domain/a.test/webtempl?name=welcome.htm");
    EXPECT_EQ(s(v.get_string(str("content"))), "tenant");
    EXPECT_EQ(s(v.get_string(str("comment"))), "c1");
    // "content" is the copy in force, while "template" is the built-in text, which the tenant's
    // copy leaves untouched.
    EXPECT_EQ(s(v.get_string(str("template"))), "<html>default</html>");
    sign_in(session_level_root);
    v = read("/rest/domain/b.test/webtempl?name=welcome.htm");
    EXPECT_EQ(s(v.get_string(str("content"))), "sys");
    EXPECT_EQ(s(v.get_string(str("comment"))), "");
    EXPECT_EQ(s(v.get_string(str("original"))), "<html>default</html>");
    // The account falls back to its tenant's copy.
    sign_in(session_level_user, user, a);
    v = read("/rest/user/100@a.test/webtempl?name=welcome.htm");
    EXPECT_EQ(s(v.get_string(str("content"))), "tenant");
    EXPECT_EQ(s(v.get_string(str("comment"))), "");
    EXPECT_EQ(call("POST", "/rest/user/self/webtempl?name=welcome.htm", body_of("own", "c2")).body, "true");
    v = read("/rest/user/self/webtempl?name=welcome.htm");
    EXPECT_EQ(s(v.get_string(str("content"))), "own");
    // Without a name the answer is a list of the account's own copies; the tenant's copy it fell
    // back to earlier is not in it. "warn" is false because the built-in text is still the one the
    // copy was made from.
    EXPECT_EQ(get("/rest/user/self/webtempl").body, "[{\"name\":\"welcome.htm\",\"comment\":\"c2\",\"warn\":false}]");
    // A name nobody has copied reads the default.
    v = read("/rest/user/self/webtempl?name=other.htm");
    EXPECT_EQ(s(v.get_string(str("content"))), "");

    // Lists by level; "domain=" names the system's copies.
    sign_in(session_level_root);
    // Changing the built-in text makes it differ from the original kept with each of the three
    // copies, so the loop below expects "warn" on every item.
    builtin_files()[str("welcome.htm")] = str("<html>changed</html>");
    json_value all = read("/rest/system/webtempl");
    ASSERT_EQ(all.array_items().size(), 3u);
    EXPECT_EQ(s(all.array_items()[1].get_string(str("domain"))), "a.test");
    EXPECT_EQ(s(all.array_items()[2].get_string(str("user"))), "100");
    for (const json_value& item : all.array_items()) EXPECT_TRUE(item.get_bool(str("warn"), false));
    // An empty parameter differs from an absent one. With domain set to a, the list holds the
    // tenant's and the account's copy, 2 in all; adding an empty "user" leaves the tenant's own,
    // 1. The tenant's path follows the same rule.
    EXPECT_EQ(read("/rest/system/webtempl?domain=").array_items().size(), 1u);
    EXPECT_EQ(read("/rest/system/webtempl?domain=" + std::to_string(a)).array_items().size(), 2u);
    EXPECT_EQ(read("/rest/system/webtempl?domain=" + std::to_string(a) + "&user=").array_items().size(), 1u);
    EXPECT_EQ(read("/rest/domain/a.test/webtempl").array_items().size(), 2u);
    EXPECT_EQ(read("/rest/domain/a.test/webtempl?user=").array_items().size(), 1u);
    (void)b;
}

TEST_F(web_templates_test, base64_contents) {
    sign_in(session_level_root);
    // The lengths sit on both sides of the line limit: 54 bytes encode to exactly 72 characters
    // and need no break, while 55 encode to 76 and are sent as 72, CR LF and 4.
    for (int length : {54, 55}) {
        std::string bytes;
        // The first byte is zero and from i = 19 on, where 19 * 7 is 133, values above 127 occur.
        // Code that stops at a zero byte or assumes plain text would therefore lose data here.
        for (int i = 0; i < length; i++) bytes += char(i * 7);
        str encoded = base64_encode(str(bytes.data(), length), -1);
        std::string name = "file" + std::to_string(length) + ".bin";
        EXPECT_EQ(call("PUT", "/rest/system/webtempl?encoding=base64&name=" + name, body_of(s(encoded))).body, "true");
        int row = webpages::rows.find(webpages::name, str(name.c_str()));
        // The table holds the decoded bytes; base64 is used only on the way in and out.
        EXPECT_EQ(s(webpages::rows.get(row, webpages::content)), bytes);
        json_value v = parse(get("/rest/system/webtempl?encoding=base64&name=" + name).body);
        std::string content = s(v.get_string(str("content")));
        if (length == 54) { EXPECT_EQ(content, s(encoded)); }
        else { EXPECT_EQ(content, s(encoded.left(72)) + "\r\n" + s(encoded.substr(72))); }
    }
}

TEST_F(web_templates_test, deletes_versions_and_reload_rights) {
    int a = tenant("a.test");
    int user = account(a, "100");
    int adma = admin("adma", a, "pw");
    sign_in(session_level_root);
    str before = web_version_token(0, 0);
    // There is no copy to delete, so the answer is "false", yet the system's token is still
    // renewed.
    EXPECT_EQ(call("DELETE", "/rest/system/webtempl?name=welcome.htm").body, "false");
    str after = web_version_token(0, 0);
    EXPECT_NE(s(before), s(after));
    EXPECT_EQ(s(after).size(), 8u);
    reloads.clear();
    call("PUT", "/rest/system/webtempl?name=ringtones.xml", body_of("<ringtones/>"));
    EXPECT_EQ(reloads, (std::vector<std::string>{"ringtones <ringtones/>"}));
    EXPECT_EQ(call("DELETE", "/rest/system/webtempl?name=ringtones.xml").body, "true");
    EXPECT_EQ(call("DELETE", "/rest/system/webtempl").status, 404);
    EXPECT_EQ(call("PUT", "/rest/system/webtempl?name=", body_of("x")).status, 404);
    EXPECT_EQ(call("PATCH", "/rest/system/webtempl?name=x").status, 404);
    // The logged path comes without the query, although the request carried a name.
    EXPECT_TRUE(logged("REST: Unsupported call for web templates: PATCH /rest/system/webtempl"));

    // A tenant's copy reloads only its definitions; an account's copy nothing.
    sign_in(session_level_tenant, adma, a);
    reloads.clear();
    call("PUT", "/rest/domain/a.test/webtempl?name=ringtones.xml", body_of("<ringtones t/>"));
    call("PUT", "/rest/domain/a.test/webtempl?name=pnp.xml", body_of("<pnp a/>"));
    // The ring tones put by the tenant leave no entry. Its definitions are loaded twice under its
    // own number, the shared text first and its copy on top.
    EXPECT_EQ(reloads, (std::vector<std::string>{"pnp " + std::to_string(a) + " <pnp/>",
                                                 "pnp " + std::to_string(a) + " <pnp a/>"}));
    str tenant_token = web_version_token(a, 0);
    EXPECT_NE(s(tenant_token), s(web_version_token(0, 0)));
    sign_in(session_level_user, user, a);
    reloads.clear();
    call("PUT", "/rest/user/self/webtempl?name=acme.js", body_of("system.x = 1;"));
    call("PUT", "/rest/user/self/webtempl?name=pnp.xml", body_of("<pnp u/>"));
    EXPECT_TRUE(reloads.empty());
    // An account's change gives that account a token of its own and leaves its tenant's as it was:
    // changes act downwards, not upwards.
    EXPECT_NE(s(web_version_token(a, user)), s(tenant_token));
    EXPECT_EQ(s(web_version_token(a, 0)), s(tenant_token));
    // Names that escape, even for a user.
    EXPECT_EQ(get("/rest/user/self/webtempl?name=..%2F..%2Fetc%2Fpasswd").status, 404);
    EXPECT_EQ(call("PUT", "/rest/user/self/webtempl?name=%2Fetc%2Fpasswd", body_of("x")).status, 404);
    sign_in(session_level_tenant, adma, a);
    EXPECT_EQ(get("/rest/domain/a.test/webtempl?name=..%2Fpbx.xml").status, 404);
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/webtempl?name=pnp.xml").body, "true");
    // A system change drops the tenant's token.
    sign_in(session_level_root);
    call("PUT", "/rest/system/webtempl?name=welcome.htm", body_of("x"));
    // The account's own token went as well; had it survived, this would return it instead of the
    // system's.
    EXPECT_EQ(s(web_version_token(a, user)), s(web_version_token(0, 0)));
}

// A user who may watch an IVR node ("blf") may keep the node's other copies,
// but the node's own script, which runs with the tenant's rights, only the
// tenant's and the system's administrators write or delete.
TEST_F(web_templates_test, an_ivr_nodes_script_copy_is_written_by_administrators_only) {
    int a = tenant("a.test");
    int user = account(a, "100");
    int node = account(a, "700", "ivrnodes");
    int adma = admin("adma", a, "pw");
    // Group "watchers" has account 100 as its member, and its "blf" permission is limited to node
    // 700. That gives the user access to the node without making it an administrator.
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::domain, str(a), false, false);
    groups::rows.set(g, groups::name, str("watchers"), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"100\"]}"), true, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("blf"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("{\"specific\":[\"700\"]}"), true, false);
    // The rows were written directly into the tables, so the cache is rebuilt by hand before the
    // permissions are relied on.
    group_cache_rebuild(a);
    auto copies = [&] { return webpages::rows.find_all(webpages::user, str(node)).size(); };
    struct row {
        int level, id;
        const char* method;
        const char* path;
        int status;
    } rows[] = {
        {session_level_user, user, "PUT", "/rest/ivrnode/700@a.test/webtempl?name=ivrnode.js", 403},
        {session_level_user, user, "DELETE", "/rest/ivrnode/700@a.test/webtempl?name=ivrnode.js", 403},
        {session_level_user, user, "GET", "/rest/ivrnode/700@a.test/webtempl?name=ivrnode.js", 200},
        {session_level_user, user, "PUT", "/rest/ivrnode/700@a.test/webtempl?name=welcome.htm", 200},
        {session_level_tenant, adma, "PUT", "/rest/ivrnode/700@a.test/webtempl?name=ivrnode.js", 200},
        {session_level_root, 0, "PUT", "/rest/ivrnode/700@a.test/webtempl?name=ivrnode.js", 200},
        {session_level_user, user, "PUT", "/rest/ivrnode/700@a.test/webtempl?name=ivrnode.js", 403},
        {session_level_tenant, adma, "DELETE", "/rest/ivrnode/700@a.test/webtempl?name=ivrnode.js", 200},
    };
    // The rows share one table and their order matters: the user's second PUT of the script meets
    // a copy the administrators have just stored, and the last row removes that copy for the check
    // after the loop.
    for (const row& r : rows) {
        sign_in(r.level, r.id, r.level == session_level_root ? 0 : a);
        // Counted before each call so that a request answered with 403 is also shown to have added
        // or removed no copy.
        size_t before = copies();
        std::string body = r.method == std::string("GET") ? std::string() : body_of("system.x = 1;");
        auto reply = call(r.method, r.path, body);
        EXPECT_EQ(reply.status, r.status) << r.method << " " << r.path << " as " << r.level;
        if (r.status == 403) {
            EXPECT_EQ(copies(), before) << r.method << " " << r.path;
        }
    }
    // find returns 0 when no row matches. The script is gone after the administrator's DELETE,
    // while the page the user was allowed to store is still there.
    EXPECT_EQ(webpages::rows.find(webpages::user, str(node), webpages::name, str("ivrnode.js")), 0);
    EXPECT_NE(webpages::rows.find(webpages::user, str(node), webpages::name, str("welcome.htm")), 0);
}

// Runs without the fixture and so clears the tokens itself at both ends. The numbers are plain
// keys; no tenant or account has to exist for them.
TEST(web_version, tokens_fall_back_to_the_wider_scope) {
    web_version_clear();
    web_version_set_system(str("0000abcd"));
    EXPECT_EQ(s(web_version_token(3, 7)), "0000abcd");
    // The account comes first and the tenant second here, the reverse of web_version_token: this
    // is account 7 of tenant 3.
    web_version_update_account(7, 3, str("logo"));
    str account_token = web_version_token(3, 7);
    EXPECT_EQ(s(account_token).size(), 8u);
    EXPECT_EQ(s(web_version_token(3, 0)), "0000abcd");
    web_version_update_domain(4, str("logo"));
    EXPECT_EQ(s(web_version_token(3, 7)), s(account_token));
    EXPECT_NE(s(web_version_token(4, 0)), "0000abcd");
    // A system change discards the narrower tokens. Tenant 4's is gone, which account 9 shows by
    // falling through to the system's, and so is the one account 7 had.
    web_version_update_system(str("x"));
    EXPECT_EQ(s(web_version_token(4, 9)), s(web_version_token(0, 0)));
    EXPECT_EQ(s(web_version_token(3, 7)), s(web_version_token(0, 0)));
    web_version_clear();
}

// ---- vendor parameters ----

TEST_F(web_templates_test, vendor_parameters_per_level) {
    auto& defs = pnp_parameter_definitions();
    // The fields start with the default value and the flag for a multi-line text and end with the
    // vendor. Only "greeting" has the flag set, which decides below whether a value is trimmed.
    defs[str("admin_pass")] = vendor_parameter{str("d-pass"), false, str("Admin password"), str("snom")};
    defs[str("greeting")] = vendor_parameter{str("Hi"), true, str("Greeting"), str("yealink")};
    defs[str("volume")] = vendor_parameter{str("5"), false, str("Volume"), str("yealink")};
    int a = tenant("a.test");
    int user = account(a, "100");
    int adma = admin("adma", a, "pw");
    EXPECT_EQ(get("/rest/system/parameters").status, 403);
    sign_in(session_level_root);
    // Looks a parameter up in the list and not by the "name" query. A name that is not listed
    // yields a default-constructed value, which is what the later check on "custom_line" depends
    // on.
    auto item = [&](const std::string& target, const char* name) {
        json_value v = parse(get(target).body);
        for (const json_value& i : v.array_items())
            if (s(i.get_string(str("name"))) == name) return i;
        return json_value();
    };
    EXPECT_EQ(post("/rest/system/parameters", "{\"name\":\"volume\",\"value\":\"  7 \\r\\n\"}").body, "true");
    post("/rest/system/parameters", "{\"name\":\"greeting\",\"value\":\"  Hello\\n\"}");
    post("/rest/system/parameters", "{\"name\":\"admin_pass\",\"value\":\"d-pass\"}");
    post("/rest/system/parameters", "{\"name\":\"undefined\",\"value\":\" x \"}");
    // The single-line "volume" is trimmed to "7". "greeting" is multi-line and keeps its spaces
    // and line end, and a name without a definition is stored exactly as sent.
    EXPECT_EQ(s(pnp_parms::rows.get(pnp_parms::rows.find(pnp_parms::name, str("volume")), pnp_parms::value)), "7");
    EXPECT_EQ(s(pnp_parms::rows.get(pnp_parms::rows.find(pnp_parms::name, str("greeting")), pnp_parms::value)), "  Hello\n");
    EXPECT_EQ(s(pnp_parms::rows.get(pnp_parms::rows.find(pnp_parms::name, str("undefined")), pnp_parms::value)), " x ");
    EXPECT_EQ(parse(get("/rest/system/parameters").body).array_items().size(), 3u);
    // A name no definition knows is stored and not listed, yet reads back by name.
    json_value stored = parse(get("/rest/system/parameters?name=undefined").body);
    EXPECT_EQ(s(stored.get_string(str("value"))), " x ");
    EXPECT_TRUE(stored.get_bool(str("override"), false));
    EXPECT_EQ(s(stored.get_string(str("vendor"))), "");
    EXPECT_EQ(s(parse(get("/rest/system/parameters?name=volume").body).get_string(str("value"))), "7");
    json_value v = item("/rest/system/parameters", "volume");
    EXPECT_TRUE(v.get_bool(str("override"), false));
    EXPECT_EQ(s(v.get_string(str("default"))), "5");
    EXPECT_EQ(s(v.get_string(str("vendor"))), "yealink");
    EXPECT_TRUE(item("/rest/system/parameters", "greeting").get_bool(str("textarea"), false));
    // Equal to the definition's default: no override at system level, the
    // tenant's default.
    EXPECT_FALSE(item("/rest/system/parameters", "admin_pass").get_bool(str("override"), true));
    // Gives the system a password that differs from the definition's default, so there is
    // something to mask when the tenant reads it below.
    post("/rest/system/parameters", "{\"name\":\"admin_pass\",\"value\":\"sys-secret\"}");

    sign_in(session_level_tenant, adma, a);
    // At tenant level "default" means what the tenant would inherit: the system's stored 7, not
    // the definition's 5. Without a row of its own there is no override.
    EXPECT_EQ(s(item("/rest/domain/a.test/parameters", "volume").get_string(str("default"))), "7");
    EXPECT_FALSE(item("/rest/domain/a.test/parameters", "volume").get_bool(str("override"), true));
    // The system's password is no tenant administrator's to read.
    EXPECT_EQ(s(item("/rest/domain/a.test/parameters", "admin_pass").get_string(str("default"))), "********");
    post("/rest/domain/a.test/parameters", "{\"name\":\"volume\",\"value\":\"8\"}");
    post("/rest/domain/a.test/parameters", "{\"name\":\"admin_pass\",\"value\":\"tenant-secret\"}");
    v = item("/rest/domain/a.test/parameters", "admin_pass");
    // Masking applies to an inherited password; the one set at the tenant's own level reads back
    // in clear.
    EXPECT_EQ(s(v.get_string(str("value"))), "tenant-secret");
    EXPECT_TRUE(v.get_bool(str("override"), false));
    post("/rest/domain/a.test/parameters", "{\"name\":\"custom_line\",\"value\":\"2\"}");
    v = parse(get("/rest/domain/a.test/parameters?name=custom_line").body);
    EXPECT_EQ(s(v.get_string(str("value"))), "2");
    EXPECT_FALSE(item("/rest/domain/a.test/parameters", "custom_line").type() == json_type_object);

    sign_in(session_level_user, user, a);
    // The nearest level above wins: the account inherits the tenant's 8, not the system's 7.
    EXPECT_EQ(s(item("/rest/user/self/parameters", "volume").get_string(str("default"))), "8");
    EXPECT_EQ(s(item("/rest/user/self/parameters", "admin_pass").get_string(str("default"))), "********");
    post("/rest/user/self/parameters", "{\"name\":\"admin_pass\",\"value\":\"mine\"}");
    EXPECT_EQ(s(item("/rest/user/self/parameters", "admin_pass").get_string(str("value"))), "mine");
    // An account's row also carries the number of its tenant.
    EXPECT_EQ(s(pnp_parms::rows.get(pnp_parms::rows.find(pnp_parms::user, str(user)), pnp_parms::domain)), std::to_string(a));
    EXPECT_EQ(call("DELETE", "/rest/user/self/parameters?name=admin_pass").body, "true");
    // A second DELETE finds no row and gives 404, unlike the web files, where deleting a missing
    // copy answers "false".
    EXPECT_EQ(call("DELETE", "/rest/user/self/parameters?name=admin_pass").status, 404);

    // A system administrator sees what the levels above set.
    sign_in(session_level_root);
    EXPECT_EQ(s(item("/rest/user/100@a.test/parameters", "admin_pass").get_string(str("default"))), "tenant-secret");
    // At system level the call gives 404 even though a value for "volume" is stored there.
    EXPECT_EQ(call("DELETE", "/rest/system/parameters?name=volume").status, 404);
    // An empty value removes the row.
    post("/rest/domain/a.test/parameters", "{\"name\":\"volume\",\"value\":\" \"}");
    // "volume" is a single-line parameter, so the posted space is trimmed to nothing, and that
    // counts as an empty value.
    v = item("/rest/domain/a.test/parameters", "volume");
    EXPECT_FALSE(v.get_bool(str("override"), true));
    EXPECT_EQ(s(v.get_string(str("value"))), "");
}

}  // namespace

}  // namespace web_templates_test
