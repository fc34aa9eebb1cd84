// The check every stored forward passes: the extension's use, the emergency
// numbers, the policy and the dial-plan test over a 50-rule plan (40 simple
// patterns, 10 regular expressions, the match at rule 45). No outside program
// does this same work, so the line compares with a fixed budget.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/trunk_activation.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/log.h"
#include "core/str.h"
#include "features/forward_permission.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Builds one tenant, extension, user, gateway trunk and dial plan in the tables, proves that the
// check gives the right answers on them, and only then times it. It returns 1 if an answer is
// wrong, so no figure is printed for a broken setup.
int main() {
    // The folder goes with the program, whichever way it ends.
    if (bench::enter_scratch_folder("quilm_forward_check_bench_").empty()) bench::fail("no scratch folder under /tmp");
    // Set before settings_load() so that the load works with this name.
    settings_file_name = str("pbx.xml");
    log_start();
    log_set_stderr(false);
    settings_clear();
    settings_load();
    schema_load_tables();
    for (int c = 0; c < log_category_count; c++) log_set_level(c, str("1"));
    // Rows refer to each other by row number stored as text, so the tenant and extension rows must
    // exist before the user row that names them.
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    domains::rows.set(tenant, domains::e911, str("911 112"), false, false);
    int row = extensions::rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    users::rows.set(account, column_named(users::rows, str("name")), str("100"), false, false);
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("Carrier"), false, false);
    trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
    trunks::rows.set(trunk, trunks::type, str("gateway"), false, false);
    trunks::rows.set(trunk, trunks::reg_registrar, str("gw.example.com"), false, false);
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::name, str("Bench"), false, false);
    dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
    // For i = 7 the pattern is "97xxxx|799*". Every alternative starts with a digit from 1 to 9,
    // so a number with a leading 0 fits none of these forty.
    for (int i = 1; i <= 40; i++) dial_plan_entry_add(plan, i, trunk, str("9") + str(i) + "xxxx|" + str(i) + "99*", str());
    for (int i = 41; i <= 50; i++) {
        // Only rule 45 starts with 0. For 0301234567 its group captures 301234567, which \1 puts
        // into the target; the other nine expect their own number, such as 41, at the front.
        str first = i == 45 ? str("0") : str(i);
        dial_plan_entry_add(plan, i, trunk, str("^") + first + "([1-9][0-9]*)@", str("sip:\\1@\\r;user=phone"));
    }
    // Ties the finished plan to the user whose forwards are checked.
    users::rows.set(account, users::dial_plan, str(plan), false, false);
    str number("0301234567");
    // 0301234567 must pass through rule 45, while 555 fits no rule and must be refused. Testing
    // both shows that the plan is really consulted.
    if (!forward_permitted(tenant, account, number) || forward_permitted(tenant, account, str("555"))) {
        fprintf(stderr, "forward_permitted: unexpected answer\n");
        return 1;
    }
    double us = bench::cpu_us_per_operation([&](long n) {
        // Repeats the permitted case with the same arguments, so the setup cost stays outside the
        // measurement.
        for (long i = 0; i < n; i++) forward_permitted(tenant, account, number);
    });
    // The budget is 20 microseconds of CPU time per check.
    bench::print_budget("forward_check", us, 20, "us");
    return 0;
}
