// The route table: every row's segment count and handler, the rows whose
// count stands between a word and its handler, and the values the rows of
// certificates, the dictionary and the lists of pieces hand over.
#include "config/time_policy.h"
#include "rest/rest_routes.h"
#include "script/js_engine.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace rest_routes_test {

namespace {

using test_log::logged;
using test_log::logged_prefix;

// The handler names follow the first path that reaches each: the root's
// prefix and the word, "-" written "_"; the words of a root are all
// different, and every row needs at least the root's own segments.
TEST(rest_routes, every_row_is_named_and_counted) {
    struct root_rule {
        rest_root root;
        int least;
        const char* prefix;
        int rows;
    } roots[] = {
        {rest_root::tenant_account, 6, "rest_account_", 7}, {rest_root::tenant, 4, "rest_domain_", 71},
        {rest_root::tenant_not_found, 6, "", 1},            {rest_root::system, 3, "rest_system_", 60},
        {rest_root::account, 4, "rest_account_", 1},        {rest_root::user, 4, "rest_user_", 48},
        {rest_root::user_paging, 5, "rest_user_", 1},       {rest_root::user_door, 4, "rest_user_", 2},
        {rest_root::attendant, 4, "rest_attendant_", 2},    {rest_root::ivrnode, 4, "rest_ivrnode_", 4},
        {rest_root::page, 4, "rest_page_", 2},              {rest_root::conference, 4, "rest_conference_", 1},
        {rest_root::acd, 4, "rest_acd_", 7},                {rest_root::hunt, 4, "rest_hunt_", 3},
    };
    // Rows reached first by another path keep that path's name.
    const std::set<std::string> shared = {"rest_user_settings", "rest_domain_cdrs", "rest_image",
                                          "rest_domain_recs", "rest_user_webtempl", "rest_domain_groups",
                                          "rest_domain_button_templates", "rest_system_login", "js_guest_login",
                                          "queue report e-mail"};
    for (const root_rule& r : roots) {
        std::vector<const rest_route*> rows = rest_routes_of(r.root);
        EXPECT_EQ(int(rows.size()), r.rows) << r.prefix;
        std::set<std::string> words;
        for (const rest_route* row : rows) {
            std::string word = row->word, handler = row->handler;
            EXPECT_TRUE(words.insert(word).second) << word;
            EXPECT_GE(row->segments, r.least) << word;
            EXPECT_EQ(rest_route_find(r.root, str(row->word)), row) << word;
            if (shared.count(handler) || !*r.prefix) continue;
            std::string expected = std::string(r.prefix) + word;
            for (char& ch : expected)
                if (ch == '-') ch = '_';
            EXPECT_EQ(handler, expected) << word;
        }
    }
    EXPECT_EQ(rest_route_find(rest_root::system, str("nothing")), nullptr);
}

TEST(rest_routes, segment_counts_of_the_edge_rows) {
    struct row {
        rest_root root;
        const char* word;
        int segments;
    } rows[] = {
        {rest_root::tenant_account, "list", 7}, {rest_root::tenant, "room", 6},   {rest_root::tenant, "wave", 6},
        {rest_root::system, "certs", 3},        {rest_root::system, "dict", 3},   {rest_root::system, "translation", 5},
        {rest_root::system, "help", 5},         {rest_root::system, "wave", 5},   {rest_root::system, "pagetemplate", 4},
        {rest_root::user, "message", 5},        {rest_root::ivrnode, "dial", 5},  {rest_root::attendant, "wave", 5},
    };
    for (const row& r : rows) {
        const rest_route* found = rest_route_find(r.root, str(r.word));
        ASSERT_NE(found, nullptr) << r.word;
        EXPECT_EQ(found->segments, r.segments) << r.word;
    }
}

class rest_route_values_test : public rest_test {
protected:
    rest_call call_of(const std::vector<const char*>& segments, const char* query) {
        static const str empty;
        query_text = str(query);
        rest_call c{connection(), empty, empty, empty, empty, empty, query_text, {}};
        for (const char* seg : segments) c.segments.push_back(str(seg));
        return c;
    }
    str query_text;
};

TEST_F(rest_route_values_test, certs_query) {
    EXPECT_EQ(s(rest_certs_query(call_of({"rest", "system", "certs", "17"}, ""))), "id=17");
    EXPECT_EQ(s(rest_certs_query(call_of({"rest", "system", "certs", "17"}, "id=3"))), "id=3");
    EXPECT_EQ(s(rest_certs_query(call_of({"rest", "system", "certs"}, ""))), "");
}

TEST_F(rest_route_values_test, dict_words) {
    struct row {
        std::vector<const char*> segments;
        const char *first, *second, *third;
    } rows[] = {
        {{"rest", "system", "dict"}, "", "", ""},
        {{"rest", "system", "dict", "a"}, "a", "", ""},
        {{"rest", "system", "dict", "a", "b"}, "a", "", "b"},
        {{"rest", "system", "dict", "a", "b", "c"}, "a", "b", "c"},
        {{"rest", "system", "dict", "a", "b", "c", "d"}, "a", "b", "c"},
    };
    for (const row& r : rows) {
        str a("x"), b("x"), c("x");
        rest_dict_words(call_of(r.segments, ""), a, b, c);
        EXPECT_EQ(s(a), r.first);
        EXPECT_EQ(s(b), r.second);
        EXPECT_EQ(s(c), r.third);
    }
    std::vector<str> pieces = rest_segment_pieces(call_of({"rest", "system", "translation", "f", "a,,b,"}, ""), 4);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(s(pieces[0]), "a");
    EXPECT_EQ(s(pieces[1]), "b");
    EXPECT_TRUE(rest_segment_pieces(call_of({"rest"}, ""), 4).empty());
}

// Over the wire: a row whose segment count is not met ends in the
// dispatcher's 404, one that is met reaches its handler.
TEST_F(rest_route_values_test, edge_rows_over_the_wire) {
    int t = tenant("a.test");
    account(t, "100");
    sign_in(session_level_root);
    struct row {
        const char* path;
        const char* note;
    } rows[] = {
        {"/rest/domain/a.test/account/100/list", ""},
        {"/rest/domain/a.test/room/7", ""},
        {"/rest/system/certs/5", "system admins"},   // no certificate 5
        {"/rest/system/translation/f", ""},
        {"/rest/system/wave/f", ""},
        {"/rest/system/wave/f/a", ""},   // no such kind: 404 without a line
        {"/rest/user/100@a.test/stats", "stats"},
    };
    for (const row& r : rows) {
        log_clear();
        EXPECT_EQ(get(r.path).status, 404) << r.path;
        if (*r.note) { EXPECT_TRUE(logged(std::string("REST: Unsupported call for ") + r.note + ": GET " + r.path)) << r.path; }
        else { EXPECT_FALSE(logged_prefix("REST: Unsupported call")) << r.path; }
    }
    // With its six segments the room row reaches its handler.
    EXPECT_EQ(get("/rest/domain/a.test/room/7/checkin").body, "{}");
    // The list word with its spec reaches the form lists, which know no such kind.
    EXPECT_EQ(get("/rest/domain/a.test/account/100/list/languages").body, "{}");
}

str guest_script(const str& name) {
    if (name != "guestlogin.js") return str();
    return str("system.emit = function (name, e) { if (name == 'guest-login')"
               " system.guestLoginCallback(e.id, JSON.stringify({seen: e.data})); };");
}

// The guest sign-in hands the waiting request to the script, which answers it
// itself; without the script context it is answered 503 at once.
TEST_F(rest_route_values_test, guest_login_goes_to_the_script) {
    rest_response r = post("/rest/system/guestlogin", "{\"code\":\"x\"}");
    EXPECT_EQ(r.status, 503);
    system_file_read.provide(guest_script);
    script_http_exists.provide(http_request_exists);
    script_http_json_ok.provide(http_request_json_ok_by_id);
    js_init_global();
    r = post("/rest/system/guestlogin", "{\"code\":\"x\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"seen\":\"{\\\"code\\\":\\\"x\\\"}\"}");
    js_context_unref(js_global_context, "Global");
    script_http_exists.provide(nullptr);
    script_http_json_ok.provide(nullptr);
    system_file_read.provide(nullptr);
}

}  // namespace

}  // namespace rest_routes_test
