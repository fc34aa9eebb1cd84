// The groups of a tenant over REST: administrators manage the shared groups
// and their permissions, extensions their own groups and the shared ones
// their "group" right lets them manage; permission questions are answered
// from the group cache.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/groups (user 0) and /rest/user/{account}/groups.
void rest_groups(const rest_call& request, rest_reply& reply);
