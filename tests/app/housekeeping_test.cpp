#include "app/housekeeping.h"
#include "app/resource_usage.h"
#include "app_test_util.h"
#include "config/columns/domains.h"
#include "config/columns/timelines.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/timer.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "sip/registration_statistics.h"
#include "storage/table.h"
#include <cstdio>
#include <string>
#include <vector>

namespace housekeeping_test {

using app_test::logged;
using app_test::s;

namespace {

std::vector<std::string> requested;
void record_request(const str& url) { requested.push_back(s(url)); }

class housekeeping_test : public app_test::app_dir_test {
protected:
    void SetUp() override {
        app_test::app_dir_test::SetUp();
        performance_probe_reset();
        network_config_clear();
        requested.clear();
        public_ip_request.provide(record_request);
    }
    void TearDown() override {
        performance_probe_reset();
        public_ip_request.provide(nullptr);
        app_test::app_dir_test::TearDown();
    }
    static std::vector<int> last_items(const char* name, int n) {
        int out[resource_usage_slots];
        resource_usage_by_name(str(name)).series(scheduler_now(), out);
        return std::vector<int>(out + resource_usage_slots - n, out + resource_usage_slots);
    }
    static std::string run(const std::string& cmd) {
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return out;
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
        return out;
    }
};

TEST_F(housekeeping_test, samples_max_and_rounded_average) {
    struct sample_case {
        int fill, spike, want_max, want_avg;
    };
    const sample_case cases[] = {{0, 0, 0, 0}, {0, 60, 60, 1}, {0, 59, 59, 0}, {50, 50, 50, 50}, {1, 61, 61, 2}};
    for (const sample_case& c : cases) {
        int samples[120];
        for (int& v : samples) v = c.fill;
        samples[77] = c.spike;
        int highest = 0, average = 0;
        samples_max_avg(samples, highest, average);
        EXPECT_EQ(highest, c.want_max) << c.fill << " " << c.spike;
        EXPECT_EQ(average, c.want_avg) << c.fill << " " << c.spike;
    }
}

// Written by one process, read back by the next: the last day of statistics
// and the call totals survive a restart.
TEST_F(housekeeping_test, stats_file_survives_a_restart) {
    usec_time start = scheduler_now();
    start.v -= uint64_t(720) * 1000000;
    resource_usage& calls = resource_usage_by_name(str("calls_global")).mark_gauge();
    calls.set_max(4, start);
    start.add_seconds(360);
    calls.set_max(7, start);
    resource_usage_set_calls(2, 3);
    call_totals_count(false, 0);
    call_totals_count(true, 42);
    std::vector<int> before = last_items("calls_global", 3);
    ASSERT_EQ(before, (std::vector<int>{4, 7, 2}));
    stats_file_write();

    // Python's json module reads the file as one object with the keys in order.
    std::string keys = run("/usr/bin/python3 -c 'import json;d=json.load(open(\"stats.json\"));"
                           "print(\",\".join(d)); print(len(d[\"calls\"]), d[\"catt\"], d[\"ccom\"], d[\"duration\"])'");
    EXPECT_EQ(keys,
              "time,cmax,cavg,c2max,c2avg,mem,memu,mjs,pagefaults,freezes,calls,legs,regs,subs,radd,rsub,sipall,"
              "sipudp,siptcp,siptls,httpall,httptcp,httptls,tcpsyn,pms,tftp,snmp,ftp,ntp,csta,ldap,ldaps,catt,ccom,"
              "duration,mos\n240 1 1 42\n");

    resource_usage_clear();
    performance_probe_reset();
    stats_file_read();
    EXPECT_EQ(last_items("calls_global", 3), before);
    EXPECT_EQ(call_totals_attempts(), 1);
    EXPECT_EQ(call_totals_completed(), 1);
    EXPECT_EQ(call_totals_duration(), 42);
}

TEST_F(housekeeping_test, old_or_switched_off_stats_file) {
    struct file_case {
        int age_seconds;
        const char* write_stats;
        int want_attempts;
        int want_last;
    };
    const file_case cases[] = {
        {3600, "", 5, 9},        // an hour old: everything back
        {7200, "", 5, 9},        // older than this run's clock
        {90000, "", 5, 0},       // older than a day: only the totals
        {-600, "", 5, 9},        // written "in the future": restored too
        {3600, "false", 0, 0},   // switched off: not even read
    };
    for (const file_case& c : cases) {
        resource_usage_clear();
        performance_probe_reset();
        ctrl_write_setting(setting_write_stats, str(c.write_stats));
        usec_time saved = usec_time::now();
        saved.v -= uint64_t(int64_t(c.age_seconds) * 1000000);
        str text = format_text("{\"time\":%j,\"calls\":[1,9],\"catt\":5}", {format_arg_str(saved.to_text())});
        ASSERT_TRUE(write_file(text, str("stats.json")));
        stats_file_read();
        EXPECT_EQ(call_totals_attempts(), c.want_attempts) << c.age_seconds;
        int slots_since = c.age_seconds > 0 ? (c.age_seconds + 180) / 360 : 0;
        int out[resource_usage_slots];
        resource_usage_by_name(str("calls_global")).series(scheduler_now(), out);
        int newest = 0;   // the saved "9" where it landed, when still inside the day
        if (slots_since < resource_usage_slots) newest = out[resource_usage_slots - 1 - slots_since];
        int sum = 0;
        for (int v : out) sum += v;
        EXPECT_EQ(newest, c.want_last) << c.age_seconds;
        EXPECT_EQ(sum, c.want_last ? 10 : 0) << c.age_seconds;
    }
}

TEST_F(housekeeping_test, public_address_check_cadence) {
    struct cadence_case {
        const char* interval;
        int probes;
        int want_checks;
    };
    const cadence_case cases[] = {
        {"300", 101, 3},   // at 3 s, at 300 s and again at 303 s
        {"301", 101, 2},   // at 3 s and at 303 s
        {"5", 101, 0},
        {"soon", 101, 0},
    };
    ctrl_write_setting(setting_ip_public_ip_service_url, str("http://ip.example.com/"));
    for (const cadence_case& c : cases) {
        performance_probe_reset();
        requested.clear();
        ctrl_write_setting(setting_ip_public_ip_interval, str(c.interval));
        for (int i = 0; i < c.probes; i++) performance_probe();
        EXPECT_EQ(int(requested.size()), c.want_checks) << c.interval;
    }
    performance_probe_reset();
    requested.clear();
    ctrl_write_setting(setting_ip_public_ip_interval, str("300"));
    ctrl_write_setting(setting_ip_public_ip_service_url6, str("http://ip6.example.com/"));
    performance_probe();
    EXPECT_EQ(requested, (std::vector<std::string>{"http://ip.example.com/", "http://ip6.example.com/"}));
}

TEST_F(housekeeping_test, only_public_addresses_are_recorded) {
    struct answer_case {
        int status;
        const char* body;
        const char* want_v4;   // stored afterwards ("" none)
        const char* want_v6;
    };
    const answer_case cases[] = {
        {404, "203.0.113.9", "", ""},
        {200, "", "", ""},
        {200, "0.0.0.0", "", ""},
        {200, "192.168.1.20", "", ""},
        {200, "10.1.2.3\n", "", ""},
        {200, "127.0.0.1", "", ""},
        {200, "100.64.1.1", "", ""},
        {200, "<html>1.2</html>", "", ""},
        {200, "{\"ip\":\"fe80::1\"}", "", ""},
        {200, "{\"ip\":\"::ffff:10.0.0.1\"}", "", ""},
        {200, "8.8.4.4\n", "8.8.4.4", ""},
        {200, "{\"ip\":\"[2a00:1450:4001::5]\"}", "8.8.4.4", "2a00:1450:4001::5"},
        {299, "{\"ip\":\"9.9.9.9\"}", "9.9.9.9", "2a00:1450:4001::5"},
    };
    for (const answer_case& c : cases) {
        public_ip_response(c.status, str(c.body));
        EXPECT_EQ(s(get_public_ipv4()).empty() ? "" : s(ip_adr_to_text(get_public_ipv4(), false)), c.want_v4)
            << c.body;
        EXPECT_EQ(s(get_public_ipv6()).empty() ? "" : s(ip_adr_to_text(get_public_ipv6(), false)), c.want_v6)
            << c.body;
    }
    EXPECT_TRUE(logged("Use public IP 8.8.4.4"));
    EXPECT_TRUE(logged("Use public IP [2a00:1450:4001::5]"));
}

TEST_F(housekeeping_test, every_120th_probe_starts_a_registration_snapshot_pass) {
    registration_statistics_reset();
    int tenant = domains::rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::reggrp, str("desk"), false, false);
    auto rows = [&] { return timelines::rows.count(timelines::domain, str(tenant)); };
    for (int i = 0; i < 119; i++) performance_probe();
    control_timer_queue.run_due(usec_time(scheduler_now().value() + 1000000));
    EXPECT_EQ(rows(), 0);
    performance_probe();
    control_timer_queue.run_due(usec_time(scheduler_now().value() + 1000000));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(s(timelines::rows.get(timelines::rows.find(timelines::domain, str(tenant)), timelines::content)), "{\"desk\":1}");
    registration_statistics_reset();
}

}  // namespace

}  // namespace housekeeping_test
