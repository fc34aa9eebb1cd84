/*
 * Signs a browser in from the variables of its request, as a system administrator, a tenant
 * administrator or an extension. The first three functions are tried on a request and return false
 * when they have not answered it; login_form_sign_in sends an answer unless its session has
 * expired. post_htm_sign_in and url_basic_sign_in use a session that ends with the request, while
 * the other two start one under a new key for the requests that follow. Wrong passwords in the
 * forms are counted against the client's address through count_failure, and most checks ask
 * whether that address is already blocked.
 */
#include "rest/form_signin.h"
#include "calls/recording_control.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/strong_login.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "rest/login_sessions.h"
#include "rest/rest_auth.h"
#include "rest/rest_replies.h"
#include "rest/setting_permission.h"
#include "rest/system_config.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "web/file_replies.h"
#include "web/form_commands.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/request_dispatch.h"
#include "web/request_preamble.h"
#include "web/throttling.h"
#include "web/web_auth.h"
#include "web/web_log.h"
#include "web/web_session.h"

namespace {

// Passed to slowdown after a failed sign-in as tenant administrator.
constexpr int wrong_password_slowdown_seconds = 5;

// A missing variable and an empty one both read as empty; has_var tells them apart where that
// matters.
str var(http_request& c, const char* name) {
    auto it = c.variables.find(str(name));
    return it == c.variables.end() ? str() : it->second;
}
bool has_var(http_request& c, const char* name) { return c.variables.count(str(name)) > 0; }

str host_only(http_request& c) { return c.host; }

// Puts the address that has just signed in on the access list for as long as a session may last. A
// negative timeout setting is passed as 0.
void white_list(http_request& c, const str& note) {
    int timeout = setting_value(setting_session_timeout).to_int();
    ip_port remote = c.tcp.socket.remote_adr();
    // A 16-byte address is IPv6 and takes 144; a shorter one takes 48.
    access_list_add_entry(remote, remote.adr.length() == 16 ? 144 : 48, true, access_list_id::services,
                          timeout < 0 ? 0 : timeout, note);
}

// A refused password of these forms counts against the client's address, as
// every other sign-in does: without it the forms would let a password be
// guessed without limit. The sign-in block alone counts it: a black-listed
// address would meet closed connections instead of the answer a wrong
// password gets.
void count_failure(http_request& c) { sign_in_failure(c.tcp.socket.remote_adr(), "HTTP"); }

// A session for the one request in hand: stored under a fresh key that no
// cookie carries, and removed by the caller once the request is answered.
str store_request_session(http_request& c, web_session& s) {
    str key = web_session_new_key();
    // The map is indexed by web_session_store_key of the key, not by the key itself, so a direct
    // lookup with the key would miss the session.
    web_session& stored = web_sessions()[web_session_store_key(key)];
    stored.level = s.level;
    stored.id = s.id;
    stored.key = key;
    // The attributes are moved, so the caller's session has none afterwards. Its other fields,
    // such as variables, are not taken over; a caller that needs them sets them on the stored
    // session.
    stored.attributes = std::move(s.attributes);
    c.session_id = key;
    return key;
}

// Must follow store_request_session on every path, or the session would outlive its request.
void end_request_session(http_request& c, const str& key) {
    web_session_remove(key);
    c.session_id.clear();
}

// Values of settings that are passwords or PINs are not written to the
// activity log.
str loggable_value(const str& name, const str& value) {
    // Any name containing one of the words is masked, whatever its case: "Web_Pass" is, and so is
    // "mapping", which contains "pin". Masking too much is the harmless side.
    str lower = name.to_lower();
    for (const char* word : {"pass", "pin", "secret", "token"})
        if (lower.find(str(word)) >= 0) return str("********");
    return value;
}

// The session the form signs in, at a fresh key: a key someone handed to the
// browser before the sign-in must not become a signed-in one.
void reissue_session(http_request& c, const str& old_key) {
    // A session that has gone is not revived; no new one is started.
    web_session* held = web_session_find(old_key);
    if (!held) return;
    // Copied field by field because the key must not come along, and before the removal because
    // held points to the stored session. A field added to web_session has to be added here too, or
    // it is lost at sign-in.
    web_session s;
    s.level = held->level;
    s.id = held->id;
    s.user = held->user;
    s.page = held->page;
    s.origin = held->origin;
    s.lifetime = held->lifetime;
    s.attributes = held->attributes;
    s.variables = held->variables;
    web_session_remove(old_key);
    c.start_session(s, web_session_new_key());
}

}  // namespace

// Fetches one file for a program that sends the system login along. False leaves the request to
// others: it has a session already, asks for another page, or the pw_api setting is not "true".
bool post_htm_sign_in(http_request& c, const request_view& v) {
    if (c.has_session() || v.page.field(0, '/') != "post.htm" || setting_value(setting_pw_api) != "true") return false;
    str pw_user = setting_value(setting_pw_user), pw_pass = setting_value(setting_pw_pass), file = var(c, "file");
    // An empty configured user or password refuses everyone; otherwise a request without "user"
    // would match an empty setting. The password setting holds an MD5 in hex, so the hash of what
    // was sent is compared, in constant time so that the duration does not tell how much matched.
    bool accepted = !pw_user.empty() && !pw_pass.empty() && !file.empty() && var(c, "user") == pw_user &&
                    constant_time_equal(md5_hex(var(c, "pass")), pw_pass) &&
                    client_adr_allowed(c, setting_value(setting_pw_adr));
    if (!accepted) {
        // A request with neither user nor password gets the same page but is no guess, so it is
        // not counted.
        if (!var(c, "user").empty() || !var(c, "pass").empty()) count_failure(c);
        c.send_error_page(404, str("Not Found"),
                          str("Please use parameters \"user\", \"pass\" and \"file\" to provide credentals and to specify "
                              "which file to fetch"),
                          str());
        return true;
    }
    white_list(c, str("HTTP post.htm"));
    web_session s;
    s.level = session_level_root;
    s.attributes[str("lang")] = web_language_choose(system_web_language());
    s.attributes[str("type")] = str("admin");
    s.attributes[str("ip")] = rest_client_address(c);
    // Without "domain", or with an unknown one, the session stays at system level with no tenant
    // set.
    int tenant = has_var(c, "domain") ? domain_find_by_name_exact(var(c, "domain")) : 0;
    if (tenant > 0) {
        s.attributes[str("domain")] = s.attributes[str("login_domain")] = str(tenant);
        s.attributes[str("login_name")] = format_text("[%s]", {format_arg_str(pw_user)});
        c.tcp.domain_id = tenant;
        // The alias is looked up inside the tenant, so "account" has no effect without a valid
        // "domain".
        int account = has_var(c, "account") ? account_find_by_alias(tenant, var(c, "account")) : 0;
        if (account > 0) {
            s.attributes[str("id")] = s.attributes[str("login_id")] = s.attributes[str("name")] = str(account);
            c.tcp.account_id = account;
            extension_touch_lastcall(account);
        }
    }
    str key = store_request_session(c, s);
    // The session has to exist while the file is produced, since the connection refers to it by
    // its key; it is removed right after.
    if (post_file.provided()) post_file(c, file);
    else c.send_error_page(404, str("Not Found"), format_text("File %s was not found on this server", {format_arg_str(file)}), str());
    end_request_session(c, key);
    return true;
}

// Basic authorization requested by the URL with auth=basic, in any case of letters. The request
// may also change one setting and control a recording before its page is sent.
bool url_basic_sign_in(http_request& c, const request_view& v) {
    if (c.has_session() || !has_var(c, "auth") || var(c, "auth").to_lower() != "basic") return false;
    str credentials = c.header("Authorization");
    // The header takes precedence. The variable holds only what follows the scheme, so
    // "authorization=X" is read as the header "Basic X".
    if (credentials.empty() && !var(c, "authorization").empty()) credentials = "Basic " + var(c, "authorization");
    int account = 0, tenant = 0;
    bool device = false;
    // Missing or wrong credentials count as answered: the challenge has been sent, so the result
    // is true.
    if (credentials.empty() || !c.check_authorization(v.head.line(0), credentials, account, tenant, device) || account <= 0) {
        c.send_auth_challenge(setting_value(setting_app_product), get_dos_score(host_only(c)), false);
        return true;
    }
    extension_touch_lastcall(account);
    web_session s;
    s.level = session_level_user;
    s.id = account;
    s.attributes[str("lang")] = web_language_choose(account_web_language(account));
    s.attributes[str("id")] = s.attributes[str("login_id")] = s.attributes[str("user")] = str(account);
    s.attributes[str("domain")] = s.attributes[str("login_domain")] = str(tenant);
    s.attributes[str("login_name")] = account_address(account);
    s.attributes[str("ipadr")] = rest_client_address(c);
    s.attributes[str("filename")] = v.local_path;
    s.attributes[str("host")] = v.host;
    s.attributes[str("http_host")] = c.header("Host");
    s.attributes[str("scheme")] = str(c.tcp.tls_flag ? "https://" : "http://");
    c.tcp.account_id = account;
    c.tcp.domain_id = tenant;
    str key = store_request_session(c, s);
    // Set on the stored session because store_request_session does not copy the variables.
    if (web_session* stored = web_session_find(key)) stored->variables = c.variables;
    str name = var(c, "name"), value = var(c, "value");
    // The permission is asked for this very name and value, so an account can change only what it
    // may. A refused setting is skipped silently and the page is still sent.
    if (!name.empty() && user_setting_permitted(tenant, account, name, value)) {
        extlog_add_for_account(account, rest_event_origin(c),
                               format_text("Set parameter %s to %s", {format_arg_str(name), format_arg_str(loggable_value(name, value))}));
        account_set_setting(account, name, value);
    }
    if (!var(c, "rec").empty()) account_recording_control(account, var(c, "rec"));
    c.send_web_file(v.page, str(), 0, 0);
    end_request_session(c, key);
    return true;
}

// Signs in a system administrator named in the URL and opens a page at once, for the tenant of the
// host. After a false result nothing has been sent, even when a wrong password was counted.
bool url_admin_sign_in(http_request& c, const request_view& v) {
    if (!has_var(c, "page") || !has_var(c, "username") || var(c, "password").empty()) return false;
    str name = var(c, "username");
    // System administrators are the rows with an empty domain; a tenant's administrator of the
    // same name is not found here.
    int row = admins::rows.find(admins::name, name, admins::domain, str());
    int tenant = domain_find_by_name(v.host);
    if (row <= 0) return false;
    str stored = admins::rows.get(row, admins::password);
    // From a blocked address even the right password is treated as wrong, and the attempt counts
    // once more.
    bool right = !stored.empty() && constant_time_equal(stored, var(c, "password")) && !sign_in_blocked(c.tcp.socket.remote_adr());
    if (!right) {
        LOG_WEB(log_webserver, 3, 0,
                format_text("Login attempt with wrong password from IP address %s", {format_arg_str(rest_client_address(c))}));
        count_failure(c);
        return false;
    }
    // The password was right, so a failure of these conditions is not counted against the address.
    if (tenant <= 0 || !domains::rows.exists(tenant) || !client_adr_allowed(c, admins::rows.get(row, admins::adr)) ||
        !no_second_factor_admin(row))
        return false;
    int account = has_var(c, "user") ? account_find_by_alias(tenant, var(c, "user")) : 0;
    web_session s;
    s.attributes[str("reg_link")] = var(c, "page");
    str lang = var(c, "lang").empty() ? str("en") : var(c, "lang");
    str page = c.admin_login_session(s, lang, row);
    str account_text = account > 0 ? str(account) : str();
    // Assigned after admin_login_session, so these values replace any it set under the same names.
    // Without a "user" found in the tenant the ids are empty texts.
    s.attributes[str("id")] = s.attributes[str("login_id")] = account_text;
    s.attributes[str("domain")] = s.attributes[str("login_domain")] = str(tenant);
    s.attributes[str("login_name")] = format_text("[%s@%s]", {format_arg_str(name), format_arg_str(domain_name(tenant))});
    s.attributes[str("ipadr")] = rest_client_address(c);
    s.attributes[str("ip")] = c.tcp.socket.remote_adr().to_text();
    s.attributes[str("filename")] = v.local_path;
    c.tcp.account_id = 0;
    c.tcp.domain_id = tenant;
    weblogin_record(c, s, true);
    // A new key, so no key known before the sign-in leads to this session.
    c.start_session(s, web_session_new_key());
    if (account > 0) extension_touch_lastcall(account);
    // The variables include the password; they are dropped before the page is produced.
    c.variables.clear();
    c.send_web_file(page, if_modified_since_value(v.head), 0, 0);
    return true;
}

// Handles the sign-in form. The name is tried as the configured system login, then as a system
// administrator, and if the session still has no level, as a tenant's administrator or extension.
// The branches fill the session and choose the page; the end of the function sends the answer for
// all of them.
void login_form_sign_in(http_request& c, const request_view& v) {
    // Kept because the session may expire before the end, and because reissue_session needs the
    // old key.
    str began = c.session_id;
    web_session& s = c.get_session();
    str password = var(c, "login_password"), name = var(c, "login_account"), lang = var(c, "lang");
    // The form may give a telephone number and an extension instead of a name. "(212) 555-0123" is
    // reduced to its digits and looked up as the alias "+12125550123"; with extension 40 the name
    // becomes 40@ and the domain name of the account found. If no enabled account has the number,
    // the name stays as typed.
    if (!var(c, "login_extension").empty()) {
        str digits;
        for (int i = 0; i < name.length(); i++)
            if (name.at(i) >= '0' && name.at(i) <= '9') digits += name.at(i);
        int alias = user_alias::rows.find(user_alias::name, "+1" + digits);
        int account = alias > 0 ? user_alias::rows.get(alias, user_alias::user).to_int() : 0;
        if (account > 0 && users::rows.get(account, users::disabled) != "true")
            name = var(c, "login_extension") + "@" + domain_name(account_domain_id(account));
    }
    if (!var(c, "login").empty()) {
        s.attributes[str("login_account")] = name;
        // The links chosen by the form are kept in the session; the tenant administrator's branch
        // takes its page from dom_link.
        for (const char* link : {"reg_link", "dom_link", "usr_link"}) s.attributes[str(link)] = var(c, link);
    }
    s.attributes[str("reg_prefix")] = page_family_prefix(reg_index_page);
    s.attributes[str("dom_prefix")] = page_family_prefix(dom_index_page);
    s.attributes[str("usr_prefix")] = page_family_prefix(usr_index_page);
    str address = rest_client_address(c), page;
    // Read once before any attempt is counted, so a failure counted in an earlier branch does not
    // change the outcome of a later one.
    bool blocked = sign_in_blocked(c.tcp.socket.remote_adr());
    str pw_user = setting_value(setting_pw_user), pw_pass = setting_value(setting_pw_pass);
    // An empty name is not searched for.
    int admin_row = name.empty() ? 0 : admins::rows.find(admins::name, name, admins::domain, str());
    // When the name is the configured one, a system administrator of the same name is not tried. A
    // failure goes on to the tenant check below.
    if (!name.empty() && name == pw_user) {
        // An empty password matches only while none is configured; otherwise the MD5 of the input
        // must match.
        bool right = ((password.empty() && pw_pass.empty()) || (!pw_pass.empty() && constant_time_equal(md5_hex(password), pw_pass))) &&
                     !blocked;
        // With the right password but a refused address or pw_api not "true", nothing is counted
        // and the session gets no level.
        if (right && client_adr_allowed(c, setting_value(setting_pw_adr)) && setting_value(setting_pw_api) == "true") {
            page = c.admin_login_session(s, lang, 0);
            // The logs get a hint of the session key, not the key, which would be enough to use
            // the session.
            system_log_notice(format_text("Administrator logged in from %s (session=%s)",
                                          {format_arg_str(address), format_arg_str(web_session_key_hint(began))}));
            LOG_WEB(log_webserver, 0, 0,
                    format_text("Administrator logged in from IP address %s, session %s",
                                {format_arg_str(address), format_arg_str(web_session_key_hint(began))}));
            s.attributes[str("ip")] = address;
        } else if (!right) {
            count_failure(c);
        }
    } else if (admin_row > 0) {
        str stored = admins::rows.get(admin_row, admins::password);
        bool right = !password.empty() && !stored.empty() && constant_time_equal(stored, password) && !blocked;
        if (right && client_adr_allowed(c, admins::rows.get(admin_row, admins::adr))) {
            page = c.admin_login_session(s, lang, admin_row);
            str line = format_text("Administrator %s logged in from %s (session=%s)",
                                   {format_arg_str(name), format_arg_str(address), format_arg_str(web_session_key_hint(began))});
            system_log_notice(line);
            LOG_WEB(log_webserver, 0, 0, line);
            s.attributes[str("ip")] = address;
        } else if (!right) {
            count_failure(c);
        }
    }
    // The completed name is split at the first "@": "40@office" gives user "40" and tenant
    // "office". Without an "@" the tenant name is empty.
    if (s.level == session_level_none && !name.empty()) {
        str full = user_address_for_login(name, v.host);
        int at = full.find('@');
        str user = at < 0 ? full : full.left(at), tenant_name = at < 0 ? str() : full.substr(at + 1);
        int tenant = domain_find_by_name(tenant_name);
        // A tenant's administrator takes precedence: if the row exists, an extension with the same
        // alias is not tried, even after a wrong password.
        int row = tenant > 0 ? admins::rows.find(admins::name, user, admins::domain, str(tenant)) : 0;
        if (row > 0) {
            str stored = admins::rows.get(row, admins::password);
            if (!stored.empty() && constant_time_equal(stored, password) && !blocked &&
                client_adr_allowed(c, admins::rows.get(row, admins::adr))) {
                if (domains::rows.exists(tenant)) {
                    white_list(c, "HTTP " + user);
                    s.level = session_level_tenant;
                    s.id = row;
                    s.attributes[str("lang")] = web_language_choose(lang.empty() ? domain_web_language(tenant) : lang);
                    // The session existed before the sign-in and may hold account ids; an
                    // administrator is no account, so they are removed.
                    s.attributes.erase(str("id"));
                    s.attributes.erase(str("login_id"));
                    s.attributes[str("domain")] = s.attributes[str("login_domain")] = str(tenant);
                    s.attributes[str("login_name")] =
                        format_text("[%s@%s]", {format_arg_str(user), format_arg_str(domain_name(tenant))});
                    s.attributes[str("ipadr")] = s.attributes[str("ip")] = address;
                    c.tcp.account_id = 0;
                    c.tcp.domain_id = tenant;
                    // Empty if the form gave no such link; the redirect then goes to "/".
                    page = s.attribute(str("dom_link"));
                    weblogin_record(c, s, true);
                } else {
                    s.attributes[str("wrong_password")] = str("true");
                    LOG_WEB(log_webserver, 3, 0,
                            format_text("Login attempt for %s on domain that does not exist", {format_arg_str(full)}));
                    count_failure(c);
                    slowdown(c, wrong_password_slowdown_seconds);
                }
            } else {
                // Set before slowdown, since the session may be gone once the wait is over.
                s.attributes[str("wrong_password")] = str("true");
                LOG_WEB(log_webserver, 3, 0,
                        format_text("Login attempt with wrong password from IP address %s", {format_arg_str(address)}));
                count_failure(c);
                slowdown(c, wrong_password_slowdown_seconds);
            }
        } else if (tenant > 0) {
            // An unknown alias, or an account that is no extension, is not counted; the form just
            // comes back with the wrong password mark.
            int account = account_find_by_alias(tenant, user);
            if (account > 0 && account_is_extension(account)) {
                str web_pass = account_setting(account, extensions::web_pass);
                // An account without a web password cannot sign in here. The group's "web"
                // permission and account_has_strong_login must hold too, and whichever condition
                // fails, the attempt is counted and recorded as failed.
                if (!web_pass.empty() && constant_time_equal(web_pass, password) && !blocked &&
                    group_permission(tenant, account, str("web")) && account_has_strong_login(account)) {
                    white_list(c, "HTTP " + account_address(account));
                    s.attributes[str("name")] = s.attributes[str("id")] = s.attributes[str("login_id")] =
                        s.attributes[str("user")] = str(account);
                    // Emptied because the session is reused and could still carry the value of an
                    // administrator.
                    s.attributes[str("admin")] = str();
                    s.attributes[str("domain")] = s.attributes[str("login_domain")] = str(tenant);
                    s.attributes[str("login_name")] = account_address(account);
                    s.attributes[str("ipadr")] = address;
                    c.tcp.account_id = account;
                    c.tcp.domain_id = tenant;
                    s.level = session_level_user;
                    s.id = account;
                    s.attributes[str("lang")] = web_language_choose(lang.empty() ? account_web_language(account) : lang);
                    s.attributes[str("location")] = users::rows.get(account, users::location);
                    page = usr_index_page;
                    weblogin_record(c, s, true);
                    extension_touch_lastcall(account);
                } else {
                    count_failure(c);
                    // The failed attempt is recorded from the session's attributes, so tenant,
                    // name and address are filled in first.
                    s.attributes[str("login_domain")] = str(tenant);
                    s.attributes[str("login_name")] = account_address(account);
                    s.attributes[str("ipadr")] = address;
                    weblogin_record(c, s, false);
                }
            }
        }
    }
    // Comes before any further use of s, which refers to the session begun with. If that has
    // expired there is nothing left to sign in, and no answer is sent.
    if (!web_session_find(began)) {
        LOG_WEB(log_webserver, 5, c.tcp.domain_id, str("Session expired during waiting"));
        c.session_id.clear();
        return;
    }
    // No branch signed anyone in. The page is sent before the connection lets go of the session,
    // so that it can still show the wrong password mark.
    if (s.level == session_level_none) {
        if (!name.empty()) s.attributes[str("wrong_password")] = str("true");
        c.send_web_file(str("welcome.htm"), str(), 0, 0);
        c.session_id.clear();
        return;
    }
    // Only a client that asked for a lasting cookie gets a lifetime, with a negative setting taken
    // as 0. It is set before reissue_session, which copies it to the new session.
    if (var(c, "login_cookie") == "true") s.lifetime = uint32_t(std::max(0, setting_value(setting_cookie_duration).to_int()));
    // Removes the session s refers to, so s must not be used below; page is a local copy and
    // remains valid.
    reissue_session(c, began);
    c.send_redirect(page.empty() ? str("/") : page);
    c.session_id.clear();
}
