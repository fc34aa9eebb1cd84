// The cobjs table by name in code: store_columns::cobjs and its named columns,
// made from its column list alone.
#pragma once
#define quilm_table_list "config/columns/cobjs_list.h"
#include "config/columns/table_namespace.h"
