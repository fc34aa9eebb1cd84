#include "rest/session_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/chist.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/email_index.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/strong_login.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "core/version.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "features/messages/sms_numbers.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "rest/external_signin.h"
#include "rest/login_sessions.h"
#include "rest/password_check.h"
#include "rest/rest_auth.h"
#include "rest/second_factor.h"
#include "rest/token_store.h"
#include "script/script_kept_settings.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/program_data_file.h"
#include "web/request_preamble.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include <map>
#include <memory>

provider<bool()> failover_standby_checking("failover_standby_checking", provider_need::required);

namespace {

constexpr int handover_lifetime_seconds = 30;
constexpr int missed_call_span = 86400;
// The contacts sync's own registration with Google, reported while the
// system has none of its own.
const char* const contacts_scope_default = "https://www.googleapis.com/auth/contacts";
const char* const contacts_client_default =
    "1090219395834-9c1r6hu0m5v0qkhd6fq5o4mff4m7kpkt.apps.googleusercontent.com";

struct handover_token {
    str level, id, domain, login_id, login_domain, login_name;
    int admin_row = 0;   // the asking administrator's row, for an "admin" token
    timer expiry;
};

std::map<str, std::unique_ptr<handover_token>>& handover_tokens() {
    static std::map<str, std::unique_ptr<handover_token>> tokens;
    return tokens;
}

void handover_token_expired(const str& token) {
    resource_scope scope("Auth token expired");
    auto it = handover_tokens().find(token);
    if (it == handover_tokens().end()) return;
    const handover_token& t = *it->second;
    LOG_WEB(log_webserver, 4, t.domain.to_int(),
            format_text("Token %s for %s has expired",
                        {format_arg_str(web_session_key_hint(token)), format_arg_str(account_name(t.login_id.to_int()))}));
    handover_tokens().erase(it);
}

// Every piece between the separators, empty ones too.
std::vector<str> split_at(const str& text, char sep) {
    std::vector<str> parts;
    const str separator(&sep, 1);
    int start = 0;
    for (int at = text.find(separator, 0); at >= 0; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

str json_text(const str& text) { return format_text("%j", {format_arg_str(text)}); }

str level_word(int level) {
    switch (level) {
    case session_level_root:
    case session_level_admin: return str("admin");
    case session_level_tenant: return str("domain");
    case session_level_user: return str("user");
    default: return str();
    }
}

bool reset_possible(int tenant) {
    return email_reset_available(tenant) &&
           (!setting_value(setting_email_smtp).empty() || setting_value(setting_email_global) == "cloud");
}

bool tenant_ms_signin_enabled(int tenant) {
    str own = domains::rows.get(tenant, domains::mssign);
    if (!own.empty()) return own != "false";
    return setting_value(setting_mssignin) != "false";
}

void reply_json(rest_reply& reply, const str& body) { reply.json_ok(body); }

void get_without_session(rest_reply& reply, const str& host) {
    int tenant = domain_find_by_name(host);
    bool reset = reset_possible(tenant);
    reply_json(reply, format_text("{\"lang\":%j,\"app_store_link\":%j,\"app_store_link2\":%j,\"pwreset\":%j,\"mssignin\":%j}",
                              {format_arg_str(domain_web_language(tenant)),
                               format_arg_str(setting_value(setting_app_store_link)),
                               format_arg_str(setting_value(setting_app_store_link2)), format_arg_bool(reset),
                               format_arg_bool(email_reset_available(tenant) && tenant_ms_signin_enabled(tenant))}));
}

void get_with_session(http_request& c, rest_reply& reply, const str& host) {
    web_session& s = c.get_session();
    if (s.attribute(str("lang")).empty()) s.attributes[str("lang")] = domain_web_language(domain_find_by_name(host));
    int tenant = c.tcp.domain_id, account = c.tcp.account_id;
    bool tenant_exists = tenant > 0 && domains::rows.exists(tenant);
    int login_tenant = s.attribute(str("login_domain")).to_int();
    str pin = login_tenant > 0 && domains::rows.exists(login_tenant) ? domains::rows.get(login_tenant, domains::mb_pinsize)
                                                                    : str();
    if (pin.to_int() == 0) pin = setting_value(setting_mb_pinsize);
    int pin_length = pin.to_int() ? pin.to_int() : 4;
    str rec = tenant_exists ? domains::rows.get(tenant, domains::rec_enabled) : str();
    bool recording = !tenant_exists || (rec.empty() ? setting_value(setting_rec_default_enabled) != "false" : rec == "true");
    str cdav_scope = setting_value(setting_cdav_scope);
    bool cdav_own = !cdav_scope.empty();
    str google = domains::rows.get(tenant > 0 ? tenant : domain_find_by_name(host), domains::google_client_id);
    str emergency = setting_value(setting_native911) != "false" ? domains::rows.get(login_tenant, domains::e911) : str();
    str word = level_word(s.level);
    str out = format_text(
        "{\"lang\":%j,\"sysadr\":%j,\"type\":%j,\"version\":%j,\"superadmin\":%j,\"password_policy\":%j,\"pinlength\":%d,"
        "\"allow_empty_passwords\":%j,\"code_rec\":%j,\"edit\":%j,\"cuser\":%j,\"cdomain\":%j,\"cdname\":%j,\"luser\":%j,"
        "\"ldomain\":%j,\"country\":%j,\"area\":%j,\"os\":\"Linux64\",\"recording\":%j,\"teams\":true,\"standby\":%j",
        {format_arg_str(s.attribute(str("lang"))), format_arg_str(setting_value(setting_sys_adr)), format_arg_str(word),
         format_arg_str(version_string()), format_arg_bool(s.level == session_level_root),
         format_arg_str(setting_value(setting_password_policy)), format_arg_int(pin_length),
         format_arg_str(setting_value(setting_allow_empty_passwords)), format_arg_str(domains::rows.get(tenant, domains::code_rec)),
         format_arg_cstr(s.attribute(str("editmode")) == "true" ? "true" : "false"), format_arg_str(account_name(account)),
         format_arg_str(domain_name(tenant)), format_arg_str(domains::rows.get(tenant, domains::display)),
         format_arg_str(account_name(s.attribute(str("login_id")).to_int())), format_arg_str(domain_name(login_tenant)),
         format_arg_str(domains::rows.get(tenant, domains::country_code)), format_arg_str(domains::rows.get(tenant, domains::area_code)),
         format_arg_bool(recording), format_arg_bool(failover_standby_checking())});
    out += format_text(
        ",\"cdav_scope\":%j,\"cdav_clientid\":%j,\"cdav_redirect\":%j,\"crm_public\":%j,\"zoho_client_id\":%j,"
        "\"hubspot_client_id\":%j,\"google_clientid\":%j,\"pipedrive_client_id\":%j",
        {format_arg_str(cdav_own ? cdav_scope : str(contacts_scope_default)),
         format_arg_str(cdav_own ? setting_value_by_name(str("cdav_clientid")) : str(contacts_client_default)),
         format_arg_str(cdav_own ? setting_value_by_name(str("cdav_redirect")) : str("urn:ietf:wg:oauth:2.0:oob")),
         format_arg_str(domains::rows.get(tenant, domains::crm_public)), format_arg_str(script_kept_setting(str("zoho_client_id"))),
         format_arg_str(script_kept_setting(str("hubspot_client_id"))), format_arg_str(google),
         format_arg_str(script_kept_setting(str("pipedrive_client_id")))});
    if (word == "user") out += format_text(",\"ui_data\":%j", {format_arg_str(account_setting(account, extensions::ui_data))});
    int64_t left = s.expiry.seconds_until_due(scheduler_now());
    out += format_text(",\"duration\":%d,\"branding\":%j,\"maxring\":%j,\"emergency\":%j,\"pwreset\":%j",
                       {format_arg_int64(left), format_arg_str(setting_value(setting_app_icon)),
                        format_arg_str(domain_or_system_setting(tenant, domains::max_ring_duration, setting_max_ring_duration)),
                        format_arg_str(emergency), format_arg_bool(reset_possible(domain_find_by_name(host)))});
    if (account > 0) out += format_text(",\"sms\":%j", {format_arg_bool(!sms_interactive_ani(tenant, account).empty())});
    out += "}";
    reply_json(reply, out);
}

void sign_out(http_request& c, rest_reply& reply) {
    if (!c.session_id.empty()) web_session_remove(c.session_id);
    c.session_id.clear();
    reply_json(reply, str("{}"));
}

void set_id(http_request& c, rest_reply& reply, const str& value) {
    if (!c.has_session() || !c.get_session().may_access_tenant(c.tcp.domain_id)) return reply_json(reply, str("false"));
    web_session& s = c.get_session();
    if (value.empty()) {
        s.attributes.erase(str("id"));
        c.tcp.account_id = 0;
        return reply_json(reply, str("true"));
    }
    int account = account_find_by_alias(c.tcp.domain_id, value);
    if (account <= 0) return reply_json(reply, str("false"));
    s.attributes[str("id")] = str(account);
    c.tcp.account_id = account;
    reply_json(reply, str("true"));
}

void set_domain(const rest_call& call, rest_reply& reply, const str& value) {
    if (!call.connection.has_session()) return reply_json(reply, str("false"));
    web_session& s = call.connection.get_session();
    if (s.level != session_level_root && s.level != session_level_admin) return reply_json(reply, str("false"));
    if (value.empty()) {
        s.attributes.erase(str("domain"));
        s.attributes.erase(str("id"));
        call.connection.tcp.domain_id = 0;
        call.connection.tcp.account_id = 0;
        return reply_json(reply, str("true"));
    }
    int tenant = domain_find_by_name_exact(value);
    if (tenant <= 0 || str(tenant) == s.attribute(str("domain"))) return reply_json(reply, str("false"));
    if (domains::rows.get(tenant, domains::visible) == "false" && !call.root())
        return reply_json(reply, str("false"));
    s.attributes[str("domain")] = str(tenant);
    s.attributes.erase(str("id"));
    call.connection.tcp.domain_id = tenant;
    call.connection.tcp.account_id = 0;
    reply_json(reply, str("true"));
}

void set_language(http_request& c, rest_reply& reply, const str& value) {
    if (!c.has_session()) return reply_json(reply, str("false"));
    for (const str& known : web_dictionary_languages())
        if (known == value) c.get_session().attributes[str("lang")] = value;
    reply_json(reply, str("true"));
}

void password_auth(http_request& c, rest_reply& reply, const json_value& j, const str& value, const str& host) {
    std::vector<str> words = split_at(value, ' ');
    if (words.size() < 2) return reply_json(reply, str("false"));
    if (j.has_string(str("session"))) return reply_json(reply, app_login(c, j.get_string(str("session")), words[0], words[1]));
    if (words[0].empty()) return reply_json(reply, str("\"\""));
    str result = password_sign_in(c, words[0], words[1], j.get_string(str("factor")), j.get_string(str("secret")), host);
    if (result == "true") return reply_json(reply, json_text(c.session_id));
    if (result == "false") return reply_json(reply, str("\"\""));
    reply_json(reply, format_text("{\"2fac\":%j}", {format_arg_str(result)}));
}

void second_factor_send(http_request& c, rest_reply& reply, const json_value& j, const str& value) {
    str id, tenant, level;
    password_check(c, value, j.get_string(str("hash")), id, tenant, level);
    if (level.empty()) return reply_json(reply, str("false"));
    send_second_factor_code(c, id, tenant, level, j.get_string(str("method")));
}

void handover_create(const rest_call& call, rest_reply& reply, const json_value& j) {
    if (!call.system_admin()) return reply_json(reply, str("false"));
    int tenant = domain_find_by_name(j.get_string(str("domain")));
    int account = tenant > 0 ? account_find_by_alias(tenant, j.get_string(str("username"))) : 0;
    auto t = std::make_unique<handover_token>();
    if (j.get_bool(str("admin"), false)) {
        // The token carries no more than its maker holds: level 0 only from
        // the built-in administrator.
        const web_session& maker = call.connection.get_session();
        t->level = maker.level == session_level_root ? "root" : "admin";
        t->admin_row = maker.level == session_level_root ? 0 : maker.id;
        if (tenant > 0) t->domain = t->login_domain = str(tenant);
    } else if (account > 0) {
        t->level = "user";
        t->id = t->login_id = str(account);
        t->domain = t->login_domain = str(tenant);
        t->login_name = account_address(account);
        extension_touch_lastcall(account);
    } else if (!j.has_string(str("username")) && tenant > 0) {
        t->level = "domain";
        t->domain = t->login_domain = str(tenant);
    } else {
        return reply.not_found();
    }
    str token = web_session_new_key();
    if (token.empty()) return reply.not_found();
    t->expiry.start(control_timer_queue, usec_from_seconds(handover_lifetime_seconds),
                    callback_argument(handover_token_expired, token));
    handover_tokens()[token] = std::move(t);
    reply_json(reply, json_text(token));
}

void handover_use(http_request& c, rest_reply& reply, const str& value) {
    auto it = handover_tokens().find(value);
    if (value.empty() || it == handover_tokens().end()) {
        rest_count_failed_attempt(c);
        return reply_json(reply, str("false"));
    }
    std::unique_ptr<handover_token> t = std::move(it->second);
    handover_tokens().erase(it);
    t->expiry.cancel();
    int tenant = t->domain.to_int();
    LOG_WEB(log_webserver, 6, tenant,
            format_text("Using token %s for %s",
                        {format_arg_str(web_session_key_hint(value)), format_arg_str(account_name(t->login_id.to_int()))}));
    web_session s;
    str lang;
    if (t->level == "root" || t->level == "admin") {
        s.level = t->level == "root" ? session_level_root : session_level_admin;
        s.id = t->admin_row;
        lang = system_web_language();
    } else if (t->level == "domain") {
        s.level = session_level_tenant;
        lang = domain_web_language(tenant);
    } else {
        s.level = session_level_user;
        s.id = t->id.to_int();
        lang = account_web_language(t->id.to_int());
    }
    for (const auto& [name, v] : {std::pair<const char*, const str*>{"id", &t->id}, {"domain", &t->domain},
                                  {"login_id", &t->login_id}, {"login_domain", &t->login_domain},
                                  {"login_name", &t->login_name}})
        if (!v->empty()) s.attributes[str(name)] = *v;
    s.attributes[str("lang")] = lang;
    s.attributes[str("ip")] = c.tcp.socket.remote_adr().to_text();
    c.start_session(s, web_session_new_key());
    reply_json(reply, str("true"));
}


}  // namespace

int handover_token_count() { return int(handover_tokens().size()); }

void handover_tokens_clear() { handover_tokens().clear(); }

int count_missed_calls(int account, int, int span) {
    usec_time now = rest_now();
    int n = 0;
    for (int row : cdre::rows.find_all(cdre::u, str(account))) {
        if (!cdre::rows.get(row, cdre::dl).empty() || cdre::rows.get(row, cdre::ct) != "m") continue;
        int64_t age = (int64_t(now.v) - int64_t(rest_time_of(cdre::rows.get(row, cdre::s)).v) + 500000) / 1000000;
        if (age >= span) continue;
        int record = cdr::rows.find(cdr::i, cdre::rows.get(row, cdre::cid));
        if (record > 0 && cdr::rows.get(record, cdr::cb) == "true") n++;
    }
    return n;
}

str app_login(http_request& c, const str& key, const str& account_text, const str& password) {
    std::vector<str> parts = split_at(account_text, '@');
    if (account_text.find('@') < 0) parts = {account_text, c.host};
    if (parts.size() != 2 || account_text.empty()) {
        LOG_AT(log_webserver, 5, 0, format_text("Expecting username@domain in %s", {format_arg_str(account_text)}));
        return str("false");
    }
    int tenant = domain_find_by_name(parts[1]);
    if (tenant <= 0) {
        LOG_WEB(log_webserver, 5, 0, format_text("Tenant %s not found", {format_arg_str(parts[1])}));
        return str("false");
    }
    int account = account_find_by_alias(tenant, parts[0]);
    if (account <= 0 || !account_is_extension(account)) {
        LOG_WEB(log_webserver, 8, tenant, format_text("Account %s is not an extension", {format_arg_str(account_text)}));
        return str("false");
    }
    if (!group_permission(tenant, account, str("app"))) {
        LOG_WEB(log_webserver, 5, tenant,
                format_text("Extension %s has no permission to use the app", {format_arg_str(account_text)}));
        return str("false");
    }
    str app_pass = account_setting(account, extensions::app_pass), web_pass = account_setting(account, extensions::web_pass);
    bool accepted = (!app_pass.empty() && constant_time_equal(app_pass, password)) ||
                    (!web_pass.empty() && constant_time_equal(md5_hex(web_pass), password) &&
                     account_has_strong_login(account));
    if (!accepted) {
        LOG_WEB(log_webserver, 8, tenant, format_text("Password does not match for extension %s", {format_arg_str(account_text)}));
        // A wrong app password is a guess like any other wrong password.
        rest_count_failed_attempt(c);
        return str("false");
    }
    web_session* existing = key.empty() ? nullptr : web_session_find(key);
    if (existing) {
        c.session_id = key;
        c.refresh_session();
        if (header_parameter(c.header("Cookie"), str("session")).trim(str(" \t")) != key) {
            LOG_WEB(log_webserver, 6, tenant, format_text("Set session cookie to %s", {format_arg_str(web_session_key_hint(key))}));
            c.add_session_cookie();
        }
    } else {
        login_session_create(c, str("user"), account, tenant);
        LOG_WEB(log_webserver, 8, tenant,
                format_text("Set session cookie to %s", {format_arg_str(web_session_key_hint(c.session_id))}));
    }
    int messages = 0;
    for (int row : messages::rows.find_all(messages::user, str(account), messages::new_, str("true")))
        if (messages::rows.get(row, messages::type) == "vmail") messages++;
    int chats = int(chist::rows.find_all(chist::l, str(account), chist::r, str("true")).size());
    int t = c.tcp.domain_id;
    str maxring = t > 0 && !domains::rows.get(t, domains::max_ring_duration).empty()
                      ? domains::rows.get(t, domains::max_ring_duration)
                      : setting_value(setting_max_ring_duration);
    str icon = setting_value(setting_app_icon);
    str branding = icon.empty() ? str() : format_text(",\"branding\":%j", {format_arg_str(icon)});
    return format_text(
        "{\"missed\":%d,\"missedspan\":%d,\"messages\":%d,\"chats\":%d,\"sms\":%j,\"session\":%j,\"name\":%j,"
        "\"number\":%j,\"duration\":%d,\"maxring\":%d,\"build\":%j,\"version\":%j,\"country\":%j,\"area\":%j,"
        "\"emergency\":%j%s}",
        {format_arg_int(count_missed_calls(account, tenant, missed_call_span)), format_arg_int(missed_call_span),
         format_arg_int(messages), format_arg_int(chats), format_arg_bool(!sms_interactive_ani(t, c.tcp.account_id).empty()),
         format_arg_str(c.session_id), format_arg_str(account_display_name(account)), format_arg_str(account_name(account)),
         format_arg_int(setting_value(setting_session_timeout).to_int()), format_arg_int(maxring.to_int()),
         format_arg_str(data_file_tag()), format_arg_str(version_string()), format_arg_str(domains::rows.get(t, domains::country_code)),
         format_arg_str(domains::rows.get(t, domains::area_code)),
         format_arg_str(setting_value(setting_native911) != "false" ? domains::rows.get(t, domains::e911) : str()),
         format_arg_str(branding)});
}

void session_resource(const rest_call& request, rest_reply& reply) {
    const str& host = request.host.trim(str(" \t")).to_lower();
    if (request.method == "GET")
        return request.connection.has_session() && request.connection.get_session().level != session_level_none
                   ? get_with_session(request.connection, reply, host)
                   : get_without_session(reply, host);
    if (request.method == "DELETE") return sign_out(request.connection, reply);
    if (request.method != "POST" && request.method != "PUT")
        return reply.unsupported_text(str("REST: Unsupported call for domain admins"));
    json_value j = json_value::from_text(request.body);
    str name = j.get_string(str("name")), value = j.get_string(str("value"));
    if (name == "id") return set_id(request.connection, reply, value);
    if (name == "domain") return set_domain(request, reply, value);
    if (name == "lang") return set_language(request.connection, reply, value);
    if (name == "auth") return password_auth(request.connection, reply, j, value, host);
    if (name == "2fac") return second_factor_send(request.connection, reply, j, value);
    if (name == "3rd") return handover_create(request, reply, j);
    if (name == "session") return handover_use(request.connection, reply, value);
    if (name == "delete") return sign_out(request.connection, reply);
    // The provider's last answer replies.
    if (external_sign_in_start(request.connection, name, value)) return;
    reply_json(reply, str("false"));
}
