// The regidx table by name in code: regidx::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/regidx_list.h"
#include "config/columns/table_namespace.h"
