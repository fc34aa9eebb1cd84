#include "web/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"

void dictionary_load() {}

void system_file_changed(const str&) {}

void setting_change_notify_next() {}

void websocket_account_send(int, const str&) {}

str rest_request_notes_take() { return str(); }

int ajax_acd_agent_count() { return 0; }

int ajax_acd_call_count() { return 0; }

str webs_statistics_json() { return str("{}"); }

str api_statistics_json() { return str("{}"); }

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
