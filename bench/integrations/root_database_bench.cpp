// The root database's two costly paths:
// - row_document_write: update commands made per CPU-second from saved users
//   and extensions rows (documents, references as object ids, the command and
//   its wire message), against python3-bson-ext's C bson.encode of the same
//   command documents, already built as dicts;
// - domaininfo_list: the CPU time of the tenant overview's list over 1,000
//   tenants with 50,000 extensions and as many registrations, against a budget
//   of 50 ms.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "clients/mongodb_client.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/file.h"
#include "core/log.h"
#include "core/str.h"
#include "integrations/rootdb/row_replication.h"
#include "rest/domain_info.h"
#include "storage/object_id.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Measures the making of replication commands and then the building of the tenant list, both on
// rows created in a scratch installation. For the first, the commands made once from the saved
// rows are cut down to their BSON documents and written to a file, which a Python process encodes
// again as the peer. The client's pending list connects the steps: replicate_row_write adds to it,
// and the benchmark reads and clears it. The list benchmark runs second, on the tables as the
// first part left them.
constexpr int accounts = 200;

// A copy of one row taken before timing, so the timed loop need not read the tables for its cells.
// The object id is empty for extensions rows.
struct saved_row {
    const char* table;
    int id;
    std::map<str, str> cells;
    str object_id;
};

// Times bson.encode of every command document of the file, in commands per
// CPU-second of the process.
const char* peer_program = R"PY(import sys, time, bson
if not bson.has_c():
    sys.exit("bson has no C encoder (Debian package python3-bson-ext)")
docs = bson.decode_all(open(sys.argv[1], "rb").read())
n = 1
while True:
    t0 = time.process_time()
    for _ in range(n):
        for d in docs:
            bson.encode(d)
    t = time.process_time() - t0
    if t >= 0.3:
        print(n * len(docs) / t)
        break
    n *= 4
)PY";

// Returns the rate the script prints, or 0 if it cannot be started, prints nothing or exits with
// an error. The file names are relative, so the script and its data must lie in the current
// working directory.
double peer_rate(const std::string& documents_file) {
    write_file(str(peer_program), str("peer.py"));
    std::string command = "/usr/bin/python3 peer.py " + documents_file;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return 0;
    char line[128] = {0};
    bool got = fgets(line, sizeof line, p) != nullptr;
    int status = pclose(p);
    return got && status == 0 ? atof(line) : 0;
}

void compare_row_writes() {
    int tenant = account_rows::add_tenant("a.test");
    std::vector<saved_row> rows;
    for (int i = 0; i < accounts; i++) {
        std::string name = std::to_string(1000 + i);
        int a = account_rows::add_extension(tenant, name.c_str(), "Sip-Secret9x");
        // The id cell of a users row holds the number of its extensions row.
        int e = users::rows.get(a, users::id).to_int();
        // Must come before the row is copied below, since the copy takes the object id with it.
        users::rows.set_object_id(a, mongodb_new_object_id());
        extensions::rows.set(e, extensions::first_name, str(("First" + name).c_str()), false, false);
        extensions::rows.set(e, extensions::display_name, str("Display"), false, false);
        extensions::rows.set(e, extensions::email_address, str(("e" + name + "@a.test").c_str()), false, false);
        saved_row u{"users", a, {}, users::rows.object_id(a)};
        users::rows.get_row(a, u.cells);
        saved_row x{"extensions", e, {}, str()};
        extensions::rows.get_row(e, x.cells);
        rows.push_back(u);
        rows.push_back(x);
    }
    mongodb_client& client = mongodb_client_for(str("@"));
    client.database = str("root");
    // The commands as the client would send them: their documents are the
    // peer's input.
    for (const saved_row& r : rows) replicate_row_write(str(r.table), r.id, r.cells, r.object_id);
    str documents;
    // A message has 20 bytes of header and flags, a zero-terminated collection name, 8 bytes of
    // counts and then the document. A name of 9 characters puts the document at 20 + 9 + 1 + 8 =
    // byte 38.
    for (const mongodb_request& q : client.pending) {
        int ns = int(strlen(q.message.data() + 20));
        documents += q.message.substr(20 + ns + 1 + 8);
    }
    size_t commands = client.pending.size();
    client.pending.clear();
    // Each row must give exactly one command; otherwise the two rates would count different work.
    if (commands != rows.size()) {
        fprintf(stderr, "%zu commands for %zu rows\n", commands, rows.size());
        exit(1);
    }
    write_file(documents, str("documents.bson"));
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            // Goes round the 400 rows, users and extensions in turn: i = 401 takes row 1 again.
            const saved_row& r = rows[size_t(i) % rows.size()];
            replicate_row_write(str(r.table), r.id, r.cells, r.object_id);
            // Nothing here sends the commands, so the list is emptied at 1,000 to keep memory
            // bounded.
            if (client.pending.size() >= 1000) client.pending.clear();
        }
    });
    client.pending.clear();
    double peer = peer_rate("documents.bson");
    if (peer <= 0) {
        fprintf(stderr, "the python3-bson-ext peer did not run\n");
        exit(1);
    }
    bench::print_ratio("row_document_write", ours, "python3-bson-ext", peer, "commands/s", 1);
    mongodb_clients_clear();
}

// Tenants of the list: 1,000, 20 in make bench's quick mode.
const int tenants = bench::sized(1000, 20);

// Gives each tenant 50 extensions with one registration each, then times the list. The numbers 100
// to 149 repeat from tenant to tenant.
void domaininfo_list() {
    for (int t = 0; t < tenants; t++) {
        std::string name = std::string("t").append(std::to_string(t)).append(".test");
        int tenant = account_rows::add_tenant(name.c_str());
        for (int i = 0; i < 50; i++) {
            int a = account_rows::add_extension(tenant, std::to_string(100 + i).c_str(), "pw");
            int r = registrations::rows.new_row(false);
            registrations::rows.set(r, registrations::domain, str(tenant), false, false);
            registrations::rows.set(r, registrations::fuser, str(a), false, false);
        }
    }
    // Starts above any real time, so the first round replaces it; the fastest of three rounds
    // counts, which dampens disturbances.
    double best = 1e9;
    size_t length = 0;
    for (int round = 0; round < 3; round++) {
        double t0 = bench::thread_cpu_ms();
        str list = domain_info_list_json(true, true);
        best = std::min(best, bench::thread_cpu_ms() - t0);
        length = size_t(list.length());
        benchmark::DoNotOptimize(list);
    }
    // Guards against timing an empty or cut-off list: 1,000 tenants must give at least 100,000
    // bytes.
    if (length < size_t(tenants) * 100) {
        fprintf(stderr, "list of %zu bytes\n", length);
        exit(1);
    }
    bench::print_budget("domaininfo_list", best, 50, "ms");
}

}  // namespace

int main() {
    // Comes first because the later steps create rows and files.
    std::string folder = bench::scratch_installation("quilm_rootdb_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    compare_row_writes();
    domaininfo_list();
    return 0;
}
