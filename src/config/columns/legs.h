// The legs table by name in code: store_columns::legs and its named columns,
// made from its column list alone.
#pragma once
#define quilm_table_list "config/columns/legs_list.h"
#include "config/columns/table_namespace.h"
