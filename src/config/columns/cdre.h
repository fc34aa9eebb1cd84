// The cdre table by name in code: cdre::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/cdre_list.h"
#include "config/columns/table_namespace.h"
