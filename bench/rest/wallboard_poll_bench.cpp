// What one wallboard poll costs: a queue with 50 agents, 20 waiting calls and
// 2,000 call records of the day, the tables in a temporary directory. A poll
// reads the queue's wallboard data (the body of /rest/acd/{queue}/wallboard,
// built anew each time, as after every change of the queue's calls; polls
// within the 9-second reuse window cost a lookup) and its status (the body of
// /rest/user/{account}/acdcalls). No outside program serves these documents,
// so the line is a budget: 100 wallboards polling every 2 s then take 5 % of
// a core. Microseconds per poll.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/account_create.h"
#include "calls/call_records.h"
#include "config/columns/acds.h"
#include "config/columns/cdri.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/clock.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_statistics.h"
#include "features/queues/queue_status.h"
#include "config/time_policy.h"
#include "rest/queue_wallboards.h"
#include "storage/disk_row_cache.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int agent_total = 50;
constexpr int waiting_total = 20;
constexpr int record_total = 2000;

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_rest_wallboard_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    if (domain_create({str("bench.test")}) != "ok") bench::fail("the tenant bench.test could not be made");
    int tenant = domain_find_by_name_exact(str("bench.test"));
    std::string names;
    int agents[agent_total];
    for (int i = 0; i < agent_total; i++) {
        agents[i] = account_create(tenant, 0, {str(1000 + i)}, str("extensions"), true, false).to_int();
        int row = extensions::rows.new_row(true);
        account_init_type_defaults(agents[i], row, str("extensions"));
        if (!names.empty()) names += " ";
        names += std::to_string(1000 + i);
    }
    int queue = account_create(tenant, 0, {str("500")}, str("acds"), true, false).to_int();
    int queue_row = acds::rows.new_row(true);
    account_init_type_defaults(queue, queue_row, str("acds"));
    acds::rows.set(queue_row, acds::all_agents, str(names.c_str()), false, false);

    usec_time now = acd_now();
    wallboard_day day = wallboard_day_in(timezone_of_domain(tenant), now);
    for (int i = 0; i < waiting_total; i++) {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        cobjs.set(call, cobj_col::app_account, queue);
        cobjs.set(call, cobj_col::app_phase, str("waiting"));
        cobjs.set(call, cobj_col::app_cell7, usec_time(now.v - uint64_t(i) * 1000000).to_text());
        cobjs.set(call, cobj_col::from, str(("\"Caller " + std::to_string(i) + "\" <sip:+4930555" +
                                             std::to_string(1000 + i) + "@bench.test>").c_str()));
        cobjs.set(call, cobj_col::call_id, str(("call-" + std::to_string(i)).c_str()));
    }
    for (int i = 0; i < record_total; i++) {
        int row = cdri::rows.new_row(false);
        std::string cid = "rec-" + std::to_string(i);
        cdri::rows.set(row, cdri::cid, str(cid.c_str()), false);
        cdri::rows.set(row, cdri::u, str(queue), false);
        cdri::rows.set(row, cdri::ds, day.key, false);
        cdri::rows.set(row, cdri::e, i % 10 == 0 ? str() : str(agents[i % agent_total]), false);
        cdri::rows.set(row, cdri::f, str(("<sip:+4930555" + std::to_string(i) + "@bench.test>").c_str()), false);
        cdri::rows.set(row, cdri::s, usec_time(day.begin.v + uint64_t(i) * 20000000).to_text(), false);
        cdri::rows.set(row, cdri::di, str("1500"), false);
        cdri::rows.set(row, cdri::dr, str("4200"), false);
        cdri::rows.set(row, cdri::dt, str(i % 10 == 0 ? 0 : 60000 + i), false);
        cdri::rows.set(row, cdri::dl, str("30000"), false);
        cdri::rows.set(row, cdri::r, str(i % 10 == 0 ? "hw" : ""), false);
        cdri::rows.set(row, cdri::im, str(agents[(i + 1) % agent_total]), false);
    }

    int_set queues(queue);
    str board = acd_statistics_feed(tenant, queues, day.key, now, day.begin, day.end);
    str status = acd_status_json(queue);
    if (board.find(str("\"history\":[")) < 0 || board.length() < 10000 || status.find(str("\"calls\":[{")) < 0) {
        fprintf(stderr, "unexpected documents: %.200s / %.200s\n", board.data(), status.data());
        return 1;
    }
    volatile size_t sink = 0;
    double poll_rate = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            // A poll is a request of its own, in a turn of the daemon's loop.
            disk_row_cache_next_turn();
            acd_statistics_cache_clear(tenant);
            sink = sink + size_t(acd_statistics_feed(tenant, queues, day.key, now, day.begin, day.end).length());
            sink = sink + size_t(acd_status_json(queue).length());
        }
    });
    double reused_rate = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++)
            sink = sink + size_t(acd_statistics_feed(tenant, queues, day.key, now, day.begin, day.end).length());
    });
    double status_rate = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + size_t(acd_status_json(queue).length());
    });
    double poll_us = 1e6 / poll_rate;
    // Lower is better: the ratio is budget / ours.
    printf("bench-ratio: wallboard_poll ours=%.1f peer=budget:1000 unit=us ratio=%.3f target=1\n", poll_us,
           1000 / poll_us);
    printf("wallboard document %d bytes, status %d bytes (%.1f us); a reused document %.2f us\n", board.length(),
           status.length(), 1e6 / status_rate, 1e6 / reused_rate);
    fflush(stdout);
    return 0;
}
