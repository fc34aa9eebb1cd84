// Hotel property-management systems post to a tenant's prefix on the web
// ports; the PMS script answers the request itself, by the connection id.
#pragma once
#include "core/registry.h"
#include "core/str.h"

class http_request;
class http_headers;

// system.pms "web" of "pms.js" (tenant, method, scheme, URL, body, headers,
// connection id). Filled by the JavaScript hooks.
extern provider<void(int tenant, const str& method, const str& scheme, const str& url, const str& body,
                     const http_headers& headers, int connection)>
    pms_web_hook;

// The receive_pms_request provider: true when the path is under the prefix.
bool receive_pms(http_request& connection, int tenant, const str& prefix, const str& method, const str& local_path,
                 const str& head, const str& body);
