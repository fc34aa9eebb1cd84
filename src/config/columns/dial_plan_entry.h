// The dial_plan_entry table by name in code: dial_plan_entry::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/dial_plan_entry_list.h"
#include "config/columns/table_namespace.h"
