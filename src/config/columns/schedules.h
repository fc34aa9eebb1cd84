// The schedules table by name in code: schedules::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/schedules_list.h"
#include "config/columns/table_namespace.h"
