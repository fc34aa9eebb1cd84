// /rest/system/administrators: the root administrator and system
// administrators of the type "manager" list, create, change and delete the
// system administrators (the admins rows without a tenant); every change is
// noted in the system activity log, a password only masked.
#pragma once
#include "storage/column.h"

struct rest_call;
class rest_reply;
class str;

void rest_system_administrators(const rest_call& request, rest_reply& reply);
// Sets one column of the admins row (the caller saves it) and notes the change,
// masked for a column stored encrypted; a value equal to the stored one
// changes and notes nothing.
void change_admin_parameter(const rest_call& call, int admin, column cell, const str& value);
