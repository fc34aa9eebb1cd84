#include "rest/login_sessions.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/admins.h"
#include "config/columns/weblogin.h"
#include "config/endpoints.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "rest/token_store.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace {

const str col_address("address");

// Whole seconds of now - stamp, rounded half up.
int64_t age_seconds(usec_time now, const str& stamp) {
    usec_time then = rest_time_of(stamp);
    return (int64_t(now.v) - int64_t(then.v) + 500000) / 1000000;
}

}  // namespace

void weblogin_purge(const str& tenant, int64_t n, usec_time now) {
    // The tenant's oldest row, one at a time: a sign-in does not copy the
    // ids of the whole history to look at its first row.
    for (int row = weblogin::rows.find(weblogin::domain, tenant), gone = 0; row > 0 && row != gone;
         gone = row, row = weblogin::rows.find(weblogin::domain, tenant)) {
        if (age_seconds(now, weblogin::rows.get(row, weblogin::stamp)) < n) break;
        weblogin::rows.delete_row(row);
    }
}

void weblogin_record(http_request& c, web_session& s, bool success) {
    int64_t n = setting_value(setting_login_storage_duration).to_long();
    if (n == 0) return;
    usec_time now = rest_now();
    str name = s.attribute(str("login_name"));
    str tenant = s.attribute(str("login_domain"));
    weblogin_purge(tenant, n, now);
    // Scheme, host and file name as they are, put together without the
    // general formatter.
    str host = c.header("Host"), file = s.attribute(str("filename"));
    str url;
    url.reserve(12 + host.length() + file.length());
    url += c.tcp.tls_flag ? "https://" : "http://";
    url += host;
    url += '/';
    url += file;
    str ua = c.header("User-Agent");
    int_set rows = weblogin::rows.find_all(weblogin::account, name, weblogin::domain, tenant);
    int count = 1, replaced = 0;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        int row = *it;
        if (weblogin::rows.get(row, weblogin::url) != url) continue;
        if (success) {
            if (weblogin::rows.get(row, weblogin::ua) != ua) continue;
            if (weblogin::rows.get(row, weblogin::success) == "true" && age_seconds(now, weblogin::rows.get(row, weblogin::stamp)) <= 86399) {
                count = weblogin::rows.get(row, weblogin::failures).to_int() + 1;
                replaced = row;
            }
            break;
        }
        if (weblogin::rows.get(row, weblogin::success) != "true") {
            weblogin::rows.set(row, weblogin::failures, str(weblogin::rows.get(row, weblogin::failures).to_int() + 1), true);
            return;
        }
        break;
    }
    // The row is added whole: its index entries and journal records are
    // those of a new row whose cells are set one by one in this order, the
    // last set saving it.
    disk_cell cells[] = {{"account", name},
                         {"domain", tenant},
                         {"url", url},
                         {"address", s.attribute(str("ip"))},
                         {"stamp", rest_time_text(now)},
                         {"ua", ua},
                         {"success", str("true")},
                         {"failures", str(count)}};
    if (!success) cells[6] = cells[7];
    weblogin::rows.add_row(cells, success ? 8 : 7);
    // The replaced record goes once its successor is saved: the history never
    // lacks the sign-in, and the index block is not emptied and written anew
    // in between when it held only this record.
    if (replaced) weblogin::rows.delete_row(replaced);
}

void login_session_create(http_request& c, const str& level, int owner, int tenant) {
    str name;
    if (level == "root") name = setting_value(setting_pw_user);
    else if (level == "admin" || level == "domain") name = admins::rows.get(owner, admins::name);
    else name = account_address(owner);
    int timeout = setting_value(setting_session_timeout).to_int();
    ip_port remote = c.tcp.socket.remote_adr();
    access_list_add_entry(remote, remote.adr.length() == 16 ? 144 : 48, true, access_list_id::services,
                          timeout < 0 ? 0 : timeout, format_text("REST %s", {format_arg_str(name)}));
    web_session s;
    s.attributes[str("ip")] = remote.to_text();
    str lang;
    if (level == "root") {
        s.level = session_level_root;
        s.attributes[str("login_name")] = setting_value(setting_pw_user);
        lang = system_web_language();
    } else if (level == "admin") {
        s.level = session_level_admin;
        s.id = owner;
        s.attributes[str("login_name")] = name;
        lang = system_web_language();
    } else if (level == "domain") {
        s.level = session_level_tenant;
        s.id = owner;
        s.attributes[str("login_name")] =
            format_text("[%s@%s]", {format_arg_str(name), format_arg_str(domain_name(tenant))});
        s.attributes[str("domain")] = str(tenant);
        s.attributes[str("login_domain")] = str(tenant);
        s.attributes[str("login_admin")] = name;
        lang = domain_web_language(tenant);
    } else {
        s.level = session_level_user;
        s.id = owner;
        s.attributes[str("login_name")] = name;
        s.attributes[str("domain")] = str(tenant);
        s.attributes[str("login_domain")] = str(tenant);
        s.attributes[str("id")] = str(owner);
        s.attributes[str("login_id")] = str(owner);
        lang = account_web_language(owner);
    }
    if (s.attribute(str("lang")).empty()) s.attributes[str("lang")] = lang;
    weblogin_record(c, s, true);
    if (s.level == session_level_user) extension_touch_lastcall(owner);
    c.start_session(s, web_session_new_key());
}
