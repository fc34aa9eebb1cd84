// The users table by name in code: users::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/users_list.h"
#include "config/columns/table_namespace.h"
