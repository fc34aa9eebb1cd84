// Sign-in through an outside identity provider: Google (an ID token the
// browser obtained), Microsoft (an authorization code, then the user's mail
// from Microsoft Graph) or the tenant's Keycloak server (an authorization
// code, then its userinfo). The browser's request waits while the system asks
// the provider; the last answer signs in whoever has the address.
#pragma once

class http_request;
class http_headers;
class str;

// Starts the flow of the provider "google", "microsoft" or "keycloak" for
// the waiting connection; false (nothing sent) for another name.
bool external_sign_in_start(http_request& connection, const str& provider, const str& value);

// "false", or the new session's key as a JSON string. tenant_only above 0:
// only that tenant's administrators and accounts, as a provider the tenant
// runs itself vouches for no one else.
str email_sign_in(http_request& connection, const str& email, int tenant_only);

// The web client's answers, keyed by the waiting connection's id.
void google_tokeninfo_callback(const str& key, const str& host, const str& path, int code, const str& body,
                               const http_headers& headers);
void microsoft_token_callback(const str& key, const str& host, const str& path, int code, const str& body,
                              const http_headers& headers);
void graph_me_callback(const str& key, const str& host, const str& path, int code, const str& body,
                       const http_headers& headers);
void keycloak_token_callback(const str& key, const str& host, const str& path, int code, const str& body,
                             const http_headers& headers);
void keycloak_userinfo_callback(const str& key, const str& host, const str& path, int code, const str& body,
                                const http_headers& headers);

// The provider hosts; tests point them at a stand-in.
extern const char* google_api_host;
extern const char* microsoft_login_host;
extern const char* microsoft_graph_host;
