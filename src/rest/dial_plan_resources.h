// A tenant's dial plans over REST: the list of its own and the global plans,
// the area-code sets, creation and deletion of a plan, and the editing of one
// plan's settings and its complete list of rules.
#pragma once

class http_request;
class str;

// /rest/domain/{tenant}/dialplans.
void rest_domain_dialplans(http_request& connection, int tenant, const str& method, const str& body,
                           const str& query);
// /rest/domain/{tenant}/edit_dialplan?dialplan=ID.
void rest_domain_edit_dialplan(http_request& connection, int tenant, const str& method, const str& body,
                               const str& query);
