// /rest/system/access: the live access lists, the block history and the
// connection log for the system administrator, and the manual allow and block
// entries (rows of accesslist) created, updated and removed.
#pragma once

class http_request;
class str;

void rest_system_access(http_request& connection, const str& method, const str& body, const str& query);
