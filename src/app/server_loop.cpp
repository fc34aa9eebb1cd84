/*
 * Runs the control thread: run_server does the last start-up steps once and then repeats
 * server_loop_pass without end. A pass asks the timer queue how long it may wait, waits on the
 * descriptor table, then runs the due timers or serves the ready descriptors. Time marks kept from
 * pass to pass feed performance_statistics, which turns them into the smoothed busy share. The
 * wait for the root database is a smaller loop of its own, finished before trunks and tenants are
 * started.
 */
#include "app/server_loop.h"
#include "app/startup.h"
#include "clients/recording_locations.h"
#include "config/columns/domains.h"
#include "config/trunk_activation.h"
#include "app/housekeeping.h"
#include "app/keep_alive.h"
#include "app/media_thread.h"
#include "app/resource_usage.h"
#include "app/signal_stop.h"
#include "calls/call_control.h"
#include "integrations/pms/pms_link.h"
#include "integrations/tenant_start.h"
#include "clients/admin_notifications.h"
#include "clients/root_database.h"
#include "config/settings.h"
#include "config/wipe_list.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "core/timer.h"
#include "core/version.h"
#include "features/feature_hooks.h"
#include "features/midnight_events.h"
#include "net/descriptor_table.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/loop_pass.h"
#include "net/network_services.h"
#include "net/poll_set.h"
#include "provisioning/tftp_server.h"
#include "sip/sip_services.h"
#include "storage/disk_row_cache.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "net/tcp_ports.h"
#include "sip/listen_ports.h"
#include "web/web_services.h"
#include <cerrno>
#include <vector>

namespace {

usec_time real_clock() { return scheduler_now(); }
usec_time (*loop_clock)() = real_clock;

// A zero mark means "not measured yet"; performance_statistics skips a pass that has one.
usec_time mark_before;
usec_time mark_after;
usec_time mark_previous;

int64_t busy_accumulated = 0;
int64_t idle_accumulated = 0;
int load_share = 0;

// A pass that served more descriptors than this also runs the timers; after a smaller one they
// wait for the next pass.
constexpr int handled_before_timers = 10;
// While the start-up waits for the root database only the resolver and the
// database client are served.
constexpr service_group_mask root_database_wait_groups =
    group_bit(service_group::dns) | group_bit(service_group::mongodb);
constexpr int busy_log_ms = 1000;
constexpr int64_t load_window_us = 200000;

bool ignored_wait_error(int error) { return error == EINTR || error == EBADF || error == ETIMEDOUT; }

void log_wait_error(int error) {
    if (!ignored_wait_error(error))
        LOG_AT(log_general, 4, 0, format_text("select returns error %d", {format_arg_int(error)}));
}

int serve_ready(usec_time after_wait) {
    server_loop_set_wait_end(after_wait);
    int handled = descriptor_table_serve_ready();
    ctrl_run_mutex.trace_location("run_server", 0);
    return handled;
}

// The rows of the media files to drop at start; the table is emptied after.
std::set<str> system_address_texts() {
    // The set drops duplicate addresses and sorts them, so the start notice lists each once.
    std::set<str> texts;
    for (const str& adr : get_system_ip_addresses(false)) texts.insert(ip_adr_to_text(adr, false));
    return texts;
}

}  // namespace

void server_loop_set_clock(usec_time (*now)()) { loop_clock = now ? now : real_clock; }

// For example, -1 waits without limit, 250 waits at most 250 ms, and 0 skips the wait because a
// timer is already due.
wait_kind wait_plan(int32_t ms_until_next) {
    if (ms_until_next < 0) return wait_kind::forever;
    return ms_until_next > 0 ? wait_kind::timed : wait_kind::skip;
}

void performance_statistics(usec_time after_previous, usec_time before_wait, usec_time after_wait) {
    if (after_previous.is_zero() || before_wait.is_zero() || after_wait.is_zero()) return;
    int64_t busy = usec_time::diff_us(before_wait, after_previous);
    int64_t idle = usec_time::diff_us(after_wait, before_wait);
    // Drops a sample whose marks run backwards; a positive sum also keeps the division below from
    // dividing by zero.
    if (busy < 0 || idle < 0 || busy + idle <= 0) return;
    str notes = rest_request_notes_take();
    // Rounds to the nearest millisecond: 999500 us counts as 1000 ms and is logged, 999499 us is
    // not.
    int64_t busy_ms = (busy + 500) / 1000;
    if (busy_ms >= busy_log_ms) {
        LOG_AT(log_general, 4, 0, format_text("Main thread busy for %dms", {format_arg_int64(busy_ms)}), notes);
        resource_usage_count_at("freezes", after_wait);
    }
    busy_accumulated += busy;
    idle_accumulated += idle;
    if (busy_accumulated + idle_accumulated < load_window_us) return;
    // With 50000 us busy and 150000 us idle the share is 2500, that is 25 percent. The new share
    // weighs one eighth: starting from 0, load_share becomes 313, then 586 after a second equal
    // window.
    int share = int(busy_accumulated * 10000 / (busy_accumulated + idle_accumulated));
    load_share = (load_share * 7 + share + 4) / 8;
    busy_accumulated = 0;
    idle_accumulated = 0;
}

int main_thread_load() { return load_share; }

void performance_statistics_reset() {
    busy_accumulated = 0;
    idle_accumulated = 0;
    load_share = 0;
    // With the marks cleared, the next pass is not measured, as it has no previous wait to count
    // from.
    mark_before = mark_after = mark_previous = usec_time();
}

str socket_diagnostic_name(int fd) { return str(descriptor_owner(fd)); }

void wait_for_root_database() {
    if (!root_database_load_pending()) return;
    poll_set set;
    usec_time start = loop_clock();
    while (root_database_load_pending()) {
        int64_t waited = usec_time::diff_seconds(loop_clock(), start);
        // The limit is checked before each wait, so left_ms below is always positive. Clearing the
        // pending flag ends the wait for good, and the start-up goes on.
        if (waited >= root_database_wait_limit_seconds) {
            LOG_AT(log_general, 1, 0,
                   format_text("Root database: %s did not answer, starting with local data",
                               {format_arg_str(root_database_address())}));
            root_database_set_load_pending(false);
            return;
        }
        set.clear();
        descriptor_table_poll_add(set, root_database_wait_groups);
        // The resolver's retries and the client's own time-outs are timers:
        // they must keep running while the start-up waits.
        usec_time mark;
        int32_t due = control_timer_queue.wait_ms(mark);
        int64_t left_ms = (int64_t(root_database_wait_limit_seconds) - waited) * 1000;
        // The wait is the shortest of ten seconds, the next timer and the time left. After 55
        // seconds with a timer due in 7000 ms it is 5000 ms; a negative due leaves the timer out.
        int32_t timeout = 10000;
        if (due >= 0 && due < timeout) timeout = due;
        if (left_ms < timeout) timeout = int32_t(left_ms);
        int ready = timeout > 0 ? set.wait(timeout) : 0;
        if (ready < 0) {
            log_wait_error(errno);
        } else if (ready > 0) {
            descriptor_table_serve(set, root_database_wait_groups);
        }
        control_timer_queue.run_due(scheduler_now());
    }
}

str start_notice_text(const str& reboot_text, const std::set<str>& addresses) {
    str reason("unknown");
    str location;
    // The text {"reason":"exit"}, as a stop by signal writes it, gives "reason exit" and no
    // location line; an empty text leaves "unknown".
    if (!reboot_text.empty()) {
        json_value v = json_value::from_text(reboot_text);
        reason = v.get_string(str("reason"));
        if (v.has_string(str("location"))) location = v.get_string(str("location"));
    }
    str notice = format_text("PBX system has been started with version %s built on %s at %s on %s and reason %s.",
                             {format_arg_str(version_string()), format_arg_str(build_date_string()),
                              format_arg_str(build_time_string()), format_arg_str(str_set_join_space(addresses)),
                              format_arg_str(reason)});
    if (!location.empty()) notice += format_text("\nLocation: %s", {format_arg_str(location)});
    return notice;
}

void server_startup_steps() {
    ntp_open_sockets();
    if (!setting_value(setting_reboot_event).empty()) ctrl_write_registry(setting_reboot_event, str(), true);
    start_media_thread();
    wait_for_root_database();
    trunks_activate_all();
    conference_dialouts_schedule();
    // The wipe list decides which leftovers go (its own rules, not the loop's).
    wipe_list_clean_at_start();
    std::set<str> addresses = system_address_texts();
    const str reboot_file("reboot.txt");
    str reboot_text = load_file(reboot_file, true);
    // Removed once read, so a later start that finds no new file reports "unknown" instead of
    // repeating this reason.
    remove_file(reboot_file, true);
    send_admin_notification(0, setting_email_restart_system, str("PBX Start"),
                            start_notice_text(reboot_text, addresses), str(), true, true);
    keep_alive_start(10);
    performance_probe_start();
    http_set_port();
    snmp_open_ports();
    syslog_ports_open();
    tftp_set_port();
    sip_udp_set_port();
    open_dhcp_monitor();
    housekeeping_timers_start();
    pms_start_all();
    for (int tenant : domains::rows.all_ids()) tenant_start(tenant);
    cloud_providers_load(0, setting_value(setting_cloud_provider_public), setting_value(setting_cloud_provider_private));
}

void server_loop_pass() {
    // Runs before the timer queue is asked, so a timer armed by a subscriber still shortens this
    // wait.
    server_loop_before_poll.emit();
    int32_t due = control_timer_queue.wait_ms(mark_before);
    int result = 0;
    switch (wait_plan(due)) {
    case wait_kind::forever: result = descriptor_table_wait(-1); break;
    case wait_kind::timed: result = descriptor_table_wait(due); break;
    case wait_kind::skip: result = 0; break;
    }
    // Saved at once, because the calls that follow may change errno before the result is looked
    // at.
    int error = errno;
    mark_after = loop_clock();
    // What waited was served after files may have changed behind the tables.
    disk_row_cache_next_turn();
    performance_statistics(mark_previous, mark_before, mark_after);
    mark_previous = mark_after;
    if (result < 0) {
        log_wait_error(error);
        return;
    }
    if (result == 0) {
        control_timer_queue.run_due(mark_after);
        return;
    }
    int handled = serve_ready(mark_after);
    // Reads the clock again, since serving took time and more timers may have expired. Timers left
    // over here are not lost: an overdue one makes the next pass skip its wait and run them.
    if (handled > handled_before_timers) control_timer_queue.run_due(loop_clock());
}

void run_server() {
    server_startup_steps();
    startup_screen_show();
    // Keeps the time spent on start-up out of the busy share.
    performance_statistics_reset();
    // Until this call a stop signal ends the process at once; from here on it hangs up the calls
    // first, which needs the passes below to serve the wake-up pipe and the check timer.
    signal_stop_loop_started();
    for (;;) server_loop_pass();
}
