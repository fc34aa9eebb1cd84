#include "clients/recording_locations.h"
#include "clients/admin_notifications.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include <map>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

bool working_directory_space(uint64_t& available_blocks, uint64_t& total_blocks) {
    char path[1025];
    if (!getcwd(path, sizeof path)) return false;
    struct statfs st;
    if (statfs(path, &st) != 0) return false;
    available_blocks = uint64_t(st.f_bavail);
    total_blocks = uint64_t(st.f_blocks);
    return true;
}

recording_space_function space_query = working_directory_space;

std::map<int, std::map<str, json_value>> cloud_provider_map;

struct pending_upload {
    int tenant = 0;
    std::list<str> pieces;
};
std::map<str, pending_upload> cloud_upload_map;

int last_reported_share = -1;

bool has_provider(int tenant, const str& name) {
    auto t = cloud_provider_map.find(tenant);
    return t != cloud_provider_map.end() && t->second.count(name) != 0;
}

bool tenant_has_providers(int tenant) {
    auto t = cloud_provider_map.find(tenant);
    return t != cloud_provider_map.end() && !t->second.empty();
}

bool is_sip_location(const str& location) { return location.starts_with("sip:") || location.starts_with("sips:"); }

// The part before the first colon, when there is one after at least one character.
bool provider_part(const str& location, str& name) {
    int colon = location.find(':');
    if (colon < 1) return false;
    name = location.left(colon);
    return true;
}

str tenant_record_location(int tenant) { return domains::rows.get(tenant, domains::record_location); }

bool tenant_location_not_local(int tenant) {
    str location = tenant_record_location(tenant);
    str name;
    return is_sip_location(location) || (provider_part(location, name) && has_provider(tenant, name));
}

}  // namespace

void cloud_providers_load(int tenant, const str& public_text, const str& private_text) {
    cloud_provider_map.erase(tenant);
    json_value v = json_value::from_text(public_text);
    if (v.type() != json_type_object) return;
    auto& providers = cloud_provider_map[tenant];
    for (const auto& [name, definition] : v.object_members()) {
        json_value d = definition;
        if (d.type() == json_type_object) d.set_string(str("private"), private_text);
        providers[name] = d;
    }
}

const json_value* cloud_provider_find(int tenant, const str& name) {
    auto t = cloud_provider_map.find(tenant);
    if (t == cloud_provider_map.end()) return nullptr;
    auto p = t->second.find(name);
    return p == t->second.end() ? nullptr : &p->second;
}

bool is_cloud_location(int tenant, const str& location) {
    str name;
    return provider_part(location, name) && (has_provider(tenant, name) || has_provider(0, name));
}

str recording_location_for_domain(int tenant, int setting_index) {
    if (tenant_location_not_local(tenant)) return tenant_record_location(tenant);
    return setting_value(setting_index);
}

bool recording_space_short(int tenant, bool check_location) {
    str minimum = setting_value(setting_min_file_sys);
    if (minimum.empty()) return false;
    if (check_location) {
        if (tenant_location_not_local(tenant)) return false;
        str name;
        if (provider_part(setting_value(setting_record_location), name) && has_provider(0, name)) return false;
    }
    uint64_t available = 0, total = 0;
    if (!space_query(available, total) || total == 0) return false;
    int share = int(available * 100 / total);
    if (share >= minimum.to_int()) return false;
    if (log_enabled(log_general, 3) || (tenant > 0 && log_enabled_for_domain(log_general, 3, tenant))) {
        str line = format_text("Only %d percent file system available, need %s percent for recording call",
                               {format_arg_int(share), format_arg_str(minimum)});
        if (log_enabled(log_general, 3)) log_message(log_general, 3, tenant, line);
        if (tenant > 0 && log_enabled_for_domain(log_general, 3, tenant))
            log_message_for_domain(log_general, 3, tenant, line);
    }
    if (share != last_reported_share) {
        send_admin_notification(tenant, setting_admin_email_hd_limit, str("Storage Capacity Alert"),
                                format_text("The file system shows %d percent available, but %s percent are "
                                            "required to start recording call content.",
                                            {format_arg_int(share), format_arg_str(minimum)}),
                                str(), true, true);
        last_reported_share = share;
    }
    return true;
}

void cloud_upload_register(int tenant, const str& location) {
    std::vector<str> parts = str_split(location, ':', -1);
    if (parts.size() < 2) return;
    if ((tenant_has_providers(tenant) && has_provider(tenant, parts[0])) ||
        (tenant_has_providers(0) && has_provider(0, parts[0])))
        cloud_upload_map[location] = pending_upload{tenant, {}};
}

bool cloud_upload_find(const str& location, int& tenant, std::list<str>*& pieces) {
    auto it = cloud_upload_map.find(location);
    if (it == cloud_upload_map.end()) return false;
    tenant = it->second.tenant;
    pieces = &it->second.pieces;
    return true;
}

void cloud_upload_remove(const str& location) { cloud_upload_map.erase(location); }

void recording_locations_clear() {
    cloud_provider_map.clear();
    cloud_upload_map.clear();
    last_reported_share = -1;
}

void recording_space_query_replace(recording_space_function query) {
    space_query = query ? query : working_directory_space;
}

str cloud_file_url(int, const str&) { return str(); }
