// The billcdr table by name in code: billcdr::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/billcdr_list.h"
#include "config/columns/table_namespace.h"
