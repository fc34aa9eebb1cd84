// The trunks table by name in code: trunks::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/trunks_list.h"
#include "config/columns/table_namespace.h"
