// Inbound SMS against a number's keyword policy of 12 keywords (three of them
// regular expressions, one behind a service flag), as the provider hook runs
// it after filing the text: no keyword matches, so every form is tried.
// There is no program that does the same work: a budget of 20 microseconds
// per SMS.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "clients/sms_hook.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/smspolicy.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/str.h"
#include "features/messages/sms_policy.h"
#include "storage/table.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double policy_apply_us() {
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("sms.test"), false, false);
    int policy = smspolicy::rows.new_row(false);
    auto set = [&](const char* c, const char* v) { smspolicy::rows.set(policy, column_named(smspolicy::rows, str(c)), str(v), false, false); };
    set("name", "bench");
    set("keywords", "stop");
    set("responses", "Bye");
    set("keywordr", "unsubscribe*");
    set("responser", "Bye");
    const char* keywords[] = {"/^info[0-9]+$/i", "*help*", "*price", "order*", "/^hours?$/", "menu",
                              "/status [a-z]+/", "*agent*", "start", "join*"};
    for (int i = 0; i < 10; i++) {
        std::string n = std::to_string(i + 1);
        set(("keyword" + n).c_str(), keywords[i]);
        set(("response" + n).c_str(), "Answer");
    }
    set("srvflag4", "nightflag");
    str outside("+12125550100"), local("+15550001000"), name("Ann");
    str text("Could you tell me whether the shop on the corner is open tomorrow morning?");
    std::vector<double> us;
    for (int i = 0; i < 2000; i++) {
        double start = bench::thread_cpu_seconds();
        sms_policy_apply(tenant, policy, outside, local, name, text);
        us.push_back((bench::thread_cpu_seconds() - start) * 1e6);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_sms_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    bench::print_budget("sms_policy_apply", policy_apply_us(), 20, "us");
    bench::remove_folder(dir);
    return 0;
}
