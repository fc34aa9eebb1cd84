// The orbits table by name in code: orbits::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/orbits_list.h"
#include "config/columns/table_namespace.h"
