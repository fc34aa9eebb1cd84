// /rest/system/usage: per tenant the enabled extensions, call queues and
// conferences, with the tenant's free-text parameters, for a system
// administrator.
#pragma once

class http_request;
class str;

void rest_system_usage(http_request& connection, const str& method);
