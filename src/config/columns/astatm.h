// The astatm table by name in code: astatm::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/astatm_list.h"
#include "config/columns/table_namespace.h"
