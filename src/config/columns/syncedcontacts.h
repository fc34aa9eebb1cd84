// The syncedcontacts table by name in code: syncedcontacts::rows and its named columns, made
// from its column list alone.
#pragma once
#define quilm_table_list "config/columns/syncedcontacts_list.h"
#include "config/columns/table_namespace.h"
