// The recs table by name in code: recs::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/recs_list.h"
#include "config/columns/table_namespace.h"
