/*
 * Runs the life of a CSTA session from sign-in to removal. A start request is checked against an
 * account's web password or, when the user name is no account of the tenant, against the tenant's
 * CSTA credentials; trusted addresses get a session without that check. Both paths end in one
 * routine that writes the attributes into the shared web session store and starts the expiry
 * timer. A reset request restarts that timer, while a stop request and the timer's expiry meet in
 * the same removal, which drops the session's monitors before the session itself.
 */
#include "integrations/csta/csta_session.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/strong_login.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_monitors.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/encoding.h"
#include "web/web_session.h"
#include <vector>

namespace {

// The root tag is left open, so the caller must close it: with ">" before child elements, or with
// " />" for an empty document as the stop reply does.
str appl_head(const char* root) {
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<");
    out += root;
    out += " xmlns=\"";
    out += csta_ns_appl;
    out += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    return out;
}

int tenant_of(const web_session& s) { return s.attribute(str("domain")).to_int(); }

// A session of the tenant that carries CSTA events; web and REST sign-ins
// share the store and are never touched from here.
web_session* own_csta_session(int tenant, const str& id) {
    // An unknown id, a session without "tcp_socket" and a session of another tenant give the same
    // null, so a client can't tell from the reply whether a foreign id exists.
    web_session* s = id.empty() ? nullptr : web_session_find(id);
    if (!s || s->attributes.find(str("tcp_socket")) == s->attributes.end() || tenant_of(*s) != tenant) return nullptr;
    return s;
}

// The pending timer is cancelled first, so that an earlier deadline can't end a session that was
// just extended. The callback gets the id rather than the session's address, and the removal looks
// the session up again when it fires.
void arm_expiry(web_session& s, const str& id) {
    s.expiry.cancel();
    s.expiry.start(control_timer_queue, usec_from_seconds(csta_session_seconds()),
                   callback_argument(&csta_remove_session, id));
}

// session_id goes in and out: an empty one gets a new key, a given one is kept, so a second
// sign-in on the same connection updates its session. A null appid leaves the attribute as it was.
void open_session(int tenant, int account, str& session_id, int connection_id, const str* appid) {
    if (session_id.empty()) session_id = web_session_new_key();
    web_session& s = web_sessions()[web_session_store_key(session_id)];
    s.key = session_id;
    s.level = session_level_user;
    s.attributes[str("domain")] = str(tenant);
    s.attributes[str("login_domain")] = str(tenant);
    // Account 0 stands for a sign-in with the tenant's credentials: no user attributes are
    // written, and a login_name already in the session stays. With accounts, "tapi-users" grows
    // while the others are replaced: signing in as account 12 and then 15 leaves both in the set,
    // but id, login_id and login_name name 15.
    if (account > 0) {
        int_set users(s.attribute(str("tapi-users")));
        users.insert(account);
        s.attributes[str("tapi-users")] = users.to_text();
        s.attributes[str("login_name")] = account_name(account) + "@" + domain_name(tenant);
        s.attributes[str("id")] = str(account);
        s.attributes[str("login_id")] = str(account);
        s.id = account;
    }
    // This attribute marks the session as a CSTA one. Without it own_csta_session would not find
    // the session, and reset and stop would treat its id as unknown.
    s.attributes[str("tcp_socket")] = str(connection_id);
    if (appid) s.attributes[str("appid")] = *appid;
    arm_expiry(s, session_id);
}

// Reports the server's own session delay. The duration a client requests is logged at the start
// but has no influence on this value.
str duration_lines(int tenant) {
    return format_text("  <actualSessionDuration>%d</actualSessionDuration>\r\n  <logLevel>%d</logLevel>\r\n",
                       {format_arg_int(csta_session_seconds()), format_arg_int(log_level_for_domain(log_csta, tenant))});
}

}  // namespace

// The setting is read at each call, so a changed value applies from the next arming of a timer.
int csta_session_seconds() {
    int seconds = setting_value(setting_web_timeout).to_int();
    return seconds < 1 ? 60 : seconds;
}

// The tenant comes from the request's domain, not from the first parameter, which is unused.
// session_id changes only after the credentials were accepted.
bool csta_start_application_session(int, const int_set&, const str& header, const str& content, str& reply,
                                     str& session_id, int connection_id, const ip_port& remote) {
    str appid, user, password, hash, domain, duration;
    // When an element occurs twice, the last one counts.
    for (const csta_child& c : csta_children(content)) {
        if (c.name == "applicationid") appid = c.text();
        else if (c.name == "username") user = c.text();
        else if (c.name == "password") password = c.text();
        else if (c.name == "hashsha256") hash = c.text();
        else if (c.name == "domain") domain = c.text();
        else if (c.name == "requestedsessionduration") duration = c.text();
    }
    // Without a domain element the user name is split: "41@sales" becomes user "41" in domain
    // "sales". With a domain element the user name stays whole, including any "@" in it.
    if (domain.empty()) {
        int at = user.find('@');
        if (at >= 0) {
            domain = user.substr(at + 1);
            user = user.left(at);
        }
    }
    int tenant = domain_find_by_name(domain);
    LOG_AT_WITH_DOMAIN(log_csta, 8, tenant,
                       format_text("StartApplicationSession Request from %s@%s, App id=%s, invoke id=%s, timeout=%s",
                                   {format_arg_str(user), format_arg_str(domain), format_arg_str(appid),
                                    format_arg_str(csta_invoke_hex(header)), format_arg_str(duration)}));
    bool ok = false;
    // This lookup decides which credentials count. A name that is an alias of an account is
    // checked against that account alone, even if the tenant's CSTA user has the same name.
    int account = tenant > 0 ? account_find_by_alias(tenant, user) : 0;
    str stored = domain_name(tenant);
    // During a sign-in block of the address the right password fails as a
    // wrong one does, so that the answer tells a guesser nothing.
    bool blocked = sign_in_blocked(remote);
    if (account > 0) {
        str web_pass = account_setting(account, extensions::web_pass);
        // A hash takes precedence: when one is sent, the password element is ignored, even if the
        // hash is wrong. The digest covers domain, user and password as "sales:41:secret", with
        // the domain and user as the client sent them, since it computed its hash from those
        // texts. With neither hash nor password, ok stays false.
        if (!hash.empty()) {
            // The hash of an empty password is anybody's to compute.
            ok = !web_pass.empty() &&
                 constant_time_equal(hex_decode(hash), sha256_digest(domain + ":" + user + ":" + web_pass));
        } else if (!password.empty()) {
            ok = !web_pass.empty() && constant_time_equal(password, web_pass) && account_has_strong_login(account);
        }
        ok = ok && !blocked;
        if (!ok)
            LOG_LIMITED_WITH_DOMAIN(log_csta, 5, tenant, ip_adr_to_text(remote.adr, true),
                                    format_text("StartApplicationSession Request failed for user %s@%s",
                                                {format_arg_str(user), format_arg_str(stored)}));
    } else if (tenant > 0) {
        // The tenant's credentials are compared with the password element; a hash is not
        // considered here. The first failing test supplies the log text, and a sign-in block is
        // logged as an incorrect password.
        str csta_user = domains::rows.get(tenant, domains::csta_username);
        str csta_pass = domains::rows.get(tenant, domains::csta_password);
        const char* why = nullptr;
        // The test for an empty csta_user matters: a tenant without a configured CSTA user would
        // otherwise match a request without a user name. The password test below does the same for
        // an empty password.
        if (csta_user.empty() || csta_user != user) why = "StartApplicationSession Request failed for %s@%s (not found)";
        else if (csta_pass.empty() || !constant_time_equal(csta_pass, password) || blocked)
            why = "StartApplicationSession Request failed for %s@%s (incorrect password)";
        else if (!csta_address_allows(domains::rows.get(tenant, domains::csta_address), remote.adr))
            why = "StartApplicationSession Request failed for %s@%s (address mismatch)";
        ok = why == nullptr;
        if (why)
            LOG_LIMITED_WITH_DOMAIN(log_csta, 5, tenant, ip_adr_to_text(remote.adr, true),
                                    format_text(why, {format_arg_str(user), format_arg_str(stored)}));
    }
    // An unknown domain also ends here, as neither branch ran and ok is still false. The client
    // gets one error for every cause; the log holds the details.
    if (!ok) {
        LOG_AT_WITH_DOMAIN(log_csta, 7, tenant, format_text("Authentication for %s failed", {format_arg_str(user)}));
        reply = csta_framed_error(header, str("serverResourcesBusy"));
        return false;
    }
    // This must come before the body is built, because it fills in the session_id that the
    // response reports.
    open_session(tenant, account, session_id, connection_id, &appid);
    str body = appl_head("StartApplicationSessionPosResponse");
    body += ">\r\n";
    body += format_text("  <sessionID>%m</sessionID>\r\n  <actualProtocolVersion>%m</actualProtocolVersion>\r\n",
                        {format_arg_str(session_id), format_arg_cstr(csta_ns_ed4)});
    body += duration_lines(tenant);
    body += "</StartApplicationSessionPosResponse>";
    reply = csta_reply_frame(header, body, tenant);
    return true;
}

bool csta_address_allows(const str& list, const str& raw_address) {
    // A list of nothing but blanks counts as empty.
    if (list.trim(str(" \t\r\n")).empty() || is_loopback_adr(raw_address)) return true;
    return ip_matches_net_list(raw_address, list);
}

// No password is checked here, so the caller must have established the trust first, for instance
// by csta_trusted_entry, which yields a user and tenant. If the user is no account of the tenant,
// session_id stays untouched and no session is opened.
void csta_trusted_session(const str& tenant_name, const str& user, str& session_id, int connection_id) {
    int tenant = domain_find_by_name(tenant_name);
    int account = tenant > 0 ? account_find_by_alias(tenant, user) : 0;
    if (account <= 0) return;
    open_session(tenant, account, session_id, connection_id, nullptr);
}

// Entries are separated by white space and read "user@tenant:address". The first match wins, so
// their order matters. From "41@sales" before the colon, user becomes "41" and tenant "sales";
// without an "@", tenant is returned empty. An entry without an address is skipped.
bool csta_trusted_entry(const str& setting, const str& raw_address, str& user, str& tenant) {
    str list = setting.trim(str(" \t\r\n"));
    for (int i = 0;; i++) {
        str entry = list.word(i, str(" \t\r\n"));
        // An empty word marks the end of the list and is the loop's only way out without a match.
        if (entry.empty()) return false;
        str who = entry.field(0, ':');
        str address = entry.field(1, ':');
        if (address.empty() || !ip_matches_net_list(raw_address, address)) continue;
        int at = who.find('@');
        user = at >= 0 ? who.left(at) : who;
        tenant = at >= 0 ? who.substr(at + 1) : str();
        return true;
    }
}

void csta_reset_session_timer(int tenant, const int_set&, const str& header, const str& content, str& reply) {
    str id;
    for (const csta_child& c : csta_children(content))
        if (c.name == "sessionid") id = c.text();
    // The id comes from the request body, so it need not be the session of this connection, but it
    // must be a CSTA session of the same tenant.
    web_session* s = own_csta_session(tenant, id);
    if (!s) {
        LOG_AT_WITH_DOMAIN(log_csta, 8, tenant,
                           format_text("ResetApplicationSessionTimer Request from invoke id=%s, session id=%s not found",
                                       {format_arg_str(csta_invoke_hex(header)), format_arg_str(web_session_key_hint(id))}));
        reply = csta_framed_error(header, str("invalidSessionID"));
        return;
    }
    LOG_AT_WITH_DOMAIN(log_csta, 8, tenant,
                       format_text("ResetApplicationSessionTimer Request from invoke id=%s, session id=%s",
                                   {format_arg_str(csta_invoke_hex(header)), format_arg_str(web_session_key_hint(id))}));
    // The full delay starts again from now; time left from the previous one is not added.
    arm_expiry(*s, id);
    str body = appl_head("ResetApplicationSessionTimerPosResponse");
    body += ">\r\n";
    body += duration_lines(tenant);
    body += "</ResetApplicationSessionTimerPosResponse>";
    reply = csta_reply_frame(header, body, tenant);
}

void csta_stop_application_session(int tenant, const int_set&, const str& header, const str& content, str& reply) {
    str id;
    for (const csta_child& c : csta_children(content))
        if (c.name == "sessionid") id = c.text();
    LOG_AT_WITH_DOMAIN(log_csta, 8, tenant,
                       format_text("StopApplicaitonSession Request from invoke id=%s, session id %s",
                                   {format_arg_str(csta_invoke_hex(header)), format_arg_str(web_session_key_hint(id))}));
    // The reply is positive whether or not a session was found, so stopping one that has already
    // expired or was stopped before is no error.
    if (own_csta_session(tenant, id)) csta_remove_session(id);
    reply = csta_reply_frame(header, appl_head("StopApplicationSessionPosResponse") + " />", tenant);
}

void csta_log_request(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                      const ip_port& remote) {
    str level, message, attachment;
    for (const csta_child& c : csta_children(content)) {
        if (c.name == "level") level = c.text();
        else if (c.name == "message") message = c.text();
        else if (c.name == "attachment") attachment = c.text();
    }
    // A level below 0 would pass even a threshold of 0.
    int n = level.to_int();
    // Together with the next line this keeps the level within 0 to 9: -3 becomes 0 and 12 becomes
    // 9.
    if (n < 0) n = 0;
    if (n > 9) n = 9;
    // The system log and the tenant's log have thresholds of their own, so a line may go to one,
    // both or neither. The text is built only if at least one wants it.
    int sinks = (log_enabled(log_csta, n) ? log_limit_system : 0) |
                (tenant > 0 && log_enabled_for_domain(log_csta, n, tenant) ? log_limit_tenant : 0);
    if (sinks) {
        // The account is named only when the session stands for exactly one; with several the
        // sender would be ambiguous.
        str text = accounts.size() == 1 ? format_text("TSP: [%s] %s", {format_arg_str(account_name(accounts.front())),
                                                                       format_arg_str(message)})
                                        : format_text("TSP: %s", {format_arg_str(message)});
        // Whoever connects may send these, with or without a session.
        static const log_limit_site site{};
        log_limited_message(site, ip_adr_to_text(remote.adr, true), sinks, log_csta, n, tenant, text, attachment);
    }
    // The client gets the same response when its line was filtered out.
    reply = csta_reply_frame(header, str("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<LogResponse></LogResponse>"),
                             tenant);
}

// Reached from the expiry timer and from a stop request. It accepts an id whose session or
// monitors are already gone, so a second call merely logs.
void csta_remove_session(const str& session_id) {
    resource_scope scope("Remove CSTA session");
    if (session_id.empty()) return;
    int removed = csta_remove_session_monitors(session_id);
    if (removed > 0)
        LOG_AT(log_csta, 8, 0, format_text("Deleted session map entry for %s", {format_arg_str(web_session_key_hint(session_id))}));
    else
        // A session that started no monitor has none to delete: no fault.
        LOG_AT(log_csta, 8, 0,
               format_text("Could not find session map entry for %s", {format_arg_str(web_session_key_hint(session_id))}));
    web_session* s = web_session_find(session_id);
    if (s) {
        // The tenant is read from the session before web_session_remove, after which s must not be
        // used.
        LOG_AT_WITH_DOMAIN(log_csta, 8, tenant_of(*s), format_text("Remove HTTP session %s", {format_arg_str(web_session_key_hint(session_id))}));
        web_session_remove(session_id);
    } else {
        LOG_AT(log_csta, 8, 0, format_text("Invalid session id=%s", {format_arg_str(web_session_key_hint(session_id))}));
    }
}
