// The availdata table by name in code: availdata::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/availdata_list.h"
#include "config/columns/table_namespace.h"
