// The smspolicy table by name in code: smspolicy::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/smspolicy_list.h"
#include "config/columns/table_namespace.h"
