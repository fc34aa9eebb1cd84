// Sign-in through a tenant's SAML identity provider: the provider's response,
// posted by the browser (HTTP-POST binding) to /rest/system/samllogin, is
// checked against the certificate the tenant stored, and whoever of that
// tenant has the assertion's e-mail address is signed in.
#pragma once

struct rest_call;
class rest_reply;
class str;

// host: the request's Host header value, trimmed.
void saml_login_resource(const rest_call& request, rest_reply& reply);
