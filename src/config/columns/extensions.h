// The extensions table by name in code: extensions::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/extensions_list.h"
#include "config/columns/table_namespace.h"
