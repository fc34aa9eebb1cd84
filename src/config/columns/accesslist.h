// The accesslist table by name in code: accesslist::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/accesslist_list.h"
#include "config/columns/table_namespace.h"
