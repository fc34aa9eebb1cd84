#include "clients/recording_locations.h"
#include "clients/admin_notifications.h"
#include "clients/s3_storage.h"
#include "clients/webclient.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "core/file.h"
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

// Uploads in flight by number, with what a failure needs to keep the content.
struct upload_in_flight {
    int tenant = 0;
    str name;
    std::vector<str> parts;
    std::vector<str> pieces;
};
std::map<int, upload_in_flight> uploads_in_flight;
int last_upload_number = 0;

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
    uploads_in_flight.clear();
    last_reported_share = -1;
}

void recording_space_query_replace(recording_space_function query) {
    space_query = query ? query : working_directory_space;
}

namespace {

// A provider's definition for the tenant, else the system's; the tenant it
// was found under goes to found_tenant.
const json_value* provider_for(int tenant, const str& name, int& found_tenant) {
    const json_value* p = cloud_provider_find(tenant, name);
    found_tenant = tenant;
    if (!p && tenant != 0) {
        p = cloud_provider_find(0, name);
        found_tenant = 0;
    }
    return p;
}

bool is_s3(const json_value& provider) {
    return provider.get_string(str("protocol")) == "s3" && !provider.get_string(str("address")).empty();
}

// Below the root directory: no absolute path, no "..", no backslash or zero byte.
bool local_name_safe(const str& name) {
    if (name.empty() || name.at(0) == '/') return false;
    for (int i = 0; i < name.length(); i++)
        if (name.data()[i] == '\0' || name.at(i) == '\\') return false;
    for (const str& segment : str_split(name, '/', -1))
        if (segment == "..") return false;
    return true;
}

// The local name that keeps a recording the cloud did not take: the path
// after the provider's colon, up to a second colon.
str local_fallback_name(const std::vector<str>& parts) { return parts.size() > 1 ? parts[1] : str(); }

void keep_locally(int tenant, const str& name, const std::vector<str>& parts, const std::vector<str>& pieces,
                  const str& why) {
    str local = local_fallback_name(parts);
    while (local.starts_with("/")) local = local.substr(1);
    if (!local_name_safe(local)) {
        LOG_AT_WITH_DOMAIN(log_general, 2, tenant,
                           format_text("Recording %s not stored (%s) and has no local name", {format_arg_str(name),
                                                                                             format_arg_str(why)}));
        return;
    }
    str content;
    for (const str& p : pieces) content += p;
    make_parent_directories(local);
    bool ok = write_file(content, local);
    LOG_AT_WITH_DOMAIN(log_general, 2, tenant,
                       format_text(ok ? "Recording %s not stored in the cloud (%s): kept as %s"
                                      : "Recording %s not stored in the cloud (%s): cannot write %s",
                                   {format_arg_str(name), format_arg_str(why), format_arg_str(local)}));
}


void recording_upload_response(const str& argument, const str& host, const str& path, int code, const str& body,
                               const http_headers& headers) {
    cloud_storage_response(argument, host, path, code, body, headers);
    int blank = argument.find(' ');
    int number = blank < 0 ? 0 : argument.substr(blank + 1).to_int();
    auto it = uploads_in_flight.find(number);
    if (it == uploads_in_flight.end()) return;
    upload_in_flight entry = std::move(it->second);
    uploads_in_flight.erase(it);
    if (code >= 300) {
        str why = format_text("code %d", {format_arg_int(code)});
        keep_locally(entry.tenant, entry.name, entry.parts, entry.pieces, why);
    }
}

}  // namespace

void cloud_upload_object(int tenant, const json_value* provider, const std::vector<str>& parts, const str& name,
                         const std::vector<str>& pieces) {
    str bucket, key;
    if (!provider || !is_s3(*provider) || !s3_object_of(parts, bucket, key)) {
        keep_locally(tenant, name, parts, pieces, str(!provider ? "no provider" : "not an s3 object"));
        return;
    }
    int number = ++last_upload_number;
    str argument = format_text("%d %d", {format_arg_int(tenant), format_arg_int(number)});
    uploads_in_flight[number] = upload_in_flight{tenant, name, parts, pieces};
    if (!s3_request(tenant, provider->get_string(str("address")), provider->get_string(str("accesskeyid")),
                    provider->get_string(str("private")), bucket, provider->get_string(str("region")),
                    provider->get_string(str("addheaders")), str("PUT"), key, str("audio/wav"), pieces, argument,
                    recording_upload_response)) {
        // The client may have answered at once, and the answer kept the content.
        auto it = uploads_in_flight.find(number);
        if (it == uploads_in_flight.end()) return;
        upload_in_flight entry = std::move(it->second);
        uploads_in_flight.erase(it);
        keep_locally(tenant, name, parts, entry.pieces, str("not queued"));
    }
}

bool cloud_delete_object(int tenant, const std::vector<str>& parts, const json_value& provider, const str&) {
    if (!is_s3(provider)) return false;
    str bucket, key;
    if (s3_object_of(parts, bucket, key))
        s3_delete_object(tenant, provider.get_string(str("address")), provider.get_string(str("accesskeyid")),
                         provider.get_string(str("private")), bucket, provider.get_string(str("region")), key);
    return true;
}

bool cloud_file_delete(int tenant, const str& name) {
    std::vector<str> parts = str_split(name, ':', -1);
    if (parts.size() < 2) return false;
    int found = 0;
    const json_value* provider = provider_for(tenant, parts[0], found);
    return provider && cloud_delete_object(found, parts, *provider, name);
}

const json_value* cloud_provider_for(int tenant, const str& name, int& found_tenant) {
    return provider_for(tenant, name, found_tenant);
}

str cloud_recording_url(int tenant, const str& file_name) {
    std::vector<str> parts = str_split(file_name, ':', -1);
    if (parts.size() < 2) return str();
    int found = 0;
    const json_value* provider = provider_for(tenant, parts[0], found);
    return provider ? cloud_object_url(parts, *provider) : str();
}
