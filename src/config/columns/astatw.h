// The astatw table by name in code: astatw::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/astatw_list.h"
#include "config/columns/table_namespace.h"
