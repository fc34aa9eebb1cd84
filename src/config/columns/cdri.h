// The cdri table by name in code: cdri::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/cdri_list.h"
#include "config/columns/table_namespace.h"
