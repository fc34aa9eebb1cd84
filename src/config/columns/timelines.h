// The timelines table by name in code: timelines::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/timelines_list.h"
#include "config/columns/table_namespace.h"
