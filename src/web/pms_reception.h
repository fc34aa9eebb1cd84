// Hotel property-management systems post to a tenant's prefix on the web
// ports; the PMS script answers the request itself, by the connection id.
#pragma once
#include "core/str.h"

class http_request;

// The receive_pms_request provider: true when the path is under the prefix.
bool receive_pms(http_request& connection, int tenant, const str& prefix, const str& method, const str& local_path,
                 const str& head, const str& body);
