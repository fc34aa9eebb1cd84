// The cdrt table by name in code: cdrt::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/cdrt_list.h"
#include "config/columns/table_namespace.h"
