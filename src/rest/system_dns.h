// /rest/system/dns: the resolver's cache and the static DNS entries for a
// system administrator. A change drops the cached answer of the same type and
// name, so the next lookup sees it.
#pragma once

class http_request;
class str;

void rest_system_dns(http_request& connection, const str& method, const str& body, const str& query);
