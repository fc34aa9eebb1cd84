// The autocallback table by name in code: autocallback::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/autocallback_list.h"
#include "config/columns/table_namespace.h"
