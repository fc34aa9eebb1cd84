// The tenant's call record window 0-50 (the 50 newest records with their
// extension and trunk ids) over 100,000 records of 10 tenants, 1 to 3
// extension legs a call and a trunk leg for every third. The peer is SQLite
// in-process with the same rows, indexes on the columns the own tables index,
// prepared statements and the same JSON writer; both warm.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/cdr_windows.h"
#include "storage/disk_row_cache.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace {

// make bench's quick mode: 2,000 records over 20 extensions a tenant.
const int records = bench::sized(100000, 2000), tenants = 10, extensions_per_tenant = bench::sized(200, 20);

// Ends the process on any SQL error, so a half-built peer is never measured.
void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        exit(1);
    }
}

str col(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    // The length comes from SQLite rather than from a search for the terminator, and NULL turns
    // into an empty str.
    return t ? str(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i)) : str();
}

// The ids of the call's legs as the window writes them: bare integers.
str id_list(sqlite3_stmt* s, const str& call_id) {
    // The same statement serves every call of the page. It has to be reset first, because SQLite
    // refuses to bind to one that is still in the middle of its rows.
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, call_id.data(), call_id.length(), SQLITE_TRANSIENT);
    str out = "[";
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Only the opening bracket is there before the first id, so the comma starts with the
        // second. Legs 1405 and 1412 give [1405,1412], and a call without legs gives [].
        if (out.length() > 1) out.append_char(',');
        out += col(s, 0);
    }
    out.append_char(']');
    return out;
}

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_cdr_window_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // The tables hold just what the window needs. There is no day column, since the window is cut
    // by position and not by date.
    exec(db, "CREATE TABLE cdr(id INTEGER PRIMARY KEY, i TEXT, d TEXT, f TEXT, t TEXT, t0 TEXT, t1 TEXT, t2 TEXT, "
             "n TEXT, r TEXT, ab TEXT, av TEXT);"
             "CREATE TABLE cdre(id INTEGER PRIMARY KEY, cid TEXT, u TEXT);"
             "CREATE TABLE cdrt(id INTEGER PRIMARY KEY, cid TEXT, i TEXT);");
    // A fixed seed makes the data repeatable from run to run.
    std::mt19937 rng(7);
    sqlite3_stmt *add_cdr, *add_leg, *add_trunk;
    // Eight values are bound; n, r, ab and av stay empty. The page query depends on the empty n.
    sqlite3_prepare_v2(db, "INSERT INTO cdr VALUES(?,?,?,?,?,?,?,?,'','','','')", -1, &add_cdr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO cdre(cid,u) VALUES(?,?)", -1, &add_leg, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO cdrt(cid,i) VALUES(?,?)", -1, &add_trunk, nullptr);
    auto bind = [](sqlite3_stmt* s, int i, const std::string& v) {
        // SQLite copies the text here, so the caller's string may be a temporary.
        sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    };
    exec(db, "BEGIN");
    for (int k = 0; k < records; k++) {
        // Tenant 3 gets every k that ends in 2. That is 10,000 calls in the full run and 200 in
        // quick mode, enough for a full window of 50 in both.
        int tenant = 1 + k % tenants;
        std::string id = "call-" + std::to_string(k), d = std::to_string(tenant);
        std::string f = "<sip:" + std::to_string(rng() % 1000000) + "@x.test>", t = "<sip:1" + std::to_string(rng() % 200) + "@x.test>";
        // Start times rise by 315 with each k, so the newest records are also the last ones
        // inserted. The largest sum still fits an int.
        std::string t0 = std::to_string(1735689600 + k * 315) + ".000000";
        int row = cdr::rows.new_row(false);
        for (auto [c, v] : {std::pair<column, const std::string*>{cdr::i, &id}, {cdr::d, &d}, {cdr::f, &f}, {cdr::t, &t},
                            {cdr::t0, &t0}, {cdr::t1, &t0}, {cdr::t2, &t0}})
            cdr::rows.set(row, c, str(v->data(), int(v->size())), false);
        cdr::rows.save_row(row);
        sqlite3_reset(add_cdr);
        // Both sides must use the same row number, because the id is part of the JSON that is
        // compared below.
        sqlite3_bind_int(add_cdr, 1, row);
        bind(add_cdr, 2, id);
        bind(add_cdr, 3, d);
        bind(add_cdr, 4, f);
        bind(add_cdr, 5, t);
        bind(add_cdr, 6, t0);
        bind(add_cdr, 7, t0);
        bind(add_cdr, 8, t0);
        sqlite3_step(add_cdr);
        int legs = 1 + int(rng() % 3);
        for (int l = 0; l < legs; l++) {
            // The blocks of extension numbers do not overlap between tenants. An extension can be
            // drawn twice for one call, so both sides have to list it once.
            std::string u = std::to_string(1000 + (tenant - 1) * extensions_per_tenant + int(rng() % extensions_per_tenant));
            int e = cdre::rows.new_row(false);
            cdre::rows.set(e, cdre::cid, str(id.c_str()), false);
            cdre::rows.set(e, cdre::u, str(u.c_str()), false);
            cdre::rows.save_row(e);
            sqlite3_reset(add_leg);
            bind(add_leg, 1, id);
            bind(add_leg, 2, u);
            sqlite3_step(add_leg);
        }
        if (k % 3 == 0) {
            int r = cdrt::rows.new_row(false);
            cdrt::rows.set(r, cdrt::cid, str(id.c_str()), false);
            // The window writes trunk ids and no names, so a fixed id is enough and no trunk row
            // is created.
            cdrt::rows.set(r, cdrt::i, str("7"), false);
            cdrt::rows.save_row(r);
            sqlite3_reset(add_trunk);
            bind(add_trunk, 1, id);
            bind(add_trunk, 2, "7");
            sqlite3_step(add_trunk);
        }
    }
    exec(db, "COMMIT");
    // Building the indexes after the inserts saves updating them row by row, and ANALYZE lets the
    // planner choose among them by the real data.
    exec(db, "CREATE INDEX cdr_d ON cdr(d); CREATE INDEX cdr_n ON cdr(n); CREATE INDEX cdr_i ON cdr(i);"
             "CREATE INDEX cdr_f ON cdr(f); CREATE INDEX cdr_t ON cdr(t);"
             "CREATE INDEX cdre_cid ON cdre(cid); CREATE INDEX cdrt_cid ON cdrt(cid); ANALYZE;");

    // The peer binds this tenant as the literal "3", so the two have to change together.
    const int tenant = 3;
    // Each window is a request of its own: the daemon looks at the row files
    // kept in memory again in every turn of its loop.
    auto ours = [&]() {
        disk_row_cache_next_turn();
        return size_t(cdr_window_json(tenant, str("0-50"), 0).length());
    };
    sqlite3_stmt *page, *legs_of, *trunks_of;
    // The limit of 50 on descending ids is the counterpart of the range "0-50" asked of the own
    // side.
    sqlite3_prepare_v2(db, "SELECT id,i,f,t,t0,t1,t2,r,ab,av FROM cdr WHERE d=?1 AND n='' ORDER BY id DESC LIMIT 50",
                       -1, &page, nullptr);
    // Grouping lists each extension once, and MIN(id) orders them by their first leg: legs 1412,
    // 1405, 1412 give 1412, 1405. Sorting by number would give another text and fail the
    // comparison below.
    sqlite3_prepare_v2(db, "SELECT u FROM cdre WHERE cid=? GROUP BY u ORDER BY MIN(id)", -1, &legs_of, nullptr);
    sqlite3_prepare_v2(db, "SELECT i FROM cdrt WHERE cid=? GROUP BY i ORDER BY MIN(id)", -1, &trunks_of, nullptr);
    // One window costs the peer 101 statement runs when full: the page query, then one for the
    // extensions and one for the trunks of each of the 50 calls.
    auto peer_json = [&]() {
        sqlite3_reset(page);
        sqlite3_bind_text(page, 1, "3", 1, SQLITE_STATIC);
        str out = "[";
        while (sqlite3_step(page) == SQLITE_ROW) {
            str id = col(page, 1);
            if (id.empty()) continue;
            if (out.length() > 1) out.append_char(',');
            // The object is left open here, so that the two lists can be added before the closing
            // brace.
            out += format_text("{\"id\":%d,\"call_id\":%j,\"domain\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,"
                               "\"end\":%j,\"rating\":%j,\"abandoned\":%j,\"available\":%j",
                               {format_arg_int(sqlite3_column_int(page, 0)), format_arg_str(id), format_arg_int(tenant),
                                format_arg_str(col(page, 2)), format_arg_str(col(page, 3)), format_arg_str(col(page, 4)),
                                format_arg_str(col(page, 5)), format_arg_str(col(page, 6)), format_arg_str(col(page, 7)),
                                format_arg_str(col(page, 8)), format_arg_str(col(page, 9))});
            out += ",\"extensions\":" + id_list(legs_of, id);
            out += ",\"trunks\":" + id_list(trunks_of, id);
            out.append_char('}');
        }
        out.append_char(']');
        return out;
    };
    // The whole text has to match byte for byte, including key order, the order of records and
    // legs, and the way numbers are written. Any change to the format of cdr_window_json therefore
    // needs the same change in peer_json.
    str a = cdr_window_json(tenant, str("0-50"), 0), b = peer_json();
    if (a != b) {
        fprintf(stderr, "the two sides disagree:\n%.300s\n%.300s\n", a.data(), b.data());
        return 1;
    }
    // The lengths go into a volatile, so the compiler cannot leave out the work being timed.
    volatile size_t sink = 0;
    // Dividing 1e3 by the rate gives milliseconds per window. Our figure includes the turn of the
    // row cache made in each call.
    double ours_ms = 1e3 / bench::ops_per_second([&](long n) { for (long i = 0; i < n; i++) sink = sink + ours(); }, 300);
    double peer_ms = 1e3 / bench::ops_per_second(
                               [&](long n) { for (long i = 0; i < n; i++) sink = sink + size_t(peer_json().length()); }, 300);
    // The peer's time is divided by ours, so the target of 1 is met when the own window is at
    // least as fast as SQLite.
    printf("bench-ratio: cdr_window_tenant ours=%.3f peer=sqlite3:%.3f unit=ms ratio=%.3f target=1\n", ours_ms, peer_ms,
           peer_ms / ours_ms);
    sqlite3_close(db);
    return 0;
}
