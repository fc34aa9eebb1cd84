// The doors table by name in code: doors::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/doors_list.h"
#include "config/columns/table_namespace.h"
