// The JSON actions of the web interface: their rights, paging, masking and
// answers, run on a connection whose session is set by hand.
#include "config/columns/admins.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/domains.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "web/dictionary.h"
#include "web/http_connections.h"
#include "web/web_json_feeds.h"
#include "web/web_session.h"
#include <gtest/gtest.h>
#include <string>

namespace web_json_feeds_test {

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

// What a dispatch leaves in its output arguments. post() hands them in as 200 and "Ok", so any
// other status or reason was set by the action or by its refusal.
struct json_reply {
    int status = 200;
    std::string reason, body;
};

// A test adds its rows, signs the connection in with as() and then runs actions with post(). The
// accounts u and other belong to the same tenant t, so that an account's own rows can be told from
// those of a colleague.
class web_json_feeds_test : public loaded_dir_test {
protected:
    http_request* c = nullptr;
    int t = 0, u = 0, other = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        // Requests, sessions and dictionary are process-wide. They are emptied before the
        // connection is made here, and again in TearDown, so that no session or translation
        // reaches the next test.
        http_requests_clear();
        web_sessions_clear();
        dict_clear();
        t = account_rows::add_tenant("t.test");
        u = account_rows::add_extension(t, "40", "secret");
        other = account_rows::add_extension(t, "41", "secret");
        c = http_request_create();
    }
    void TearDown() override {
        http_requests_clear();
        web_sessions_clear();
        dict_clear();
        loaded_dir_test::TearDown();
    }
    // Signs the connection in anew and may be called several times in one test. For the
    // administrator and tenant levels the given id is replaced by that of a fresh admins row; it
    // counts for the other levels alone. Tenant 0 leaves the session without a domain attribute.
    void as(int level, int id, int tenant) {
        web_session s;
        s.level = level;
        if (level == session_level_admin || level == session_level_tenant) {
            // A session of an administrator whose row is gone ends.
            id = admins::rows.new_row(false);
            admins::rows.set(id, admins::name, str("admin") + str(id), false, false);
            admins::rows.set(id, admins::domain, level == session_level_tenant ? str(tenant) : str(), true, false);
        }
        s.id = id;
        if (tenant) s.attributes[str("domain")] = str(tenant);
        str key = web_session_new_key();
        c->start_session(s, key);
        c->session_id = key;
        // Every session made here reads German, so that a dictionary answer can show an original
        // and a translation that differ.
        c->get_session().attributes[str("lang")] = str("de");
        c->tcp.domain_id = tenant;
        // An account is set for the user level alone. A test that wants an administrator to act
        // for an account changes this field after the call, as the masking test does.
        c->tcp.account_id = level == session_level_user ? id : 0;
    }
    // Hands the body straight to the dispatch, without a request line or headers. The text passes
    // through c_str(), so it ends at the first zero byte.
    json_reply post(const std::string& body) {
        json_reply r;
        str reason("Ok"), reply;
        web_json_dispatch(*c, str(body.c_str()), r.status, reason, reply);
        r.reason = text(reason);
        r.body = text(reply);
        return r;
    }
    // A call of the account, hidden or connected as asked; returns the cdr row.
    int call(const std::string& call_id, int account, bool connected, bool hidden = false,
             const char* from = "<sip:+4930123456@t.test>") {
        // A call takes a row in cdr and one in cdre, joined by the call id. The hidden mark is
        // kept in the first; the account and whether the call was connected are kept in the
        // second, where an empty text means not connected.
        int r = cdr::rows.new_row(false);
        cdr::rows.set(r, cdr::i, str(call_id.c_str()), false);
        cdr::rows.set(r, cdr::f, str(from), false);
        cdr::rows.set(r, cdr::t, str("<sip:40@t.test>"), false);
        cdr::rows.set(r, cdr::n, str(hidden ? "true" : ""), true);
        int e = cdre::rows.new_row(false);
        cdre::rows.set(e, cdre::cid, str(call_id.c_str()), false);
        cdre::rows.set(e, cdre::u, str(account), false);
        cdre::rows.set(e, cdre::c, str(connected ? "1700000001.5" : ""), true);
        return r;
    }
    // Tenant, extension and group are set apart from each other, so a test can give one extension
    // recordings in two tenants. The cdri row carries the same call id as the recording.
    void recording(int tenant, int extension, int group, const char* call_id) {
        int r = recs::rows.new_row(false);
        recs::rows.set(r, recs::d, str(tenant), false);
        recs::rows.set(r, recs::e, str(extension), false);
        recs::rows.set(r, recs::a, str(group), false);
        recs::rows.set(r, recs::c, str(call_id), true);
        int i = cdri::rows.new_row(false);
        cdri::rows.set(i, cdri::cid, str(call_id), false);
        cdri::rows.set(i, cdri::f, str("from"), true);
    }
    // Counts the places where an object with a first key opens: [{"a":1},{"b":2}] gives 2 and []
    // gives 0. Nested objects count as well, so it fits lists of flat records and not the answers
    // keyed by row number.
    static size_t records(const std::string& body) {
        size_t n = 0;
        for (size_t at = body.find("{\""); at != std::string::npos; at = body.find("{\"", at + 1)) n++;
        return n;
    }
};

TEST_F(web_json_feeds_test, dictionary_items_and_rights) {
    dict_set_translation(str("en"), str("dom_accounts"), str("title"), str("Accounts"));
    dict_set_translation(str("de"), str("dom_accounts"), str("title"), str("Konten"));
    dict_set_translation(str("en"), str("other.page"), str("ok"), str("OK"));
    as(session_level_admin, 1, 0);
    struct row {
        const char* body;
        const char* want;
    };
    // In the second row the id names its own section, other.page, and the page "x" plays no part.
    // No German text is stored for it, so the English one stands in both places. With nothing
    // after the "#" both texts are empty, still with status 200.
    const row rows[] = {
        // Without "#": the item of the page, read from the page's parent section.
        {R"({"action":"dict-load","page":"dom_accounts.htm","id":"title"})",
         R"({"original":"Accounts","translation":"Konten"})"},
        {R"({"action":"dict-load","page":"x","id":"other.page.htm#ok"})", R"({"original":"OK","translation":"OK"})"},
        {R"({"action":"dict-load","page":"x","id":"other.page.htm#"})", R"({"original":"","translation":""})"},
    };
    for (const row& r : rows) {
        json_reply got = post(r.body);
        EXPECT_EQ(got.status, 200) << r.body;
        EXPECT_EQ(got.body, r.want) << r.body;
    }
    // Saved under the page name itself, not its parent.
    json_reply saved = post(R"({"action":"dict-save","page":"dom_accounts.htm","id":"hint","text":"Hinweis"})");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, "");
    // The lookup cuts the last part off the name it gets: dom_accounts.htm.x reads the section
    // dom_accounts.htm, where the text was saved, and dom_accounts.x reads dom_accounts, which
    // does not have it.
    EXPECT_EQ(text(dict_lookup_in_parent(str("dom_accounts.htm.x"), str("hint"), str("de"))), "Hinweis");
    EXPECT_TRUE(dict_lookup_in_parent(str("dom_accounts.x"), str("hint"), str("de")).empty());

    // Reading is refused like writing: both actions need a system administrator. For the tenant
    // level as() replaces the id u by an administrator's row.
    for (int level : {session_level_tenant, session_level_user, session_level_none}) {
        as(level, u, t);
        for (const char* action : {"dict-save", "dict-load"}) {
            json_reply got = post(std::string(R"({"action":")") + action + R"(","id":"g#title","text":"x"})");
            EXPECT_EQ(got.status, 403) << level << " " << action;
            EXPECT_EQ(got.reason, "Forbidden") << level << " " << action;
        }
    }
}

TEST_F(web_json_feeds_test, call_summaries_count_page_and_mask) {
    // 40 calls, the newest last: every fourth connected, call 7 hidden.
    for (int i = 1; i <= 40; i++) call("call-" + std::to_string(i), u, i % 4 == 0, i == 7);
    call("of-other", other, false);
    as(session_level_user, u, t);
    // All 40 calls of the account count here, the hidden one too, but not the call of the other
    // account.
    EXPECT_EQ(post(R"({"action":"count-cdr-summary"})").body, "40");
    // 10 of the 40 calls were connected, which leaves 30. The hidden call 7 is one of these and is
    // left out: 29.
    EXPECT_EQ(post(R"({"action":"count-cdr-summary","missed":true})").body, "29");
    std::string page = post(R"({"action":"load-cdr-summary","start":20,"length":10})").body;
    EXPECT_EQ(records(page), 10u);
    // Newest first: the 21st to the 30th newest are calls 20 to 11.
    EXPECT_EQ(page.find("\"call_id\":\"call-20\""), page.find("\"call_id\""));
    EXPECT_NE(page.find("\"call_id\":\"call-11\""), std::string::npos);
    EXPECT_EQ(page.find("\"call_id\":\"call-10\""), std::string::npos);
    // A length of 0 is raised to one record and does not mean an empty page.
    EXPECT_EQ(records(post(R"({"action":"load-cdr-summary","start":0,"length":0})").body), 1u);
    // Call 40 is the newest but was connected, as 40 divides by 4, so 39 comes first.
    EXPECT_NE(post(R"({"action":"load-cdr-summary","start":0,"length":1,"missed":true})").body.find("call-39"),
              std::string::npos);   // the newest call not connected

    // The tenant's column and the system setting are both filled before masking is tried. With 4
    // the last four digits give way to X, and +4930123456 becomes +493012XXXX. The account itself
    // still reads its own calls in full.
    domains::rows.set(t, domains::lastdigits, str("true"), false, false);
    ctrl_write_setting(setting_last_digits, str("4"));
    std::string own = post(R"({"action":"load-cdr-summary","start":0,"length":1})").body;
    EXPECT_NE(own.find("+4930123456"), std::string::npos) << own;
    EXPECT_NE(own.find("\"extensions\":[" + std::to_string(u) + "]"), std::string::npos) << own;
    EXPECT_NE(own.find("\"trunks\":[]"), std::string::npos) << own;
    // An administrator acting for the account sees the number masked.
    as(session_level_tenant, 1, t);
    // as() has left the account at 0 for this level. With u set here the same calls are found, now
    // read by somebody else.
    c->tcp.account_id = u;
    std::string masked = post(R"({"action":"load-cdr-summary","start":0,"length":1})").body;
    EXPECT_NE(masked.find("+493012XXXX"), std::string::npos) << masked;

    // Without an account there is nothing to summarise, and the answers are a zero and an empty
    // list, not an empty body.
    c->tcp.account_id = 0;
    EXPECT_EQ(post(R"({"action":"count-cdr-summary"})").body, "0");
    EXPECT_EQ(post(R"({"action":"load-cdr-summary"})").body, "[]");
}

TEST_F(web_json_feeds_test, recordings_by_rights) {
    int t2 = account_rows::add_tenant("u.test");
    recording(t, u, 0, "r1");
    recording(t, other, 0, "r2");
    recording(t2, u, 0, "r3");
    struct row {
        int level;
        int id;
        const char* body;
        const char* want;
    };
    // The tenant's administrator gets r1 and r2. The account gets r1 alone when it names its own
    // extension, as r3 belongs to another tenant. Without an extension, or with that of a
    // colleague, the body is empty while the status stays 200.
    const row rows[] = {
        {session_level_tenant, 1, R"({"action":"count-recordings"})", "2"},
        {session_level_user, 0, R"({"action":"count-recordings"})", ""},
        {session_level_user, 0, R"({"action":"count-recordings","extension":%o})", ""},
        {session_level_user, 0, R"({"action":"count-recordings","extension":%u})", "1"},
    };
    for (const row& r : rows) {
        as(r.level, r.level == session_level_user ? u : r.id, t);
        std::string body = r.body;
        // The row numbers are known only at run time, so the bodies carry %o for the other account
        // and %u for the own one. What is put in consists of digits, so the search cannot find its
        // own replacement and the loop ends.
        for (auto at = body.find("%o"); at != std::string::npos; at = body.find("%o")) body.replace(at, 2, std::to_string(other));
        for (auto at = body.find("%u"); at != std::string::npos; at = body.find("%u")) body.replace(at, 2, std::to_string(u));
        json_reply got = post(body);
        EXPECT_EQ(got.status, 200) << body;
        EXPECT_EQ(got.body, r.want) << r.level << " " << body;
    }
    as(session_level_tenant, 1, t);
    std::string list = post(R"({"action":"load-recordings","start":0,"length":5})").body;
    EXPECT_EQ(records(list), 2u);
    // Newest first: r2 of the other account was added after r1.
    EXPECT_LT(list.find("\"agent\":" + std::to_string(other)), list.find("\"agent\":" + std::to_string(u)));
}

TEST_F(web_json_feeds_test, trunks_tenants_music_and_unknown_actions) {
    as(session_level_tenant, 1, t);
    // The loopback entry is listed even when the tenant has no trunk at all.
    EXPECT_EQ(post(R"({"action":"list-trunks"})").body, R"({"lo":{"name":"Loopback"}})");
    int mine = trunks::rows.new_row(false);
    trunks::rows.set(mine, trunks::name, str("mine"), false, false);
    trunks::rows.set(mine, trunks::domain, str(t), false, false);
    int global = trunks::rows.new_row(false);
    trunks::rows.set(global, trunks::name, str("shared"), false, false);
    trunks::rows.set(global, trunks::global, str("true"), false, false);
    int foreign = trunks::rows.new_row(false);
    trunks::rows.set(foreign, trunks::name, str("foreign"), false, false);
    // Any tenant but t will do here; this trunk must not show up in either answer.
    trunks::rows.set(foreign, trunks::domain, str(t + 100), false, false);
    std::string names = post(R"({"action":"list-trunks"})").body;
    EXPECT_EQ(names, "{\"lo\":{\"name\":\"Loopback\"},\"" + std::to_string(mine) + "\":{\"name\":\"mine\"},\"" +
                         std::to_string(global) + "\":{\"name\":\"shared\"}}");
    std::string full = post(R"({"action":"load-trunks"})").body;
    // The shared trunk appears in the list of names above, but its full record is not handed to a
    // tenant: only "mine" is loaded.
    EXPECT_EQ(records(full), 1u);
    EXPECT_NE(full.find("\"name\":\"mine\""), std::string::npos);

    int moh = mohs::rows.new_row(false);
    mohs::rows.set(moh, mohs::domain, str(t), false, false);
    mohs::rows.set(moh, mohs::name, str("jazz"), false, false);
    EXPECT_EQ(post(R"({"action":"load-mohs"})").body, "");   // all tenants: administrators only
    // With the domain flag the answer is limited to the tenant of the session, which it may read.
    // The row number is the key, the tenant goes out as a number, and columns that were not set
    // are empty texts.
    EXPECT_EQ(post(R"({"action":"load-mohs","domain":true})").body,
              "{\"" + std::to_string(moh) + "\":{\"domain\":" + std::to_string(t) +
                  ",\"name\":\"jazz\",\"type\":\"\",\"file\":\"\"}}");
    EXPECT_EQ(post(R"({"action":"load-domains"})").body, "");
    // This level gets no admins row from as(), and with tenant 0 the connection is bound to no
    // tenant.
    as(session_level_root, 0, 0);
    EXPECT_EQ(post(R"({"action":"load-domains"})").body,
              "{\"" + std::to_string(t) + "\":{\"name\":\"t.test\"}}");

    // An unknown action, a text that is no JSON and an empty body end alike. This differs from a
    // known action without the rights, such as load-domains above, which answers with an empty
    // body.
    for (const char* body : {R"({"action":"load-everything"})", "not json", ""}) {
        json_reply got = post(body);
        EXPECT_EQ(got.status, 404) << body;
        EXPECT_EQ(got.reason, "Not Found") << body;
    }
}

}  // namespace

}  // namespace web_json_feeds_test
