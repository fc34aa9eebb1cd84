#include "web/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/str.h"
#include <vector>

provider<int()> rest_async_sip_packet_count("rest_async_sip_packet_count", provider_need::optional);
provider<int()> rest_authorized_token_count("rest_authorized_token_count", provider_need::optional);
provider<int()> notify_app_user_cache_count("notify_app_user_cache_count", provider_need::optional);
provider<int()> notify_app_cobj_cache_count("notify_app_cobj_cache_count", provider_need::optional);

namespace {

std::vector<str>& rest_request_paths() {
    static std::vector<str> paths;
    return paths;
}

}  // namespace

void dictionary_load() {}

void system_file_changed(const str&) {}

void setting_change_notify_next() {}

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
    paths.clear();
    return out;
}

int ajax_acd_agent_count() { return 0; }

int ajax_acd_call_count() { return 0; }

str webs_statistics_json() { return str("{}"); }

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
        if (!items.empty()) items += ",";
        items += format_text(r.format, {format_arg_int(n)});
    }
    return "{" + items + "}";
}

void web_link_address(int, str& scheme, str& host, str& port) {
    scheme = str(setting_value(setting_http_tls_web) == "true" ? "https" : "http");
    host.clear();
    port.clear();
}

str web_base_url(int tenant) {
    str scheme, host, port;
    web_link_address(tenant, scheme, host, port);
    if (host.empty()) host = tenant > 0 ? domain_name(tenant) : setting_value(setting_sys_adr);
    if (host.empty()) return str();
    return scheme + "://" + host + (port.empty() ? str() : ":" + port) + "/";
}
