/*
 * Lists the recorded web logins for system and tenant administrators, and hands an account's app
 * credentials to whoever presents a one-time token or a user's session. Both lists share one
 * paging routine and differ in the rows selected and in the function that writes an entry. The
 * token call finds the account by either way and then ends in the same credentials reply, or in an
 * "expired" answer.
 */
#include "rest/login_history.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/apptokens.h"
#include "config/columns/extensions.h"
#include "config/columns/weblogin.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "rest/token_store.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/secret_text.h"
#include "web/web_session.h"

namespace {

// Used when the query gives a page but no size, or a size below 1.
constexpr int64_t default_page_size = 25;

// Unlike the tenant's entry this one names the domain. The stamp is divided by 1000000 and the
// rest dropped, so 1700000000123456 goes out as 1700000000.
str system_entry(int row) {
    return format_text("{\"account\":%j,\"domain\":%j,\"url\":%j,\"address\":%j,\"ua\":%j,\"stamp\":%d,\"failures\":%d,"
                       "\"success\":%j}",
                       {format_arg_str(weblogin::rows.get(row, weblogin::account)),
                        format_arg_str(domain_name(weblogin::rows.get(row, weblogin::domain).to_int())),
                        format_arg_str(weblogin::rows.get(row, weblogin::url)),
                        format_arg_str(weblogin::rows.get(row, weblogin::address)),
                        format_arg_str(weblogin::rows.get(row, weblogin::ua)),
                        format_arg_int64(int64_t(rest_time_of(weblogin::rows.get(row, weblogin::stamp)).v / 1000000u)),
                        format_arg_int64(weblogin::rows.get(row, weblogin::failures).to_long()),
                        format_arg_str(weblogin::rows.get(row, weblogin::success))});
}

// A record holds one outcome: both keys show it, "2nd" as the tenant pages
// name it.
str tenant_entry(int row) {
    str success = weblogin::rows.get(row, weblogin::success);
    return format_text("{\"account\":%j,\"url\":%j,\"address\":%j,\"ua\":%j,\"stamp\":%d,\"failures\":%d,\"2nd\":%j,"
                       "\"success\":%j}",
                       {format_arg_str(weblogin::rows.get(row, weblogin::account)),
                        format_arg_str(weblogin::rows.get(row, weblogin::url)),
                        format_arg_str(weblogin::rows.get(row, weblogin::address)),
                        format_arg_str(weblogin::rows.get(row, weblogin::ua)),
                        format_arg_int64(int64_t(rest_time_of(weblogin::rows.get(row, weblogin::stamp)).v / 1000000u)),
                        format_arg_int64(weblogin::rows.get(row, weblogin::failures).to_long()), format_arg_str(success),
                        format_arg_str(success)});
}

// Checks no rights itself; both callers do that before they come here. The entry function is
// called only for the rows of the requested page.
void weblogin_list(rest_reply& reply, const str& tenant, const str& method, const str& query, str (*entry)(int)) {
    if (method != "GET") return reply.unsupported_text(str("REST: Unsupported call for domain admins"));
    int_set rows = weblogin::rows.find_all(weblogin::domain, tenant);
    str page_text, size_text;
    query_args2(query, "page", page_text, "size", size_text);
    // Only a query with neither parameter asks for the count. One alone is enough for a page:
    // page=2 without a size gives the entries 26 to 50.
    if (page_text.empty() && size_text.empty()) return reply.json_ok(str(int(rows.size())));
    int64_t first = page_text.to_long() - 1, size = size_text.to_long();
    if (first < 0) first = 0;
    if (size < 1) size = default_page_size;
    str out;
    int64_t i = 0;
    // Goes from the end of the set to its start, and i counts the skipped entries as well. For
    // page 2 of size 25, i runs from 0 to 49 and the entries with i from 25 on are written.
    for (auto it = rows.rbegin(); it != rows.rend() && i < (first + 1) * size; ++it, ++i) {
        if (i < first * size) continue;
        if (!out.empty()) out += ",";
        out += entry(*it);
    }
    reply.json_ok("[" + out + "]");
}

// The account's sign-in for a new app; an account without an app password
// is given one now.
void credentials_reply(rest_reply& reply, int account) {
    str password = account_setting(account, extensions::app_pass);
    // A password already stored is handed out unchanged, so that apps signed in with it keep
    // working. A new one is stored before it is sent, and the next request gets the same one.
    if (password.empty()) {
        password = secret_base36(16);
        account_set_setting(account, extensions::app_pass, password);
    }
    reply.json_ok(format_text("{\"domain\":%j,\"username\":%j,\"password\":%j}",
                                {format_arg_str(domain_name(account_domain_id(account))),
                                 format_arg_str(account_name(account)), format_arg_str(password)}));
}

// The token is used up by this presentation: its text names it, and is no
// secret any more. Anyone may ask, as often as they like.
void token_expired(const rest_call& request, rest_reply& reply, const str& token) {
    // A request without either is answered like an expired token, whoever
    // sends it: Basic credentials name no app, so the line says what the
    // query lacked and what the answer was.
    if (token.empty())
        LOG_LIMITED(log_webserver, 5, 0, request.address(),
                    str("REST: Token request names no token and no user's session in its query: answered \"expired\""));
    else
        LOG_LIMITED(log_webserver, 4, 0, request.address(),
                    format_text("REST: Token %s expired", {format_arg_str(token)}));
    // The error travels in a normal JSON answer, so a client has to look for the "error" key and
    // can't rely on the status.
    reply.json_ok(str("{\"error\":\"expired\"}"));
}

}  // namespace

void weblogin_list_system(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    weblogin_list(reply, str(), request.method, request.query, system_entry);
}

void weblogin_list_tenant(const rest_call& request, rest_reply& reply) {
    // A tenant number of 0 or less is refused before the role is even looked at, so the list is
    // always asked for with a real tenant number.
    if (request.tenant <= 0 || !request.tenant_admin()) return reply.permission_denied();
    weblogin_list(reply, str(request.tenant), request.method, request.query, tenant_entry);
}

void rest_token(const rest_call& request, rest_reply& reply) {
    if (request.method != "GET") return reply.unsupported(str("token"));
    str token, session;
    query_args2(request.query, "token", token, "session", session);
    // A token takes precedence: when one is given the session is ignored, even if the token turns
    // out to be unknown or expired.
    if (!token.empty()) {
        // Only rows whose factor is "app" count. A token stored with another factor is answered
        // "notfound" and its row is left alone.
        int row = apptokens::rows.find(apptokens::token, token, apptokens::factor, str("app"));
        if (row <= 0) return reply.json_ok(str("{\"error\":\"notfound\"}"));
        // The account and the expiry have to be read before the row is deleted below, because both
        // are still needed afterwards.
        int account = apptokens::rows.get(row, apptokens::user).to_int();
        str expires = apptokens::rows.get(row, apptokens::expires);
        // Used up by its first presentation, whether still valid or not.
        apptokens::rows.delete_row(row);
        // A token without an expiry counts as expired, and so does one whose time is exactly now,
        // since now must be earlier. A row without a valid account ends the same way.
        if (expires.empty() || !(rest_now() < rest_time_of(expires)) || account <= 0)
            return token_expired(request, reply, token);
        return credentials_reply(reply, account);
    }
    web_session* s = session.empty() ? nullptr : web_session_find(session);
    // No session, an unknown one and one without a login_id all lead to an account of 0 or less
    // and so to the "expired" answer.
    int account = s ? s->attribute(str("login_id")).to_int() : 0;
    // The empty token makes token_expired write the log line for a query that named neither a
    // token nor a user's session.
    if (account <= 0) return token_expired(request, reply, str());
    credentials_reply(reply, account);
}
