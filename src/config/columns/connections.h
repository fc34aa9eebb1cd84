// The connections table by name in code: connections::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/connections_list.h"
#include "config/columns/table_namespace.h"
