// The gstath table by name in code: gstath::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/gstath_list.h"
#include "config/columns/table_namespace.h"
