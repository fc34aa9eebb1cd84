// The ivrnodes table by name in code: ivrnodes::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/ivrnodes_list.h"
#include "config/columns/table_namespace.h"
