/*
 * Loads the dictionary, builds derived data again when a stored file changes, and gathers counts
 * and request notes for the server loop and the memory statistics. The parsers of the provisioning
 * files and the owners of the registries are reached through the providers defined first, so this
 * code needs none of their headers. A changed file passes through reload_after_file_change, which
 * picks one loader by the file's name and then returns. The download switch and the noted paths
 * are process-wide state without a lock.
 */
#include "web/web_services.h"
#include "sip/app_calls.h"
#include "calls/area_codes.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "calls/area_codes.h"
#include "script/js_engine.h"
#include "storage/table.h"
#include "web/dictionary.h"
#include "web/web_auth.h"
#include "web/web_files.h"
#include <vector>

provider<int()> rest_async_sip_packet_count("rest_async_sip_packet_count", provider_need::optional);
provider<int()> rest_authorized_token_count("rest_authorized_token_count", provider_need::optional);
provider<int()> notify_app_user_cache_count("notify_app_user_cache_count", provider_need::optional);
provider<int()> notify_app_cobj_cache_count("notify_app_cobj_cache_count", provider_need::optional);
// Required, unlike the four counts above, which read as 0 when nothing registers them.
provider<void(int, const str&)> pnp_definitions_loader("pnp_definitions_loader", provider_need::required);
provider<bool(const str&)> pnp_definitions_file_test("pnp_definitions_file_test", provider_need::required);
provider<void(const str&)> ringtones_loader("ringtones_loader", provider_need::required);
provider<void(const str&)> device_dialplans_loader("device_dialplans_loader", provider_need::required);

namespace {

std::vector<str>& rest_request_paths() {
    static std::vector<str> paths;
    return paths;
}

}  // namespace

void dictionary_load() {
    // The dictionary tools keep their copy in the user-interface directory;
    // the stored copies, the override directory and the data file come after.
    const str name("dict.json");
    str text = load_file(file_source_directory(file_source::user_web) + name, true);
    // A file that holds nothing but the three-byte UTF-8 mark is empty after this cut and falls
    // through to the system file.
    if (text.starts_with("\xEF\xBB\xBF")) text = text.substr(3);
    if (text.empty()) text = get_system_file(name);
    if (text.empty()) {
        LOG_AT(log_general, 6, 0, str("Dictionary: no dict.json, the texts stay untranslated"));
        return;
    }
    // A text that does not parse is logged at level 2 and no further copy is tried.
    if (!dictionary_load_text(text)) LOG_AT(log_general, 2, 0, str("Dictionary: dict.json holds no dictionary"));
}

namespace {

void tenant_definitions_load(int tenant, const str& name) {
    if (!domain_modified_file_exists(name, tenant)) return;
    str copy = get_file_for_domain(name, tenant);
    if (!copy.empty()) pnp_definitions_loader(tenant, copy);
}

}  // namespace

bool pnp_definitions_file(const str& name) {
    return name == setting_value(setting_pnp_description) || pnp_definitions_file_test(name);
}

void reload_after_file_change(int tenant, const str& name) {
    str definitions = setting_value(setting_pnp_description);
    if (pnp_definitions_file(name)) {
        // The main file is read even when the changed one is a file it included. For a tenant the
        // system's text goes in first and its own copy on top, so after that copy is deleted the
        // system's text is what remains.
        pnp_definitions_loader(tenant, get_system_file(definitions));
        if (tenant != 0) return tenant_definitions_load(tenant, definitions);
        for (int t = domains::rows.first(); t > 0; t = domains::rows.next(t)) tenant_definitions_load(t, definitions);
        return;
    }
    // These two loaders take no tenant: whichever level changed, they get the system's file.
    if (name == setting_value(setting_ring_description)) return ringtones_loader(get_system_file(name));
    if (name == setting_value(setting_dialplan_description)) return device_dialplans_loader(get_system_file(name));
    // Area codes and global scripts belong to the whole system, so a tenant's file of the same
    // name must not reach them.
    if (tenant != 0) return;
    if (name == "areacodes.xml") return load_area_codes(get_system_file(name));
    // Four characters are the least for a name before the ending: "a.js" runs, a bare ".js" does
    // not.
    if (name.length() >= 4 && name.ends_with(".js")) js_load_global_file(name);
}

namespace {
bool downloads_on = true;
}  // namespace

bool downloads_allowed() { return downloads_on; }

void downloads_allowed_set(bool allowed) { downloads_on = allowed; }

void rest_request_note(const str& path) { rest_request_paths().push_back(path); }

str rest_request_notes_take() {
    std::vector<str>& paths = rest_request_paths();
    if (paths.empty()) return str();
    str out;
    for (const str& path : paths) {
        if (!out.empty()) out += "\n";
        out += path;
    }
    // Emptied in the same call that joins them, so a path is reported once.
    paths.clear();
    return out;
}

str webs_statistics_json(int tunnel_map) {
    return format_text("{\"tunnel_map\":%d,\"fcm_calls\":%d,\"challenges\":%d}",
                       {format_arg_int(tunnel_map), format_arg_int(int(pending_app_calls().size())),
                        format_arg_int(int(digest_nonce_count()))});
}

str api_statistics_json() {
    struct registry {
        const char* format;
        const provider<int()>& count;
    } registries[] = {{"\"async_sip_packets\":%d", rest_async_sip_packet_count},
                      {"\"authorized_tokens\":%d", rest_authorized_token_count},
                      {"\"notify_app_user_cache\":%d", notify_app_user_cache_count},
                      {"\"notify_app_cobj_cache\":%d", notify_app_cobj_cache_count}};
    str items;
    for (const registry& r : registries) {
        int n = r.count();
        if (n == 0) continue;
        // The comma depends on what is already written, not on the position, because zero counts
        // are skipped: counts of 0, 3, 0 and 2 give
        // {"authorized_tokens":3,"notify_app_cobj_cache":2}, and four zeros give {}.
        if (!items.empty()) items += ",";
        items += format_text(r.format, {format_arg_int(n)});
    }
    return "{" + items + "}";
}
