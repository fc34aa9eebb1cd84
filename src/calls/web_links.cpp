/*
 * Builds the web addresses that links carry and starts the calls such links ask for. A base URL
 * comes from the configured root if there is one, else from a host chosen by settings with a
 * scheme and port that match the running web listeners, else from the plain HTTP listener on
 * localhost. remote_call_link adds the account and destination to that base. The two click-to-dial
 * functions differ only in the starter they pass to one shared helper.
 */
#include "calls/web_links.h"
#include "calls/call_originator.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/constants.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/str.h"
#include "crypto/certificate_cache.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/tcp_ports.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

enum class starter { confirm, connect };

// Both numbers become URIs at the account's tenant, and the originator is created from them before
// either start; kind only selects which start method runs.
bool start_click_to_dial(starter kind, const str& reference, int account, const str& source, const str& destination,
                         const str& extra) {
    int tenant = account_domain_id(account);
    str from = domain_user_bracketed_uri(tenant, source);
    str to = domain_user_bracketed_uri(tenant, destination);
    call_originator originator = call_originator::create(account, from, to, reference);
    if (kind == starter::connect) return originator.start_click_to_dial_direct(destination, source, extra, 20);
    return originator.start_click_to_dial(destination, source, extra, 20);
}

}  // namespace

str http_identity(const str& destination, bool https) {
    // Stays 0 when no web listener has the wanted TLS flag, and the result then ends in ":0".
    int port = 0;
    for (const listen_port_entry& e : listen_ports())
        if (e.kind == connection_kind::web && e.tls == https) port = e.port();
    str own = destination.empty() ? str() : get_ip_adr(destination);
    str host = own.empty() ? str("localhost") : ip_adr_to_text(own, true);
    // A listener on 443 with https gives just the host; one on 8443 gives the host followed by
    // ":8443".
    if (port == (https ? 443 : 80)) return host;
    return host + str(":") + str(port);
}

// "example.com" splits into two parts and counts as dotted, "pbx" into one and does not.
bool has_dotted_name(const str& text) { return str_split(text, '.', -1).size() > 1; }

void use_https_scheme(const str& host, str& scheme, str& port) {
    str mode = setting_value(setting_http_tls_web);
    // The setting forces https with "true" and http with "false". Any other value decides by
    // certificate: https only if one is held for this host.
    bool https = mode == "true" ||
                 (mode != "false" && (certificate_cache_has(str("domain"), host) || default_certificate_has_name(host)));
    scheme = str(https ? "https" : "http");
    int default_port = https ? 443 : 80;
    port.clear();
    bool first = true;
    // The default port wins wherever it stands in the list: https listeners on 8443 and then 443
    // give an empty port, those on 8443 and 9443 give "8443".
    for (const listen_port_entry& e : listen_ports()) {
        if (e.kind != connection_kind::web || e.tls != https) continue;
        if (e.port() == default_port) {
            port.clear();
            return;
        }
        if (first) port = str(e.port());
        first = false;
    }
}

bool web_link_address(int tenant, str& scheme, str& host, str& port) {
    scheme.clear();
    host.clear();
    port.clear();
    str mode = setting_value(setting_provision_domain_name);
    str system_host = setting_value(setting_sys_adr);
    bool exists = tenant > 0 && domains::rows.exists(tenant);
    // "true" takes the tenant's name even without a dot, whereas "automatic" wants a dotted name
    // and otherwise tries the system address.
    if (mode == "true") {
        if (exists) host = domain_name(tenant);
        else if (setting_value(setting_http_tls_web) == "true" && has_dotted_name(system_host)) host = system_host;
    } else if (mode == "automatic") {
        if (exists && has_dotted_name(domain_name(tenant))) host = domain_name(tenant);
        else if (has_dotted_name(system_host)) host = system_host;
    }
    if (host.empty()) return false;
    use_https_scheme(host, scheme, port);
    return true;
}

str web_link_base_url(const str& scheme, const str& host, const str& port) {
    if (scheme == "https" && (port.empty() || port == "443")) return format_text("https://%s", {format_arg_str(host)});
    if (scheme == "http" && (port.empty() || port == "80")) return format_text("http://%s", {format_arg_str(host)});
    return format_text("%s://%s:%s", {format_arg_str(scheme), format_arg_str(host), format_arg_str(port)});
}

str web_base_url(int tenant) {
    str root = setting_value(setting_c2d_root);
    if (!root.empty()) return root;
    str scheme, host, port;
    web_link_address(tenant, scheme, host, port);
    if (host.empty()) return format_text("http://%s", {format_arg_str(http_identity(str(), false))});
    if (port.empty()) return format_text("%s://%s", {format_arg_str(scheme), format_arg_str(host)});
    return format_text("%s://%s:%s", {format_arg_str(scheme), format_arg_str(host), format_arg_str(port)});
}

str remote_call_link(int account, const str& destination) {
    str base = web_base_url(account_domain_id(account));
    str uri = account_sip_uri(account, 0);
    int colon = uri.find(':');
    str user = url_encode(colon < 0 ? uri : uri.substr(colon + 1));
    str dest = url_encode(destination);
    // web_base_url returns a configured root as it is, so "-" arrives here and yields a link
    // without host or slash.
    if (base == "-")
        return format_text("%s?user=%s&dest=%s",
                           {format_arg_str(remote_call_htm_str), format_arg_str(user), format_arg_str(dest)});
    return format_text("%s/%s?user=%s&dest=%s", {format_arg_str(base), format_arg_str(remote_call_htm_str),
                                                 format_arg_str(user), format_arg_str(dest)});
}

bool click_to_dial_call(const str& reference, int account, const str& source, const str& destination,
                        const str& extra) {
    return start_click_to_dial(starter::confirm, reference, account, source, destination, extra);
}

bool click_to_dial_connect_call(const str& reference, int account, const str& source, const str& destination,
                                const str& extra) {
    return start_click_to_dial(starter::connect, reference, account, source, destination, extra);
}
