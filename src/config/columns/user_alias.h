// The user_alias table by name in code: user_alias::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/user_alias_list.h"
#include "config/columns/table_namespace.h"
