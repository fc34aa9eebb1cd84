// The billcfg table by name in code: billcfg::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/billcfg_list.h"
#include "config/columns/table_namespace.h"
