// The groups of a tenant over REST: administrators manage the shared groups
// and their permissions, extensions their own groups and the shared ones
// their "group" right lets them manage; permission questions are answered
// from the group cache.
#pragma once

class http_request;
class str;

// /rest/domain/{tenant}/groups (user 0) and /rest/user/{account}/groups.
void rest_groups(http_request& connection, int tenant, int user, const str& method, const str& body,
                 const str& query);
