/*
 * Decides who a login name is and whether the presented text proves it, at one of four levels:
 * root, admin, domain or user. login_name_identify resolves a name without a password.
 * password_owner tests the credentials for both password_check, which reports the result, and
 * password_sign_in, which goes on to the second factor and the login session. Second factors and
 * reset tokens are rows of apptokens, and reset, sms and email tokens are emptied as they match.
 * The recovery names and passwords are two shared lists paired by position.
 */
#include "rest/password_check.h"
#include "clients/webclient.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/extensions.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "rest/login_sessions.h"
#include "rest/rest_auth.h"
#include "rest/token_store.h"
#include "sip/char_classes.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/text.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include <algorithm>

namespace {

const str blanks(" \t\r\n");

bool usable_password(const str& p) { return !p.empty() && !p.starts_with("http://"); }

// The system administrator row of the name whose password is set and whose
// address list lets the client in; 0 when none.
int admin_row_for(http_request& c, const str& name, const str& tenant) {
    for (int row : admins::rows.find_all(admins::name, name, admins::domain, tenant))
        if (!admins::rows.get(row, admins::password).empty() && client_adr_allowed(c, admins::rows.get(row, admins::adr))) return row;
    return 0;
}

bool web_user(int tenant, int account) {
    return account > 0 && account_is_extension(account) && group_permission(tenant, account, str("web"));
}

// Declared early because login_name_identify calls it from above its body.
void identify_in_tenant(http_request& c, const str& first, int t, str& level, int& owner, int& tenant);

}  // namespace

std::vector<str>& recovery_names() {
    static std::vector<str> names;
    return names;
}

std::vector<str>& recovery_passwords() {
    static std::vector<str> passwords;
    return passwords;
}

void recovery_credentials_set(const std::vector<str>& names, const std::vector<str>& passwords) {
    recovery_names().clear();
    recovery_passwords().clear();
    for (const str& n : names)
        if (!n.empty()) recovery_names().push_back(n);
    for (const str& p : passwords)
        if (!p.empty()) recovery_passwords().push_back(p);
}

str recovery_password_for(const str& name) {
    str found;
    size_t n = std::min(recovery_names().size(), recovery_passwords().size());
    for (size_t i = 0; i < n; i++) {
        const str& p = recovery_passwords()[i];
        if (recovery_names()[i] == name && usable_password(p) && !p.starts_with("https://")) found = p;
    }
    return found;
}

bool recovery_name_known(const str& name) {
    for (const str& n : recovery_names())
        if (n == name) return true;
    return false;
}

// The context carries the position in the password list, the id of the waiting request and the
// body to answer it with. Only a 2xx status with a position inside the list stores the fetched
// text, but the request is answered either way, so a failed fetch does not leave it hanging.
void recovery_password_callback(const str& context, const str&, const str&, int status, const str& body,
                                const http_headers&) {
    json_value j = json_value::from_text(context);
    int recover = j.get_int(str("recover"));
    if (status >= 200 && status <= 299 && recover >= 0 && size_t(recover) < recovery_passwords().size())
        recovery_passwords()[size_t(recover)] = body;
    http_request_json_ok_by_id(j.get_int(str("id")), j.get_string(str("body")));
}

// The outputs are cleared first, so an empty level on return means the name is nobody's. The order
// of the tests settles names that exist at several levels: the first match wins. Only "user" and
// "domain" come with a tenant.
void login_name_identify(http_request& c, const str& name, str& level, int& owner, int& tenant) {
    level.clear();
    owner = 0;
    tenant = 0;
    if (name.empty()) return;
    std::vector<str> pieces = str_split(name, '@', -1);
    // The host without its port, as password_check takes it: a tenant served
    // on a port of its own is still that tenant.
    str host = address_host_part(c.header("Host"));
    if (pieces.size() == 1) {
        if (recovery_name_known(name)) {
            level = str("root");
            return;
        }
        str sys = setting_value(setting_sys_adr);
        // An empty setting_sys_adr lets a bare name be root or system administrator on whichever
        // host was asked for; otherwise the host must equal it.
        if (sys.empty() || sys == host) {
            if (name == setting_value(setting_pw_user) && client_adr_allowed(c, setting_value(setting_pw_adr))) {
                level = str("root");
                return;
            }
            if (int row = admin_row_for(c, name, str())) {
                level = str("admin");
                owner = row;
                return;
            }
        }
    }
    // With "40@one" the tenant is looked up as "one" and the user as "40"; a plain "40" takes the
    // tenant from the host.
    str tenant_name = pieces.size() >= 2 ? pieces[1] : host;
    int t = domain_find_by_name(tenant_name);
    if (t > 0) identify_in_tenant(c, pieces[0], t, level, owner, tenant);
    if (!level.empty()) return;
    // The e-mail lookup takes the whole name, not its first piece, and comes last, so an alias in
    // the tenant is preferred. An account that is not positive is turned down by web_user.
    int account = account_find_by_email_for_web(name.to_lower(), host);
    if (web_user(account_domain_id(account), account)) {
        level = str("user");
        owner = account;
        tenant = account_domain_id(account);
    }
}

namespace {

// Writes the outputs only on a match and relies on the caller having cleared them. The tenant's
// own administrator goes before root and the system administrator, who may also sign in under a
// tenant; those two leave tenant at 0. Accounts come last.
void identify_in_tenant(http_request& c, const str& first, int t, str& level, int& owner, int& tenant) {
    if (int row = admin_row_for(c, first, str(t))) {
        level = str("domain");
        owner = row;
        tenant = t;
        return;
    }
    if (first == setting_value(setting_pw_user) && client_adr_allowed(c, setting_value(setting_pw_adr))) {
        level = str("root");
        return;
    }
    if (int row = admin_row_for(c, first, str())) {
        level = str("admin");
        owner = row;
        return;
    }
    int account = account_find_by_alias(t, first);
    if (web_user(t, account)) {
        level = str("user");
        owner = account;
        tenant = t;
    }
}

}  // namespace

uint32_t totp_value(const str& key, uint64_t step) {
    unsigned char counter[8];
    // The counter goes in as eight bytes, highest first, as the HOTP standard asks: step 1 becomes
    // seven zero bytes and a 1.
    for (int i = 7; i >= 0; i--) {
        counter[i] = static_cast<unsigned char>(step & 0xFF);
        step >>= 8;
    }
    str digest = hmac_sha1(key, str(reinterpret_cast<const char*>(counter), 8));
    // The low four bits of the last byte choose where to read, from 0 to 15. Four bytes from there
    // end at index 18 at most, inside the 20 bytes of a SHA-1 digest. Clearing the top bit keeps
    // the number within 31 bits.
    int offset = digest.at(digest.length() - 1) & 0x0F;
    uint32_t value = (uint32_t(digest.at(offset) & 0x7F) << 24) | (uint32_t(digest.at(offset + 1)) << 16) |
                     (uint32_t(digest.at(offset + 2)) << 8) | uint32_t(digest.at(offset + 3));
    return value % 1000000u;
}

bool totp_check(const str& secret, const str& code, uint64_t now_seconds, uint64_t last_step, uint64_t& matched_step) {
    str digits = code.trim(blanks);
    // Six digits at most keep the number at or below 999999, so it cannot overflow. It is compared
    // as a number because totp_value drops leading zeros: 004512 typed in matches a computed 4512.
    if (digits.empty() || digits.length() > 6) return false;
    uint32_t presented = 0;
    for (int i = 0; i < digits.length(); i++) {
        int ch = digits.at(i);
        if (ch < '0' || ch > '9') return false;
        presented = presented * 10 + uint32_t(ch - '0');
    }
    str key = base32_decode(secret);
    if (key.empty()) return false;
    uint64_t step = uint32_t(now_seconds / 30);
    // The step before the present one is tried too, for a code typed late or a clock slightly off.
    // At second 95 the step is 3, so codes of steps 3 and 2 pass. Steps up to last_step are passed
    // over, which stops a code from being used twice.
    for (uint64_t s : {step, step - 1}) {
        if (s <= last_step) continue;
        if (constant_time_equal(str(long(totp_value(key, s))), str(long(presented)))) {
            matched_step = s;
            return true;
        }
    }
    return false;
}

bool totp_row_check(int row, const str& code) {
    static const str col_token("token");
    uint64_t last_step = 0, matched = 0;
    str last = apptokens::rows.get(row, apptokens::last);
    // The stored time of the last success is turned back into its step. After a success at second
    // 95 last_step is 3, so the next code can pass from second 120, when step 4 begins.
    if (!last.empty()) last_step = rest_time_of(last).seconds() / 30;
    if (!totp_check(apptokens::rows.get(row, apptokens::token), code, rest_now().seconds(), last_step, matched)) return false;
    // A code of this step or an earlier one is refused from now on.
    apptokens::rows.set(row, apptokens::last, rest_time_text(rest_now()), true, false);
    return true;
}

namespace {

const str col_token("token");

// An empty stored password never matches, whatever is presented.
bool digest_matches(const str& stored_plain, const str& presented) {
    // The stored text is hashed here and the presented one is compared as it comes, so callers
    // must pass the MD5 digest in hex. same_secret, in contrast, compares both texts as they are.
    return !stored_plain.empty() && constant_time_equal(md5_hex(stored_plain), presented);
}

bool same_secret(const str& stored, const str& presented) {
    return !stored.empty() && constant_time_equal(stored, presented);
}

// The administrator row (system administrator for tenant "") of the name whose
// password's digest is the presented text and whose address list passes.
int admin_row_matching(http_request& c, const str& name, const str& tenant, const str& presented) {
    for (int row : admins::rows.find_all(admins::name, name, admins::domain, tenant))
        if (digest_matches(admins::rows.get(row, admins::password), presented) && client_adr_allowed(c, admins::rows.get(row, admins::adr)))
            return row;
    return 0;
}

// The account's one-time reset token, used up when it matches.
bool reset_token_matches(int tenant, int account, const str& presented) {
    for (int row : apptokens::rows.find_all(apptokens::user, str(account), apptokens::factor, str("reset"), apptokens::type, str("user"))) {
        if (!token_row_valid(row) || !digest_matches(apptokens::rows.get(row, apptokens::token), presented)) continue;
        LOG_WEB(log_general, 4, tenant,
                format_text("Using reset token for user %s", {format_arg_str(account_name(account))}));
        apptokens::rows.set(row, apptokens::begins, str(), false, false);
        apptokens::rows.set(row, apptokens::expires, str(), false, false);
        // Once the token is empty digest_matches can no longer accept this row, which is what
        // makes it work once.
        apptokens::rows.set(row, apptokens::token, str(), true, false);
        return true;
    }
    return false;
}

struct password_match {
    str level;
    int owner = 0;   // admins row or account id; 0 for root
    int tenant = 0;
};

password_match password_owner(http_request& c, const str& name, const str& presented) {
    password_match m;
    // A blocked address gets no match before a password is looked at, so a correct one does not
    // help it either.
    if (name.empty() || presented.empty() || sign_in_blocked(c.tcp.socket.remote_adr())) return m;
    if (name == setting_value(setting_pw_user) && same_secret(setting_value(setting_pw_pass), presented) &&
        client_adr_allowed(c, setting_value(setting_pw_adr))) {
        m.level = str("root");
        return m;
    }
    if (int row = admin_row_matching(c, name, str(), presented)) {
        m.level = str("admin");
        m.owner = row;
        return m;
    }
    // Lower case applies from here on; the root and system administrator names above are compared
    // as typed.
    std::vector<str> pieces = str_split(name.to_lower(), '@', -1);
    str tenant_name =
        pieces.size() >= 2 ? pieces[1] : address_host_part(c.header("Host"));
    int t = domain_find_by_name(tenant_name);
    if (t > 0) {
        const str& user = pieces[0];
        if (int row = admin_row_matching(c, user, str(t), presented)) {
            m.level = str("domain");
            m.owner = row;
            m.tenant = t;
            return m;
        }
        int account = account_find_by_alias(t, user);
        // The order matters: reset_token_matches uses the token up, so it runs only for an account
        // that may use the web and only when neither password matched.
        if (web_user(t, account) &&
            (same_secret(account_setting(account, extensions::app_pass), presented) ||
             digest_matches(account_setting(account, extensions::web_pass), presented) ||
             reset_token_matches(t, account, presented))) {
            m.level = str("user");
            m.owner = account;
            m.tenant = t;
            return m;
        }
    }
    // By e-mail address: the web password only, neither app passwords nor
    // reset tokens.
    int account = account_find_by_email_for_web(name.to_lower(), address_host_part(c.header("Host")));
    int own = account_domain_id(account);
    if (web_user(own, account) && digest_matches(account_setting(account, extensions::web_pass), presented)) {
        m.level = str("user");
        m.owner = account;
        m.tenant = own;
    }
    return m;
}

}  // namespace

// The id depends on the level: the account number for a user, the name in the administrator row
// for "domain", the name as typed for root and admin, and empty when nothing matched. No session
// is made here, but a matching reset token is used up all the same.
void password_check(http_request& c, const str& name, const str& presented, str& id, str& tenant, str& level) {
    password_match m = password_owner(c, name, presented);
    level = m.level;
    tenant = m.tenant ? str(m.tenant) : str();
    if (m.level == "user") id = str(m.owner);
    else if (m.level == "domain") id = admins::rows.get(m.owner, admins::name);
    else if (m.level.empty()) id.clear();
    else id = name;
}

// Returns an empty text when the caller may go on, otherwise the factors still on offer, such as
// "totp sms". The client can show that list and call again with a method and a code.
str second_factor_check(const int_set& rows, const str& method, const str& code) {
    usec_time now = rest_now();
    bool accepted = false;
    for (int row : rows) {
        if (apptokens::rows.get(row, apptokens::factor) != method) continue;
        str begins = apptokens::rows.get(row, apptokens::begins), expires = apptokens::rows.get(row, apptokens::expires);
        str token = apptokens::rows.get(row, apptokens::token);
        // An empty begins or expires leaves that side of the time window open. The test for an
        // empty token also passes over an sms or email code that was used before.
        if ((!begins.empty() && now < rest_time_of(begins)) || (!expires.empty() && rest_time_of(expires) < now) ||
            token.empty())
            continue;
        if (method == "totp") {
            accepted = totp_row_check(row, code);
            break;
        }
        if (method == "session") {
            if (same_secret(token, code)) {
                accepted = true;
                break;
            }
            // A user may hold several session tokens, so the search goes on to the next row. For
            // the other methods the first row that is in its time window decides.
            continue;
        }
        if (method == "sms" || method == "email") {
            if (same_secret(token, code)) {
                // A code sent works once.
                apptokens::rows.set(row, apptokens::token, str(), true, false);
                accepted = true;
            }
            break;
        }
    }
    if (accepted) return str();
    str list;
    for (int row : rows) {
        str factor = apptokens::rows.get(row, apptokens::factor);
        // Rows of other factors, such as "reset", are not listed, so a user who has nothing else
        // needs no second factor. Time window and token are not looked at here: an sms row whose
        // code is used up still offers sms.
        if (factor != "sms" && factor != "email" && factor != "totp" && factor != "session") continue;
        if (!list.empty()) list += " ";
        list += factor;
    }
    return list;
}

str password_sign_in(http_request& c, const str& name, const str& presented, const str& method, const str& code,
                     const str& host) {
    password_match m = password_owner(c, name, presented);
    if (!m.level.empty()) {
        // Token rows are found by user together with level, as ids come from different tables:
        // administrator row 5 and account 5 share the text "5" but differ in type. Root has no
        // row, so its configured name stands in for the id.
        str user = m.level == "root" ? setting_value(setting_pw_user) : str(m.owner);
        str tenant = (m.level == "user" || m.level == "domain") ? str(m.tenant) : str();
        int_set rows;
        for (int row : apptokens::rows.find_all(apptokens::user, user, apptokens::type, m.level))
            if (apptokens::rows.get(row, apptokens::domain) == tenant) rows.insert(row);
        if (!rows.empty()) {
            str needed = second_factor_check(rows, method, code);
            // The password was right, but no session exists until the second factor is accepted as
            // well.
            if (!needed.empty()) return needed;
        }
        login_session_create(c, m.level, m.owner, m.tenant);
        note_authorised(c);
        return str("true");
    }
    int tenant = 0;
    if (name != setting_value(setting_pw_user) && admins::rows.find(admins::name, name, admins::domain, str()) > 0) {
        std::vector<str> pieces = str_split(name.to_lower(), '@', -1);
        tenant = domain_find_by_name(pieces.size() >= 2 ? pieces[1] : address_host_part(host));
    }
    LOG_WEB(log_webserver, 4, tenant, format_text("Login failed for %s", {format_arg_str(name)}));
    // This session object only carries the details of the failed attempt to weblogin_record; it
    // signs nobody in.
    web_session s;
    if (tenant > 0) s.attributes[str("login_domain")] = str(tenant);
    s.attributes[str("login_name")] = name;
    s.attributes[str("ip")] = c.tcp.socket.remote_adr().to_text();
    weblogin_record(c, s, false);
    rest_count_failed_attempt(c);
    return str("false");
}
