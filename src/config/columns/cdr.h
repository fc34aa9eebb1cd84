// The cdr table by name in code: cdr::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/cdr_list.h"
#include "config/columns/table_namespace.h"
