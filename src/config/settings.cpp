#include "config/settings.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/settings_duration.h"
#include "config/settings_file.h"
#include "config/settings_hooks.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "core/syslog_client.h"
#include "core/syslog_collector.h"
#include "storage/table.h"
#include <cstdint>
#include <vector>

str program_file_name;

provider<void(const str&)> rtp_pipe_send("rtp_pipe_send", provider_need::required);
provider<void(const str&)> codec_preference_set("codec_preference_set", provider_need::required);
provider<void(int, const str&)> domain_log_settings_store("domain_log_settings_store", provider_need::required);
provider<void()> setup_multicast_ports("setup_multicast_ports", provider_need::optional);
provider<void(const std::vector<str>&)> js_hook_acme_create("js_hook_acme_create", provider_need::optional);
provider<void(const std::vector<str>&)> js_hook_acme_renew("js_hook_acme_renew", provider_need::optional);
provider<void(const std::vector<str>&)> js_hook_acme_delete("js_hook_acme_delete", provider_need::optional);
provider<void()> js_hook_create_default_address("js_hook_create_default_address", provider_need::optional);

named_event<int> setting_written("setting_written");

namespace {

struct watch_entry {
    int index;
    setting_watcher fn;
};
std::vector<watch_entry> watchers;

// Only the control thread reads or writes the values.
str values[setting_count];
// The items of each value the typed readers have reported, until it changes:
// the port lists are read again every few minutes, and one report is enough.
std::vector<str> reported[setting_count];
// Counts every change of a value, so that a reply built from all settings can
// be kept until one changes.
uint64_t generation = 1;

bool in_range(int index) { return index >= 0 && index < setting_count; }

// Names are looked up on every storage save (the storage settings) and by the
// REST and web handlers: a walk over every name was most of a save's cost.
// Slots of setting numbers (-1 free), probed linearly from the hash of the
// name in ASCII lower case; the first number of a name is the one kept.
constexpr uint32_t name_slot_count = [] {
    uint32_t n = 1;
    while (n < 2u * uint32_t(setting_count)) n <<= 1;
    return n;
}();
constexpr uint32_t name_slot_mask = name_slot_count - 1;

uint32_t name_hash(const str& name) {
    uint32_t h = 2166136261u;
    const unsigned char* p = name.udata();
    for (int i = 0, len = name.length(); i < len; i++) {
        unsigned char c = p[i];
        h = (h ^ (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c)) * 16777619u;
    }
    return h;
}

struct name_slots {
    int16_t index[name_slot_count];
    name_slots() {
        for (int16_t& i : index) i = -1;
        const str* n = setting_names();
        for (int i = 0; i < setting_count; i++) {
            uint32_t at = name_hash(n[i]) & name_slot_mask;
            bool seen = false;
            for (; index[at] >= 0; at = (at + 1) & name_slot_mask) seen = seen || n[index[at]].equals_nocase(n[i]);
            if (!seen) index[at] = int16_t(i);
        }
    }
};

// Built on first use and never changed, like the names.
const name_slots& slots_by_name() {
    static const name_slots slots;
    return slots;
}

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
    // G.726-32 has no static payload type: its name reaches the registry.
    {"g726-32", nullptr},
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

// The two codec preference lists as payload numbers, converted on the first
// read after a change: calls read them at every offer.
struct converted_codecs {
    str numbers;
    bool valid = false;
};
converted_codecs codec_numbers[2];

converted_codecs* codec_numbers_of(int index) {
    if (index == setting_codec_preference) return &codec_numbers[0];
    if (index == setting_codec_prefmobile) return &codec_numbers[1];
    return nullptr;
}

// Every change of a value goes through here or settings_clear.
void store(int index, const str& value) {
    if (values[index] != value) reported[index].clear();
    values[index] = value;
    generation++;
    if (converted_codecs* c = codec_numbers_of(index)) c->valid = false;
    mirror_to_core(index, value);
}

bool refused(int index, const str& value) {
    if (!setting_catalogue_keep_period(index) || keep_period_valid(value)) return false;
    LOG_AT(log_general, 2, 0,
           format_text("Setting %s refused: \"%s\" is no positive period",
                       {format_arg_str(setting_names()[index]), format_arg_str(value)}));
    return true;
}

void acme_create(const std::vector<str>& list) { js_hook_acme_create(list); }

// Every tenant's names, tenant by tenant in ascending id, each list in
// ascending row id.
void acme_create_tenants() {
    int_set tenants = domains::rows.all_ids();
    for (int tenant : tenants) {
        std::vector<str> list;
        int_set rows = domain_alias::rows.find_all(domain_alias::domain, str(tenant));
        for (int row : rows) list.push_back(domain_alias::rows.get(row, domain_alias::name));
        acme_create(list);
    }
}

void clear_acme_account() {
    store(setting_acme_private, str());
    store(setting_acme_account, str());
}

void apply_effect(int index, const str& old_value, const str& value) {
    // A copy: a watcher may register another one.
    std::vector<watch_entry> current = watchers;
    for (const watch_entry& w : current)
        if (w.index == index) w.fn(index, old_value, value);
}

// ---- the settings code's own effects ----

void log_level_changed(int index, const str&, const str&) {
    log_set_level(level_categories[index - setting_log_event_general], str(setting_log_level(index)));
}

void log_filename_changed(int, const str&, const str&) { log_set_filename(setting_value(setting_log_filename)); }

void log_length_changed(int, const str&, const str& value) { log_set_length(value.to_int()); }

void log_duration_changed(int, const str&, const str& value) { log_set_duration(value); }

void syslog_server_changed(int, const str&, const str&) { log_set_syslog(setting_value(setting_syslog_server_ip)); }

void thread_level_changed(int, const str&, const str& value) { mutex_debug_levels_set(value); }

void system_address_changed(int, const str& old_value, const str& value) {
    if (values[setting_sys_wildcard].empty() && !values[setting_acme_url].empty()) {
        js_hook_acme_delete(std::vector<str>{old_value});
        acme_create(std::vector<str>{value});
    }
}

void system_wildcard_changed(int, const str&, const str& value) {
    if (value.empty() || !values[setting_sys_adr].empty()) return;
    LOG_AT(log_general, 4, 0, str("Creating default system address"));
    js_hook_create_default_address();
}

void acme_url_changed(int, const str&, const str&) {
    // A new certificate authority needs a new account there.
    clear_acme_account();
    if (!values[setting_sys_adr].empty()) acme_create(std::vector<str>{values[setting_sys_adr]});
    acme_create_tenants();
}

void acme_cert_type_changed(int, const str&, const str&) { clear_acme_account(); }

}  // namespace

// Built on first use and never changed: both threads read the names.
const str* setting_names() {
    struct name_table {
        str n[setting_count];
        name_table() {
            for (int i = 0; i < setting_count; i++) n[i] = str(setting_catalogue_name(i));
        }
    };
    static const name_table table;
    return table.n;
}

void setting_watch(int index, setting_watcher fn) {
    for (const watch_entry& w : watchers)
        if (w.index == index && w.fn == fn) return;
    watchers.push_back({index, fn});
}

void setting_unwatch(int index, setting_watcher fn) {
    for (size_t i = 0; i < watchers.size(); i++) {
        if (watchers[i].index != index || watchers[i].fn != fn) continue;
        watchers.erase(watchers.begin() + long(i));
        return;
    }
}

void settings_register_effects() {
    for (int i = setting_log_event_general; i <= setting_log_event_crm; i++) setting_watch(i, log_level_changed);
    setting_watch(setting_log_filename, log_filename_changed);
    setting_watch(setting_log_length, log_length_changed);
    setting_watch(setting_log_duration, log_duration_changed);
    setting_watch(setting_syslog_server_ip, syslog_server_changed);
    setting_watch(setting_thread_level, thread_level_changed);
    setting_watch(setting_sys_adr, system_address_changed);
    setting_watch(setting_sys_wildcard, system_wildcard_changed);
    setting_watch(setting_acme_url, acme_url_changed);
    setting_watch(setting_acme_cert_type, acme_cert_type_changed);
}

int setting_index_by_name(const str& name) {
    if (name.empty()) return setting_count;
    const str* n = setting_names();
    const name_slots& slots = slots_by_name();
    for (uint32_t at = name_hash(name) & name_slot_mask;; at = (at + 1) & name_slot_mask) {
        int i = slots.index[at];
        if (i < 0) return setting_count;
        if (n[i].equals_nocase(name)) return i;
    }
}

str setting_name(int index) { return in_range(index) ? setting_names()[index] : str(); }

str setting_value_by_name(const str& name) { return setting_value(setting_index_by_name(name)); }

uint64_t settings_generation() { return generation; }

str setting_raw_value(int index) { return in_range(index) ? values[index] : str(); }

str setting_value(int index) {
    if (converted_codecs* c = codec_numbers_of(index)) {
        if (!c->valid) {
            c->numbers = codec_names_to_numbers(values[index]);
            c->valid = true;
        }
        return c->numbers;
    }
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

void setting_value_unusable(int index, const str& item, const char* kind, const str& used) {
    if (!in_range(index)) return;
    for (const str& r : reported[index])
        if (r == item) return;
    reported[index].push_back(item);
    if (!log_enabled(log_general, 0)) return;
    const str& value = values[index];
    str written = item == value ? format_text("\"%s\"", {format_arg_str(value)})
                                : format_text("\"%s\": \"%s\"", {format_arg_str(value), format_arg_str(item)});
    log_message(log_general, 0, 0,
                format_text("Setting %s: %s is no %s, using %s instead",
                            {format_arg_str(setting_names()[index]), format_arg_str(written), format_arg_cstr(kind),
                             format_arg_str(used)}));
}

int setting_port(int index, const str& text, int fallback) {
    str digits = text.trim(str(" \t"));
    int port = !digits.empty() && digits.length() <= 5 && digits.is_digits() ? digits.to_int() : 0;
    if (port >= 1 && port <= 65535) return port;
    setting_value_unusable(index, text, "port number (1 to 65535)", str(fallback));
    return fallback;
}

int setting_log_level(int index) {
    str value = setting_value(index);
    if (value.is_integer()) return value.to_int();
    if (value.equals_nocase("true")) return 5;
    if (!value.empty() && !value.equals_nocase("false")) setting_value_unusable(index, value, "log level (0 to 9)", str("0"));
    return 0;
}

bool setting_is_encrypted(int index) { return setting_catalogue_encrypted(index); }

bool setting_is_secret(int index) { return setting_catalogue_secret(index); }

void ctrl_write_setting(int index, const str& value) {
    ctrl_run_mutex.trace_location("ctrl_write_setting", 0);
    if (!in_range(index) || refused(index, value)) return;
    store(index, value);
    setting_written.emit(index);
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
    setting_written.emit(index);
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
    generation++;
    for (str& v : values) v.clear();
    for (std::vector<str>& r : reported) r.clear();
    for (converted_codecs& c : codec_numbers) c.valid = false;
}
