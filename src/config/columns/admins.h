// The admins table by name in code: admins::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/admins_list.h"
#include "config/columns/table_namespace.h"
