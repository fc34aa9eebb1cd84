// The outbounds table by name in code: outbounds::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/outbounds_list.h"
#include "config/columns/table_namespace.h"
