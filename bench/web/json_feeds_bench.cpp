// The first "load-cdr-summary" page of 50 for an account with 10,000 calls
// among 40,000 calls of 400 accounts (1 to 3 legs a call, a trunk leg for
// every third call, every tenth call hidden). The peer is SQLite in-process
// with the same rows, indexes on the columns the own tables index, prepared
// statements and the same JSON writer; both warm.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "net/tcp_connection.h"
#include "storage/disk_row_cache.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/http_request.h"
#include "web/web_json_feeds.h"
#include "web/web_session.h"
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// make bench's quick mode: 1,000 calls of 20 accounts.
const int calls = bench::sized(40000, 1000), accounts = bench::sized(400, 20);
// page_length is bound as the peer's LIMIT while our request text spells out its own 50, so
// changing one means changing the other.
constexpr int own_calls = 10000, page_length = 50;

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        exit(1);
    }
}

// A NULL column becomes an empty str. The text is fetched before its byte count, the order SQLite
// asks for, because the fetch may convert the value and change its length.
str col(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? str(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i)) : str();
}

// An id that reads as an integer goes out as a bare number, other text through %j: the trunk "1"
// is written as 1.
str json_id(const str& v) {
    return v.is_integer() ? format_text("%d", {format_arg_int(v.to_int())}) : format_text("%j", {format_arg_str(v)});
}

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_json_feeds_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // The ids of cdr and cdre are bound to the row numbers of our own tables, so that the "id"
    // printed by the peer can match ours; cdrt leaves its id to SQLite.
    exec(db, "CREATE TABLE cdr(id INTEGER PRIMARY KEY, i TEXT, f TEXT, t TEXT, t0 TEXT, t2 TEXT, n TEXT, cb TEXT);"
             "CREATE TABLE cdre(id INTEGER PRIMARY KEY, cid TEXT, u TEXT, c TEXT);"
             "CREATE TABLE cdrt(id INTEGER PRIMARY KEY, cid TEXT, i TEXT);");
    sqlite3_stmt *add_cdr, *add_leg, *add_trunk;
    sqlite3_prepare_v2(db, "INSERT INTO cdr VALUES(?,?,?,?,?,?,?,'')", -1, &add_cdr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO cdre VALUES(?,?,?,?)", -1, &add_leg, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO cdrt(cid,i) VALUES(?,?)", -1, &add_trunk, nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the text at once, which the temporary string made from
    // the literal "1" of a trunk leg needs.
    auto bind = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    };
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("t.test"), true, false);
    int first_account = 0;
    for (int a = 0; a < accounts; a++) {
        int u = users::rows.new_row(false);
        users::rows.set(u, users::domain, str(tenant), false, false);
        users::rows.set(u, users::type, str("extensions"), true, false);
        if (a == 0) first_account = u;
    }
    // The other accounts are reached by arithmetic from here: with 400 accounts a leg gets own + 1
    // to own + 399, so the users rows have to be created in one run.
    const int own = first_account;
    // A fixed seed repeats the same data from run to run, as the standard lays down the sequence
    // of mt19937.
    std::mt19937 rng(11);
    exec(db, "BEGIN");
    for (int k = 0; k < calls; k++) {
        std::string id = "call-" + std::to_string(k);
        std::string f = "<sip:+49" + std::to_string(100000000 + rng() % 900000000) + "@t.test>", t = "<sip:40@t.test>";
        std::string t0 = std::to_string(1735689600 + k * 60) + ".000000", hidden = k % 10 == 9 ? "true" : "";
        int row = cdr::rows.new_row(false);
        cdr::rows.set(row, cdr::i, str(id.c_str()), false);
        cdr::rows.set(row, cdr::f, str(f.c_str()), false);
        cdr::rows.set(row, cdr::t, str(t.c_str()), false);
        cdr::rows.set(row, cdr::t0, str(t0.c_str()), false);
        cdr::rows.set(row, cdr::t2, str(t0.c_str()), false);
        cdr::rows.set(row, cdr::n, str(hidden.c_str()), false);
        cdr::rows.save_row(row);
        // A stepped statement has to be reset before it takes new bindings; without this the binds
        // from the second call on would be refused.
        sqlite3_reset(add_cdr);
        sqlite3_bind_int(add_cdr, 1, row);
        bind(add_cdr, 2, id);
        bind(add_cdr, 3, f);
        bind(add_cdr, 4, t);
        bind(add_cdr, 5, t0);
        bind(add_cdr, 6, t0);
        bind(add_cdr, 7, hidden);
        sqlite3_step(add_cdr);
        // Every fourth call is the own account's.
        int legs = 1 + int(rng() % 3);
        for (int l = 0; l < legs; l++) {
            // Just the first leg of a call can be the own account's, and the other draws start at
            // own + 1, so the account has one leg per call of its own and the peer's join yields
            // no call twice. 40,000 calls give it 10,000 legs, quick mode's 1,000 give 250.
            int u = l == 0 && k % 4 == 0 ? own : own + 1 + int(rng() % (accounts - 1));
            std::string us = std::to_string(u), connect = rng() % 3 == 0 ? "" : t0;
            int e = cdre::rows.new_row(false);
            cdre::rows.set(e, cdre::cid, str(id.c_str()), false);
            cdre::rows.set(e, cdre::u, str(us.c_str()), false);
            cdre::rows.set(e, cdre::c, str(connect.c_str()), false);
            cdre::rows.save_row(e);
            sqlite3_reset(add_leg);
            sqlite3_bind_int(add_leg, 1, e);
            bind(add_leg, 2, id);
            bind(add_leg, 3, us);
            bind(add_leg, 4, connect);
            sqlite3_step(add_leg);
        }
        if (k % 3 == 0) {
            int r = cdrt::rows.new_row(false);
            cdrt::rows.set(r, cdrt::cid, str(id.c_str()), false);
            cdrt::rows.set(r, cdrt::i, str("1"), false);
            cdrt::rows.save_row(r);
            sqlite3_reset(add_trunk);
            bind(add_trunk, 1, id);
            bind(add_trunk, 2, "1");
            sqlite3_step(add_trunk);
        }
    }
    exec(db, "COMMIT");
    // Indexes are built once the rows are in, which costs less than keeping them up during the
    // inserts; ANALYZE then gives the planner figures about the real data.
    exec(db, "CREATE INDEX cdr_i ON cdr(i); CREATE INDEX cdr_n ON cdr(n); CREATE INDEX cdre_cid ON cdre(cid);"
             "CREATE INDEX cdre_u ON cdre(u); CREATE INDEX cdrt_cid ON cdrt(cid); ANALYZE;");

    http_request* c = http_request_create();
    web_session s;
    s.level = session_level_user;
    s.id = own;
    s.attributes[str("id")] = str(own);
    s.attributes[str("domain")] = str(tenant);
    str key = web_session_new_key();
    c->start_session(s, key);
    c->session_id = key;
    // Account and domain stand both in the session and on the connection, and have to agree with
    // the own and tenant the peer uses.
    c->tcp.account_id = own;
    c->tcp.domain_id = tenant;
    json_value request = json_value::from_text(str("{\"action\":\"load-cdr-summary\",\"start\":0,\"length\":50}"));
    // Each page is a request of its own: the daemon looks at the row files
    // kept in memory again in every turn of its loop.
    auto ours_page = [&]() {
        disk_row_cache_next_turn();
        str reply;
        json_cdr_summary(*c, request, false, reply);
        return size_t(reply.length());
    };

    sqlite3_stmt *page, *legs_of, *trunks_of;
    // Newest leg first, which also means newest call first, since legs are inserted in call order.
    // There is no OFFSET because the request starts at 0.
    sqlite3_prepare_v2(db,
                       "SELECT cdr.id, cdr.i, cdr.cb, cdr.f, cdr.t, cdr.t0, cdre.c, cdr.t2 FROM cdre JOIN cdr ON "
                       "cdr.i = cdre.cid WHERE cdre.u = ?1 AND cdr.n <> 'true' AND cdr.i <> '' ORDER BY cdre.id DESC "
                       "LIMIT ?2",
                       -1, &page, nullptr);
    sqlite3_prepare_v2(db, "SELECT u FROM cdre WHERE cid = ? ORDER BY id", -1, &legs_of, nullptr);
    sqlite3_prepare_v2(db, "SELECT i FROM cdrt WHERE cid = ? ORDER BY id", -1, &trunks_of, nullptr);
    // Lists the first column without repeats, in order of first appearance: legs 7, 9, 7 give
    // [7,9]. A linear search will do, as a call has at most three legs. It runs while page stands
    // between two rows, so it needs statements of its own.
    auto distinct = [&](sqlite3_stmt* q, const str& call_id) {
        sqlite3_reset(q);
        sqlite3_bind_text(q, 1, call_id.data(), call_id.length(), SQLITE_TRANSIENT);
        std::vector<str> seen;
        str out("[");
        while (sqlite3_step(q) == SQLITE_ROW) {
            str v = col(q, 0);
            bool again = false;
            for (const str& x : seen) again = again || x == v;
            if (again) continue;
            if (!seen.empty()) out += ",";
            seen.push_back(v);
            out += json_id(v);
        }
        return out + "]";
    };
    // Bound with SQLITE_STATIC, so SQLite keeps the pointer: the string has to outlive the runs of
    // page and therefore lives outside the lambda.
    const std::string own_text = std::to_string(own);
    auto peer_page = [&]() {
        sqlite3_reset(page);
        sqlite3_bind_text(page, 1, own_text.data(), int(own_text.size()), SQLITE_STATIC);
        sqlite3_bind_int(page, 2, page_length);
        str records;
        while (sqlite3_step(page) == SQLITE_ROW) {
            str call_id = col(page, 1);
            if (!records.empty()) records += ",";
            records += format_text(
                "{\"id\":%j,\"call_id\":%j,\"calledback\":%j,\"domain\":%j,\"from\":%j,\"to\":%j,\"start\":%j,"
                "\"connect\":%j,\"end\":%j,\"extensions\":%s,\"trunks\":%s}",
                {format_arg_int(sqlite3_column_int(page, 0)), format_arg_str(call_id), format_arg_str(col(page, 2)),
                 format_arg_int(tenant), format_arg_str(col(page, 3)), format_arg_str(col(page, 4)),
                 format_arg_str(col(page, 5)), format_arg_str(col(page, 6)), format_arg_str(col(page, 7)),
                 format_arg_str(distinct(legs_of, call_id)), format_arg_str(distinct(trunks_of, call_id))});
        }
        str reply = "[" + records + "]";
        return size_t(reply.length());
    };
    // Lengths are compared, not contents; a key added to one side's records trips this. The check
    // also runs both sides once before the clock starts.
    if (ours_page() != peer_page()) {
        fprintf(stderr, "the two sides disagree: %zu/%zu bytes\n", ours_page(), peer_page());
        return 1;
    }
    (void)own_calls;
    // The volatile sink makes each reply length an observable result, so the compiler cannot drop
    // the work being timed.
    volatile size_t sink = 0;
    double ours_ms = 1e3 / bench::ops_per_second([&](long n) { for (long i = 0; i < n; i++) sink = sink + ours_page(); }, 300);
    double peer_ms = 1e3 / bench::ops_per_second([&](long n) { for (long i = 0; i < n; i++) sink = sink + peer_page(); }, 300);
    // Pages per second were turned into milliseconds a page, where lower is better, so the peer's
    // time is divided by ours: 0.5 ms against the peer's 1.0 ms prints a ratio of 2.000.
    printf("bench-ratio: json_cdr_summary_page ours=%.4f peer=sqlite3:%.4f unit=ms ratio=%.3f target=1\n", ours_ms,
           peer_ms, peer_ms / ours_ms);
    sqlite3_close(db);
    return 0;
}
