// The app account list of one user in a tenant of 2,000 accounts (policy
// "allext", every account on one page), the tables in a temporary directory.
// No outside program lists accounts alike, so the line is a budget: 200 apps
// that start within one second may take one core, 5,000 microseconds of CPU
// each.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/account_create.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/str.h"
#include "net/tcp_connection.h"
#include "rest/app_accounts.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "storage/table.h"
#include "web/http_request.h"
#include "web/web_session.h"
#include <cstdio>
#include <string>

namespace {

const int account_total = bench::sized(2000, 100);

}  // namespace

int main() {
    std::string folder = bench::scratch_tables("quilm_rest_app_accounts_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    if (domain_create({str("bench.test")}) != "ok") bench::fail("the tenant bench.test could not be made");
    int tenant = domain_find_by_name_exact(str("bench.test"));
    domains::rows.set(tenant, domains::appexts, str("allext"), false, false);
    int viewer = 0;
    for (int i = 0; i < account_total; i++) {
        // Every tenth account has a name rather than a number, so both orders run.
        str name = i % 10 == 9 ? str("desk") + str(i) : str(1000 + i);
        int account = account_create(tenant, 0, {name}, str("extensions"), true, false).to_int();
        if (account <= 0) bench::fail("account " + std::string(name.data(), size_t(name.length())) + " could not be made");
        int row = extensions::rows.new_row(true);
        account_init_type_defaults(account, row, str("extensions"));
        users::rows.set(account, users::ani, str("+4930") + str(5550000 + i), false, false);
        users::rows.set(account, users::department, str("sales"), false, false);
        if (!viewer) viewer = account;
    }

    http_request& c = *http_request_create();
    c.internal_request = true;   // replies are kept, not sent
    c.tcp.account_id = viewer;
    web_session session;
    session.level = session_level_user;
    session.id = viewer;
    str key = web_session_new_key();
    web_sessions()[web_session_store_key(key)] = session;
    c.session_id = key;

    const str method("GET"), none;
    rest_call request{c, method, none, none, none, none, none, {}, tenant, viewer};
    rest_reply answer(c);
    rest_user_accounts(request, answer);
    const str& reply = c.last_reply_body;
    if (reply.length() < account_total * 100 || reply.find(str("\"name\":\"desk9\"")) < 0) {
        fprintf(stderr, "unexpected list: %.200s\n", reply.data());
        return 1;
    }
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) rest_user_accounts(request, answer);
    });
    // Lower is better: the ratio is budget / ours.
    printf("bench-ratio: app_account_list ours=%.1f peer=budget:5000 unit=us ratio=%.3f target=1\n", us, 5000 / us);
    printf("list %d bytes\n", reply.length());
    return 0;
}
