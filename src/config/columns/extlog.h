// The extlog table by name in code: extlog::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/extlog_list.h"
#include "config/columns/table_namespace.h"
