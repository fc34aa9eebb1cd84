// The colines table by name in code: colines::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/colines_list.h"
#include "config/columns/table_namespace.h"
