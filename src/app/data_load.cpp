/*
 * Reads the settings and tables first, then applies the logging and DNS settings, and only after
 * that upgrades the stored data and rebuilds the state derived from it. load_data also runs inside
 * a live process through restart_in_process, so it has to cope with calls and logging left from
 * the run before. When the corruption check fails, the process ends before startup_data_pass is
 * reached.
 */
#include "app/data_load.h"
#include "app/data_migrations.h"
#include "app/failover.h"
#include "app/options.h"
#include "app/platform.h"
#include "app/startup.h"
#include "app/startup_data_pass.h"
#include "calls/call_callbacks.h"
#include "calls/call_hangup.h"
#include "calls/call_control.h"
#include "calls/co_lines.h"
#include "calls/rate_tables.h"
#include "clients/admin_notifications.h"
#include "config/catalogue.h"
#include "config/columns/extensions.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/log.h"
#include "features/feature_hooks.h"
#include "integrations/csta/csta_monitors.h"
#include "net/dns_config.h"
#include "provisioning/tftp_server.h"
#include "script/script_hooks.h"
#include "sip/call_ports.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/text.h"
#include "net/tcp_ports.h"
#include "sip/listen_ports.h"
#include "web/web_services.h"
#include "calls/call_records.h"
#include <cstdio>

namespace {
}

bool database_seems_corrupt() {
    int rows = 0, invalid = 0;
    for (int id : extensions::rows.all_ids()) {
        rows++;
        if (!is_valid_utf8(extensions::rows.get(id, extensions::mb_pin))) invalid++;
    }
    // Integer division rounds the share down and exactly half still passes: 1 bad PIN of 2 gives
    // 50 and is accepted, 2 of 3 give 66 and are not. Testing rows first also keeps an empty table
    // from dividing by zero.
    return rows > 0 && invalid * 100 / rows > 50;
}

void apply_log_settings() {
    log_set_filename(setting_value(setting_log_filename));
    log_set_length(setting_value(setting_log_length).to_int());
    log_set_duration(setting_value(setting_log_duration));
    for (int category = 0; category < log_category_count; category++) {
        // This category takes no level from the settings; it is fixed at 5 and skips the lookup
        // below.
        if (category == log_packets) {
            log_set_level(category, str("5"));
            continue;
        }
        int index = setting_index_by_name(str(log_level_setting_name(category)));
        log_set_level(category, str(setting_log_level(index)));
    }
}

void clear_call_state() {
    // The ids are copied before the legs go, because the line releases at the end still need them
    // once the leg objects are gone.
    int_set leg_ids = legs.all_ids();
    legs.clear();
    script_call_contexts_end();
    cobj_callbacks_reset();
    hangup_timeouts_reset();
    cobjs.clear();
    for (int leg : leg_ids) coline_release_leg(leg);
}

void load_data() {
    settings_load();
    schema_load_tables();
    csta_init();
    rate_tables_load_all();
    if (options.corruption_check && database_seems_corrupt()) {
        fputs("Database seems to be corrupt. Run PBX with option --ignore-corrupt to proceed anyway\n", stdout);
        fflush(stdout);
        log_end();
        platform().end_process(1, true);
        return;
    }
    // On the terminal from here on: a level setting that reads as none is
    // reported while the levels are applied.
    if (!options.detach) log_set_stderr(true);
    apply_log_settings();
    log_set_syslog(setting_value(setting_syslog_server_ip));
    set_dns_servers(setting_value(setting_dns_server));
    clear_call_state();
    startup_data_pass();
    rebuild_runtime_state();
    reload_after_file_change(0, setting_value(setting_pnp_description));
}

void restart_in_process() {
    // load_data clears the call state as well, but here the calls have to end before their ports
    // are shut down and while the old tables are still in memory.
    clear_call_state();
    call_ports_shutdown();
    failover_settings_load();
    load_data();
    apply_port_options();
    http_set_port();
    tftp_set_port();
    sip_udp_set_port();
    listening_changes_log(listening_scope::every_port);
    send_admin_notification(0, setting_email_restart_system, str("Restart"), str("System restart"), str(), true, true);
    // The process goes on: what a reader of the log must know is what was
    // started again inside it.
    LOG_AT(log_general, 1, 0,
           str("Restart inside the running process: calls ended, settings and tables read again, ports opened as the settings name them"));
}
