// The service-flag clock: each tick evaluates every clock flag at the local
// time (its weekday schedule, holiday list with holiday schedule and day
// mark). 1,000 clock flags of one tenant with a two-range schedule on each
// weekday, a holiday list of five entries and a day mark of another day; the
// figure is microseconds per flag per tick, against a budget of 20. Then the
// references of one flag in a tenant of 5,000 accounts (extensions with
// forward schedules and cell-phone rules, hunt groups and queues with flag
// lists): microseconds per search, against a budget of 20,000.
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/srvflags.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/str.h"
#include "features/codes/service_flag_schedule.h"
#include "features/service_flags.h"
#include "storage/table.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int flags = 1000;
constexpr int ticks = 50;

int add_flag(int tenant, int n) {
    int row = srvflags::rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("srvflags"), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int a = user_alias::rows.new_row(false);
    user_alias::rows.set(a, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(a, user_alias::name, str(("flag" + std::to_string(n)).c_str()), false, false);
    user_alias::rows.set(a, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(a, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(a), false, false);
    srvflags::rows.set(row, srvflags::mode, str("clock"), false, false);
    for (const char* day : {"mon", "tue", "wed", "thu", "fri"})
        srvflags::rows.set(row, column_named(srvflags::rows, str(day)), str("08:00-12:00 13:00-17:30"), false, false);
    srvflags::rows.set(row, srvflags::sat, str("9am-1pm"), false, false);
    srvflags::rows.set(row, srvflags::holiday, str("1/1 12/24;12:00 12/25-12/26 20250501 24.12.2026"), false, false);
    srvflags::rows.set(row, srvflags::hol, str("10:00-11:00"), false, false);
    srvflags::rows.set(row, srvflags::today, str("2024 01 02 true"), false, false);
    return account;
}

int add_account(int tenant, table& rows, const char* type, const std::string& name) {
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

double us_per_reference_search(int tenant, int flag) {
    for (int i = 0; i < 4000; i++) {
        int e = add_account(tenant, extensions::rows, "extensions", std::string("e").append(std::to_string(1000 + i)));
        int row = users::rows.get(e, users::id).to_int();
        extensions::rows.set(row, extensions::cfa, str(i % 3 ? "" : "200"), false, false);
        extensions::rows.set(row, extensions::cfa_times, str(i % 2 ? "{\"selected\":\"flag3\"}" : "{\"selected\":\"-flag1\"}"), false,
                       false);
        extensions::rows.set(row, extensions::cell_night, str(i % 7 ? "specify" : "-17"), false, false);
    }
    for (int i = 0; i < 500; i++) {
        int h = add_account(tenant, hunts::rows, "hunts", std::string("h").append(std::to_string(i)));
        hunts::rows.set(users::rows.get(h, users::id).to_int(), hunts::flag, str(i % 4 ? "#i flag2 #nflag5" : "#t #nflag1"), false,
                  false);
    }
    for (int i = 0; i < 499; i++) {
        int q = add_account(tenant, acds::rows, "acds", std::string("q").append(std::to_string(i)));
        int row = users::rows.get(q, users::id).to_int();
        acds::rows.set(row, acds::cond1, str("flag"), false, false);
        acds::rows.set(row, acds::parm1, str("flag4"), false, false);
    }
    constexpr int searches = 20;
    size_t found = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < searches; i++) found += service_flag_references(tenant, flag).size();
    auto end = std::chrono::steady_clock::now();
    if (found == 0) {
        fprintf(stderr, "no reference was found\n");
        exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count() / searches;
}

double us_per_flag_per_tick(const std::vector<int>& accounts) {
    // The quarter-minute marks of one working day, morning to evening.
    std::vector<str> times;
    for (int i = 0; i < ticks; i++) {
        int seconds = 7 * 3600 + i * 15 * 60;
        char text[64];
        snprintf(text, sizeof text, "2024 03 05 %02d:%02d:%02d 3", seconds / 3600, seconds / 60 % 60, seconds % 60);
        times.push_back(str(text));
    }
    int set = 0;
    auto start = std::chrono::steady_clock::now();
    for (const str& t : times)
        for (int a : accounts)
            if (service_flag_evaluate_at(t, a, false)) set++;
    auto end = std::chrono::steady_clock::now();
    if (set == 0) {
        fprintf(stderr, "no flag was ever set\n");
        exit(1);
    }
    double us = std::chrono::duration<double, std::micro>(end - start).count();
    return us / (double(ticks) * double(accounts.size()));
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_srvflag_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("bench.example"), false, false);
    std::vector<int> accounts;
    for (int i = 0; i < flags; i++) accounts.push_back(add_flag(tenant, i));
    bench::print_budget("service_flag_tick", us_per_flag_per_tick(accounts), 20, "us");
    bench::print_budget("service_flag_references", us_per_reference_search(tenant, accounts[1]), 20000, "us");
    bench::remove_folder(dir);
    return 0;
}
