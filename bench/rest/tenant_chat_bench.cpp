// CPU per GET of a tenant's shared chat inbox, /rest/domain/<t>/chat with
// page size 25, over 10,000 conversations with outside numbers (each with
// three messages, the newest a call entry, so that the last text is looked
// for), dispatched as the server dispatches it (routing, the session's
// rights, the handler, the reply). No outside program pages such an inbox,
// so the line is a budget: 2,000 CPU microseconds per page.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/str.h"
#include "net/tcp_connection.h"
#include "rest/chat_index.h"
#include "rest/rest_dispatch.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "web/http_request.h"
#include "web/web_session.h"
#include <cstdio>
#include <algorithm>
#include <string>

namespace {

const int conversation_total = bench::sized(10000, 200);

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_rest_tenant_chat_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    if (domain_create({str("bench.test")}) != "ok") bench::fail("the tenant bench.test could not be made");
    int tenant = domain_find_by_name_exact(str("bench.test"));
    str t(tenant);
    for (int i = 0; i < conversation_total; i++) {
        int h = chist::rows.new_row(false);
        chist::rows.set(h, chist::d, t, false);
        chist::rows.set(h, chist::n, str(("+4930" + std::to_string(1000000 + i)).c_str()), false);
        chist::rows.set(h, chist::e, str("+4930999"), false);
        chist::rows.set(h, chist::r, str(i % 3 ? "false" : "true"), false);
        chist::rows.set(h, chist::s, str(int64_t(1700000000000) + i * 1000), true);
        const char* messages[] = {"{\"type\":\"text\",\"text\":\"first\"}", "{\"type\":\"text\",\"text\":\"hello there\"}",
                                  "{\"type\":\"call\"}"};
        for (const char* m : messages) {
            int row = chat::rows.new_row(false);
            chat::rows.set(row, chat::r, str(h), false);
            chat::rows.set(row, chat::i, str("in"), false);
            chat::rows.set(row, chat::m, str(m), true);
        }
    }
    chat_index_rebuild(tenant);

    http_request* c = http_request_create();
    c->version = str("HTTP/1.1");
    c->internal_request = true;
    str key = web_session_new_key();
    web_session& s = web_sessions()[web_session_store_key(key)];
    s.level = session_level_root;
    s.key = key;
    const str method("GET"), path("/rest/domain/bench.test/chat"), type, host("bench.test"), body;
    // The first page, one a tenth in and the last but one: pages 40 and 399
    // of the 400 of 10,000 conversations.
    const int last = conversation_total / 25;
    const str queries[] = {str("page=1&size=25"), str(("page=" + std::to_string(std::max(1, last / 10)) + "&size=25").c_str()),
                           str(("page=" + std::to_string(last - 1) + "&size=25").c_str())};

    long failed = 0;
    auto page = [&](long n) {
        for (long i = 0; i < n; i++) {
            c->set_session(key);
            c->last_reply_body.clear();
            rest_dispatch_request(*c, method, path, body, type, host, queries[i % 3]);
            if (c->last_reply_body.find(str("\"last\":\"hello there\"")) < 0) failed++;
            c->tcp.output.reset();
        }
    };
    double ours = 1e30;
    for (int round = 0; round < 5; round++) {
        double a = bench::cpu_us_per_operation(page);
        if (a < ours) ours = a;
    }
    if (failed) {
        fprintf(stderr, "%ld pages lacked their entries\n", failed);
        return 1;
    }
    // Lower is better: the ratio is budget / ours.
    printf("bench-ratio: tenant_chat_page ours=%.1f peer=budget:2000 unit=us ratio=%.3f target=1\n", ours,
           ours > 0 ? 2000 / ours : 0.0);
    return 0;
}
