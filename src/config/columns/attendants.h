// The attendants table by name in code: attendants::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/attendants_list.h"
#include "config/columns/table_namespace.h"
