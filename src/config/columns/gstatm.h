// The gstatm table by name in code: gstatm::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/gstatm_list.h"
#include "config/columns/table_namespace.h"
