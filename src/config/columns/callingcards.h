// The callingcards table by name in code: callingcards::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/callingcards_list.h"
#include "config/columns/table_namespace.h"
