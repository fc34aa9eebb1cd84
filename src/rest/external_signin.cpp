/*
 * Signs a web user in with an identity from Google, Microsoft or Keycloak. external_sign_in_start
 * sends the first web request and returns; the callbacks continue from there, asking for the
 * profile with the access token where the provider needs a second step, and answer ends the chain
 * by sending the result of email_sign_in. The connection's number travels through the steps as the
 * key, and the waiting request is looked up again from it because it may have closed meanwhile.
 */
#include "rest/external_signin.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/login_sessions.h"
#include "rest/rest_auth.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/http_request.h"
#include "web/web_log.h"

const char* google_api_host = "www.googleapis.com";
const char* microsoft_login_host = "login.microsoftonline.com";
const char* microsoft_graph_host = "graph.microsoft.com";

namespace {

// Applied to connecting and to reading separately, so one step may take longer than this in total.
constexpr uint32_t provider_timeout_ms = 5000;

webclient_options provider_options() {
    webclient_options o;
    o.connect_timeout = provider_timeout_ms;
    o.read_timeout = provider_timeout_ms;
    // The bodies carry the client secret, the code and the tokens.
    o.log_body = false;
    return o;
}

// The tenant of the request's host; the tenant whose Keycloak is asked.
int host_tenant(http_request& c) { return domain_find_by_name(c.header("Host").field(0, ':').trim(str(" \t")).to_lower()); }

str json_member(const str& body, const char* name) { return json_value::from_text(body).get_string(str(name)); }

// tenant_only is passed on to email_sign_in, where 0 means no restriction. The address is put in
// lower case before the lookups.
void answer(const str& key, const str& email, int tenant_only) {
    int id = key.to_int();
    if (!http_request_exists(id)) return;
    http_request* c = http_request_find(id);
    if (!c) return;
    c->send_json_ok(email_sign_in(*c, email.to_lower(), tenant_only));
}

void bearer_get(const str& key, const str& host, const str& path, const str& token, webclient_callback callback) {
    http_headers headers;
    headers.add(str("Authorization"), "Bearer " + token, true);
    headers.add(str("Content-Type"), str("application/json"), false);
    webclient_request_full(0, key, str("https"), host, path, str("GET"), str(), headers, callback, provider_options());
}

bool extension_with_web(int account) {
    return account > 0 && account_is_extension(account) && group_permission(account_domain_id(account), account, str("web"));
}

}  // namespace

// Returns the JSON body for the client: the quoted session id, or false. Administrators are tried
// first, then extensions with the "web" permission, and a session is created just before a success
// is returned.
str email_sign_in(http_request& c, const str& email, int tenant_only) {
    if (email.empty()) return str("false");
    int row = admins::rows.find(admins::email, email);
    // An administrator row that fails the address check or the tenant limit does not end the
    // search; the same e-mail may still sign in as an extension.
    if (row > 0 && client_adr_allowed(c, admins::rows.get(row, admins::adr))) {
        int tenant = admins::rows.get(row, admins::domain).to_int();
        // With tenant_only 4, an administrator of tenant 4 passes; a system one, whose tenant is
        // 0, does not.
        if (tenant_only <= 0 || tenant == tenant_only) {
            login_session_create(c, str(tenant > 0 ? "domain" : "admin"), row, tenant);
            note_authorised(c);
            return format_text("%j", {format_arg_str(c.session_id)});
        }
    }
    int account = account_find_by_email_for_web(email, c.header("Host"));
    // The lookup that takes the Host header goes first; this one, by address alone, is the
    // fallback.
    if (account <= 0) account = account_find_by_address(email);
    if (!extension_with_web(account)) return str("false");
    int tenant = account_domain_id(account);
    if (tenant_only > 0 && tenant != tenant_only) return str("false");
    login_session_create(c, str("user"), account, tenant);
    note_authorised(c);
    return format_text("%j", {format_arg_str(c.session_id)});
}

// True means a request has been started and the reply is left to the callbacks, so the caller must
// not answer; false means an unknown provider, with nothing sent. value is the ID token for google
// and the authorisation code for the other two.
bool external_sign_in_start(http_request& c, const str& provider, const str& value) {
    str key(c.id);
    if (provider == "google") {
        webclient_request_full(0, key, str("https"), str(google_api_host),
                               "/oauth2/v3/tokeninfo?id_token=" + url_encode(value), str("GET"), str(), http_headers(),
                               google_tokeninfo_callback, provider_options());
        return true;
    }
    if (provider == "microsoft") {
        // The values are URL-encoded, since a & or = inside a secret or code would otherwise split
        // the form body.
        str body = format_text("client_id=%s&client_secret=%s&redirect_uri=%s&scope=%s&grant_type=authorization_code&code=%s",
                               {format_arg_str(url_encode(setting_value_by_name(str("ms_clientid")))),
                                format_arg_str(url_encode(setting_value_by_name(str("ms_clientsecret")))),
                                format_arg_str(url_encode(setting_value_by_name(str("ms_redirect")))),
                                format_arg_str(url_encode("https://" + str(microsoft_graph_host) + "/.default")),
                                format_arg_str(url_encode(value))});
        http_headers headers;
        headers.add(str("Content-Type"), str("application/x-www-form-urlencoded"), false);
        webclient_request_full(0, key, str("https"), str(microsoft_login_host), str("/common/oauth2/v2.0/token"), str("POST"),
                               body, headers, microsoft_token_callback, provider_options());
        return true;
    }
    if (provider == "keycloak") {
        // The settings come from the tenant whose name is in the Host header, so each tenant can
        // use its own Keycloak server and client.
        json_value sso = json_value::from_text(domains::rows.get(host_tenant(c), domains::sso_login_settings));
        str body = format_text("client_id=%s&client_secret=%s&redirect_uri=https://%s/mslogin_token.htm&scope=openid"
                               "&grant_type=authorization_code&code=%s",
                               {format_arg_str(url_encode(sso.get_string(str("keycloak_client_id")))),
                                format_arg_str(url_encode(sso.get_string(str("keycloak_client_secret")))),
                                format_arg_str(url_encode(c.header("Host"))), format_arg_str(url_encode(value))});
        http_headers headers;
        headers.add(str("Content-Type"), str("application/x-www-form-urlencoded"), false);
        webclient_request_full(0, key, str("https"), sso.get_string(str("keycloak_address")),
                               str("/realms/master/protocol/openid-connect/token"), str("POST"), body, headers,
                               keycloak_token_callback, provider_options());
        return true;
    }
    return false;
}

void google_tokeninfo_callback(const str& key, const str&, const str&, int, const str& body, const http_headers&) {
    http_request* c = http_request_exists(key.to_int()) ? http_request_find(key.to_int()) : nullptr;
    if (!c) return;
    json_value info = json_value::from_text(body);
    str client = domains::rows.get(host_tenant(*c), domains::google_client_id);
    // The token must have been issued for this tenant's client. The test for an empty client id
    // matters: without it, a tenant with none set would match an empty aud.
    bool ours = !client.empty() && info.get_string(str("aud")) == client;
    answer(key, ours ? info.get_string(str("email")) : str(), 0);
}

void microsoft_token_callback(const str& key, const str&, const str&, int, const str& body, const http_headers&) {
    if (!http_request_exists(key.to_int())) return;
    bearer_get(key, str(microsoft_graph_host), str("/v1.0/me"), json_member(body, "access_token"), graph_me_callback);
}

void graph_me_callback(const str& key, const str&, const str&, int, const str& body, const http_headers&) {
    answer(key, json_member(body, "mail"), 0);
}

void keycloak_token_callback(const str& key, const str& host, const str&, int, const str& body, const http_headers&) {
    if (!http_request_exists(key.to_int())) return;
    // host is the server that was asked for the token, so the user info comes from the same one
    // without reading the settings again.
    bearer_get(key, host, str("/realms/master/protocol/openid-connect/userinfo"), json_member(body, "access_token"),
               keycloak_userinfo_callback);
}

void keycloak_userinfo_callback(const str& key, const str&, const str&, int, const str& body, const http_headers&) {
    int id = key.to_int();
    http_request* c = http_request_exists(id) ? http_request_find(id) : nullptr;
    if (!c) return;
    // The tenant runs its Keycloak: its word counts for its own people only.
    int tenant = host_tenant(*c);
    // With no tenant found, tenant_only would be taken by email_sign_in as no limit; the empty
    // address makes it answer false instead.
    answer(key, tenant > 0 ? json_member(body, "email") : str(), tenant);
}
