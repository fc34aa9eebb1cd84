/*
 * Drives the nightly work of tenants under a fake wall clock: the quarter-hour system run, the
 * tenant runs it arms as timers, and the daily jobs that start when a tenant's local time is near
 * midnight. Certificate hooks record which names were handled and when, which makes the daily jobs
 * visible. Tests either play a whole system run, moving the wall clock and the timer queue
 * together, or call one tenant's run directly. In the direct case two calls are needed, because
 * the first only notes its time and schedules are judged between the last run and the present one.
 */
#include "features/midnight_events.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/acds.h"
#include "config/columns/billdata.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "features/queues/queue_login.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "config/settings_hooks.h"
#include "core/file.h"
#include "core/timer.h"
#include "crypto/certificate.h"
#include "crypto/certificate_builder.h"
#include "crypto/certificate_cache.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <map>
#include <string>
#include <vector>

namespace midnight_events_test {


namespace {

str t(const std::string& v) { return str(v.data(), int(v.size())); }
std::string s(const str& v) { return test_log::text(v); }

// The code under test reads the wall time through fake_now, a plain function that cannot capture
// anything, so the time is kept in this shared variable.
usec_time fake_wall;
usec_time fake_now() { return fake_wall; }

// The daily jobs leave their mark through the certificate renewal of each
// tenant's names: tenant name -> the wall times of its runs.
std::map<std::string, std::vector<int64_t>>& creates() {
    static std::map<std::string, std::vector<int64_t>> m;
    return m;
}
// Each name gets the fake wall time at the moment of the call, in whole seconds. The clock must
// therefore be moved before the timers run, or the runs would all carry the same time.
void record_create(const std::vector<str>& names) {
    for (const str& n : names) creates()[s(n)].push_back(int64_t(fake_wall.seconds()));
}
// The refresh lists handed to the script engine, one text per call.
std::vector<std::string>& refreshes() {
    static std::vector<std::string> v;
    return v;
}
void record_refresh(const std::vector<str>& names) {
    // Names are joined with one blank. An empty name in the middle would show as two: "a", "", "b"
    // gives "a  b".
    std::string line;
    for (const str& n : names) line += (line.empty() ? "" : " ") + s(n);
    refreshes().push_back(line);
}

// 2024-03-06 00:00:00 UTC, a Wednesday.
constexpr int64_t day0 = 1709683200;

usec_time at(int64_t seconds) { return usec_time::from_seconds(uint64_t(seconds)); }

// Sets up the state that the runs share: time zones, the noted run times, the clock and the two
// certificate hooks. All of it is global, so TearDown resets each one.
class midnight_events_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        timezones_reset();
        // The zones come from a fixture in the source tree, so the results do not depend on the
        // zone data of the machine.
        timezones_read(load_file(t(std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/timezones.xml")));
        midnight_events_reset();
        midnight_events_set_clock(fake_now);
        js_hook_acme_create.provide(record_create);
        js_hook_acme_refresh.provide(record_refresh);
        creates().clear();
        refreshes().clear();
    }
    void TearDown() override {
        midnight_events_reset();
        midnight_events_set_clock(nullptr);
        js_hook_acme_create.provide(nullptr);
        js_hook_acme_refresh.provide(nullptr);
        timezones_reset();
        loaded_dir_test::TearDown();
    }

    // Adds a tenant with one alias row of the same name; renewal works on these alias names. An
    // empty zone leaves the column unset, and such a tenant is judged in GMT.
    int tenant(const std::string& name, const std::string& zone) {
        int id = domains::rows.new_row(false);
        domains::rows.set(id, domains::name, t(name), false, false);
        if (!zone.empty()) domains::rows.set(id, domains::tz, t(zone), false, false);
        int a = domain_alias::rows.new_row(false);
        domain_alias::rows.set(a, domain_alias::domain, str(id), false, false);
        domain_alias::rows.set(a, domain_alias::name, t(name), false, false);
        return id;
    }

    // One system run at the wall time, then the tenant runs as their timers
    // come due, the fake wall clock moving with them.
    void system_run_at(int64_t seconds) {
        fake_wall = at(seconds);
        // Timers run on the scheduler's clock, not on the wall clock. Its start is noted so that
        // both can be moved by the same amount from their own beginnings.
        usec_time sched0 = scheduler_now();
        execute_system_timeout();
        // Steps are a tenth of a second, and 6000 of them make ten minutes, which is enough for
        // the last tenant run. The loop ends early once no run is armed; the limit keeps a timer
        // that never fires from hanging the test.
        for (int tenth = 1; tenth <= 6000 && midnight_tenant_runs_armed() > 0; tenth++) {
            // The wall clock moves first, so a run that comes due in this step sees the time it is
            // meant to have. Tenth 10 adds 1000000 microseconds, one second.
            fake_wall = usec_time(at(seconds).v + uint64_t(tenth) * 100000u);
            control_timer_queue.run_due(usec_time(sched0.v + uint64_t(tenth) * 100000u));
        }
    }
};

TEST_F(midnight_events_test, system_runs_fall_on_the_first_minute_of_each_quarter) {
    // The delay is what is left of the quarter plus one minute. At 00:01:05, 65 seconds have gone:
    // 900 - 65 + 60 = 895. At 00:15:30 the next quarter is 30 seconds old: 900 - 30 + 60 = 930.
    struct {
        int64_t at;
        int delay;
    } cases[] = {
        {day0, 960},                  // 00:00:00 -> 00:16:00
        {day0 + 30, 930},             // 00:00:30 -> 00:16:00
        {day0 + 65, 895},             // 00:01:05 -> 00:16:00
        {day0 + 14 * 60 + 30, 90},    // 00:14:30 -> 00:16:00
        {day0 + 14 * 60 + 59, 61},    // 00:14:59 -> 00:16:00, never closer than a minute
        {day0 + 15 * 60 + 30, 930},   // 00:15:30 -> 00:31:00: the quarter counts from its start
    };
    for (const auto& c : cases) EXPECT_EQ(execute_system_timeout_delay(c.at), c.delay) << c.at;
}

TEST_F(midnight_events_test, daily_jobs_run_once_a_day_at_local_0001) {
    tenant("utc.example.com", "");
    tenant("cairo.example.com", "Africa/Cairo");
    tenant("havana.example.com", "America/Havana");
    // A day has 96 quarters, so 192 runs are played, each one minute after its quarter begins.
    // Local midnight in Cairo falls at 22:00 UTC and in Havana at 05:00 UTC on these days, so each
    // zone meets its 00:01 twice.
    for (int64_t q = 0; q < 96 * 2; q++) {   // two days of quarter hours
        int64_t run = day0 + q * 900 + 60;
        system_run_at(run);
    }
    ASSERT_EQ(creates().size(), 3u);
    for (const auto& [name, times] : creates()) {
        // Several runs fall into the window around midnight, so exactly two times in two days also
        // shows that the jobs are not repeated within a night.
        EXPECT_EQ(times.size(), 2u) << name;
        // The empty zone of the first tenant has to behave like GMT.
        const str zone = name == "cairo.example.com" ? str("Africa/Cairo")
                         : name == "havana.example.com" ? str("America/Havana") : str("GMT");
        for (int64_t when : times) {
            local_time_fields f = time_to_local_fields(when, zone);
            EXPECT_EQ(f.hour, 0) << name;
            EXPECT_EQ(f.minute, 1) << name;
        }
    }
}

TEST_F(midnight_events_test, a_thousand_tenants_all_get_their_daily_jobs) {
    for (int i = 0; i < 1000; i++) tenant("t" + std::to_string(i) + ".example.com", "");
    system_run_at(day0 + 60);
    // No timer is left, so the ten minutes of the loop were enough for all thousand runs.
    EXPECT_EQ(midnight_tenant_runs_armed(), 0);
    ASSERT_EQ(creates().size(), 1000u);
    int64_t latest = 0;
    for (const auto& [name, times] : creates()) {
        ASSERT_EQ(times.size(), 1u) << name;
        latest = std::max(latest, times[0]);
    }
    // The daily jobs start only near midnight, so even the last tenant in the row must still get
    // its turn inside that window.
    EXPECT_TRUE(near_midnight(at(latest), str("GMT")));
    EXPECT_LT(latest, day0 + 16 * 60);   // before the next system run
    // One second apart while they fit into nine minutes, else spread over them.
    EXPECT_EQ(tenant_run_delay_us(0, 540), 1000000);
    EXPECT_EQ(tenant_run_delay_us(539, 540), 540000000);
    // A thousand runs share 540 seconds, 0.54 seconds apart. The last one waits 1000000 + 999 *
    // 540000 = 540460000 microseconds, so after a system run at 00:01:00 it starts shortly after
    // 00:10:00.
    EXPECT_EQ(tenant_run_delay_us(999, 1000), 1000000 + 999LL * 540000);
}

TEST_F(midnight_events_test, near_midnight_window) {
    // The window takes in 23:56:00 and ends just before 00:11:00. Tenant runs spread from 00:01 to
    // a little after 00:10 fit into it.
    struct {
        int64_t at;
        bool near;
    } cases[] = {
        {day0 - 5 * 60, false},   // 23:55:00
        {day0 - 4 * 60, true},    // 23:56:00
        {day0, true},
        {day0 + 10 * 60 + 59, true},
        {day0 + 11 * 60, false},
    };
    for (const auto& c : cases) EXPECT_EQ(near_midnight(at(c.at), str("GMT")), c.near) << c.at;
}

TEST_F(midnight_events_test, schedule_due_cases) {
    // Wednesday 2024-03-06; 2024-03-08 is a Friday; 2024-02-01 and 2024-04-01 begin a month and a quarter.
    const int64_t fri = day0 + 2 * 86400, feb1 = 1706745600, apr1_2024 = 1711929600, apr1_2023 = 1680307200;
    // A schedule is due if its time lies between the previous run and this one. With runs at 20:16
    // and 20:31, 8:30pm is due, and its minute is 20 * 60 + 30 = 1230. At 00:01 the time 23:50
    // belongs to the day before, so the weekday is judged there: Tuesday matches and Wednesday
    // does not.
    struct {
        const char* what;
        const char* schedule;
        // 0 means there was no earlier run. Without one there is no span to judge, so nothing is
        // due.
        int64_t previous;
        int64_t now;
        bool due;
        // The length of the period that has just ended: 7 for a week, 31 for January, and for the
        // first quarter 31 + 29 + 31 = 91 in a leap year, otherwise 90.
        int days;
        int minute;
        const char* period;
    } cases[] = {
        {"8:30pm/fri on a Friday", "8:30pm/fri", fri + 20 * 3600 + 16 * 60, fri + 20 * 3600 + 31 * 60, true, 7, 1230, "week"},
        {"8:30pm/fri on a Wednesday", "8:30pm/fri", day0 + 20 * 3600 + 16 * 60, day0 + 20 * 3600 + 31 * 60, false, 1, 1230, ""},
        {"12am after midnight", "12am", day0 - 15 * 60, day0 + 60, true, 1, 0, ""},
        {"12pm at noon", "12pm", day0 + 11 * 3600 + 46 * 60, day0 + 12 * 3600 + 60, true, 1, 720, ""},
        {"empty is midnight", "", day0 - 15 * 60, day0 + 60, true, 1, 0, ""},
        {"8 is eight o'clock", "8", day0 + 7 * 3600 + 46 * 60, day0 + 8 * 3600 + 60, true, 1, 480, ""},
        {"month on the first", "0:00/month", feb1 - 15 * 60, feb1 + 60, true, 31, 0, "month"},
        {"month on the second", "0:00/month", feb1 + 86400 - 15 * 60, feb1 + 86400 + 60, false, 1, 0, ""},
        {"quarter in a leap year", "0:00/quarter", apr1_2024 - 15 * 60, apr1_2024 + 60, true, 91, 0, "quarter"},
        {"quarter", "0:00/quarter", apr1_2023 - 15 * 60, apr1_2023 + 60, true, 90, 0, "quarter"},
        {"23:50 falls due at the next run", "23:50", day0 - 15 * 60, day0 + 60, true, 1, 1430, ""},
        {"23:50/tue judged on Tuesday", "23:50/tue", day0 - 15 * 60, day0 + 60, true, 7, 1430, "week"},
        {"23:50/wed not on Tuesday's night", "23:50/wed", day0 - 15 * 60, day0 + 60, false, 1, 1430, ""},
        {"already sent before the run", "23:50", day0 - 5 * 60, day0 + 60, false, 1, 1430, ""},
        {"first run after start", "12am", 0, day0 + 60, false, 1, 0, ""},
        {"second entry", "3 8:00pm", day0 + 19 * 3600 + 46 * 60, day0 + 20 * 3600 + 60, true, 1, 1200, ""},
    };
    for (const auto& c : cases) {
        int days = 1, minute = 0;
        str period;
        // The index 1 picks the second entry: "3 8:00pm" gives 8:00pm, minute 1200. A schedule
        // with a single entry is used for this index as well.
        bool due = schedule_due(1, str(c.schedule), at(c.now), c.previous == 0 ? usec_time() : at(c.previous),
                                str("GMT"), days, minute, period);
        EXPECT_EQ(due, c.due) << c.what;
        // The other results mean something only when the schedule is due, so the values in the
        // table's rows that are not due are not compared.
        if (!due) continue;
        EXPECT_EQ(days, c.days) << c.what;
        EXPECT_EQ(minute, c.minute) << c.what;
        EXPECT_EQ(s(period), c.period) << c.what;
    }
}

TEST_F(midnight_events_test, renewal_lists_count_wildcards_and_skip_empty_names) {
    str chain, key;
    ASSERT_TRUE(make_default_ec_certificate(chain, key));
    // The cache is shared, so it is emptied first; the wildcard added next is then the only
    // certificate that can cover a name.
    certificate_cache_clear();
    ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("*.example.com"), chain, key).is_empty());
    int id = tenant("pbx.example.com", "");
    int a = domain_alias::rows.new_row(false);
    domain_alias::rows.set(a, domain_alias::domain, str(id), false, false);
    domain_alias::rows.set(a, domain_alias::name, str("other.test"), false, false);
    // The tenant now has two names. The one the wildcard covers goes to the refresh list, the
    // other one is created.
    domain_acme_run(id);
    EXPECT_EQ(creates().count("pbx.example.com"), 0u);   // refreshed: the wildcard covers it
    EXPECT_EQ(creates().count("other.test"), 1u);
    EXPECT_EQ(refreshes(), std::vector<std::string>{"pbx.example.com"});
    certificate_cache_clear();

    refreshes().clear();
    // Two blanks between the names leave no empty name for the script.
    ctrl_write_setting(setting_sys_adr, str("a.example.com  b.example.com"));
    system_acme();
    EXPECT_EQ(refreshes(), std::vector<std::string>{"a.example.com b.example.com"});
    ctrl_write_setting(setting_sys_adr, str());
    refreshes().clear();
    // With no names the script is not called at all. A call with an empty list would have left an
    // empty line in the record.
    system_acme();
    EXPECT_TRUE(refreshes().empty());
}

TEST_F(midnight_events_test, reports_and_resets_of_a_tenant_run) {
    int id = tenant("r.example.com", "");
    domains::rows.set(id, domains::reset_block_cid, str("true"), false, false);
    domains::rows.set(id, domains::email_cdr, str("boss@example.com"), false, false);
    domains::rows.set(id, domains::cdr_time, str("12am"), false, false);
    int ext = extensions::rows.new_row(false);
    extensions::rows.set(ext, extensions::block_cid, str("true"), false, false);
    // The alias and the account point at each other, so the alias row is made first and gets its
    // user once the account row exists.
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::name, str("40"), false, false);
    user_alias::rows.set(alias, user_alias::domain, str(id), false, false);
    int account = users::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::user, str(account), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(ext), false, false);
    users::rows.set(account, users::domain, str(id), false, false);
    users::rows.set(account, users::alias, str(alias), false, false);
    // The mailbox keeps 30 days: a message of 40 days goes at midnight.
    extensions::rows.set(ext, extensions::mb_policy, str("30"), false, false);
    int message = messages::rows.new_row(false);
    messages::rows.set(message, messages::user, str(account), false, false);
    messages::rows.set(message, messages::type, str("vmail"), false, false);
    // The start is counted back from the real time, not from fake_wall, because the age of a
    // message is not measured by the fake clock. 40 days is beyond the 30 the mailbox keeps.
    messages::rows.set(message, messages::start, usec_time(usec_time::now().v - 40ull * 86400 * 1000000).to_text(), true, false);

    fake_wall = at(day0 - 15 * 60 + 60);   // 23:46: no daily jobs; the first run only notes its time
    domain_midnight_events(id);
    EXPECT_EQ(s(extensions::rows.get(ext, extensions::block_cid)), "true");
    // The name before the address is empty, hence the two blanks in the log line.
    EXPECT_FALSE(test_log::logged("Sending CDR email to  <boss@example.com>"));
    // Midnight now lies between the noted run at 23:46 and this one, so the "12am" report is due,
    // and the time is also inside the window for the daily jobs.
    fake_wall = at(day0 + 61);             // 00:01
    domain_midnight_events(id);
    EXPECT_EQ(s(extensions::rows.get(ext, extensions::block_cid)), "false");
    EXPECT_TRUE(test_log::logged("Sending CDR email to  <boss@example.com>"));
    EXPECT_FALSE(messages::rows.exists(message));
    // The day's readout of the tenant's one extension for its monthly bill.
    ASSERT_EQ(billdata::rows.row_count(), 1);
    int readout = billdata::rows.first();
    EXPECT_EQ(s(billdata::rows.get(readout, billdata::ext)), "1");
    EXPECT_EQ(s(billdata::rows.get(readout, billdata::read)), "1");
    EXPECT_EQ(billdata::rows.get(readout, billdata::domain).to_int(), id);
}

// Two agents of one queue, one still logged in and one already out, show that the logout changes
// only the first.
TEST_F(midnight_events_test, midnight_logout_takes_each_agent_out_of_its_queue) {
    int id = tenant("q.example.com", "");
    domains::rows.set(id, domains::midnight_logout, str("true"), false, false);
    int agent = account_rows::add_extension(id, "201", "pw");
    int out = account_rows::add_extension(id, "202", "pw");
    int row = acds::rows.new_row(false);
    int queue = account_rows::add_account(id, "acds", row, {"300"});
    acds::rows.set(row, acds::all_agents, str("201 202"), false, false);
    // The setting loggedout holds the ids of the queues an agent has left; 202 starts with this
    // queue in it.
    account_set_setting(out, str("loggedout"), str(queue));
    // Cleared after the setting is written, so that login states are not taken from an older map.
    acd_login_map_clear();
    fake_wall = at(day0 - 15 * 60 + 60);
    domain_midnight_events(id);
    fake_wall = at(day0 + 61);
    domain_midnight_events(id);
    // The agent leaves the queue: the queue's id joins the agent's list.
    EXPECT_EQ(s(account_setting(agent, str("loggedout"))), " " + std::to_string(queue));
    // An agent who is already out does not get the id a second time, and the log line names only
    // 201. The other list starts with a blank because the id was added to an empty one.
    EXPECT_EQ(s(account_setting(out, str("loggedout"))), std::to_string(queue));
    EXPECT_FALSE(acd_agent_logged_in(agent, queue));
    EXPECT_TRUE(test_log::logged("Agents 201 automatically logged out from 300"));
    acd_login_map_clear();
}

}  // namespace

}  // namespace midnight_events_test
