/*
 * Runs the periodic housekeeping of the system and its tenants. A system timer fires one minute
 * after each quarter hour, does the system's own jobs if it is near midnight there, and arms one
 * timer per tenant, spread over nine minutes. Each tenant run does the daily jobs when it is near
 * midnight in the tenant's zone, and in every round sends the reports that fell due since its
 * previous run. The timers and the previous run times live in file-level maps keyed by tenant id.
 * Separate one-time timers refresh the ACME certificates shortly after start.
 */
#include "features/midnight_events.h"
#include "calls/call_control.h"
#include "features/report_mails.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_hooks.h"
#include "config/time_policy.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "crypto/certificate_cache.h"
#include "calls/billing.h"
#include "features/default_certificate_names.h"
#include "features/feature_hooks.h"
#include "features/voicemail/voicemail_messages.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_statistics.h"
#include "sip/registration_report.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include <map>
#include <vector>

// These three are required and are called without a check, unlike js_hook_acme_create, which is
// tested with provided() before use.
provider<void(const std::vector<str>&)> js_hook_acme_refresh("js_hook_acme_refresh", provider_need::required);
provider<void()> send_performance_email("send_performance_email", provider_need::required);
provider<void()> location_sync("location_sync", provider_need::required);

namespace {

constexpr int spread_seconds = 540;       // the tenant runs end nine minutes after the system run
constexpr int first_acme_seconds = 60;

// Null means the real clock. All time decisions here go through wall_now, so a replaced clock
// moves them together.
usec_time (*clock_fn)() = nullptr;
timer system_run;
timer system_acme_timer;
std::map<int, timer> tenant_runs;
std::map<int, timer> domain_acme_timers;
// When each tenant's last run took place, the lower bound for due reports. It is kept in memory
// only, so after a restart the first run of a tenant just records its time.
std::map<int, usec_time> previous_runs;
bool names_registered = false;

const str type_extensions("extensions");
const str type_acds("acds");
const str word_true("true");

usec_time wall_now() { return clock_fn ? clock_fn() : usec_time::now(); }

int64_t unix_seconds(usec_time t) { return int64_t(t.seconds()); }

// Called on every arming of the system run, hence the guard that lets the registration happen
// once.
void register_names() {
    if (names_registered) return;
    names_registered = true;
    callback_function_register("execute_system_timeout", callback_function_id(execute_system_timeout));
    callback_function_register("system_acme", callback_function_id(system_acme));
    callback_function_register("domain_acme", callback_function_id(domain_acme_run));
}

bool cell_true(const str& value) { return value == word_true; }

str domain_cell(int tenant, column field) { return domains::rows.get(tenant, field); }

// The tenant's extensions in ascending account id.
int_set tenant_extensions(int tenant) { return users::rows.find_all(users::domain, str(tenant), users::type, type_extensions); }

void account_log_and_feed(int tenant, int account, const char* message, const char* kind) {
    extlog_add_for_account(account, event_origin(), str(message));
    activity_feed_add(tenant, account, str(kind), str(), str());
}

void reset_dnd(int tenant) {
    resource_scope scope("Domain reset DND");
    for (int account : tenant_extensions(tenant)) {
        // Extensions of the "class" kind are left alone, because night_dnd switches their DND on
        // in the same run.
        if (account_setting(account, extensions::euse) == euse_class) continue;
        if (!cell_true(account_setting(account, extensions::dnd))) continue;
        account_log_and_feed(tenant, account, "Automatic reset of DND at midnight", "reset-dnd");
        account_set_dnd_simple(account, str("auto"), str("false"));
    }
}

void reset_hot_desking(int tenant) {
    resource_scope scope("Domain reset hot desking");
    for (int account : tenant_extensions(tenant)) {
        // A non-empty cfr is what marks an extension as having something to reset; clearing it
        // makes the next night's run skip it.
        if (account_setting(account, extensions::cfr).empty()) continue;
        account_log_and_feed(tenant, account, "Automatic reset of hot desking at midnight", "reset-hot-desking");
        account_set_setting(account, extensions::cfr, str());
    }
}

void reset_block_caller_id(int tenant) {
    resource_scope scope("Domain reset block caller-ID");
    for (int account : tenant_extensions(tenant)) {
        if (!cell_true(account_setting(account, extensions::block_cid))) continue;
        account_log_and_feed(tenant, account, "Automatic reset of caller ID blocking at midnight",
                             "reset-block-callerid");
        account_set_setting(account, extensions::block_cid, str("false"));
        // The new state is announced only for extensions whose blocking was really on; the others
        // were skipped above.
        notify_extension_status(account, true, false);
    }
}

void reboot_phones(int tenant) {
    resource_scope scope("Domain reboot phones");
    for (int account : tenant_extensions(tenant)) account_reboot_phones(account);
}

// Only the tenant's own "class" extensions: another tenant's are put into
// DND by that tenant's run, near its own midnight.
void night_dnd(int tenant) {
    for (int row : extensions::rows.find_all(extensions::euse, euse_class)) {
        // The extension row's id is looked up as an account id. A result of 0 means there is no
        // account of type extensions with that id.
        int account = users::rows.find(users::id, str(row), users::type, type_extensions);
        if (account == 0 || account_domain_id(account) != tenant) continue;
        str flag = account_setting(account, extensions::dndflag);
        // The extension's own flag name takes precedence over the tenant's.
        if (flag.empty()) flag = domain_cell(tenant, domains::dndflag);
        int flag_account = flag.empty() ? 0 : account_find_by_alias(tenant, flag);
        // With a working service flag named, the nightly DND is not applied. A name that resolves
        // to nothing, or to another kind of account, does not hold it back.
        if (flag_account != 0 && account_is_service_flag(flag_account)) continue;
        if (!cell_true(account_setting(account, extensions::dnd))) account_set_dnd_simple(account, str("auto"), word_true);
    }
}

void agents_logout(int tenant) {
    bool tenant_default = cell_true(domain_cell(tenant, domains::midnight_logout));
    for (int queue : accounts_find_active(users_domain, str(tenant), users_type, type_acds)) {
        str own = account_setting(queue, acds::midnight_logout);
        // The queue's own value decides when it is set; only an empty one falls back to the
        // tenant's. With the tenant on "true", a queue with "false" keeps its agents logged in.
        if (!(cell_true(own) || (own.empty() && tenant_default))) continue;
        std::vector<str> names;
        for (int agent : acd_all_agents(tenant, queue)) {
            // Agents not logged in are passed over, so the names collected are those this run
            // logged out.
            if (!acd_agent_logged_in(agent, queue)) continue;
            acd_agent_logout(agent, queue, str("auto"));
            names.push_back(account_name(agent));
        }
        if (names.empty()) continue;
        bool system = log_enabled(log_app, 6);
        bool own_log = log_enabled_for_domain(log_app, 6, tenant);
        // System log and tenant log have separate levels; the line is built only if at least one
        // of them takes it.
        if (!system && !own_log) continue;
        str line = format_text("Agents %s automatically logged out from %s",
                               {format_arg_str(str_join(names, ' ')), format_arg_str(account_name(queue))});
        if (system) log_message(log_app, 6, tenant, line);
        if (own_log) log_message_for_domain(log_app, 6, tenant, line);
    }
}

// The day's readout of the tenant's accounts for its monthly bill.
void billing_readout(int tenant, const int_set& accounts) {
    billing_counts c;
    for (int account : accounts) {
        str type = users::rows.get(account, users::type);
        if (type == type_acds) {
            c.acd++;
        } else if (type == conferences_table_name) {
            c.conf++;
        } else if (type == type_extensions) {
            // An extension counts in ext and, if its euse matches a name below, once more in that
            // kind's counter. One with euse "hotel" adds 1 to both ext and exth; an unknown or
            // empty euse adds to ext alone.
            c.ext++;
            str use = account_setting(account, extensions::euse);
            // Pointers and names are paired by index, so a new kind needs an entry at the same
            // place in both arrays and a higher loop bound.
            int* kinds[] = {&c.extm, &c.exth, &c.extr, &c.exta, &c.extc, &c.extl, &c.extq, &c.exto};
            const char* names[] = {"mailbox", "hotel", "noreg", "app", "class", "resident", "agent", "hotdesk"};
            for (int i = 0; i < 8; i++)
                if (use == names[i]) (*kinds[i])++;
        }
    }
    // The bill's date follows the system's zone, not the tenant's, although the run is timed by
    // the tenant's midnight.
    local_time_fields f = time_to_local_fields(int64_t(wall_now().seconds()), timezone_system());
    billing_daily_readout(tenant, f.month, f.day, f.year, c);
}

// Called from domain_midnight_events only inside the tenant's midnight window. The resets depend
// on tenant switches; DND for "class" extensions, mailbox policies, billing and the ACME refresh
// run regardless, while the agent logout checks its own settings.
void daily_tenant_jobs(int tenant, const int_set& accounts) {
    str hosted = setting_value(setting_hosted_email_address);
    if (!hosted.empty()) {
        resource_scope scope("Send domain status email");
        email_domain_status(tenant, hosted);
    }
    if (cell_true(domain_cell(tenant, domains::reset_dnd))) reset_dnd(tenant);
    if (cell_true(domain_cell(tenant, domains::reset_hot))) reset_hot_desking(tenant);
    if (cell_true(domain_cell(tenant, domains::reset_block_cid))) reset_block_caller_id(tenant);
    if (cell_true(domain_cell(tenant, domains::reboot_phones))) reboot_phones(tenant);
    night_dnd(tenant);
    agents_logout(tenant);
    for (int account : accounts)
        if (account_is_extension(account)) mailbox_apply_policy(account, 0);
    billing_readout(tenant, accounts);
    domain_acme_run(tenant);
}

// Sends up to three kinds of report: the tenant's call report, one per account with its own
// address, and the queue report. Each has its own schedule, tested against the same pair of run
// times.
void tenant_reports(int tenant, const int_set& accounts, usec_time now, usec_time previous) {
    str tenant_zone = timezone_of_domain(tenant);
    str tenant_format = domain_cell(tenant, domains::cdr_as_att);
    int days = 1, minute = 0;
    str period;
    str address = domain_cell(tenant, domains::email_cdr);
    // The address is tested first, so a tenant without one has no schedule evaluated.
    if (!address.empty() &&
        schedule_due(tenant, domain_cell(tenant, domains::cdr_time), now, previous, tenant_zone, days, minute, period))
        email_domain_cdr_report(tenant, address, days, tenant_format, minute == 0 ? 43200 : 0);
    for (int account : accounts) {
        str own = users::rows.get(account, users::email_cdr);
        if (own.empty()) continue;
        // An extension's schedule is read in its own zone. 8:00 can therefore fall due in a
        // different round than the tenant's 8:00.
        str zone = account_is_extension(account) ? timezone_of_account(account) : tenant_zone;
        // Reset before each test because schedule_due leaves period untouched for a daily entry; a
        // "month" from the previous account would otherwise carry over.
        days = 1, minute = 0, period = str();
        if (!schedule_due(tenant, users::rows.get(account, users::cdr_time), now, previous, zone, days, minute, period))
            continue;
        LOG_AT(log_app, 5, tenant,
               format_text("Sending midnight email for %s", {format_arg_str(account_name(account))}));
        str format = users::rows.get(account, users::cdr_as_att);
        // An account without a format of its own uses the tenant's.
        if (format.empty()) format = tenant_format;
        int_set one;
        one.insert(account);
        email_report_dispatch(tenant, one, own, days, period, format);
    }
    str queue_address = domain_cell(tenant, domains::cremail);
    days = 1, minute = 0, period = str();
    if (!queue_address.empty() &&
        schedule_due(tenant, domain_cell(tenant, domains::crtime), now, previous, tenant_zone, days, minute, period))
        send_queue_report(tenant, domain_cell(tenant, domains::craccs), queue_address, days, period,
                          domain_cell(tenant, domains::crasatt));
}

struct schedule_entry {
    int minute = 0;
    str period;
};

// Splits one entry of the form time/period, such as 8pm/mon, into minutes since midnight and a
// lower-case period. The entry must not be empty; schedule_due skips empty pieces before calling.
schedule_entry parse_entry(const str& entry) {
    std::vector<str> parts = str_split(entry, '/', -1);
    str time = parts[0];
    schedule_entry e;
    // Without a slash the entry is daily.
    e.period = parts.size() > 1 ? parts[1].to_lower() : str("day");
    std::vector<str> hm = str_split(time, ':', -1);
    int hour = hm[0].to_int();
    int minute = hm.size() > 1 ? hm[1].to_int() : 0;
    str lower = time.to_lower();
    // Hour 8 with pm becomes 20, giving 1200 minutes, while 12 pm stays 12. Only 12 needs a change
    // with am, where it becomes 0. Without a suffix the hour is taken as a 24-hour value.
    if (lower.ends_with("pm") || lower.ends_with("p")) {
        if (hour <= 11) hour += 12;
    } else if ((lower.ends_with("am") || lower.ends_with("a")) && hour == 12) {
        hour = 0;
    }
    e.minute = hour * 60 + minute;
    return e;
}

// The index must agree with local_time_fields::weekday, with Sunday as 0. Unknown words give -1,
// which period_fits treats as never due.
int weekday_of(const str& word) {
    static const char* const names[7][2] = {{"sun", "sunday"},   {"mon", "monday"}, {"tue", "tuesday"},
                                            {"wed", "wednesday"}, {"thu", "thursday"}, {"fri", "friday"},
                                            {"sat", "saturday"}};
    // A plain "week" means the weekly report on Sunday.
    if (word == "week") return 0;
    for (int d = 0; d < 7; d++)
        if (word == names[d][0] || word == names[d][1]) return d;
    return -1;
}

// Whether the period fits the local date on which the entry fell due, with
// the days the report covers.
bool period_fits(const str& word, const local_time_fields& f, int& days, str& period) {
    if (word == "day") {
        days = 1;
        // For a daily entry period stays as the caller set it.
        return true;
    }
    if (word == "month" || word == "quarter") {
        if (f.day != 1) return false;
        bool quarter = word == "quarter";
        // Quarters start in months 1, 4, 7 and 10, where month - 1 divides by 3.
        if (quarter && (f.month - 1) % 3 != 0) return false;
        // The report covers the months that have just ended, so the count goes backwards from the
        // current one. On 1 April a quarter adds March, February and January: 31 + 28 + 31 = 90
        // days outside a leap year. On 1 January the month wraps to December of the year before.
        int total = 0, y = f.year, m = f.month;
        for (int i = 0; i < (quarter ? 3 : 1); i++) {
            if (--m == 0) {
                m = 12;
                y--;
            }
            total += month_length(y, m);
        }
        days = total;
        period = word;
        return true;
    }
    int weekday = weekday_of(word);
    if (weekday < 0 || f.weekday != weekday) return false;
    // Any weekday name yields a seven-day report labelled "week", whichever day it was asked for.
    days = 7;
    period = str("week");
    return true;
}

bool same_date(const local_time_fields& a, const local_time_fields& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

// Seconds until one minute after the next quarter hour. At 23:50:00 the result is 960 - 300 = 660,
// which is 00:01:00; at 00:01:00 it is 900, which is 00:16:00. The extra minute puts the run
// clearly past the boundary.
int execute_system_timeout_delay(int64_t unix_seconds) {
    int minute = int(unix_seconds / 60 % 60), second = int(unix_seconds % 60);
    int delay = 960 - (minute % 15) * 60 - second;
    return delay < 60 ? 60 : delay;
}

// Starts a single shot, so the run has to arm itself again each time. The delay is computed afresh
// from the clock, which keeps rounds on the quarter hours however long the last one took.
void execute_system_timeout_arm() {
    register_names();
    int delay = execute_system_timeout_delay(unix_seconds(wall_now()));
    system_run.start(control_timer_queue, usec_from_seconds(delay), callback_argument(execute_system_timeout));
}

// Up to 540 tenants start one second apart, the first after one second.
int64_t tenant_run_delay_us(int position, int count) {
    if (count <= spread_seconds) return usec_from_seconds(position + 1);
    // Larger counts share the same span: with 1080 tenants they start half a second apart and
    // position 1079 runs after 540.5 seconds. The position is widened to 64 bits before the
    // multiplication, which would overflow an int.
    return usec_from_seconds(1) + int64_t(position) * spread_seconds * 1000000 / count;
}

void housekeeping_timers_start() {
    // Before the first connection is served: the names the start found.
    default_certificate_names_start();
    execute_system_timeout_arm();
    system_acme_timer.start(control_timer_queue, usec_from_seconds(first_acme_seconds), callback_argument(system_acme));
    // The system's refresh comes at 60 seconds and the tenants' follow from 61 on, one second
    // apart, so they do not all start at once.
    int k = 1;
    for (int tenant : domains::rows.all_ids())
        domain_acme_timers[tenant].start(control_timer_queue, usec_from_seconds(first_acme_seconds + k++),
                                         callback_argument(domain_acme_run, tenant));
}

// Runs every quarter hour, not only at midnight: tenants may be in other zones, so each round must
// give every tenant the chance to find itself near its own midnight.
void execute_system_timeout() {
    resource_scope scope("Execute midnight events");
    usec_time now = wall_now();
    if (near_midnight(now, timezone_system())) {
        if (setting_value(setting_email_cpu_report) != "false") send_performance_email();
        // Only "wait" is moved on to "next"; any other value is left as it is.
        if (setting_value(setting_reboot_event) == "wait") ctrl_write_registry(setting_reboot_event, str("next"), true);
        location_sync();
        system_acme();
    }
    // The map is rebuilt from the current tenants, so a deleted one gets no further runs. The last
    // timer of a round is due about nine minutes in, well before the next round clears the map.
    tenant_runs.clear();
    int_set tenants = domains::rows.all_ids();
    int count = int(tenants.size()), position = 0;
    for (int tenant : tenants)
        tenant_runs[tenant].start(control_timer_queue, tenant_run_delay_us(position++, count),
                                  callback_argument(domain_midnight_events, tenant));
    execute_system_timeout_arm();
}

// One tenant's share of a round. The reports are checked in every round, the daily jobs only near
// midnight in the tenant's zone.
void domain_midnight_events(int tenant) {
    acd_statistics_cache_clear(tenant);
    resource_scope scope("Domain midnight events");
    usec_time now = wall_now();
    int_set accounts = users::rows.find_all(users::domain, str(tenant));
    if (near_midnight(now, timezone_of_domain(tenant))) daily_tenant_jobs(tenant, accounts);
    // A tenant seen for the first time gets a default entry here, which schedule_due takes as no
    // previous run. The new time is the one read before the daily jobs, so entries falling due
    // while those jobs run are left for the next round and not lost.
    usec_time previous = previous_runs[tenant];
    previous_runs[tenant] = now;
    tenant_reports(tenant, accounts, now, previous);
}

// True from 23:56:00 to 00:10:59 local time, a window as long as the distance between rounds. The
// tenant runs of the 23:46 round end by about 23:55:01 and miss it, those of the 00:01 round end
// by about 00:10:01 and fall inside, and the 00:16 round is past it. Changing the spread, the
// round's minute or these bounds separately could run the daily jobs twice or not at all.
bool near_midnight(usec_time time, const str& zone) {
    local_time_fields f = time_to_local_fields(unix_seconds(time), zone);
    return (f.hour == 23 && f.minute > 55) || (f.hour == 0 && f.minute <= 10);
}

// Tells whether an entry of the blank-separated schedule fell due after previous and up to now,
// both seen in the given zone. The first such entry wins and its days, minute and period are
// handed back. On false, minute may still have been changed.
bool schedule_due(int, const str& schedule, usec_time now, usec_time previous, const str& zone, int& days,
                  int& minute, str& period) {
    // Without a lower bound nothing can be called due, so the first run after a start sends no
    // reports.
    if (previous.is_zero()) return false;
    local_time_fields nf = time_to_local_fields(unix_seconds(now), zone);
    local_time_fields pf = time_to_local_fields(unix_seconds(previous), zone);
    int n = nf.hour * 60 + nf.minute, p = pf.hour * 60 + pf.minute;
    bool day_changed = !same_date(nf, pf);
    // An empty schedule means daily at midnight.
    std::vector<str> entries = schedule.empty() ? std::vector<str>{str("0:00")} : str_split(schedule, ' ', -1);
    for (const str& text : entries) {
        if (text.empty()) continue;
        schedule_entry e = parse_entry(text);
        // With runs at 7:46 and 8:01, p is 466 and n is 481, so 8:00 (480) is due, and the next
        // round no longer finds it since p is then 481. With runs at 23:46 and 00:01, 0:00 is due
        // on the new date, while 23:50/mon (1430 > 1426) is due only if the earlier date was a
        // Monday.
        minute = e.minute;
        // Due today since the previous run (since midnight when the day changed)...
        if ((day_changed || p < e.minute) && e.minute <= n && period_fits(e.period, nf, days, period)) return true;
        // ... or after the last run of an earlier day, judged on that day.
        if (day_changed && e.minute > p && period_fits(e.period, pf, days, period)) return true;
    }
    return false;
}

void send_queue_report(int tenant, const str& queues, const str& address, int days, const str& period,
                       const str& format) {
    int_set chosen;
    // An empty list means the same as "*": all active queues of the tenant.
    if (queues == "*" || queues.empty()) {
        chosen = accounts_find_active(users_domain, str(tenant), users_type, type_acds);
    } else {
        for (const str& name : str_split(queues, ' ', -1)) {
            int account = account_find_by_alias(tenant, name);
            // Names that resolve to no account, or to one that is not a queue, are dropped without
            // a message.
            if (account != 0 && account_is_acd(account)) chosen.insert(account);
        }
    }
    std::vector<str> names;
    for (int q : chosen) names.push_back(account_name(q));
    LOG_AT(log_app, 5, tenant, format_text("Sending midnight email for %s", {format_arg_str(str_join(names, ' '))}));
    str f = format.empty() ? domain_cell(tenant, domains::cdr_as_att) : format;
    email_report_dispatch(tenant, chosen, address, days, period, f);
}

// Reached from its own timer after start and from the system run near midnight. Without configured
// names the hook is not called.
void system_acme() {
    resource_scope scope("ACME refresh");
    str names = setting_value(setting_sys_adr);
    if (names.empty()) return;
    // Double blanks leave empty pieces; no empty name goes to the script.
    std::vector<str> list;
    for (const str& n : str_split(names, ' ', -1))
        if (!n.empty()) list.push_back(n);
    if (!list.empty()) js_hook_acme_refresh(list);
}

// Sorts the tenant's alias names by whether the certificate cache already holds one: names without
// a certificate go to the create hook, the others to refresh. Either hook is called once with its
// whole list, and not at all for an empty one.
void domain_acme_run(int tenant) {
    resource_scope scope("Domain ACME refresh");
    std::vector<str> create, refresh;
    const str kind("domain");
    for (int row : domain_alias::rows.find_all(domain_alias::domain, str(tenant))) {
        str name = domain_alias::rows.get(row, domain_alias::name);
        if (name.empty()) continue;
        (certificate_cache_has(kind, name) ? refresh : create).push_back(name);
    }
    if (!create.empty()) {
        // The create hook may be absent. The names are then only logged, and since they are still
        // not in the cache, the next daily run tries them again.
        if (js_hook_acme_create.provided()) js_hook_acme_create(create);
        else
            LOG_AT(log_acme, 7, tenant,
                   format_text("ACME create for %s: the script engine is not built, nothing done",
                               {format_arg_str(str_join(create, ' '))}));
    }
    if (!refresh.empty()) js_hook_acme_refresh(refresh);
}

// Passing null returns to the real clock.
void midnight_events_set_clock(usec_time (*now)()) { clock_fn = now; }

// Also forgets the previous run times, so the next run of each tenant counts as its first. The
// replaced clock and the callback registration stay in place.
void midnight_events_reset() {
    default_certificate_names_stop();
    system_run.cancel();
    system_acme_timer.cancel();
    tenant_runs.clear();
    domain_acme_timers.clear();
    previous_runs.clear();
}

int midnight_tenant_runs_armed() {
    int n = 0;
    // Timers that have already fired stay in the map until the next round, so the map's size alone
    // would count too many.
    for (auto& [tenant, t] : tenant_runs)
        if (t.is_armed()) n++;
    return n;
}
