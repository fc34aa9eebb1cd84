// The gstatw table by name in code: gstatw::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/gstatw_list.h"
#include "config/columns/table_namespace.h"
