// The agents of a call queue: which of 200 agents in six pools can take a
// queued call now (every pool's condition holds, every agent is registered
// and idle, each decision goes into the call's own log as in the daemon), and
// the memory the login map takes per agent for 10,000 agents. There is no
// program that does the same work, so both lines compare with budgets: 50
// microseconds per question and 128 bytes per agent.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "calls/call_log.h"
#include "calls/call_objects.h"
#include "config/call_hooks.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/str.h"
#include "features/queues/queue_availability.h"
#include "features/queues/queue_login.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int pool_agents = 200;
constexpr int map_agents = 10000;
constexpr int map_tenants = 100;   // each with one queue of 100 agents

int add_tenant(const std::string& name) {
    int t = domains::rows.new_row(false);
    domains::rows.set(t, domains::name, str(name.c_str()), false, false);
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(t), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str(name.c_str()), false, false);
    return t;
}

int add_account(int tenant, const char* type, table& rows, const std::string& name) {
    int row = rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str(type), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int a = user_alias::rows.new_row(false);
    user_alias::rows.set(a, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(a, user_alias::name, str(name.c_str()), false, false);
    user_alias::rows.set(a, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(a, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(a), false, false);
    return account;
}

void queue_set(int queue, const char* column, const std::string& value) {
    acds::rows.set(users::rows.get(queue, users::id).to_int(), column_named(acds::rows, str(column)), str(value.c_str()), false, false);
}

// Microseconds per question, the median of batches of CPU time.
double available_agents_us() {
    int tenant = add_tenant("pools.test");
    int queue = add_account(tenant, "acds", acds::rows, "300");
    std::string lists[6];
    for (int i = 0; i < pool_agents; i++) {
        std::string name = std::to_string(1000 + i);
        int agent = add_account(tenant, "extensions", extensions::rows, name);
        int reg = registrations::rows.new_row(false);
        registrations::rows.set(reg, registrations::tuser, str(agent), false, false);
        registrations::rows.set(reg, registrations::fuser, str(agent), false, false);
        registrations::rows.set(reg, registrations::contact, str("<sip:phone@127.0.0.1:5062>"), false, false);
        std::string& list = lists[i % 6];
        if (!list.empty()) list += " ";
        list += name;
    }
    queue_set(queue, "all_agents", lists[0]);
    for (int n = 1; n <= 5; n++) {
        queue_set(queue, ("pool" + std::to_string(n)).c_str(), lists[n]);
        queue_set(queue, ("cond" + std::to_string(n)).c_str(), "calls");
        queue_set(queue, ("parm" + std::to_string(n)).c_str(), "-1");
    }
    auto new_call = [&] {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        cobjs.set(call, cobj_col::app_name, str("acd"));
        cobjs.set(call, cobj_col::app_account, queue);
        cobjs.set(call, cobj_col::app_phase, str("waiting"));
        cobjs.set(call, cobj_col::from, str("<sip:+4930123@pbx.test>"));
        return call;
    };
    if (acd_available_agents(tenant, new_call(), queue).size() != pool_agents) {
        fprintf(stderr, "not every agent is available\n");
        exit(1);
    }
    // Each question for a fresh call, whose own log takes every line; the
    // median of the CPU time of many.
    std::vector<double> us;
    for (int i = 0; i < 300; i++) {
        int call = new_call();
        double start = bench::thread_cpu_seconds();
        benchmark::DoNotOptimize(acd_available_agents(tenant, call, queue));
        us.push_back((bench::thread_cpu_seconds() - start) * 1e6);
        cobjs.delete_row(call);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

double login_map_bytes_per_agent() {
    std::vector<int> agents;
    for (int t = 0; t < map_tenants; t++) {
        int tenant = add_tenant("map" + std::to_string(t) + ".test");
        int queue = add_account(tenant, "acds", acds::rows, "300");
        std::string list;
        for (int i = 0; i < map_agents / map_tenants; i++) {
            std::string name = std::to_string(2000 + i);
            agents.push_back(add_account(tenant, "extensions", extensions::rows, name));
            if (!list.empty()) list += " ";
            list += name;
        }
        queue_set(queue, "all_agents", list);
    }
    acd_login_map_clear();
    int64_t before = str_pool_bytes_in_use();
    for (int agent : agents) acd_agent_login_set_build(agent);
    int64_t after = str_pool_bytes_in_use();
    if (acd_login_map_size() != map_agents) {
        fprintf(stderr, "the map holds %d agents\n", acd_login_map_size());
        exit(1);
    }
    return double(after - before) / map_agents;
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_queue_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    // The call's own log takes every decision line, as in the daemon.
    cobj_log.provide(call_object_log);

    bench::print_budget("acd_available_agents", available_agents_us(), 50, "us");
    bench::print_budget("acd_login_map", login_map_bytes_per_agent(), 128, "bytes");
    bench::remove_folder(dir);
    return 0;
}
