// /rest/system/csta: one CSTA request run for a tenant as if it had come
// over a CSTA connection of that tenant. The CSTA interface sits above the
// REST area and registers the handler at its start.
#pragma once
#include "core/registry.h"

class http_request;
class str;

extern provider<void(http_request& connection, const str& method, const str& body, const str& query)>
    rest_system_csta;
