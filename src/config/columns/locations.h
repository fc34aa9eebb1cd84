// The locations table by name in code: locations::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/locations_list.h"
#include "config/columns/table_namespace.h"
