#include "rest/login_methods.h"
#include "calls/web_links.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/p256.h"
#include "features/email_notifications.h"
#include "rest/login_sessions.h"
#include "rest/password_check.h"
#include "rest/rest_auth.h"
#include "rest/rest_replies.h"
#include "rest/rest_routes.h"
#include "rest/token_store.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/secret_text.h"
#include "web/dictionary.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include <map>

namespace {

constexpr int passkey_challenge_lifetime = 60;
const char* const alnum62 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Every refusal of these methods counts against the client's address, as a
// wrong password does: challenges, reset and app tokens are not to be
// guessed without limit.
void refuse(http_request& c, int status) {
    rest_count_failed_attempt(c);
    if (status == 403) rest_permission_denied(c);
    else rest_not_found(c);
}

str user_agent(http_request& c) { return rest_header(c, "User-Agent"); }

// The identity a signed-in caller acts as, tried from the highest level down.
bool caller_identity(const rest_call& call, str& level, int& owner, int& tenant) {
    owner = 0;
    tenant = 0;
    if (call.root()) {
        level = "root";
        return true;
    }
    if (call.system_admin()) {
        level = "admin";
        owner = call.connection.get_session().id;
        return true;
    }
    if (call.signed_in_tenant() > 0 && rest_check_tenant_admin(call.connection, call.signed_in_tenant())) {
        level = "domain";
        owner = call.connection.get_session().id;
        tenant = call.signed_in_tenant();
        return true;
    }
    if (call.signed_in_account() > 0 && call.user(call.signed_in_account())) {
        level = "user";
        owner = call.signed_in_account();
        tenant = call.signed_in_tenant();
        return true;
    }
    return false;
}

// ---- passkeys ----

str rp_name_of(const str& level, int tenant) {
    // The tenant's own display text: its name stands in for it elsewhere, but
    // here the fallback is the product's name.
    str name = (level == "root" || level == "admin") ? setting_value(setting_sys_name)
                                                     : domains::rows.get(tenant, domains::display);
    return name.empty() ? str("Quilm PBX") : name;
}

void create_passkey(const rest_call& call) {
    str level;
    int owner = 0, tenant = 0;
    if (!caller_identity(call, level, owner, tenant)) return refuse(call.connection, 403);
    str user_name, display;
    if (level == "root") {
        user_name = setting_value(setting_pw_user);
        display = dict_lookup(str("g"), str("sysadmin"), system_web_language());
    } else if (level == "user") {
        user_name = account_name(owner);
        display = account_display_name(owner);
    } else {
        user_name = admins::rows.get(owner, admins::name);
        display = admins::rows.get(owner, admins::display);
    }
    str drawn = secret_base36(48);
    if (drawn.length() != 48) return rest_not_found(call.connection);
    str id = drawn.left(16), challenge = drawn.substr(16);
    token_create(level, owner, tenant, id, passkey_challenge_lifetime, str("create-passkey"), challenge,
                 user_agent(call.connection), call.address());
    rest_json_ok(call.connection,
                 format_text("{\"challenge\":%j,\"id\":%j,\"timeout\":60000,\"rp\":{\"name\":%j,\"id\":%j},"
                             "\"user\":{\"name\":%j,\"id\":%j,\"displayName\":%j}}",
                             {format_arg_str(challenge), format_arg_str(id), format_arg_str(rp_name_of(level, tenant)),
                              format_arg_str(passkey_rp_id(call.connection, level, tenant)), format_arg_str(user_name),
                              format_arg_str(user_name), format_arg_str(display)}));
}

// An uncompressed SEC 1 point (0x04, X, Y) that lies on P-256.
bool p256_point_valid(const str& bytes) {
    if (bytes.length() != 65 || bytes.udata()[0] != 4) return false;
    ec_key key;
    key.set_curve(0);
    return key.is_on_curve(ec_point_from_bytes(bytes));
}

void register_passkey(http_request& c, const json_value& j) {
    str level, challenge;
    int owner = 0, tenant = 0;
    token_check(j.get_string(str("id")), str("create-passkey"), rest_client_address(c), user_agent(c), level, owner,
                tenant, challenge);
    if (level.empty()) return rest_not_found(c);
    int type = j.get_int(str("type")), algorithm = j.get_int(str("algorithm")), curve = j.get_int(str("curve"));
    if (type != 2 || algorithm != -7) {
        LOG_AT(log_webserver, 5, 0, str("WebAuthn: Wrong type or algorithm"));
        return rest_not_found(c);
    }
    if (curve != 1) {
        LOG_AT(log_webserver, 5, 0, format_text("WebAuthn: Unsupported curve %d", {format_arg_int(curve)}));
        return rest_not_found(c);
    }
    if (j.get_string(str("origin")) != c.origin) {
        LOG_AT(log_webserver, 5, 0, format_text("WebAuthn: Origin mismatch %s", {format_arg_str(c.origin)}));
        return rest_not_found(c);
    }
    str public_key = j.get_string(str("publicKey"));
    // A key that is no point of the curve could never verify, and one id
    // naming two credentials would let the first row found decide who signs in.
    if (!p256_point_valid(hex_decode(public_key))) {
        LOG_AT(log_webserver, 5, 0, str("WebAuthn: Public key is not a point of P-256"));
        return rest_not_found(c);
    }
    str credential = j.get_string(str("passkey"));
    if (credential.empty() || apptokens::rows.find(apptokens::token, credential, apptokens::factor, str("passkey")) > 0) {
        LOG_AT(log_webserver, 5, 0, str("WebAuthn: Credential id already registered"));
        return rest_not_found(c);
    }
    str record = format_text("{\"publicKey\":%j,\"curve\":%d,\"algorithm\":%d,\"type\":%d}",
                             {format_arg_str(public_key), format_arg_int(curve), format_arg_int(algorithm),
                              format_arg_int(type)});
    token_create(level, owner, tenant, credential, 0, str("passkey"), record, user_agent(c), rest_client_address(c));
    rest_json_ok(c, str("true"));
}

void get_passkey(http_request& c) {
    str drawn = secret_base36(48);
    if (drawn.length() != 48) return rest_not_found(c);
    str id = drawn.left(16), challenge = drawn.substr(16);
    token_create(str("any"), 0, 0, id, passkey_challenge_lifetime, str("get-passkey"), challenge, user_agent(c),
                 rest_client_address(c));
    rest_json_ok(c, format_text("{\"id\":%j,\"challenge\":%j,\"timeout\":60000}",
                                {format_arg_str(id), format_arg_str(challenge)}));
}

// Authenticator data: 32 bytes of the rp id's SHA-256, one flags byte (bit 0
// user present), four bytes of the signature counter.
constexpr int authenticator_data_minimum = 37;
constexpr unsigned char flag_user_present = 0x01;

void login_passkey(http_request& c, const json_value& j) {
    str address = rest_client_address(c), ua = user_agent(c);
    str any, stored;
    int ignored_owner = 0, ignored_tenant = 0;
    token_check(j.get_string(str("id")), str("get-passkey"), address, ua, any, ignored_owner, ignored_tenant, stored);
    if (any.empty()) return refuse(c, 404);
    str client_data = hex_decode(j.get_string(str("clientDataJSON")));
    json_value client = json_value::from_text(client_data);
    str type = client.get_string(str("type"));
    if (type != "webauthn.get") {
        LOG_AT(log_webserver, 5, 0, format_text("WebAuthn: Expecting webauthn.get, not %s", {format_arg_str(type)}));
        return refuse(c, 404);
    }
    str received = base64url_decode(client.get_string(str("challenge")));
    if (stored.empty() || !constant_time_equal(received, stored)) {
        LOG_AT(log_webserver, 5, 0,
               format_text("WebAuthn: Challenge mismatch between %s and %s", {format_arg_str(received), format_arg_str(stored)}));
        return refuse(c, 404);
    }
    str client_origin = client.get_string(str("origin"));
    if (client_origin != c.origin) {
        LOG_AT(log_webserver, 5, 0,
               format_text("WebAuthn: Origin mismatch between %s and %s",
                           {format_arg_str(client_origin), format_arg_str(c.origin)}));
        return refuse(c, 404);
    }
    str authenticator = hex_decode(j.get_string(str("authenticatorData")));
    str signed_data = authenticator + sha256_digest(client_data);
    str level, record;
    int owner = 0, tenant = 0;
    token_check(j.get_string(str("passkey")), str("passkey"), address, ua, level, owner, tenant, record);
    json_value key = json_value::from_text(record);
    if (level.empty() || key.get_int(str("curve")) != 1) {
        if (!level.empty())
            LOG_AT(log_webserver, 5, 0, format_text("WebAuthn: Unsupported curve %d", {format_arg_int(key.get_int(str("curve")))}));
        return refuse(c, 404);
    }
    // The signature alone does not bind the assertion to this system: the
    // authenticator names the relying party by hash, and a response made for
    // another site or without the user's presence is no sign-in here.
    bool bound = authenticator.length() >= authenticator_data_minimum &&
                 constant_time_equal(authenticator.left(32), sha256_digest(passkey_rp_id(c, level, tenant))) &&
                 (authenticator.udata()[32] & flag_user_present);
    if (!bound) {
        LOG_AT(log_webserver, 5, 0, str("WebAuthn: Authenticator data for another relying party or without user presence"));
        return refuse(c, 403);
    }
    ec_key verifier;
    if (!verifier.verify(hex_decode(key.get_string(str("publicKey"))), str("P-256"), sha256_digest(signed_data),
                         hex_decode(j.get_string(str("signature"))))) {
        LOG_AT(log_webserver, 5, 0, str("WebAuthn: Signature does not match"));
        return refuse(c, 403);
    }
    login_session_create(c, level, owner, tenant);
    note_authorised(c);
    rest_json_ok(c, str("{\"success\":true}"));
}

// ---- password reset ----

// The value in lower case, its first ";" piece without surrounding blanks.
str first_address(const str& list) {
    str lower = list.to_lower();
    int semicolon = lower.find(';');
    str first = semicolon < 0 ? lower : lower.left(semicolon);
    return first.trim(str(" \t\r\n"));
}

str address_on_record(const str& level, int owner) {
    if (level == "root") return first_address(setting_value(setting_email_list_performance));
    if (level == "admin" || level == "domain") return admins::rows.get(owner, admins::email);
    if (level == "user") return first_address(account_setting(owner, extensions::email_address));
    return str();
}

void identify_by_address(http_request& c, const str& address, str& level, int& owner, int& tenant) {
    if (!address.empty() && address == first_address(setting_value(setting_email_list_performance))) {
        level = "root";
        return;
    }
    int row = admins::rows.find(admins::email, address);
    if (row > 0) {
        tenant = admins::rows.get(row, admins::domain).to_int();
        level = tenant > 0 ? "domain" : "admin";
        owner = row;
        return;
    }
    int account = account_find_by_email_for_web(address, c.host);
    if (account > 0) {
        level = "user";
        owner = account;
        tenant = account_domain_id(account);
    }
}

void reset_token(http_request& c, const json_value& j) {
    str name = j.get_string(str("username"));
    str level, address;
    int owner = 0, tenant = 0;
    if (name.find(str("@"), 1) < 0) {
        login_name_identify(c, name, level, owner, tenant);
        address = address_on_record(level, owner);
    } else {
        address = name.to_lower();
        identify_by_address(c, address, level, owner, tenant);
    }
    bool user = level == "user";
    if (level.empty()) {
        LOG_AT(log_webserver, 5, 0, format_text("Could not identify user %s for password reset", {format_arg_str(name)}));
    } else if (address.empty()) {
        LOG_WEB(log_webserver, 5, tenant,
                user ? format_text("Password reset for %s without email address", {format_arg_str(account_name(owner))})
                     : str("Password reset for administrator without email address"));
    } else {
        int lifetime = setting_value(setting_recovery_duration).to_int();
        str token = secret_base36(16);
        if (token.length() == 16) {
            token_create(level, owner, tenant, token, lifetime, str("reset"), str(), user_agent(c), rest_client_address(c));
            int link_tenant = (level == "root" || level == "admin") ? 0 : tenant;
            std::map<str, str> v;
            v[str("password")] = token;
            v[str("minutes")] = str(lifetime > 0 ? lifetime / 60 : 0);
            v[str("link")] = format_text("%s/welcome.htm?token=%s",
                                         {format_arg_str(web_base_url(link_tenant)), format_arg_str(token)});
            if (level == "root") {
                v[str("extension")] = setting_value(setting_pw_user);
                v[str("name")] = dict_lookup(str("g"), str("sysadmin"), system_web_language());
            } else if (user) {
                v[str("extension")] = account_name(owner);
                v[str("name")] = account_display_name(owner);
            } else {
                v[str("extension")] = admins::rows.get(owner, admins::name);
                v[str("name")] = admins::rows.get(owner, admins::display);
            }
            v[str("domain")] = tenant > 0 ? domain_name(tenant) : str();
            v[str("lang")] = user ? account_web_language(owner) : level == "domain" ? domain_web_language(tenant)
                                                                                    : system_web_language();
            send_password_reset_email(tenant, address, v);
            if (user)
                LOG_WEB(log_webserver, 5, tenant, format_text("Password reset for %s", {format_arg_str(account_name(owner))}));
            else
                LOG_WEB(log_webserver, 1, tenant,
                        format_text("Sent password reset for administrator account to %s", {format_arg_str(address)}));
        }
    }
    rest_json_ok(c, str("true"));
}

void login_token(http_request& c, const json_value& j) {
    str level, adr;
    int owner = 0, tenant = 0;
    token_check(j.get_string(str("token")), str("reset"), rest_client_address(c), user_agent(c), level, owner, tenant, adr);
    if (level.empty()) return refuse(c, 404);
    if (level == "admin" || level == "domain") {
        admins::rows.set(owner, admins::password, str(), true, false);
    } else if (level == "user" && setting_value(setting_allow_empty_passwords) != "true") {
        int row = users::rows.get(owner, users::id).to_int();
        if (row > 0) extensions::rows.set(row, extensions::web_pass, str(), true, false);
    }
    login_session_create(c, level, owner, tenant);
    note_authorised(c);
    rest_json_ok(c, str("{\"success\":true}"));
}

// ---- app tokens ----

void create_app(const rest_call& call) {
    str level;
    int owner = 0, tenant = 0;
    if (!caller_identity(call, level, owner, tenant)) return refuse(call.connection, 403);
    str token = secret_text(16, str(alnum62));
    if (token.length() != 16) return rest_not_found(call.connection);
    token_create(level, owner, tenant, token, setting_value(setting_cookie_duration).to_int(), str("apptoken"), str(),
                 user_agent(call.connection), call.address());
    rest_json_ok(call.connection, format_text("{\"token\":%j}", {format_arg_str(token)}));
}

void login_app(http_request& c, const json_value& j) {
    str level, adr;
    int owner = 0, tenant = 0;
    token_check(j.get_string(str("token")), str("apptoken"), rest_client_address(c), user_agent(c), level, owner, tenant,
                adr);
    if (level.empty()) return refuse(c, 404);
    login_session_create(c, level, owner, tenant);
    note_authorised(c);
    rest_json_ok(c, str("{\"success\":true}"));
}

void delete_app(http_request& c, const json_value& j) {
    str level, adr;
    int owner = 0, tenant = 0;
    int row = token_check(j.get_string(str("token")), str("apptoken"), rest_client_address(c), user_agent(c), level, owner,
                          tenant, adr);
    if (row <= 0) return refuse(c, 404);
    apptokens::rows.delete_row(row);
    rest_json_ok(c, str("{\"success\":true}"));
}

}  // namespace

str passkey_rp_id(http_request& c, const str& level, int tenant) {
    str id = (level == "root" || level == "admin") ? setting_value(setting_sys_adr) : domain_name(tenant);
    return id.empty() ? c.host : id;
}

bool login_method_run(const rest_call& call, const str& m, const json_value& j) {
    if (m == "create-passkey") return create_passkey(call), true;
    if (m == "register-passkey") return register_passkey(call.connection, j), true;
    if (m == "get-passkey") return get_passkey(call.connection), true;
    if (m == "login-passkey") return login_passkey(call.connection, j), true;
    if (m == "reset-token") return reset_token(call.connection, j), true;
    if (m == "login-token") return login_token(call.connection, j), true;
    if (m == "create-app" || m == "login-app" || m == "delete-app") {
        // A token that lives for weeks never crosses the network in the clear.
        if (!call.connection.tcp.tls_flag) return rest_not_found(call.connection), true;
        if (m == "create-app") return create_app(call), true;
        if (m == "login-app") return login_app(call.connection, j), true;
        return delete_app(call.connection, j), true;
    }
    return false;
}
