#include "rest/second_factor.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "clients/email_compose.h"
#include "features/email_notifications.h"
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "clients/sms_hook.h"
#include "config/accounts.h"
#include "config/account_settings.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/extensions.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "rest/token_store.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/secret_text.h"
#include <map>
#include "web/web_log.h"
#include "web/web_services.h"
#include "calls/web_links.h"
#include "web/web_session.h"

provider<str(int tenant)> tenant_sms_sender_number("tenant_sms_sender_number", provider_need::optional);

namespace {


// Shortest TOTP key (bytes) and remembered-device token (characters) taken:
// shorter ones are guessable.
constexpr int totp_key_minimum = 10;
constexpr int session_token_minimum = 16;

int principal_row(const str& user, const str& tenant, const str& type, const str& factor) {
    for (int row : apptokens::rows.find_all(apptokens::user, user, apptokens::type, type, apptokens::factor, factor))
        if (apptokens::rows.get(row, apptokens::domain) == tenant) return row;
    return 0;
}

void unsupported(rest_reply& reply) { reply.unsupported(str("2nd factor")); }

str later(int seconds) { return rest_time_text(usec_time(rest_now().v + uint64_t(seconds) * 1000000u)); }

// What a message of the principal names: the account or administrator row,
// its tenant and language, and where it goes.
void principal_variables(std::map<str, str>& v, const str& user, const str& tenant, const str& type) {
    v[str("user")] = user;
    int t = tenant.to_int();
    if (type == "user") {
        int account = user.to_int();
        v[str("name")] = account_display_name(account);
        v[str("domain")] = domain_name(t);
        str lang = account_setting(account, extensions::lang_web);
        v[str("lang")] = lang.empty() ? domain_web_language(t) : lang;
        v[str("email")] = account_setting(account, extensions::email_address);
        return;
    }
    if (type == "domain" || type == "admin") {
        // The principal names its administrator by row id; a row of another
        // tenant (or level) names nobody.
        int row = user.to_int();
        if (row <= 0 || !admins::rows.exists(row) || admins::rows.get(row, admins::domain) != (type == "domain" ? tenant : str()))
            return;
        if (type == "domain") v[str("domain")] = domain_name(t);
        v[str("lang")] = domain_web_language(type == "domain" ? t : 0);
        v[str("name")] = admins::rows.get(row, admins::display);
        v[str("email")] = admins::rows.get(row, admins::email);
        return;
    }
    v[str("name")] = setting_value(setting_sys_name);
    v[str("lang")] = domain_web_language(0);
    v[str("email")] = setting_value(setting_email_list_performance);
}

// The tenant's copy of the template (else the system's) rendered with the
// variables; the subject is its title.
str render_message(const char* file, int tenant, std::map<str, str>& variables, email_header_list& headers,
                   str& subject) {
    str body = email_render_template(load_domain_file(str(file), tenant), tenant, variables, str(file), headers);
    subject = html_extract_title(body);
    return body;
}

// Accounts and tenant administrators write through the tenant's mail
// account; root and the system administrators send a system message.
int principal_sender(const str& tenant, const str& type) {
    return (type == "user" || type == "domain") ? tenant.to_int() : 0;
}

bool send_principal_message(const str& tenant, const str& type, const str& to, const str& subject, const str& body) {
    email_header_list headers;
    email_headers_set(str("Content-Type"), str("text/html"), headers, true);
    email_headers_set(str("Subject"), subject, headers, true);
    return email_send_to_address(principal_sender(tenant, type), to, body, headers, {});
}

}  // namespace

void second_factor_mail_variables(std::map<str, str>& variables, const str& user, const str& tenant,
                                  const str& type) {
    principal_variables(variables, user, tenant, type);
}

void send_second_factor_code(http_request& c, const str& user, const str& tenant, const str& type, const str& method) {
    int t = tenant.to_int();
    int row = (method == "sms" || method == "email") ? principal_row(user, tenant, type, method) : 0;
    if (!row) {
        LOG_WEB(log_webserver, 5, t,
                format_text("No entry for two-step authentication method %s", {format_arg_str(method)}));
        return rest_json_ok(c, str("false"));
    }
    str address = apptokens::rows.get(row, apptokens::adr);
    if (address.empty()) {
        LOG_WEB(log_webserver, 5, t,
                format_text("No address for two-step authentication method %s", {format_arg_str(method)}));
        return rest_json_ok(c, str("false"));
    }
    unsigned n = 0;
    if (!secret_below(1000000u, n)) return rest_json_ok(c, str("false"));
    str code = format_text("%06d", {format_arg_int(int(n))});
    int min_wait = setting_value(setting_pw_min_wait).to_int(), max_wait = setting_value(setting_pw_max_wait).to_int();
    if (min_wait < max_wait) {
        if (min_wait > 0) apptokens::rows.set(row, apptokens::begins, later(min_wait), false, false);
        apptokens::rows.set(row, apptokens::expires, later(max_wait), false, false);
    }
    apptokens::rows.set(row, apptokens::token, code, true, false);
    std::map<str, str> v;
    second_factor_mail_variables(v, user, tenant, type);
    v[str("secret")] = code;
    v[str("help")] = setting_value(setting_app_doc);
    v[str("narrow")] = str("true");
    email_header_list headers;
    str subject, body = render_message("email_twofactor.htm", t, v, headers, subject);
    if (method == "sms") {
        str sender = tenant_sms_sender_number(t);
        if (sender.empty()) {
            LOG_WEB(log_email, 7, t,
                    format_text("No SMS ANI available for two-step authentication to %s", {format_arg_str(address)}));
            return rest_json_ok(c, str("false"));
        }
        // The template writes the SMS text into a header of its own.
        for (const email_header& h : headers) {
            if (h.name != "sms" || h.value.empty()) continue;
            LOG_WEB(log_email, 6, t, format_text("Sent two-step authentication SMS to %s", {format_arg_str(address)}));
            js_send_sms(t, sender, str(), address, h.value);
            return rest_json_ok(c, str("true"));
        }
        return rest_json_ok(c, str("false"));
    }
    send_principal_message(tenant, type, address, subject, body);
    rest_json_ok(c, str("true"));
}

void rest_second_factor(const rest_call& call, rest_reply& reply, const str& user, const str& tenant, const str& type) {
    if (call.method == "GET") {
        str factor;
        query_args1(call.query, "factor", factor);
        if (!factor.empty()) {
            int row = principal_row(user, tenant, type, factor);
            if (!row) return reply.json_ok(str("false"));
            if (factor == "email" || factor == "sms")
                return reply.json_ok(format_text("%j", {format_arg_str(apptokens::rows.get(row, apptokens::adr))}));
            if (factor == "totp")
                return reply.json_ok(str(apptokens::rows.get(row, apptokens::token).empty() ? "false" : "true"));
            return reply.json_ok(str("false"));
        }
        str list;
        for (int row : apptokens::rows.find_all(apptokens::user, user, apptokens::type, type)) {
            if (apptokens::rows.get(row, apptokens::domain) != tenant) continue;
            str item = format_text("{\"factor\":%j", {format_arg_str(apptokens::rows.get(row, apptokens::factor))});
            static const struct {
                const char* member;
                column cell;
            } shown[] = {{"begins", apptokens::begins}, {"expires", apptokens::expires}, {"address", apptokens::adr}};
            for (const auto& m : shown) {
                str v = apptokens::rows.get(row, m.cell);
                if (v.empty()) continue;
                item += format_text(",%j:%j", {format_arg_cstr(m.member), format_arg_str(v)});
            }
            item += "}";
            if (!list.empty()) list += ",";
            list += item;
        }
        return reply.json_ok("[" + list + "]");
    }
    if (call.method == "POST") {
        json_value j = json_value::from_text(call.body);
        if (!j.has_string(str("factor"))) return unsupported(reply);
        str factor = j.get_string(str("factor"));
        if (j.has_string(str("address"))) {
            int row = apptokens_find_or_add(user, tenant, type, factor, false);
            apptokens::rows.set(row, apptokens::adr, j.get_string(str("address")), true, false);
            return reply.json_ok(str("true"));
        }
        if (factor == "reset") {
            int duration = setting_value(setting_recovery_duration).to_int();
            if (duration < 1) return reply.json_ok(str("false"));
            int row = apptokens_find_or_add(user, tenant, type, factor, false);
            apptokens::rows.set(row, apptokens::token,
                          secret_text(16, str("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")), false,
                          false);
            apptokens::rows.set(row, apptokens::expires, later(duration), true, false);
            std::map<str, str> v;
            second_factor_mail_variables(v, user, tenant, type);
            v[str("password")] = apptokens::rows.get(row, apptokens::token);
            v[str("link")] = web_base_url(tenant.to_int()) + "/";
            v[str("help")] = setting_value(setting_app_doc);
            v[str("minutes")] = str(duration / 60);
            send_password_reset_email(principal_sender(tenant, type), v[str("email")], v);
            return reply.json_ok(str("true"));
        }
        if (!j.has_string(str("token"))) return unsupported(reply);
        str token = j.get_string(str("token"));
        if (factor == "totp") {
            if (base32_decode(token).length() < totp_key_minimum) return unsupported(reply);
            int row = apptokens_find_or_add(user, tenant, type, factor, false);
            apptokens::rows.set(row, apptokens::ua, call.header("User-Agent"), false, false);
            apptokens::rows.set(row, apptokens::ip, call.address(), false, false);
            apptokens::rows.set(row, apptokens::begins, rest_time_text(rest_now()), false, false);
            apptokens::rows.set(row, apptokens::last, str(), false, false);
            apptokens::rows.set(row, apptokens::token, token, true, false);
            return reply.json_ok(str("true"));
        }
        if (factor == "session") {
            int lifetime = setting_value(setting_pw_max_session).to_int();
            if (lifetime < 1 || token.length() < session_token_minimum) return unsupported(reply);
            int row = apptokens_find_or_add(user, tenant, type, factor, false);
            apptokens::rows.set(row, apptokens::expires, later(lifetime), false, false);
            apptokens::rows.set(row, apptokens::token, token, true, false);
            return reply.json_ok(str("true"));
        }
        return unsupported(reply);
    }
    if (call.method == "DELETE") {
        str factor;
        query_args1(call.query, "factor", factor);
        int row = factor.empty() ? 0 : principal_row(user, tenant, type, factor);
        if (!row) return unsupported(reply);
        apptokens::rows.delete_row(row);
        return reply.json_ok(str("true"));
    }
    unsupported(reply);
}

void rest_second_factor_system(const rest_call& request, rest_reply& reply) {
    if (request.root()) return rest_second_factor(request, reply, setting_value(setting_pw_user), str(), str("root"));
    if (request.system_admin())
        return rest_second_factor(request, reply, str(rest_session(request.connection).id), str(), str("admin"));
    reply.permission_denied();
}

void rest_second_factor_domain(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    rest_second_factor(request, reply, str(rest_session(request.connection).id), str(request.tenant), str("domain"));
}

void rest_second_factor_user(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    rest_second_factor(request, reply, str(request.account), str(account_domain_id(request.account)), str("user"));
}
