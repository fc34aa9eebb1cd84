// The chist table by name in code: chist::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/chist_list.h"
#include "config/columns/table_namespace.h"
