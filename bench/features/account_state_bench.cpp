// The account-specific members of a watched extension's "user-state" notice,
// as a browser phone or wallboard gets them on every change: an extension with
// 10 legs in 10 calls among 200 other legs, registered, not in DND. There is
// no program that does the same work: a budget of 10 microseconds per notice.
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/str.h"
#include "features/account_state.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char* const states[] = {"terminated", "ringback", "alerting", "connected", "onhold"};

double state_fields_us() {
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("state.test"), false, false);
    int row = extensions::rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int other = users::rows.new_row(false);
    int reg = registrations::rows.new_row(false);
    registrations::rows.set(reg, registrations::tuser, str(account), false, false);
    for (int c = 0; c < 210; c++) {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        int leg = legs.new_row();
        legs.set(leg, leg_col::call, call);
        legs.set(leg, leg_col::account, c < 10 ? account : other);
        legs.set(leg, leg_col::state, str(states[c % 5]));
    }
    size_t length = 0;
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) length += size_t(account_state_fields(account).length());
    });
    return length ? us : 0;
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_state_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    bench::print_budget("account_state_fields", state_fields_us(), 10, "us");
    bench::remove_folder(dir);
    return 0;
}
