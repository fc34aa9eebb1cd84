// The adrbook table by name in code: adrbook::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/adrbook_list.h"
#include "config/columns/table_namespace.h"
