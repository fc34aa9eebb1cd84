// The acds table by name in code: acds::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/acds_list.h"
#include "config/columns/table_namespace.h"
