// The integration packages over REST: the system administrator's uploaded
// packages, a tenant administrator's view of every package with its
// administration page, and a user's offered packages with its user page;
// actions of both go to the package's script.
#pragma once

class http_request;
struct rest_call;
class rest_reply;
class str;

// The tenant's own row of the package, else its system-wide row, else 0.
int integration_find_for_tenant(const str& identifier, int tenant);
// A page of a package, answered 200 with the MIME type and no Cache-Control.
void integration_page_reply(http_request& connection, const str& body, const str& type);

void rest_system_integrations(const rest_call& request, rest_reply& reply);
void rest_domain_integrations(const rest_call& request, rest_reply& reply);
void rest_user_integrations(const rest_call& request, rest_reply& reply);
