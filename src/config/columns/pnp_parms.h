// The pnp_parms table by name in code: pnp_parms::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/pnp_parms_list.h"
#include "config/columns/table_namespace.h"
