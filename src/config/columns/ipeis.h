// The ipeis table by name in code: ipeis::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/ipeis_list.h"
#include "config/columns/table_namespace.h"
