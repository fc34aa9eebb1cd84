// The groups table by name in code: groups::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/groups_list.h"
#include "config/columns/table_namespace.h"
