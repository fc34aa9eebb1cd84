// The hoots table by name in code: hoots::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/hoots_list.h"
#include "config/columns/table_namespace.h"
