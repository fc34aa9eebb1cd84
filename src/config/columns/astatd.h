// The astatd table by name in code: astatd::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/astatd_list.h"
#include "config/columns/table_namespace.h"
