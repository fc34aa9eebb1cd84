// The gstatd table by name in code: gstatd::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/gstatd_list.h"
#include "config/columns/table_namespace.h"
