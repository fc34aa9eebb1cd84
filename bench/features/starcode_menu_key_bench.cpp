// Keys in the keypad menus of feature-code calls, on the control thread as
// the key event runs them: each key builds the call's view, is handled and
// the view writes back. Keys of a hot-desking PIN ("cfr2", compared with the
// target's PIN at full length only) and of a wake-up time ("wkw", tested
// after every key), entries started again before they complete. The figure
// is this thread's CPU microseconds per key against a budget of 20; no other
// program runs these menus, so there is no peer.
#include "bench/core/bench_ratio.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/feature_codes.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/str.h"
#include "features/codes/starcode_call.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

int add_extension(int tenant, const char* name) {
    int type_row = extensions::rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(type_row), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(alias, user_alias::name, str(name), false, false);
    user_alias::rows.set(alias, user_alias::user, str(account), false, false);
    user_alias::rows.set(alias, user_alias::type, str("acc"), false, false);
    return account;
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_starcode_keys_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("bench.example"), false, false);
    domain_set_default_codes(tenant);
    int user = add_extension(tenant, "100");
    int target = add_extension(tenant, "101");
    account_set_setting(target, str("mb_pin"), str("4321"));
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::domain, tenant);
    cobjs.set(call, cobj_col::app_name, str("starcode"));
    cobjs.set(call, cobj_col::app_account, user);
    int leg = legs.new_row();
    legs.set(leg, leg_col::call, call);
    legs.set(leg, leg_col::port_key, str("7"));
    cobjs.set(call, cobj_col::primary_leg, leg);

    const str keys[] = {str("4"), str("3"), str("2"), str("1"), str("3")};
    auto run = [&](starcode_phase state, int first, int count, long n) {
        for (long i = 0; i < n; i++) {
            starcode_call view(*cobjs.record(call));
            // The entry starts again through the view: the menu's cells are
            // the call's own state, which the record's cells do not reach.
            if (i % count == 0) {
                view.put_state(state);
                view.keyed = str();
                view.party = str(target);
            }
            view.on_dtmf(keys[first + int(i % count)]);
        }
    };
    double pin = bench::cpu_us_per_operation([&](long n) { run(starcode_phase::cfr2, 0, 3, n); });
    double wake = bench::cpu_us_per_operation([&](long n) { run(starcode_phase::wkw, 3, 2, n); });
    if (starcode_phase_of(cobjs.get(call, cobj_col::app_phase)) != starcode_phase::wkw ||
        !account_setting(user, str("wakeup")).empty()) {
        fprintf(stderr, "a wake-up entry completed\n");
        return 1;
    }
    bench::print_budget("starcode_menu_key", (pin + wake) / 2, 20, "us");
    bench::remove_folder(dir);
    return 0;
}
