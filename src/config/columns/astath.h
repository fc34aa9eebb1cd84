// The astath table by name in code: astath::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/astath_list.h"
#include "config/columns/table_namespace.h"
