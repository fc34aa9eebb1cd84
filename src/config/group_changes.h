// The changes of a group that others must hear of: its permissions replaced
// from a request, and the accounts whose right to edit the shared address
// book comes or goes with a change of its "adrbook" scope.
#pragma once
#include "core/str.h"

struct event_origin;
class json_value;

// The scope text of the group's "adrbook" permission; empty without one.
str group_adrbook_scope(int tenant, int group);
// Drops the address-book views of the accounts in exactly one of the two
// scopes (those only in the new one first); equal texts drop none.
void group_adrbook_scope_changed(int tenant, const str& old_scope, const str& new_scope);
// Replaces the group's permission rows by the body's "permissions" object
// (keys in byte order, each scope the member's string, else empty) and logs
// the names.
void group_permissions_store(int tenant, int group, const json_value& body, const event_origin& origin);
