// The btmpl table by name in code: btmpl::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/btmpl_list.h"
#include "config/columns/table_namespace.h"
