// One page of a large personal address book as the REST resource asks for it:
// 10,000 entries of one account, searched for "smi" over the thirteen searched
// fields, sorted by name, the second page of 20 written as JSON. The peer is
// SQLite holding the same rows (WAL, an index on the owner) answering the same
// question with json_object, ORDER BY and LIMIT; both sides start from data in
// memory and produce the same text, which is checked before timing.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "bench/storage/sqlite_peer.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "core/clock.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds one set of address book rows from a fixed seed, stores it in both the adrbook table and a
// SQLite database, and times the same page read from each. make_rows produces plain strings in the
// order of the columns array, and both fill functions rely on that order. main first compares the
// two pages byte for byte and stops with status 1 if they differ, so the rates are measured only
// for equal output. Search text, owner, page and row ids therefore have to agree on both sides.
constexpr int entry_total = 10000;
// peer_page binds this value as the literal "7", so the two have to change together.
constexpr int owner = 7;
constexpr int page_size = 20;
// Counted from zero: page 1 of 20 rows becomes OFFSET 20 in the peer, which is rows 21 to 40 of
// the sorted matches.
constexpr int page = 1;

// make_rows picks from this list and the next with % 20, and from companies with % 8, so a change
// in length needs a change there too.
const char* const firsts[] = {"Anna", "Ben", "Carla", "David", "Eva", "Felix", "Greta", "Hans", "Ines", "Jonas",
                              "Karin", "Lukas", "Mia", "Noah", "Olga", "Paul", "Rosa", "Sven", "Tina", "Uwe"};
// Smith, Smithers and Kessmith contain "smi" while Schmidt does not. Together with Smitco among
// the companies, about a quarter of the entries match: 1 - 17/20 * 7/8 = 0.256.
const char* const lasts[] = {"Smith", "Schmidt", "Miller", "Smithers", "Jones", "Meyer", "Brown", "Wagner",
                             "Becker", "Hoffmann", "Schulz", "Koch", "Richter", "Klein", "Wolf", "Neumann",
                             "Schwarz", "Zimmermann", "Kessmith", "Lange"};
const char* const companies[] = {"Acme", "Globex", "Initech", "Umbrella", "Hooli", "Smitco", "Vandelay", ""};

// The searched and listed columns: the book's own, in the order of its rows.
const char* const columns[] = {"domain", "user", "number", "mobile", "fax", "display_number", "display_mobile",
                               "display_fax", "first", "name", "company", "position", "email", "speed", "cmc",
                               "type", "dnc", "melody", "category", "comment"};
constexpr int column_total = int(sizeof(columns) / sizeof(columns[0]));

// The fixed seed gives the same rows in every run. Each row must hold one value per entry of
// columns, in the same order, as the fill functions pair them by index.
std::vector<std::vector<std::string>> make_rows() {
    std::mt19937 rng(11);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < entry_total; i++) {
        std::string first = firsts[rng() % 20], last = lasts[rng() % 20];
        // Adds seven digits, 1000000 to 9999999, to the prefix.
        std::string number = "+4930" + std::to_string(1000000 + rng() % 9000000);
        std::string mobile = i % 3 ? "+49170" + std::to_string(1000000 + rng() % 9000000) : "";
        // The display forms replace the international prefix: "+49301234567" loses its first five
        // characters and becomes "030 1234567". An empty mobile is tested first because substr(6)
        // on an empty string throws.
        std::vector<std::string> r = {"1",
                                      std::to_string(owner),
                                      number,
                                      mobile,
                                      "",
                                      "030 " + number.substr(5),
                                      mobile.empty() ? "" : "0170 " + mobile.substr(6),
                                      "",
                                      first,
                                      last,
                                      companies[rng() % 8],
                                      i % 5 ? "" : "Manager",
                                      i % 4 ? "" : first + "." + last + "@example.com",
                                      i % 50 ? "" : std::to_string(i / 50),
                                      "",
                                      i % 2 ? "work" : "home",
                                      i % 17 ? "false" : "true",
                                      "",
                                      i % 7 ? "" : "vip",
                                      i % 11 ? "" : "met at fair"};
        rows.push_back(r);
    }
    return rows;
}

// Columns are found by name, and empty values are left unset instead of being written.
void fill_ours(const std::vector<std::vector<std::string>>& rows) {
    for (const auto& r : rows) {
        int id = adrbook::rows.new_row(false);
        for (int c = 0; c < column_total; c++)
            if (!r[size_t(c)].empty())
                adrbook::rows.set(id, column_named(adrbook::rows, str(columns[c])), str(r[size_t(c)].data(), int(r[size_t(c)].size())), false, false);
    }
}

// Returns an open connection that the caller has to close. The insert takes 21 parameters: the id
// and the 20 columns.
sqlite3* fill_peer(const std::vector<std::vector<std::string>>& rows) {
    sqlite3* db;
    if (sqlite3_open("adrbook.db", &db) != SQLITE_OK) bench::fail("sqlite could not open adrbook.db");
    sqlite_exec(db, "PRAGMA journal_mode=WAL");
    std::string create = "CREATE TABLE adrbook(id INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO adrbook VALUES(?";
    for (const char* c : columns) {
        create += std::string(",\"") + c + "\" TEXT NOT NULL DEFAULT ''";
        insert += ",?";
    }
    sqlite_exec(db, (create + ")").c_str());
    sqlite_exec(db, "CREATE INDEX adrbook_user ON adrbook(user)");
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &st, nullptr);
    // One transaction around the inserts; otherwise SQLite would commit every row on its own.
    sqlite_exec(db, "BEGIN");
    // Ids are given explicitly from 1 in row order. They appear in the JSON and break ties in the
    // sort, and ties are common: 400 possible names for 10,000 rows. The pages agree only if the
    // adrbook table numbers its rows alike.
    int id = 0;
    for (const auto& r : rows) {
        sqlite3_bind_int(st, 1, ++id);
        // Parameter 1 is the id, so column c goes to c + 2. SQLITE_STATIC makes SQLite keep the
        // pointer without copying, which holds because rows outlives the statement.
        for (int c = 0; c < column_total; c++)
            sqlite3_bind_text(st, c + 2, r[size_t(c)].data(), int(r[size_t(c)].size()), SQLITE_STATIC);
        sqlite3_step(st);
        // A statement must be reset before it can be bound and run again; the old bindings stay
        // until the next row overwrites them.
        sqlite3_reset(st);
    }
    sqlite_exec(db, "COMMIT");
    sqlite3_finalize(st);
    return db;
}

// The same selection, order and page as adrbook_list_json.
const char* const peer_query =
    "SELECT json_object('id',id,'number',number,'mobile',mobile,'fax',fax,'first',first,'last',name,"
    "'company',company,'position',position,'cmc',cmc,'speed',speed,'email',email,'type',type,"
    "'dnc',json(CASE WHEN dnc='true' THEN 'true' ELSE 'false' END),'melody',melody,'category',category,"
    "'comment',comment) FROM adrbook WHERE user=?1 AND ("
    "instr(lower(CASE WHEN display_number<>'' THEN display_number ELSE number END),?2)>0 OR "
    "instr(lower(CASE WHEN display_mobile<>'' THEN display_mobile ELSE mobile END),?2)>0 OR "
    "instr(lower(CASE WHEN display_fax<>'' THEN display_fax ELSE fax END),?2)>0 OR "
    "instr(lower(number),?2)>0 OR instr(lower(first),?2)>0 OR instr(lower(name),?2)>0 OR "
    "instr(lower(cmc),?2)>0 OR instr(lower(speed),?2)>0 OR instr(lower(email),?2)>0 OR "
    "instr(lower(position),?2)>0 OR instr(lower(company),?2)>0 OR instr(lower(comment),?2)>0 OR "
    "instr(lower(category),?2)>0) "
    "ORDER BY trim(first||' '||name,' '||char(9,13,10)) COLLATE BINARY, id LIMIT ?3 OFFSET ?4";

// Joins the JSON objects, one per result row, into an array. The search text has to be lower case,
// since the query lowers the columns but not the parameter. A step that fails ends the loop like
// the end of the rows does, giving a shorter page.
std::string peer_page(sqlite3_stmt* st) {
    sqlite3_bind_text(st, 1, "7", 1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "smi", 3, SQLITE_STATIC);
    sqlite3_bind_int(st, 3, page_size);
    sqlite3_bind_int(st, 4, page * page_size);
    std::string out = "[";
    bool first = true;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (!first) out += ",";
        first = false;
        out.append(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), size_t(sqlite3_column_bytes(st, 0)));
    }
    // Rewinds the statement so that the next timed call can run it again without preparing it
    // anew.
    sqlite3_reset(st);
    return out + "]";
}

// Passes the page number itself, where the peer gets a row offset. The copy into a std::string is
// part of the timed work.
std::string our_page() {
    str json = adrbook_list_json(1, owner, str("smi"), page_size, page, false);
    return std::string(json.data(), size_t(json.length()));
}

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_adrbook_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    std::vector<std::vector<std::string>> rows = make_rows();
    fill_ours(rows);
    sqlite3* db = fill_peer(rows);
    sqlite3_stmt* st;
    if (sqlite3_prepare_v2(db, peer_query, -1, &st, nullptr) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        return 1;
    }

    std::string ours = our_page(), theirs = peer_page(st);
    // The length test catches two pages that agree only because both are empty, as "[]" equals
    // "[]".
    if (ours != theirs || ours.size() < 100) {
        fprintf(stderr, "pages differ:\nours:   %s\nsqlite: %s\n", ours.c_str(), theirs.c_str());
        return 1;
    }
    // Volatile, so the compiler cannot drop the page calls as unused work.
    volatile size_t sink = 0;
    double our_rate = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + our_page().size();
    });
    double peer_rate = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + peer_page(st).size();
    });
    bench::print_ratio("adrbook_page", our_rate, "sqlite-json-order-limit", peer_rate, "pages/s", 1.0);

    // The statement goes first: sqlite3_close refuses to close a connection that still has one
    // open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return 0;
}
