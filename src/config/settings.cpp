#include "config/settings.h"
#include "config/catalogue.h"
#include "config/settings_duration.h"
#include "config/settings_file.h"
#include "config/settings_hooks.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "core/syslog_client.h"
#include "core/syslog_collector.h"
#include "storage/table.h"
#include <vector>

str program_file_name;

namespace {

settings_hooks hooks;

// Only the control thread reads or writes the values.
str values[setting_count];

// Built on first use and never changed: both threads read the names.
const str* names() {
    struct name_table {
        str n[setting_count];
        name_table() {
            for (int i = 0; i < setting_count; i++) n[i] = str(setting_catalogue_name(i));
        }
    };
    static const name_table table;
    return table.n;
}

bool in_range(int index) { return index >= 0 && index < setting_count; }

// The log category of log_event_general (11) to log_event_crm (34), in index order.
const int level_categories[] = {
    log_general, log_sip, log_media,  log_app,     log_email,   log_webserver, log_register, log_snmp,
    log_ldap,    log_config, log_trunk, log_soap,  log_prov,    log_webclient, log_pstn,     log_tls,
    log_acme,    log_rps,  log_mongodb, log_dns,   log_bill,    log_script,    log_csta,     log_crm,
};
static_assert(sizeof(level_categories) / sizeof(level_categories[0]) ==
                  setting_log_event_crm - setting_log_event_general + 1,
              "one category per level setting");

struct codec_word {
    const char* name;
    const char* number;   // nullptr: the name itself stays
};
const codec_word codec_words[] = {
    {"ulaw", "0"}, {"alaw", "8"},  {"gsm", "3"},      {"cn", "13"},     {"g729", "18"},
    {"g726", "2"}, {"g722", "9"},  {"l16", "10"},     {"ilbc", nullptr}, {"opus", nullptr},
};

// Components below the settings keep their own copy of these values instead
// of reading the registry, so every store reaches them.
void mirror_to_core(int index, const str& value) {
    switch (index) {
    case setting_log_keep: log_set_keep(value); break;
    case setting_syslog_prefix: syslog_set_prefix_setting(value); break;
    case setting_syslog_max_size: syslog_collector_set_max_size(value); break;
    default: break;
    }
}

void store(int index, const str& value) {
    values[index] = value;
    mirror_to_core(index, value);
}

bool refused(int index, const str& value) {
    if (!setting_catalogue_keep_period(index) || keep_period_valid(value)) return false;
    if (log_enabled(log_general, 2)) {
        str line("Setting ");
        line += names()[index];
        line += " refused: \"";
        line += value;
        line += "\" is no positive period";
        log_message(log_general, 2, 0, line);
    }
    return true;
}

void acme_create(const std::vector<str>& list) {
    if (hooks.js_hook_acme_create) hooks.js_hook_acme_create(list);
}

// Every tenant's names, tenant by tenant in ascending id, each list in
// ascending row id.
void acme_create_tenants() {
    int_set tenants = domains.all_ids();
    for (int tenant : tenants) {
        std::vector<str> list;
        int_set rows = domain_alias.find_all(domain_alias_domain, str(tenant));
        for (int row : rows) list.push_back(domain_alias.get(row, domain_alias_name));
        acme_create(list);
    }
}

void clear_acme_account() {
    store(setting_acme_private, str());
    store(setting_acme_account, str());
}

void apply_effect(int index, const str& old_value, const str& value) {
    if (index >= setting_log_event_general && index <= setting_log_event_crm) {
        log_set_level(level_categories[index - setting_log_event_general], value);
        return;
    }
    switch (index) {
    case setting_log_filename: log_set_filename(setting_value(setting_log_filename)); break;
    case setting_log_length: log_set_length(value.to_int()); break;
    case setting_log_duration: log_set_duration(value); break;
    case setting_syslog_server_ip: log_set_syslog(setting_value(setting_syslog_server_ip)); break;
    case setting_ip_routing_list:
        if (hooks.update_ip_routing_list) hooks.update_ip_routing_list(value);
        break;
    case setting_codec_preference:
        if (hooks.codec_preference_set) hooks.codec_preference_set(value);
        break;
    case setting_thread_level: mutex_debug_levels_set(value); break;
    case setting_sys_adr:
        if (values[setting_sys_wildcard].empty() && !values[setting_acme_url].empty()) {
            if (hooks.js_hook_acme_delete) hooks.js_hook_acme_delete(std::vector<str>{old_value});
            acme_create(std::vector<str>{value});
        }
        break;
    case setting_sys_wildcard:
        if (!value.empty() && values[setting_sys_adr].empty()) {
            if (log_enabled(log_general, 4)) log_message(log_general, 4, 0, str("Creating default system address"));
            if (hooks.js_hook_create_default_address) hooks.js_hook_create_default_address();
        }
        break;
    case setting_acme_url:
        // A new certificate authority needs a new account there.
        clear_acme_account();
        if (!values[setting_sys_adr].empty()) acme_create(std::vector<str>{values[setting_sys_adr]});
        acme_create_tenants();
        break;
    case setting_acme_cert_type: clear_acme_account(); break;
    case setting_dns_server:
        if (hooks.set_dns_servers) hooks.set_dns_servers(value);
        break;
    case setting_tunnel_server:
        if (hooks.tunnel_server_connect) hooks.tunnel_server_connect();
        break;
    case setting_cloud_provider_public:
    case setting_cloud_provider_private:
        if (hooks.cloud_providers_load)
            hooks.cloud_providers_load(0, setting_value(setting_cloud_provider_public),
                                       setting_value(setting_cloud_provider_private));
        break;
    default: break;
    }
}

}  // namespace

void settings_hooks_install(const settings_hooks& installed) { hooks = installed; }

const settings_hooks& settings_hooks_installed() { return hooks; }

int setting_index_by_name(const str& name) {
    if (name.empty()) return setting_count;
    const str* n = names();
    for (int i = 0; i < setting_count; i++)
        if (n[i].equals_nocase(name)) return i;
    return setting_count;
}

str setting_name(int index) { return in_range(index) ? names()[index] : str(); }

str setting_raw_value(int index) { return in_range(index) ? values[index] : str(); }

str setting_value(int index) {
    if (index == setting_codec_preference || index == setting_codec_prefmobile)
        return codec_names_to_numbers(values[index]);
    return in_range(index) ? values[index] : str();
}

str codec_names_to_numbers(const str& list) {
    str out;
    const char* p = list.data();
    int n = list.length();
    for (int start = 0; start <= n;) {
        int end = start;
        while (end < n && p[end] != ' ') end++;
        str word(p + start, end - start);
        start = end + 1;
        str mapped;
        if (word.is_integer()) {
            mapped = word;
        } else {
            for (const codec_word& c : codec_words) {
                if (word == c.name) {
                    mapped = str(c.number ? c.number : c.name);
                    break;
                }
            }
        }
        if (mapped.empty()) continue;
        if (!out.empty()) out += ' ';
        out += mapped;
    }
    return out;
}

bool setting_is_encrypted(int index) { return setting_catalogue_encrypted(index); }

provider<void(const str&, const str&, bool)> media_setting_send("media_setting_send", provider_need::required);

void ctrl_write_setting(int index, const str& value) {
    ctrl_run_mutex.trace_location("ctrl_write_setting", 0);
    if (!in_range(index) || refused(index, value)) return;
    store(index, value);
    media_setting_send(names()[index], setting_value(index), false);
}

void ctrl_write_registry(int index, const str& value, bool save) {
    ctrl_run_mutex.trace_location("ctrl_write_registry", 0);
    if (!in_range(index) || refused(index, value)) return;
    str old_value = values[index];
    // The log duration restarts the logging period even when unchanged.
    if (value != old_value || index == setting_log_duration) {
        store(index, value);
        apply_effect(index, old_value, value);
    }
    if (save) settings_save();
    media_setting_send(names()[index], setting_value(index), false);
}

void settings_apply_defaults() {
    for (int i = 0; i < setting_count; i++) {
        const char* d = setting_catalogue_default(i);
        if (d) store(i, str(d));
    }
}

bool settings_store_value(int index, const str& value) {
    if (!in_range(index) || refused(index, value)) return false;
    store(index, value);
    return true;
}

void settings_clear() {
    for (str& v : values) v.clear();
}
