// The dnsentries table by name in code: dnsentries::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/dnsentries_list.h"
#include "config/columns/table_namespace.h"
