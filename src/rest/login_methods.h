// The login resource's sign-in methods besides the password: passkeys
// (WebAuthn), password reset by an e-mailed token, and the apps' long-lived
// app tokens. Each method answers the request itself.
#pragma once

class http_request;
class json_value;
struct rest_call;
class str;

// Runs the POST method named by the body's "method" member; false (nothing
// answered) when the name is none of these methods.
bool login_method_run(const rest_call& call, const str& method, const json_value& body);

// The relying-party id a passkey of the identity is made for: the system
// address for "root" and "admin", the tenant's name for "domain" and "user",
// else the request's host.
str passkey_rp_id(http_request& connection, const str& level, int tenant);
