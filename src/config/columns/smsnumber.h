// The smsnumber table by name in code: smsnumber::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/smsnumber_list.h"
#include "config/columns/table_namespace.h"
