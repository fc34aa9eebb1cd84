// The smsopting table by name in code: smsopting::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/smsopting_list.h"
#include "config/columns/table_namespace.h"
