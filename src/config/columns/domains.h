// The domains table by name in code: domains::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/domains_list.h"
#include "config/columns/table_namespace.h"
