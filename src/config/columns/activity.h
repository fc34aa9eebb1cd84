// The activity table by name in code: activity::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/activity_list.h"
#include "config/columns/table_namespace.h"
