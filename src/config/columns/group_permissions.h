// The group_permissions table by name in code: group_permissions::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/group_permissions_list.h"
#include "config/columns/table_namespace.h"
