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
#include "util/address.h"
#include "util/text.h"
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

// A word of a codec list as codec_names_to_numbers reads it: an integer stays
// as written, a known name has its entry; nullptr for any other word.
const codec_word* codec_word_of(const str& word) {
    for (const codec_word& c : codec_words)
        if (word == c.name) return &c;
    return nullptr;
}

// ---- the rules of the forms, one each ----

const str item_blanks(" \t\r\n");

// The port a text names, 1 to 65535 in at most five digits with blanks around;
// 0 for any other text.
int port_number(const str& text) {
    str digits = text.trim(str(" \t"));
    int port = !digits.empty() && digits.length() <= 5 && digits.is_digits() ? digits.to_int() : 0;
    return port <= 65535 ? port : 0;
}

// A decimal whole number as the readers' is_integer and to_int take it, within
// 64 bits.
bool number_valid(const str& text) {
    if (!text.is_integer()) return false;
    int digits = 0;
    for (int i = 0; i < text.length(); i++) digits += text.at(i) >= '0' && text.at(i) <= '9';
    return digits <= 18;
}

bool log_level_valid(const str& text) {
    return text.empty() || text.is_integer() || text.equals_nocase("true") || text.equals_nocase("false");
}

bool word_listed(const str& value, const char* words) {
    for (const str& w : str_split_list(str(words), ' '))
        if (value == w) return true;
    return false;
}

str words_text(const char* words) {
    str out;
    for (const str& w : str_split_list(str(words), ' ')) {
        if (!out.empty()) out += str(", ");
        out += w;
    }
    return out;
}

const char port_kind[] = "port number (1 to 65535)";

setting_fault fault(const str& reason, const str& item = str()) { return setting_fault{reason, item}; }

str no(const char* kind) { return str("is no ") + str(kind); }

// Every item of a listener's port list: a port alone, or after an address
// and ":" (a bracketed IPv6 address's colons do not count). The SNMP agent
// also takes commas between its items.
setting_fault port_list_check(int index, const str& value) {
    str text = index == setting_ip_snmp_port ? value.replace_all(str(","), str(" ")) : value;
    for (int n = 0;; n++) {
        str item = text.word(n, item_blanks);
        if (item.empty()) return setting_fault{};
        str port = hostport_port(item);
        if (port_number(port.empty() ? item : port) == 0) return fault(no(port_kind), item == value ? str() : item);
    }
}

setting_fault codec_list_check(const str& value) {
    for (const str& word : str_split_list(value, ' '))
        if (!word.is_integer() && !codec_word_of(word))
            return fault(str("is no codec name or payload number"), word == value ? str() : word);
    return setting_fault{};
}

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
        } else if (const codec_word* c = codec_word_of(word)) {
            mapped = str(c->number ? c->number : c->name);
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
    setting_fault f{no(kind), item == value ? str() : item};
    log_message(log_general, 0, 0,
                format_text("%s, using %s instead",
                            {format_arg_str(setting_fault_text(setting_names()[index], value, f)), format_arg_str(used)}));
}

int setting_port(int index, const str& text, int fallback) {
    if (int port = port_number(text)) return port;
    setting_value_unusable(index, text, port_kind, str(fallback));
    return fallback;
}

int setting_log_level(int index) {
    str value = setting_value(index);
    if (!log_level_valid(value)) {
        setting_value_unusable(index, value, "log level (0 to 9)", str("0"));
        return 0;
    }
    if (value.is_integer()) return value.to_int();
    return value.equals_nocase("true") ? 5 : 0;
}

namespace {

// index: the setting's own, for a choice's words and a list's separators.
setting_fault check_form(setting_form form, int index, const str& value) {
    if (value.empty()) return form == setting_form::keep_period ? fault(no("positive period")) : setting_fault{};
    switch (form) {
    case setting_form::text: return setting_fault{};
    case setting_form::boolean:
        return value == "true" || value == "false" ? setting_fault{} : fault(no("boolean (true or false)"));
    case setting_form::number: return number_valid(value) ? setting_fault{} : fault(no("number"));
    case setting_form::port: return port_number(value) ? setting_fault{} : fault(no(port_kind));
    case setting_form::port_or_off:
        return port_number(value) || value.trim(str(" \t")) == "0" ? setting_fault{}
                                                                   : fault(no("port number (1 to 65535, or 0 for none)"));
    case setting_form::port_list: return port_list_check(index, value);
    case setting_form::log_level: return log_level_valid(value) ? setting_fault{} : fault(no("log level (0 to 9)"));
    case setting_form::keep_period: return keep_period_valid(value) ? setting_fault{} : fault(no("positive period"));
    case setting_form::choice: {
        const char* words = setting_catalogue_choices(index);
        if (!words) return setting_fault{};
        return word_listed(value, words) ? setting_fault{} : fault(str("is not one of ") + words_text(words));
    }
    case setting_form::codec_list: return codec_list_check(value);
    }
    return setting_fault{};
}

}  // namespace

setting_fault setting_value_check(int index, const str& value) {
    return check_form(setting_catalogue_form(index), index, value);
}

setting_fault setting_form_check(setting_form form, const str& value) {
    return form == setting_form::choice ? setting_fault{} : check_form(form, -1, value);
}

setting_fault tenant_setting_check(const str& column, const str& value) {
    // The limits of a tenant that no system setting stands beneath.
    static const char* const limits[] = {"max_extensions", "max_attendants", "max_callingcards", "max_hunts",
                                         "max_hoots",      "max_srvflags",   "max_ivrnodes",     "max_doors",
                                         "max_acds",       "max_conferences", "max_colines",     "max_trunk_calls",
                                         "max_trunk_notify"};
    if (value.empty() || domains::rows.column_index(column_named(domains::rows, column)) < 0) return setting_fault{};
    for (const char* name : limits)
        if (column == name) return number_valid(value) ? setting_fault{} : fault(no("number"));
    int index = setting_index_by_name(column);
    return index < setting_count && setting_name(index) == column ? setting_value_check(index, value) : setting_fault{};
}

str setting_fault_text(const str& name, const str& value, const setting_fault& f) {
    str text = format_text("Setting %s: \"%s\"", {format_arg_str(name), format_arg_str(log_quote(value))});
    if (!f.item.empty()) text += format_text(": \"%s\"", {format_arg_str(log_quote(f.item))});
    text += ' ';
    text += f.reason;
    return text;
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
