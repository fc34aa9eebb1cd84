// Call record queries over 100,000 records of 365 days in 10 tenants (200
// extensions each, 1 to 3 extension legs a call, a trunk leg for every
// third): one tenant, 31 days, one extension, the first page of 25 objects,
// and the count of the same. The peer is SQLite in-process with the same rows,
// indexes on the columns the own tables index, prepared statements and the
// same JSON writer; both warm.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/trunks.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/call_record_queries.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// make bench's quick mode: 2,000 records over 20 extensions a tenant.
const int records = bench::sized(100000, 2000), tenants = 10, extensions_per_tenant = bench::sized(200, 20);

// Turns a zero-based day of 2025 into yyyymmdd by taking off whole months until the rest fits. Day
// 59 loses 31 and then 28, leaving 0 in the third month, so it gives 20250301. The argument has to
// stay within 0 to 364, because the loop has no other end than the table of twelve months.
std::string day_of(int d) {
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 0;
    while (d >= month_days[m]) d -= month_days[m++];
    char b[32];   // room for any int the compiler cannot rule out
    snprintf(b, sizeof b, "2025%02d%02d", m + 1, d + 1);
    return b;
}

// Runs one or more statements separated by semicolons. A failure ends the process with status 1,
// so the callers go on without checking anything.
void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        exit(1);
    }
}

str col(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    // SQL NULL comes back as a null pointer and becomes an empty str. The length is asked for
    // after the text, since sqlite3_column_text may convert the value and the byte count has to be
    // that of the converted form.
    return t ? str(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i)) : str();
}

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_cdr_query_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    sqlite3* db = nullptr;
    // The peer keeps everything in memory, so its times contain no disk reads.
    sqlite3_open(":memory:", &db);
    exec(db, "CREATE TABLE cdr(id INTEGER PRIMARY KEY, i TEXT, d TEXT, f TEXT, t TEXT, t0 TEXT, t1 TEXT, t2 TEXT, "
             "y TEXT, n TEXT, r TEXT, ab TEXT, av TEXT, cm TEXT, p TEXT);"
             "CREATE TABLE cdre(id INTEGER PRIMARY KEY, cid TEXT, u TEXT, c TEXT);"
             "CREATE TABLE cdrt(id INTEGER PRIMARY KEY, cid TEXT, i TEXT);"
             "CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT);");
    // The fixed seed gives the same calls, legs and numbers in every run, which keeps results
    // comparable between runs.
    std::mt19937 rng(7);
    sqlite3_stmt *add_cdr, *add_leg, *add_trunk;
    // Nine values are bound and the last six columns (n, r, ab, av, cm, p) are empty strings. The
    // empty n matters: the queries below keep only rows with n=''.
    sqlite3_prepare_v2(db, "INSERT INTO cdr VALUES(?,?,?,?,?,?,?,?,?,'','','','','','')", -1, &add_cdr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO cdre(cid,u,c) VALUES(?,?,?)", -1, &add_leg, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO cdrt(cid,i) VALUES(?,?)", -1, &add_trunk, nullptr);
    // One transaction around the whole load spares SQLite a commit for each insert.
    exec(db, "BEGIN");
    // All trunk legs point to this single row. The pages print its name, so it has to exist before
    // they are built.
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("carrier"), true, false);
    auto bind = [](sqlite3_stmt* s, int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. Some callers pass a temporary, such
        // as std::to_string(trunk), that is gone before the statement is stepped.
        sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    };
    for (int k = 0; k < records; k++) {
        // Tenants take turns: k = 0 goes to tenant 1, k = 2 and k = 12 to tenant 3. In the full
        // run each gets 10,000 calls, spread over the whole year.
        int tenant = 1 + k % tenants;
        // The day grows evenly with k, about 274 records a day in the full run. The last one, k =
        // 99999, gives 99999 * 365 / 100000 = 364, the highest day that day_of takes.
        std::string id = "call-" + std::to_string(k), d = std::to_string(tenant), day = day_of(k * 365 / records);
        std::string f = "<sip:" + std::to_string(rng() % 1000000) + "@x.test>", t = "<sip:1" + std::to_string(rng() % 200) + "@x.test>";
        std::string t0 = std::to_string(1735689600 + k * 315) + ".000000";
        int row = cdr::rows.new_row(false);
        for (auto [c, v] : {std::pair<const char*, const std::string*>{"i", &id}, {"d", &d}, {"f", &f}, {"t", &t},
                            {"t0", &t0}, {"t1", &t0}, {"t2", &t0}, {"y", &day}})
            cdr::rows.set(row, column_named(cdr::rows, str(c)), str(v->data(), int(v->size())), false);
        cdr::rows.save_row(row);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(add_cdr);
        // The peer takes over the row number of the own table, so both sides mean the same record
        // by an id and their newest-first orders agree.
        sqlite3_bind_int(add_cdr, 1, row);
        bind(add_cdr, 2, id);
        bind(add_cdr, 3, d);
        bind(add_cdr, 4, f);
        bind(add_cdr, 5, t);
        bind(add_cdr, 6, t0);
        bind(add_cdr, 7, t0);
        bind(add_cdr, 8, t0);
        bind(add_cdr, 9, day);
        sqlite3_step(add_cdr);
        int legs = 1 + int(rng() % 3);
        for (int l = 0; l < legs; l++) {
            // Each tenant has its own block of extension numbers. Tenant 3 gets 1400 to 1599 in
            // the full run and 1040 to 1059 in quick mode. Two legs of one call may draw the same
            // extension.
            std::string u = std::to_string(1000 + (tenant - 1) * extensions_per_tenant + int(rng() % extensions_per_tenant));
            int e = cdre::rows.new_row(false);
            cdre::rows.set(e, cdre::cid, str(id.c_str()), false);
            cdre::rows.set(e, cdre::u, str(u.c_str()), false);
            // The leg's c must not be empty, as the peer's extension list leaves out legs without
            // it.
            cdre::rows.set(e, cdre::c, str(t0.c_str()), false);
            cdre::rows.save_row(e);
            sqlite3_reset(add_leg);
            bind(add_leg, 1, id);
            bind(add_leg, 2, u);
            bind(add_leg, 3, t0);
            sqlite3_step(add_leg);
        }
        if (k % 3 == 0) {
            int r = cdrt::rows.new_row(false);
            cdrt::rows.set(r, cdrt::cid, str(id.c_str()), false);
            cdrt::rows.set(r, cdrt::i, str(trunk), false);
            cdrt::rows.save_row(r);
            sqlite3_reset(add_trunk);
            bind(add_trunk, 1, id);
            bind(add_trunk, 2, std::to_string(trunk));
            sqlite3_step(add_trunk);
        }
    }
    exec(db, "COMMIT");
    // The indexes are built after the load, which is cheaper than updating them at each insert.
    // ANALYZE then gives the query planner statistics on the finished data.
    exec(db, "CREATE INDEX cdr_d ON cdr(d); CREATE INDEX cdr_n ON cdr(n); CREATE INDEX cdr_y ON cdr(y);"
             "CREATE INDEX cdr_i ON cdr(i); CREATE INDEX cdr_f ON cdr(f); CREATE INDEX cdr_t ON cdr(t);"
             "CREATE INDEX cdre_cu ON cdre(cid, u); CREATE INDEX cdrt_ci ON cdrt(cid, i); ANALYZE;");

    // The user lies inside tenant 3's block: 1417 in the full run, 1057 in quick mode. The tenant
    // and both dates appear again as literals in bind_where, so a change here has to be made there
    // too.
    const int tenant = 3, user = 1000 + 2 * extensions_per_tenant + 17;
    const str start("20250301"), end("20250331");
    auto ours_page = [&]() {
        int_set candidates;
        cdr_ids_in_range(candidates, tenant, start, end);
        std::vector<str> items;
        // Walks the candidates backwards, as the peer orders by descending id, and stops at 25
        // hits. In the full run the window holds roughly 850 calls of the tenant and about 1% have
        // a leg of this user, so fewer than 25 are expected and the walk usually covers the whole
        // window.
        for (auto it = candidates.rbegin(); it != candidates.rend() && items.size() < 25; ++it)
            if (cdr_matches_filter(*it, user, str())) items.push_back(cdr_summary_json(*it, false));
        return items.size();
    };
    auto ours_count = [&]() {
        int_set candidates;
        cdr_ids_in_range(candidates, tenant, start, end);
        int n = 0;
        for (int id : candidates)
            if (cdr_matches_filter(id, user, str())) n++;
        return n;
    };
    // Both peer statements share this condition, and its numbered parameters let bind_where serve
    // both. EXISTS takes a call once even if the user has two legs in it, where a join would
    // return it twice. The days compare correctly as text because they all have eight digits.
    const char* where = "FROM cdr WHERE d=?1 AND n='' AND y BETWEEN ?2 AND ?3 AND EXISTS(SELECT 1 FROM cdre WHERE "
                        "cdre.cid=cdr.i AND cdre.u=?4)";
    sqlite3_stmt *page, *count, *legs_of, *trunks_of;
    sqlite3_prepare_v2(db, (std::string("SELECT id,i,f,t,t0,t1,t2,r,ab,av,cm,p ") + where + " ORDER BY id DESC LIMIT 25").c_str(), -1, &page, nullptr);
    sqlite3_prepare_v2(db, (std::string("SELECT COUNT(*) ") + where).c_str(), -1, &count, nullptr);
    // DISTINCT drops an extension that had several legs in the call. The cast sorts by number,
    // since as text "10" would come before "9".
    sqlite3_prepare_v2(db, "SELECT DISTINCT u FROM cdre WHERE cid=? AND c<>'' ORDER BY CAST(u AS INTEGER)", -1, &legs_of, nullptr);
    sqlite3_prepare_v2(db, "SELECT DISTINCT i FROM cdrt WHERE cid=? ORDER BY CAST(i AS INTEGER)", -1, &trunks_of, nullptr);
    auto bind_where = [&](sqlite3_stmt* s) {
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, "3", 1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, "20250301", 8, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, "20250331", 8, SQLITE_STATIC);
        std::string u = std::to_string(user);
        sqlite3_bind_text(s, 4, u.data(), int(u.size()), SQLITE_TRANSIENT);
    };
    auto peer_page = [&]() {
        bind_where(page);
        std::vector<str> items;
        while (sqlite3_step(page) == SQLITE_ROW) {
            // Each list starts as a lone bracket, so a length above 1 means that an entry is
            // already there and a comma is due.
            str id = col(page, 1), ext("["), trk("[");
            sqlite3_reset(legs_of);
            sqlite3_bind_text(legs_of, 1, id.data(), id.length(), SQLITE_TRANSIENT);
            while (sqlite3_step(legs_of) == SQLITE_ROW) {
                if (ext.length() > 1) ext.append_char(',');
                ext += format_text("%j", {format_arg_str(col(legs_of, 0))});
            }
            sqlite3_reset(trunks_of);
            sqlite3_bind_text(trunks_of, 1, id.data(), id.length(), SQLITE_TRANSIENT);
            while (sqlite3_step(trunks_of) == SQLITE_ROW) {
                if (trk.length() > 1) trk.append_char(',');
                // SQLite supplies only the trunk's id; the name comes from the own trunks table.
                trk += format_text("%j", {format_arg_str(trunks::rows.get(col(trunks_of, 0).to_int(), trunks::name))});
            }
            ext.append_char(']');
            trk.append_char(']');
            // The two lists and the pcap value go in with %s because they are finished JSON
            // already; %j would turn them into strings.
            items.push_back(format_text(
                "{\"id\":%d,\"call_id\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,\"end\":%j,\"rating\":%j,"
                "\"abandoned\":\"\",\"available\":%j,\"cmc\":%j,\"pcap\":%s,\"extensions\":%s,\"trunks\":%s}",
                {format_arg_int(sqlite3_column_int(page, 0)), format_arg_str(id), format_arg_str(col(page, 2)),
                 format_arg_str(col(page, 3)), format_arg_str(col(page, 4)), format_arg_str(col(page, 5)),
                 format_arg_str(col(page, 6)), format_arg_str(col(page, 7)), format_arg_str(col(page, 9)),
                 format_arg_str(col(page, 10)), format_arg_str(str(col(page, 11).empty() ? "false" : "true")),
                 format_arg_str(ext), format_arg_str(trk)}));
        }
        return items.size();
    };
    auto peer_count = [&]() {
        bind_where(count);
        int n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : 0;
        return n;
    };
    // Timing starts only if both sides find the same number of page items and the same count. The
    // text of the items is not compared. These calls also run each query once before it is
    // measured.
    if (ours_page() != peer_page() || ours_count() != peer_count()) {
        fprintf(stderr, "the two sides disagree: %zu/%zu %d/%d\n", ours_page(), peer_page(), ours_count(), peer_count());
        return 1;
    }
    // Writing to a volatile keeps the compiler from dropping calls whose results are otherwise
    // unused.
    volatile size_t sink = 0;
    // Operations per second become milliseconds per operation: 500 a second give 1e3 / 500 = 2 ms.
    double ours_page_ms = 1e3 / bench::ops_per_second([&](long n) { for (long i = 0; i < n; i++) sink = sink + ours_page(); }, 300);
    double peer_page_ms = 1e3 / bench::ops_per_second([&](long n) { for (long i = 0; i < n; i++) sink = sink + peer_page(); }, 300);
    double ours_count_ms = 1e3 / bench::ops_per_second([&](long n) { for (long i = 0; i < n; i++) sink = sink + size_t(ours_count()); }, 300);
    double peer_count_ms = 1e3 / bench::ops_per_second([&](long n) { for (long i = 0; i < n; i++) sink = sink + size_t(peer_count()); }, 300);
    // The ratio is the peer's time over ours, so above 1 means that the own tables are faster: 3
    // ms against 1.5 ms gives 2.
    printf("bench-ratio: cdr_query_window_user ours=%.3f peer=sqlite3:%.3f unit=ms ratio=%.3f target=1\n", ours_page_ms,
           peer_page_ms, peer_page_ms / ours_page_ms);
    printf("bench-ratio: cdr_count_window ours=%.3f peer=sqlite3:%.3f unit=ms ratio=%.3f target=1\n", ours_count_ms,
           peer_count_ms, peer_count_ms / ours_count_ms);
    // Reports the page time measured above a second time, now against a fixed budget instead of
    // the peer.
    bench::print_budget("cdr_query_ms", ours_page_ms, 2, "ms");
    sqlite3_close(db);
    return 0;
}
