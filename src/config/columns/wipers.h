// The wipers table by name in code: wipers::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/wipers_list.h"
#include "config/columns/table_namespace.h"
