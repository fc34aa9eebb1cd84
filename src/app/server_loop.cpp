#include "app/server_loop.h"
#include "app/housekeeping.h"
#include "app/keep_alive.h"
#include "app/media_thread.h"
#include "app/resource_usage.h"
#include "calls/call_control.h"
#include "clients/client_services.h"
#include "clients/root_database.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/wipe_list.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "core/version.h"
#include "features/feature_hooks.h"
#include "media/media_engine.h"
#include "media/media_event_handlers.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/network_services.h"
#include "net/poll_set.h"
#include "net/udp_socket.h"
#include "provisioning/provisioning_services.h"
#include "script/script_hooks.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "web/connection_accept.h"
#include "web/http_connections.h"
#include "web/listen_ports.h"
#include "web/web_services.h"
#include <cerrno>
#include <vector>

namespace {

usec_time real_clock() { return scheduler_now(); }
usec_time (*loop_clock)() = real_clock;

str event_buffer;
usec_time mark_before;
usec_time mark_after;
usec_time mark_previous;

int64_t busy_accumulated = 0;
int64_t idle_accumulated = 0;
int load_share = 0;

constexpr int handled_before_timers = 10;
constexpr int busy_log_ms = 1000;
constexpr int64_t load_window_us = 200000;

bool ignored_wait_error(int error) { return error == EINTR || error == EBADF || error == ETIMEDOUT; }

void log_wait_error(int error) {
    if (!ignored_wait_error(error) && log_enabled(log_general, 4))
        log_message(log_general, 4, 0, format_text("select returns error %d", {format_arg_int(error)}));
}

bool wants_write(const http_request& c) { return !c.throttled && c.output_left(); }

void add_http_connections(poll_set& set) {
    for (int b = 0; b < http_request_buckets; b++)
        for (const auto& [id, c] : http_request_bucket(b)) set.add(c->socket.descriptor(), true, wants_write(*c));
}

void add_listening(poll_set& set) {
    for (const listen_port_entry& e : listen_ports()) set.add(e.listener.descriptor(), true, false);
}

void build_poll_set(poll_set& set) {
    set.clear();
    set.add(media_event_pipe_fd(), true, false);
    if (media_command_output_pending()) set.add(media_command_pipe_fd(), false, true);
    snmp_sockets_poll_add(set);
    syslog_sockets_poll_add(set);
    dns_sockets_poll_add(set);
    ntp_sockets_poll_add(set);
    tftp_request_sockets_poll_add(set);
    tftp_transfer_sockets_poll_add(set);
    sip_udp_sockets_poll_add(set);
    dhcp_monitor_poll_add(set);
    mongodb_connections_poll_add(set);
    mariadb_connections_poll_add(set);
    add_http_connections(set);
    add_listening(set);
    sip_clients_poll_add(set);
    webclients_poll_add(set);
    plain_clients_poll_add(set);
    websocket_clients_poll_add(set);
    email_clients_poll_add(set);
    hotel_connections_poll_add(set);
}

// One server-side connection; true when it is to be removed in this pass.
bool serve_connection(poll_set& set, int id, usec_time after_wait, int& handled) {
    http_request* c = http_request_find(id);
    if (!c) return false;
    resource_scope scope("TCP loop");
    if (c->socket.is_tunnelled()) {
        if (!c->throttled) c->socket.send(str());
        return false;
    }
    int fd = c->socket.descriptor();
    if (set.is_readable(fd)) {
        str bytes = c->socket.receive();
        if (bytes.empty() && c->socket.peer_closed()) {
            c->socket.discard_output();
            return true;
        }
        if (!bytes.empty()) {
            c->remove_after_seconds(0);
            on_input(*c, bytes, after_wait);
            handled++;
            // The handler may have removed its own connection.
            c = http_request_find(id);
            if (!c) return false;
        }
    }
    if (set.is_writable(fd)) {
        if (c->socket.has_pending_output()) {
            c->socket.send(str());
            c->remove_after_seconds(60);
        } else if (c->send_next_piece()) {
            c->remove_after_seconds(600);
        }
    }
    return c->close_after_output && !c->throttled && !c->output_left();
}

int serve_http_connections(poll_set& set, usec_time after_wait) {
    // Ids first: a handler may add or remove connections while they are served.
    std::vector<int> ids;
    for (int b = 0; b < http_request_buckets; b++)
        for (const auto& [id, c] : http_request_bucket(b)) ids.push_back(id);
    int handled = 0;
    std::vector<int> removals;
    for (int id : ids)
        if (serve_connection(set, id, after_wait, handled)) removals.push_back(id);
    for (int id : removals) {
        resource_scope scope("HTTP remove");
        http_request::remove_http(id);
    }
    return handled;
}

void serve_listening(poll_set& set) {
    for (listen_port_entry& e : listen_ports()) {
        if (!set.is_readable(e.listener.descriptor())) continue;
        resource_scope scope("HTTP fork");
        accept_pending_connection(e);
        resource_usage_count("tcp_syn");
    }
}

void log_unchecked_sockets(poll_set& set) {
    int_set reads, writes;
    set.tracking_sets(reads, writes);
    std::vector<str> entries;
    for (int fd : reads) {
        str name = socket_diagnostic_name(fd);
        if (!name.empty()) entries.push_back(format_text("read %d: %s", {format_arg_int(fd), format_arg_str(name)}));
    }
    for (int fd : writes) {
        str name = socket_diagnostic_name(fd);
        if (!name.empty()) entries.push_back(format_text("write %d: %s", {format_arg_int(fd), format_arg_str(name)}));
    }
    if (!entries.empty() && log_enabled(log_general, 9))
        log_message(log_general, 9, 0,
                    format_text("Unchecked sockets: %s", {format_arg_str(str_join(entries, ','))}));
}

int serve_ready(poll_set& set, usec_time after_wait, bool tracking) {
    int handled = 0;
    if (set.is_readable(media_event_pipe_fd())) {
        media_event_read(event_buffer);
        dispatch_media_events(event_buffer);
        handled++;
    }
    if (media_command_output_pending() && set.is_writable(media_command_pipe_fd())) media_command_flush();
    handled += snmp_sockets_serve(set);
    handled += syslog_sockets_serve(set);
    handled += ntp_sockets_serve(set);
    handled += dns_sockets_serve(set);
    handled += tftp_request_sockets_serve(set);
    handled += tftp_transfer_sockets_serve(set);
    handled += sip_udp_sockets_serve(set);
    handled += dhcp_monitor_serve(set);
    handled += mongodb_connections_serve(set);
    handled += mariadb_connections_serve(set);
    handled += serve_http_connections(set, after_wait);
    ctrl_run_mutex.trace_location("run_server", 0);
    serve_listening(set);
    handled += sip_clients_serve(set);
    handled += webclients_serve(set);
    handled += plain_clients_serve(set);
    handled += websocket_clients_serve(set);
    handled += email_clients_serve(set);
    handled += hotel_connections_serve(set);
    if (tracking) log_unchecked_sockets(set);
    return handled;
}

// The rows of the media files to drop at start; the table is emptied after.
std::set<str> system_address_texts() {
    std::set<str> texts;
    for (const str& adr : get_system_ip_addresses(false)) texts.insert(ip_adr_to_text(adr, false));
    return texts;
}

}  // namespace

void server_loop_set_clock(usec_time (*now)()) { loop_clock = now ? now : real_clock; }

wait_kind wait_plan(int32_t ms_until_next) {
    if (ms_until_next < 0) return wait_kind::forever;
    return ms_until_next > 0 ? wait_kind::timed : wait_kind::skip;
}

void performance_statistics(usec_time after_previous, usec_time before_wait, usec_time after_wait) {
    if (after_previous.is_zero() || before_wait.is_zero() || after_wait.is_zero()) return;
    int64_t busy = usec_time::diff_us(before_wait, after_previous);
    int64_t idle = usec_time::diff_us(after_wait, before_wait);
    if (busy < 0 || idle < 0 || busy + idle <= 0) return;
    str notes = rest_request_notes_take();
    int64_t busy_ms = (busy + 500) / 1000;
    if (busy_ms >= busy_log_ms) {
        if (log_enabled(log_general, 4))
            log_message(log_general, 4, 0, format_text("Main thread busy for %dms", {format_arg_int64(busy_ms)}),
                        notes);
        resource_usage_count_at("freezes", after_wait);
    }
    busy_accumulated += busy;
    idle_accumulated += idle;
    if (busy_accumulated + idle_accumulated < load_window_us) return;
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
    mark_before = mark_after = mark_previous = usec_time();
}

str socket_diagnostic_name(int fd) {
    if (fd < 0) return str();
    if (fd == media_event_pipe_fd()) return str("pipe_read_socket");
    if (fd == media_command_pipe_fd()) return str("pipe_write_socket");
    if (snmp_sockets_have(fd)) return str("snmp_port");
    if (syslog_sockets_have(fd)) return str("syslog_port");
    if (fd == dns_socket_descriptor(false)) return str("dns_port4");
    if (fd == dns_socket_descriptor(true)) return str("dns_port6");
    if (fd == ntp_socket_descriptor(false)) return str("ntp_server4");
    if (fd == ntp_socket_descriptor(true)) return str("ntp_server6");
    if (tftp_request_sockets_have(fd)) return str("tftp_read");
    if (tftp_transfer_sockets_have(fd)) return str("tftp_write");
    if (sip_udp_sockets_have(fd)) return str("sip_udp");
    if (fd == dhcp_monitor_socket().descriptor()) return str("monitor_dhcp");
    if (mongodb_connections_have(fd)) return str("mongodb");
    if (mariadb_connections_have(fd)) return str("mariadb");
    for (int b = 0; b < http_request_buckets; b++)
        for (const auto& [id, c] : http_request_bucket(b))
            if (c->socket.descriptor() == fd) return str("http_request");
    for (const listen_port_entry& e : listen_ports())
        if (e.listener.descriptor() == fd) return str("http_socket");
    if (sip_clients_have(fd)) return str("sip_client");
    if (webclients_have(fd)) return str("webclient");
    if (plain_clients_have(fd)) return str("plainclient");
    if (websocket_clients_have(fd)) return str("websocket_client");
    if (email_clients_have(fd)) return str("email_client");
    if (hotel_connections_have(fd)) return str("pms_connection");
    return str();
}

void wait_for_root_database() {
    if (!root_database_load_pending()) return;
    poll_set set;
    usec_time start = loop_clock();
    while (root_database_load_pending()) {
        int64_t waited = usec_time::diff_seconds(loop_clock(), start);
        if (waited >= root_database_wait_limit_seconds) {
            if (log_enabled(log_general, 1))
                log_message(log_general, 1, 0,
                            format_text("Root database did not answer within %d seconds, starting without it",
                                        {format_arg_int(root_database_wait_limit_seconds)}));
            root_database_set_load_pending(false);
            return;
        }
        set.clear();
        dns_sockets_poll_add(set);
        mongodb_connections_poll_add(set);
        // The resolver's retries and the client's own time-outs are timers:
        // they must keep running while the start-up waits.
        usec_time mark;
        int32_t due = control_timer_queue.next_due_ms(mark);
        int64_t left_ms = (int64_t(root_database_wait_limit_seconds) - waited) * 1000;
        int32_t timeout = 10000;
        if (due >= 0 && due < timeout) timeout = due;
        if (left_ms < timeout) timeout = int32_t(left_ms);
        int ready = timeout > 0 ? set.wait(timeout) : 0;
        if (ready < 0) {
            log_wait_error(errno);
        } else if (ready > 0) {
            dns_sockets_serve(set);
            mongodb_connections_serve(set);
        }
        control_timer_queue.run_due(scheduler_now());
    }
}

str start_notice_text(const str& reboot_text, const std::set<str>& addresses) {
    str reason("unknown");
    str location;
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
    trunks_start_all();
    conference_dialouts_schedule();
    // The wipe list decides which leftovers go (its own rules, not the loop's).
    wipe_list_set_invalidate(media_file_invalidate);
    wipe_list_clean_at_start();
    std::set<str> addresses = system_address_texts();
    const str reboot_file("reboot.txt");
    str reboot_text = load_file(reboot_file, true);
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
    hotel_connect_all();
    for (int tenant : domains.all_ids()) domain_runtime_load(tenant);
    cloud_providers_load(0, setting_value(setting_cloud_provider_public), setting_value(setting_cloud_provider_private));
}

void server_loop_pass(poll_set& set) {
    lamp_events_deliver();
    setting_change_notify_next();
    monitored_calls_cleanup();
    script_contexts_release();
    bool tracking = log_level(log_general) > 8;
    set.set_tracking(tracking);
    build_poll_set(set);
    int32_t due = control_timer_queue.next_due_ms(mark_before);
    int result = 0;
    switch (wait_plan(due)) {
    case wait_kind::forever: result = set.wait_forever(); break;
    case wait_kind::timed: result = set.wait(due); break;
    case wait_kind::skip: result = 0; break;
    }
    int error = errno;
    mark_after = loop_clock();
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
    int handled = serve_ready(set, mark_after, tracking);
    if (handled > handled_before_timers) control_timer_queue.run_due(loop_clock());
}

void run_server() {
    server_startup_steps();
    poll_set set;
    performance_statistics_reset();
    for (;;) server_loop_pass(set);
}
