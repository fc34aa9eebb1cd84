// The hunts table by name in code: hunts::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/hunts_list.h"
#include "config/columns/table_namespace.h"
