// The billdata table by name in code: billdata::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/billdata_list.h"
#include "config/columns/table_namespace.h"
