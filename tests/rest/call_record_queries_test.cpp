// Call records counted, listed, read by id and deleted at the three levels,
// locally and through the database script's stand-in.
#include "calls/call_statistics.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/gstatd.h"
#include "config/columns/trunks.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/file.h"
#include "core/format.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "rest/call_record_queries.h"
#include "script/js_engine.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace call_record_queries_test {

namespace {

// Checks how call records are counted, listed, summarised and deleted for a user, a tenant
// administrator and a system administrator. Most tests fill the local tables and compare answers,
// while the parser and the summary are also called directly. The last three set a database
// address, after which requests are handed to JavaScript functions instead of the tables. Their
// script text is kept in this map, from which the file hook serves it by name, and TearDown
// removes the script context and the address.
std::map<std::string, std::string> script_files;

class call_record_queries_test : public rest_test {
protected:
    int a = 0, b = 0, u100 = 0, u101 = 0, u200 = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
        u100 = account(a, "100");
        u101 = account(a, "101");
        u200 = account(b, "200");
    }
    void TearDown() override {
        // Some tests never start a script, so the context is released only if there is one. The
        // pointer is cleared so that later code does not use the released context.
        if (js_global_context) {
            js_context_unref(js_global_context, "Global");
            js_global_context = nullptr;
        }
        // With an address left in place, the next test's requests would go to the script and not
        // to its local rows.
        ctrl_write_setting(setting_rootdb_url, str());
        rest_test::TearDown();
    }
    // Each record gets the same start time t0 and only the day in y differs, so the date tests
    // depend on y.
    int record(int tenant_id, const char* call_id, const char* day, const char* from = "\"A\" <sip:100@a.test>",
               const char* to = "<sip:101@a.test>") {
        int r = cdr::rows.new_row(false);
        cdr::rows.set(r, cdr::i, str(call_id), false);
        cdr::rows.set(r, cdr::d, str(tenant_id), false);
        cdr::rows.set(r, cdr::f, str(from), false);
        cdr::rows.set(r, cdr::t, str(to), false);
        cdr::rows.set(r, cdr::t0, str("1700000000.500000"), false);
        cdr::rows.set(r, cdr::y, str(day), true);
        return r;
    }
    // A leg counts as connected when c holds a time. An empty c stands for an account that was
    // called but did not answer.
    void leg(const char* call_id, int user, bool connected) {
        int e = cdre::rows.new_row(false);
        cdre::rows.set(e, cdre::cid, str(call_id), false);
        cdre::rows.set(e, cdre::u, str(user), false);
        cdre::rows.set(e, cdre::c, str(connected ? "1700000001.0" : ""), true);
    }
    // Puts the named account of tenant a into a new group and gives that group the permission. The
    // cache rebuild comes last because it has to see both finished rows.
    void permit(const char* name, const char* permission) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(a), false, false);
        groups::rows.set(g, groups::name, str("team"), false, false);
        groups::rows.set(g, groups::members, str((std::string("{\"specific\":[\"") + name + "\"]}").c_str()), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
        group_cache_rebuild(a);
    }
    void as_tenant_admin() { sign_in(session_level_tenant, admin("ann", a, "Tq7#mZ2!vR9@kL4$"), a); }
    void as_system_admin() { sign_in(session_level_admin, admin("root2", 0, "Tq7#mZ2!vR9@kL4$")); }
    rest_response del(const std::string& target) { return call("DELETE", target); }
    // Counts objects by their opening id key, so it holds for lists whose entries begin with the
    // id.
    static size_t objects(const std::string& body) {
        size_t n = 0;
        for (size_t at = body.find("{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 1)) n++;
        return n;
    }
    void start_script(const std::string& text) {
        // The address, the script text and the file hook must all be in place before the engine
        // starts, because it fetches mongodb.js through the hook while starting.
        ctrl_write_setting(setting_rootdb_url, str("mongodb://127.0.0.1/x"));
        script_files["mongodb.js"] = text;
        // The lambda captures nothing and reads the map at namespace level. Any file name not in
        // the map is answered with an empty text.
        system_file_read.provide([](const str& name) {
            auto f = script_files.find(std::string(name.data(), size_t(name.length())));
            return f == script_files.end() ? str() : str(f->second.data(), int(f->second.size()));
        });
        js_init_global();
    }
};

}  // namespace

TEST_F(call_record_queries_test, parser) {
    // Each row is a query and the fields expected from it. A second = ends the value, so
    // callid=a=b gives "a". A plus sign stays a plus and is not read as a space. Pages count from
    // 0 inside, so page=3 becomes 2, and a size of 1000 is cut to 500. Even an empty size= asks
    // for a list, and the double space among the ids adds no empty id.
    struct row {
        const char *query, *callid, *start;
        int64_t page, size;
        bool listing;
        size_t ids;
    } rows[] = {
        {"callid", "", "", 0, 0, false, 0},
        {"callid=a=b", "a", "", 0, 0, false, 0},
        {"callid=a+b%2Bc", "a+b+c", "", 0, 0, false, 0},
        {"start=1&start=20240101", "", "20240101", 0, 0, false, 0},
        {"page=3", "", "", 2, 0, true, 0},
        {"size=1000", "", "", 0, 500, true, 0},
        {"size=", "", "", 0, 0, true, 0},
        {"id=1%202%20%203", "", "", 0, 0, true, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.query);
        cdr_query q = cdr_query_parse(a, str(r.query));
        EXPECT_EQ(test_log::text(q.callid), r.callid);
        EXPECT_EQ(test_log::text(q.start), r.start);
        EXPECT_EQ(q.page, r.page);
        EXPECT_EQ(q.size, r.size);
        EXPECT_EQ(q.listing, r.listing);
        EXPECT_EQ(q.ids.size(), r.ids);
    }
    std::string many = "id=";
    for (int i = 1; i <= 501; i++) many += std::to_string(i) + "%20";
    // Of 501 ids only 500 are kept, which bounds the work one request can ask for.
    EXPECT_EQ(cdr_query_parse(a, str(many.c_str())).ids.size(), 500u);
    // The number is looked up within the given tenant and becomes the account's id. With tenant 0
    // nothing is found and user stays 0.
    EXPECT_EQ(cdr_query_parse(a, str("user=101")).user, u101);
    EXPECT_EQ(cdr_query_parse(0, str("user=101")).user, 0);
}

TEST_F(call_record_queries_test, count_pages_days_and_filters) {
    std::vector<int> rows;
    // Six calls fall on the last day of January and six on the first of February, so both ends of
    // a date range are tested as inclusive.
    for (int i = 0; i < 12; i++) rows.push_back(record(a, ("c" + std::to_string(i)).c_str(), i < 6 ? "20240131" : "20240201"));
    int hidden = record(a, "nolog", "20240201");
    // A record with n set to true is left out of counts and lists, at the system level too.
    cdr::rows.set(hidden, cdr::n, str("true"), true);
    record(b, "foreign", "20240201");
    int numbered = record(a, "x1234", "20240315", "<sip:5551234@a.test>");
    leg("c3", u101, false);
    as_tenant_admin();
    std::string base = "/rest/domain/a.test/cdrs";
    // Tenant a has 13 visible records: the twelve and the one in March. A dashed start drops the
    // whole window, since ignoring the start alone would give 12 for the end of February. The
    // start %ff%00abcdef decodes to eight bytes and matches no day. A query without page or size
    // answers a bare number, while page=2 answers a list, empty here because all 13 fit on the
    // first page.
    struct row {
        const char* query;
        const char* body;
    } rows_expected[] = {
        {"", "13"},
        {"?start=20240201&end=20240229", "6"},
        {"?start=20240101&end=20240131", "6"},
        {"?start=20240201", "7"},
        {"?start=2024-02-01&end=20240229", "13"},
        {"?start=20240301&end=20240101", "0"},
        {"?start=%ff%00abcdef&end=20240229", "0"},
        {"?start=00000101&end=99991231", "13"},
        {"?callid=1234", "1"},
        {"?user=101", "1"},
        {"?page=2", "[]"},
    };
    for (const row& r : rows_expected) EXPECT_EQ(get(base + r.query).body, r.body) << r.query;
    std::string ten = get(base + "?size=10").body;
    EXPECT_EQ(objects(ten), 10u);
    // The newest record comes first: this one was added last and has the latest day.
    EXPECT_EQ(ten.rfind("[{\"id\":" + std::to_string(numbered) + ",\"call_id\":\"x1234\",\"from\"", 0), 0u) << ten;
    // The tenant's own list leaves the domain out. The system list below has it, as its records
    // come from several tenants.
    EXPECT_EQ(ten.find("\"domain\""), std::string::npos);
    EXPECT_EQ(objects(get(base + "?size=10&page=2").body), 3u);
    EXPECT_EQ(get("/rest/domain/b.test/cdrs").status, 403);
    as_system_admin();
    std::string all = get("/rest/system/cdrs?size=500").body;
    // The 13 of tenant a and the one of tenant b. The hidden record is missing here as well.
    EXPECT_EQ(objects(all), 14u);
    EXPECT_NE(all.find("\"domain\":" + std::to_string(b)), std::string::npos);
}

TEST_F(call_record_queries_test, summary_object) {
    int r = record(a, "c1", "20240201");
    cdr::rows.set(r, cdr::p, str("pcap/x.pcap"), true);
    make_parent_directories(str("pcap/x.pcap"));
    // The pcap flag needs both a path in the record and a file with content at that path, so the
    // test writes a real one.
    write_file(str("x"), str("pcap/x.pcap"));
    leg("c1", u100, true);
    leg("c1", u101, false);
    // Account 100 has two connected legs but is listed once, and account 101 is missing because
    // its leg never connected.
    leg("c1", u100, true);
    int t = trunks::rows.new_row(false);
    trunks::rows.set(t, trunks::name, str("carrier"), true, false);
    int lt = cdrt::rows.new_row(false);
    cdrt::rows.set(lt, cdrt::cid, str("c1"), false);
    // The leg's i column holds the trunk's row number, from which the summary finds the name
    // "carrier".
    cdrt::rows.set(lt, cdrt::i, str(t), true);
    EXPECT_EQ(test_log::text(cdr_summary_json(r, false)),
              "{\"id\":" + std::to_string(r) +
                  ",\"call_id\":\"c1\",\"from\":\"\\\"A\\\" <sip:100@a.test>\",\"to\":\"<sip:101@a.test>\","
                  "\"start\":\"1700000000.500000\",\"connect\":\"\",\"end\":\"\",\"rating\":\"\",\"abandoned\":\"\","
                  "\"available\":\"\",\"cmc\":\"\",\"pcap\":true,\"extensions\":[\"100\"],\"trunks\":[\"carrier\"]}");
    // A capture the record names but that was never written is not offered.
    cdr::rows.set(r, cdr::p, str("pcap/never-written.pcap"), true);
    EXPECT_NE(test_log::text(cdr_summary_json(r, false)).find("\"pcap\":false"), std::string::npos);
    int none = record(a, "c2", "20240201");
    // The second argument decides whether the domain is included, placed just before the from key.
    EXPECT_NE(test_log::text(cdr_summary_json(none, true)).find("\"domain\":" + std::to_string(a) +
                                                                ",\"from\""),
              std::string::npos);
}

TEST_F(call_record_queries_test, ids_delete_and_permissions) {
    int r5 = record(a, "call-5", "20240201"), r7 = record(a, "call-7", "20240201"), foreign = record(b, "f", "20240201");
    // The queue visit has to exist before the category is set, because that is how the category
    // gets counted for queue 300.
    int visit = cdri::rows.new_row(false);
    cdri::rows.set(visit, cdri::cid, str("call-5"), false);
    cdri::rows.set(visit, cdri::y, str("acd"), false);
    cdri::rows.set(visit, cdri::u, str("300"), true);
    call_category_set(a, r5, str("call-5"), str("sales"));
    leg("call-5", u100, true);
    cdr::rows.set(r7, cdr::p, str("pcap/c7.pcap"), true);
    make_parent_directories(str("pcap/c7.pcap"));
    write_file(str("x"), str("pcap/c7.pcap"));
    // Added before the counts so that the user sees 3 records, and kept out of the id deletes to
    // test deleting by callid later.
    int r9 = record(a, "call-9", "20240201");
    sign_in(session_level_user, u100, a);
    EXPECT_EQ(get("/rest/user/self/cdrs").status, 403);
    permit("100", "viewcdr");
    EXPECT_EQ(get("/rest/user/self/cdrs").body, "3");
    // The id of another tenant's record gives an empty list, not an error.
    EXPECT_EQ(get("/rest/user/self/cdrs?id=" + std::to_string(foreign)).body, "[]");
    // The viewcdr permission allows reading only. Deleting stays refused for the user.
    EXPECT_EQ(del("/rest/user/self/cdrs?id=" + std::to_string(r5)).status, 403);
    EXPECT_EQ(call("PUT", "/rest/user/self/cdrs").status, 404);
    as_tenant_admin();
    // A plus sign does not separate ids, so the whole text is no valid id and nothing is deleted.
    EXPECT_EQ(del("/rest/domain/a.test/cdrs?id=" + std::to_string(r5) + "+" + std::to_string(r7)).body, "0");
    // With %20 between them three ids are read, but the other tenant's record is skipped and not
    // counted, which leaves 2.
    EXPECT_EQ(del("/rest/domain/a.test/cdrs?id=" + std::to_string(r5) + "%20" + std::to_string(r7) + "%20" +
                  std::to_string(foreign))
                  .body,
              "2");
    EXPECT_FALSE(cdr::rows.exists(r5));
    EXPECT_TRUE(cdr::rows.exists(foreign));
    // Deleting a call record leaves its leg rows in place.
    EXPECT_EQ(cdre::rows.find_all(cdre::cid, str("call-5")).size(), 1u);
    // The capture file goes together with the record that named it.
    EXPECT_FALSE(file_not_empty(str("pcap/c7.pcap")));
    int g = gstatd::rows.find(gstatd::group, str("300"));
    // The deleted call was the only one in "sales", so its count is taken back and the key
    // disappears.
    EXPECT_EQ(test_log::text(gstatd::rows.get(g, gstatd::content)), "{\"categories\":{}}");
    EXPECT_EQ(del("/rest/domain/a.test/cdrs?callid=call-9").body, "1");
    EXPECT_FALSE(cdr::rows.exists(r9));
    // The same request again finds nothing and answers 0, not an error.
    EXPECT_EQ(del("/rest/domain/a.test/cdrs?callid=call-9").body, "0");
}

TEST_F(call_record_queries_test, search_texts_find_only_literal_rows) {
    const char* texts[] = {"'", "\"", "%", ".*", "{\"$ne\":null}", "$where", "1 OR 1=1"};
    // The text is put into the from address while each call id is just "c", so the callid search
    // must cover the address too.
    for (const char* t : texts) record(a, "c", "20240201", (std::string("<sip:") + t + "@a.test>").c_str());
    record(a, "c", "20240201");
    as_tenant_admin();
    for (const char* t : texts) {
        std::string enc;
        // The bytes are read as unsigned because a negative char would print more than two hex
        // digits. The buffer holds the percent sign, two digits and the closing null.
        for (unsigned char ch : std::string(t)) {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", ch);
            enc += buf;
        }
        // Each text matches only its own record, so none acts as a pattern or query. The quote is
        // found three times: in its own record, in the {"$ne":null} one and around the name "A" in
        // the default record.
        EXPECT_EQ(get("/rest/domain/a.test/cdrs?callid=" + enc).body, t == std::string("\"") ? "3" : "1") << t;
    }
    cdr_query q = cdr_query_parse(a, str("callid=a%00b"));
    // The null byte is kept in the value. A search cut off at it would look for "a" and find
    // records, since their addresses contain that letter.
    EXPECT_EQ(q.callid.length(), 3);
    EXPECT_EQ(get("/rest/domain/a.test/cdrs?callid=a%00b").body, "0");
}

TEST_F(call_record_queries_test, database_script_gets_values_and_answers_once) {
    // The count function sends back the types and values it was given, so the test sees exactly
    // what arrives in the script. It then replies a second time, which must not reach the client.
    start_script(
        "system.mongoCdrCount = function(c, d, s, e, id, u, reply) {"
        "  reply(c, 200, 'Ok', 'application/json', JSON.stringify([typeof c, typeof d, typeof s, s, e, id, typeof u, u]));"
        "  reply(c, 200, 'Ok', 'application/json', 'second');"
        "};"
        "system.mongoCdrFind = function(c, d, s, e, id, u, page, size, reply) {"
        "  reply(c, 200, 'Ok', 'application/json', JSON.stringify([page, size, typeof page]));"
        "};");
    as_tenant_admin();
    const char* texts[] = {"'", "\"", ".*", "{\"$ne\":null}", "$where", "1 OR 1=1"};
    for (const char* t : texts) {
        std::string enc;
        for (unsigned char ch : std::string(t)) {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", ch);
            enc += buf;
        }
        std::string body = get("/rest/domain/a.test/cdrs?start=" + enc + "&callid=" + enc + "&user=101").body;
        // The %j format writes the text as a JSON string, giving the same escapes as
        // JSON.stringify in the script.
        std::string quoted = test_log::text(format_text("%j", {format_arg_str(str(t))}));
        // Ids arrive as numbers and search texts as plain strings, even {"$ne":null}, so the
        // script never receives an object built from the query. The missing end arrives as an
        // empty string.
        EXPECT_EQ(body, "[\"number\",\"number\",\"string\"," + quoted + ",\"\"," + quoted + ",\"number\"," +
                            std::to_string(u101) + "]")
            << t;
    }
    EXPECT_TRUE(test_log::logged_prefix("Dropped a CDR reply for connection"));
    // The script gets the page counted from 0 and the size after the limit, so 3 and 900 arrive as
    // 2 and 500.
    EXPECT_EQ(get("/rest/domain/a.test/cdrs?page=3&size=900").body, "[2,500,\"number\"]");
    EXPECT_EQ(cdr_script_replies_pending(), 0);
    rest_response missing = del("/rest/domain/a.test/cdrs?id=1");
    // The script defines no function for deleting, so the request ends with 503 instead of waiting
    // for a reply.
    EXPECT_EQ(missing.status, 503);
}

TEST_F(call_record_queries_test, database_mode_without_context_answers_503) {
    // Only the address is set and no script is started, so the call into JavaScript fails at once.
    // The pending reply must be removed on that path too.
    ctrl_write_setting(setting_rootdb_url, str("mongodb://127.0.0.1/x"));
    as_tenant_admin();
    EXPECT_EQ(get("/rest/domain/a.test/cdrs").status, 503);
    EXPECT_TRUE(test_log::logged("JavaScript threw error for mongoCdrCount"));
    EXPECT_EQ(cdr_script_replies_pending(), 0);
}

TEST_F(call_record_queries_test, reply_for_a_gone_connection_is_dropped_silently) {
    // The script stores the reply in held and does not call it, which leaves the request open
    // until the test runs held().
    start_script(
        "var held = null;"
        "system.mongoCdrCount = function(c, d, s, e, id, u, reply) { held = function() { reply(c, 200, 'Ok', '', '1'); }; };");
    as_tenant_admin();
    std::string request = "GET /rest/domain/a.test/cdrs HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: session=" + cookie +
                          "\r\nContent-Length: 0\r\n\r\n";
    // The request goes straight to the connection, because no answer is produced while the script
    // holds the reply.
    connection().dispatch(str(request.data(), int(request.size())));
    EXPECT_EQ(cdr_script_replies_pending(), 1);
    // The id is read first, as the connection is gone after the erase.
    int gone = connection().id;
    tcp_connection_erase(gone);
    // Clears the log so that the check below sees only what the late reply writes.
    log_clear();
    js_load_text(js_global_context, str("late.js"), str("held();"));
    EXPECT_FALSE(test_log::logged_prefix("Dropped a CDR reply"));
    // Whatever happened to the connection, no entry for its reply may stay behind.
    EXPECT_EQ(cdr_script_replies_pending(), 0);
}

}  // namespace call_record_queries_test
