// The master data of a tenant that only system administrators see and change
// (its names, its administrators and the tenant columns of limits, billing,
// features and retention), and a tenant administrator's own record.
#pragma once
#include "storage/column.h"

struct rest_call;
class rest_reply;
class str;

// The columns of domains that /config reads and writes, in reply order, each
// under its own name as the answer's, the body's and the log lines' member.
extern const column tenant_config_columns[];
extern const int tenant_config_column_count;

// /rest/domain/{tenant}/config: GET the names, the administrators (without
// passwords) and the columns; POST or PUT "alias", columns and "admins" (the
// complete set of the tenant's administrators), answered "ok", "empty" or
// "invalid".
void rest_domain_config(const rest_call& request, rest_reply& reply);
// /rest/domain/{tenant}/admin: GET or POST the caller's own admins row.
void rest_domain_admin(const rest_call& request, rest_reply& reply);
