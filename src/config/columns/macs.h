// The macs table by name in code: macs::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/macs_list.h"
#include "config/columns/table_namespace.h"
