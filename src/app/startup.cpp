#include "app/startup.h"
#include "fax/fax_start.h"
#include "app/daemon.h"
#include "app/data_load.h"
#include "app/data_migrations.h"
#include "app/failover.h"
#include "app/housekeeping.h"
#include "app/options.h"
#include "app/process_settings.h"
#include "clients/recording_locations.h"
#include "app/memory_statistics.h"
#include "app/resource_usage.h"
#include "app/server_loop.h"
#include "app/signal_stop.h"
#include "config/trusted_certificates.h"
#include "app/platform.h"
#include "app/resource_usage.h"
#include "calls/call_legs.h"
#include "calls/area_codes.h"
#include "calls/call_object.h"
#include "calls/calls_start.h"
#include "clients/clients_start.h"
#include "clients/plain_client.h"
#include "clients/root_database.h"
#include "integrations/backup/tenant_restore.h"
#include "integrations/rootdb/full_replication.h"
#include "integrations/rootdb/tenant_directory.h"
#include "config/config_start.h"
#include "config/endpoints.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "config/settings_hooks.h"
#include "config/tenant_create.h"
#include "config/trunk_activation.h"
#include "config/time_policy.h"
#include "config/wipe_list.h"
#include "core/format.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "core/resource_scope.h"
#include "core/version.h"
#include "crypto/certificates.h"
#include "crypto/tls_key_log.h"
#include "features/do_not_disturb.h"
#include "features/codes/scheduled_calls.h"
#include "features/feature_hooks.h"
#include "features/features_start.h"
#include "media/codec_registry.h"
#include "media/media_engine.h"
#include "media/media_start.h"
#include "media/settings_media.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/dns_config.h"
#include "net/dhcp_monitor.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "net/net_start.h"
#include "net/network_services.h"
#include "net/snmp_agent.h"
#include "net/syslog_transport.h"
#include "net/udp_socket.h"
#include "provisioning/buttons.h"
#include "provisioning/device_dial_plans.h"
#include "provisioning/ringtones.h"
#include "provisioning/provisioning_start.h"
#include "integrations/integrations_start.h"
#include "script/script_hooks.h"
#include "script/script_start.h"
#include "net/tcp_ports.h"
#include "sip/listen_ports.h"
#include "sip/sip_services.h"
#include "sip/registration_statistics.h"
#include "sip/sip_start.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "util/text.h"
#include "util/timezone.h"
#include "web/config_archive.h"
#include "web/websocket.h"
#include "rest/domain_statistics.h"
#include "rest/login_resource.h"
#include "rest/password_check.h"
#include "rest/rest_start.h"
#include "rest/session_resource.h"
#include "rest/system_config.h"
#include "web/program_data_file.h"
#include "web/web_files.h"
#include "web/web_services.h"
#include "web/web_start.h"
#include "storage/save_log.h"
#include <signal.h>
#include <unistd.h>
#include <cstdio>

namespace {

// The system's own cloud-storage providers follow their two settings.
void system_cloud_providers_changed(int, const str&, const str&) {
    cloud_providers_load(0, setting_value(setting_cloud_provider_public), setting_value(setting_cloud_provider_private));
}

void call_totals_read(int64_t& attempts, int64_t& completed, int64_t& seconds) {
    attempts = call_totals_attempts();
    completed = call_totals_completed();
    seconds = call_totals_duration();
}

// The peaks of calls and legs of the system and of the call's tenant.
void call_peaks_record(int tenant, int calls, int legs_count, int tenant_calls, int tenant_legs) {
    resource_usage_set_calls(calls, legs_count);
    if (tenant > 0) resource_usage_set_domain_calls(tenant, tenant_calls, tenant_legs);
}

// What app itself offers the areas below it: the failover state the table
// storage reads, the statistics of created and removed registrations, the
// certificate renewal of a tenant whose names changed, the cloud providers of
// the system's recording locations, the call totals and load the SNMP agent
// reports, the public-address checks, the call peaks, the web connections of
// the DHCP monitor and tunnel, and the failover values, core files and
// system-log notices of the system configuration resource, and the table
// sizes of the statistics resource.
void app_start() {
    storage_failover_checking.provide(failover_checking_enabled);
    storage_failover_waiting.provide(failover_not_triggered);
    registration_removed.subscribe(resource_usage_registration_removed);
    registration_created.subscribe(resource_usage_registration_figures);
    setting_watch(setting_cloud_provider_public, system_cloud_providers_changed);
    setting_watch(setting_cloud_provider_private, system_cloud_providers_changed);
    snmp_call_totals.provide(call_totals_read);
    snmp_latest_load.provide(performance_probe_latest);
    memory_statistics_text.provide(memory_statistics_json);
    public_ip_request.provide(public_ip_ask);
    call_stats_max.provide(call_peaks_record);
    // The web server's connections as the DHCP monitor reaches them: the
    // provisioning watchers and the port a phone is told.
    provisioning_watchers_changed.provide(notify_provisioning_watchers);
    provisioning_http_port.provide([](port_tls tls, const str& address) {
        return tcp_port_for(connection_kind::web, tls, address);
    });
    // An imported configuration is loaded like a restart, and groups of
    // archives from older versions are brought up to date. Its trunks run
    // as after a start: emptying the tables took theirs away.
    config_import_reload.provide([] {
        restart_in_process();
        migrate_groups_at_start();
        trunks_activate_all();
    });
    config_restore_notice.provide(syslog_pbx_notice);
    resource_usage_start();
    account_call_count_update.provide(account_update_call_count);
    trunk_usage_update.provide(resource_usage_set_trunk_calls);
    // The system configuration resource reaches the process itself.
    failover_values_json.provide(failover_to_json);
    failover_values_set.provide(failover_set_from_json);
    failover_standby_checking.provide(failover_checking_enabled);
    core_dumps_enable.provide(enable_core_dumps);
    system_log_notice.provide(syslog_pbx_notice);
}

void ignore_signals() {
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void open_ipv6_test_and_dns_sockets() {
    if (options.ipv6) {
        udp_socket test;
        options.ipv6 = test.open(str("Test IPv6"), 0, str('\0', 16), false, true);
        test.close();
    }
    net_set_families_in_use(options.ipv4, options.ipv6);
    if (options.ipv4) dns_socket_open(false);
    if (options.ipv6) dns_socket_open(true);
}

void load_system_files() {
    load_ringtones(get_system_file(setting_value(setting_ring_description)));
    load_device_dial_plans(get_system_file(setting_value(setting_dialplan_description)));
    load_area_codes(get_system_file(str("areacodes.xml")));
}

void log_working_directory() {
    char buffer[1024];
    if (!getcwd(buffer, sizeof buffer)) buffer[0] = 0;
    LOG_AT(log_general, 1, 0, format_text("Working Directory is %s", {format_arg_cstr(buffer)}));
}

// The password drawn on a first start, until the start-up screen shows it
// once. A detached process has no standard error that anyone reads, so it
// draws none; the first start in the foreground does.
str& drawn_password() {
    static str password;
    return password;
}

void first_administrator_password_draw() {
    if (options.detach) return;
    drawn_password() = root_password_first_start();
}

// Without the program data file the web pages cannot be shown; the operator is
// told which file was looked for.
void load_program_data_file() {
    if (load_data_file(options.show_dict)) return;
    str line = format_text("Could not read the program data file %s: without it the web pages answer 503\n",
                           {format_arg_str(data_file_path())});
    fwrite(line.data(), 1, size_t(line.length()), stderr);
    fflush(stderr);
}

void connect_root_database() {
    if (!options.save_mongodb.empty()) {
        root_database_set_load_pending(true);
        root_database_connect(options.save_mongodb, replicate_settings);
        return;
    }
    str url = setting_value(setting_rootdb_url);
    if (url.empty()) return;
    root_database_set_load_pending(true);
    root_database_connect(url, tenant_directory_load);
}

}  // namespace

void apply_port_options() {
    if (options.http_port != 0) ctrl_write_setting(setting_ip_http_port, str(options.http_port));
    if (options.https_port != 0) ctrl_write_setting(setting_ip_https_port, str(options.https_port));
    if (options.ldap_port != 0) ctrl_write_setting(setting_ip_ldap_port, str(options.ldap_port));
}

str first_administrator_password_take() {
    str password = drawn_password();
    drawn_password() = str();
    return password;
}

void apply_directory_options() {
    const struct {
        file_source source;
        const str& directory;
    } given[] = {
        {file_source::admin_web, options.admin_dir}, {file_source::user_web, options.user_dir},
        {file_source::pnp, options.pnp_dir},         {file_source::scripts, options.js_dir},
        {file_source::email, options.email_dir},     {file_source::integrations, options.integrations_dir},
    };
    for (const auto& g : given)
        if (!g.directory.empty()) file_source_set_directory(g.source, g.directory);
    downloads_allowed_set(options.downloads_allowed);
}

void areas_start() {
    config_start();
    net_start();
    clients_start();
    sip_start();
    fax_area_start();
    media_start();
    calls_start();
    features_start();
    script_start();
    web_start();
    rest_start();
    provisioning_start();
    integrations_start();
    app_start();
}

bool startup_providers_check() {
    str missing = providers_missing_required();
    if (missing.empty()) return true;
    for (const str& name : str_split(missing, ' ', -1)) {
        str z = name;
        z += zero_byte_str;
        const provider_record* record = provider_record_find(z.data());
        // A row registered without a field it needs is named with the field.
        str line = record && record->lacking
                       ? format_text("Required provider %s is registered without %s",
                                     {format_arg_str(name), format_arg_str(*record->lacking)})
                       : format_text("Required provider %s is not registered", {format_arg_str(name)});
        fprintf(stderr, "%.*s\n", line.length(), line.data());
        LOG_AT(log_general, 0, 0, line);
    }
    log_end();
    platform().end_process(1, true);
    return false;
}

void startup_optional_providers_log() {
    str absent = providers_absent_optional();
    if (!absent.empty())
        LOG_AT(log_general, 6, 0, format_text("Optional providers not registered: %s", {format_arg_str(absent)}));
}

void startup_load_everything(usec_time started) {
    apply_directory_options();
    load_program_data_file();
    failover_settings_load();
    load_data();
    // The trusted certificate files come once the settings have set the log
    // levels their lines need; nothing before uses the trusted store.
    certificate_files_load();
    recovery_credentials_set(options.admin_usernames, options.admin_passwords);
    script_engine_start();
    if (options.log_level >= 0)
        for (int category = 0; category < log_category_count; category++)
            log_set_level(category, str(options.log_level));
    apply_port_options();
    first_administrator_password_draw();
    LOG_AT(log_general, 1, 0, format_text("Starting up version %s", {format_arg_str(version_string())}));
    startup_optional_providers_log();
    // Once the log runs on the loaded settings (its file, its levels) and
    // the tenants are known: its line must reach the operator.
    restore_cut_report();
    int64_t seconds = usec_time::diff_seconds(usec_time::now(), started);
    if (seconds > 9)
        LOG_AT(log_general, 1, 0, format_text("Starting up took %s seconds", {format_arg_str(str(long(seconds)))}));
    timezones_load();
    stats_file_read();
    apply_swappiness();
    end_talk_activities_at_start();
    upgrade_record_dates();
    init_ip();
    codec_registry_init();
    load_system_files();
    prompt_scan_installed_languages();
    scheduled_calls_load_wakeups();
    dnd_restore_all();
    certificate_defaults_load();
    certificates_load(false);
    if (!options.key_log_address.empty()) tls_key_log_open_address(options.key_log_address);
    script_hooks_start();
    create_thread_pipes();
    media_settings_sync();
    load_buttons();
    scheduler_log_precision();
    log_working_directory();
    dictionary_load();
    set_server_start_time(scheduler_now());
    migrate_groups_at_start();
    tunnel_set_server();
    connect_root_database();
}

int quilm_main(int argc, char** argv) {
    switch (parse_command_line(argc, argv)) {
    case parse_outcome::run: break;
    case parse_outcome::version: return 0;
    case parse_outcome::bad_option:
    case parse_outcome::bad_directory: return 1;
    }
    stack_monitor monitor("main");
    usec_time started = usec_time::now();
    if (options.detach) daemonize(options.pid_file);
    else fputs("Starting up\n", stderr);
    if (options.respawn) respawn_supervisor(argc, argv);
    seed_random_from_urandom();
    syslog_open();
    syslog_pbx_notice(str("Starting up"));
    scheduler_clock_init();
    net_set_families_in_use(options.ipv4, options.ipv6);
    ignore_signals();
    signal_stop_install();
    if (options.core_dumps) enable_core_dumps();
    set_process_limits();
    open_ipv6_test_and_dns_sockets();
    mutex_debug_levels_set_ip_mutex(&network_config_mutex);
    areas_start();
    // Table saves append to their directory's log and return; the applier writes the row files.
    save_log_set_enabled(true);
    log_start();
    if (!startup_providers_check()) return 1;
    startup_load_everything(started);
    run_server();
}

void startup_screen_show() {
    listening_lines_log();
    // Written to standard error directly, never through the log: the line is
    // the only place the drawn password ever appears in the clear.
    str password = first_administrator_password_take();
    if (password.empty()) return;
    str port = setting_value(setting_ip_http_port);
    str where = port.empty() ? str() : format_text(" at http://localhost:%s/", {format_arg_str(port)});
    str line = format_text("First start: sign in to the web interface%s as system administrator with the user name "
                           "\"%s\" and the password \"%s\". It is shown only this once.\n",
                           {format_arg_str(where), format_arg_str(setting_value(setting_pw_user)),
                            format_arg_str(password)});
    fwrite(line.data(), 1, size_t(line.length()), stderr);
    fflush(stderr);
}
