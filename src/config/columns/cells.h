// The cells table by name in code: cells::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/cells_list.h"
#include "config/columns/table_namespace.h"
