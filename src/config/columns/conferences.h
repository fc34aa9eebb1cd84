// The conferences table by name in code: conferences::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/conferences_list.h"
#include "config/columns/table_namespace.h"
