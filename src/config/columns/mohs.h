// The mohs table by name in code: mohs::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/mohs_list.h"
#include "config/columns/table_namespace.h"
