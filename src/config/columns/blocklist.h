// The blocklist table by name in code: blocklist::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/blocklist_list.h"
#include "config/columns/table_namespace.h"
