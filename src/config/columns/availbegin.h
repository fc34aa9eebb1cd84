// The availbegin table by name in code: availbegin::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/availbegin_list.h"
#include "config/columns/table_namespace.h"
