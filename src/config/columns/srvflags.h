// The srvflags table by name in code: srvflags::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/srvflags_list.h"
#include "config/columns/table_namespace.h"
